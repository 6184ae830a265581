// Internals of the control channel shared by the client, the daemon and the
// request handling. Nothing here takes the registry lock unless it says so.
#pragma once

#include <stddef.h>
#include <sys/types.h>
#include <sys/un.h>

namespace dvmux::ipc {

// Most bytes of a request the daemon reads before its end; a longer one is
// answered "Request too large".
constexpr size_t kRequestMax = 1024 * 1024;

// Most bytes of a reply the client takes; beyond, the exchange fails.
constexpr size_t kReplyMax = 256 * 1024 * 1024;

// Longest time a peer may take to deliver its request, or to take in the
// reply without any progress, before the daemon drops it.
constexpr int kPeerTimeoutMs = 2000;

// A request without a line feed ends once no further byte has come for this
// long, so a client that writes and waits is answered.
constexpr int kRequestQuietMs = 20;

// Most connections reading a request or serving a short one at once; the
// next one is answered "Too many connections" at once. Waits, runs and
// subscriptions (long requests) leave this count once their request is read,
// so they never keep short requests out.
constexpr int kMaxConnections = 256;

// Most long requests (wait-for, run, commands, subscribe) served at once;
// the next one is answered "Too many connections".
constexpr int kMaxLongRequests = 1024;

// The reply to a connection beyond either limit.
inline constexpr const char kTooManyConnections[] =
    "{\"status\":\"error\",\"rc\":-1,\"error\":\"Too many connections\"}\n";

// Fills a Unix-domain address with path. False for an empty path or one
// longer than the 107 bytes an address carries: such paths are refused
// rather than cut, so bind, connect and unlink always name the same file.
bool make_address(const char *path, sockaddr_un *addr);

// The socket path of a daemon name, as dv_ipc_get_endpoint gives it, when it
// stays where the name says: false, with the reason in why, when the user
// part (USER) or a name that does not start with '/' holds a '/', which would
// place the socket in a directory someone else may own.
bool endpoint_path(const char *name, char *out, size_t size, char *why, size_t why_size);

// True when the other end of a connected Unix socket runs as this process's
// effective user.
bool peer_is_own_user(int fd);
// The same for a given user (the daemon's, taken once at its start).
bool peer_has_uid(int fd, uid_t uid);

// Binds fd to addr so that the socket file is created with mode 0600 (less
// the umask) and never exists with wider access, not even for an instant.
bool bind_owner_only(int fd, const sockaddr_un &addr);

// Writes all len bytes with MSG_NOSIGNAL, waiting up to timeout_ms whenever
// the socket is full. False when the peer is gone or makes no progress, or
// when wake_fd (if not -1) becomes readable.
bool send_all(int fd, const char *data, size_t len, int timeout_ms, int wake_fd = -1);

// Milliseconds on a monotonic clock, for deadlines.
long long now_ms();

// The reply line to one NUL-terminated request text, as a heap text the
// caller frees; null when it cannot be allocated. Takes the registry lock for
// the commands that look up a session.
char *serve_request(const char *request);

// Why this thread's last dv_ipc_client_send failed; empty after a success.
const char *client_error();

// dv_ipc_client_send, ended early when cancel_fd (unless -1) becomes
// readable while the reply is awaited: then -2, and the connection is closed,
// which stops the daemon's wait or run.
int client_send(const char *name, const char *request, char **reply_out, int timeout_ms,
                int cancel_fd);

// Why this thread's last daemon start failed; empty after a success.
const char *start_error();

// What the running daemon's threads are doing, for tests: threads alive,
// those waiting for a connection, those running a command, and the accept
// calls that failed for want of descriptors or memory since it started.
struct DaemonStats {
    int threads;
    int idle;
    int in_commands;
    long accept_faults;
    int long_requests;  // connections serving a wait, a run or a subscription
};
DaemonStats daemon_stats();

// The running daemon as server-info reports it; running false (and the rest
// empty) when this process serves no socket.
struct DaemonInfo {
    bool running;
    char socket_path[256];
    long long started_ms;  // wall clock, milliseconds since the epoch
    int connections;       // connections being served, subscriptions included
    int subscribers;
};
DaemonInfo daemon_info();

// Sets how long an idle daemon thread beyond the spare ones waits before it
// ends (kIdleThreadMs), for tests.
void set_idle_thread_ms(int ms);

// Sets the most long requests served at once (kMaxLongRequests), for tests.
void set_long_request_limit(int limit);

// Daemons whose descriptors are still open, for tests: a stopped daemon's
// close once its last thread has returned, which may be after stop.
int daemon_states_alive();

}  // namespace dvmux::ipc
