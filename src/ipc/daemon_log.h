// The daemon's log: off unless a host names a descriptor for it (dvmux serve
// --log). Every entry point checks one atomic level first, so a daemon that
// does not log formats nothing.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace dvmux::ipc {

enum class LogLevel { off = 0, error = 1, info = 2, debug = 3 };

// Lines go to fd (kept open by the caller) from level on; off stops them.
void set_daemon_log(int fd, LogLevel level);
bool log_enabled(LogLevel level);

// One served request: the peer's pid, the request's command and session,
// the reply's status and error, how long it took and (debug) the sizes.
void log_request(int peer_fd, const char *request, const char *reply, long long started_ms);
// A connection from another user, refused: the sender of its first bytes
// (pid -1 when they came without the kernel's credentials).
void log_refused_peer(pid_t pid, uid_t uid);
// An accept that failed for want of descriptors or memory.
void log_accept_fault(int error);
// A line of its own: the daemon started or stopped.
void log_event(LogLevel level, const char *what, const char *detail);

}  // namespace dvmux::ipc
