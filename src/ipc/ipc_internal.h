// Internals of the control channel shared by the client, the daemon and the
// request handling. Nothing here takes the registry lock unless it says so.
#pragma once

#include <stddef.h>
#include <sys/un.h>

namespace dvmux::ipc {

// Most bytes of a request the daemon reads, and of a reply the client keeps.
constexpr size_t kMessageMax = 65535;

// Longest time a peer may take to deliver its request, or to take in the
// reply without any progress, before the daemon drops it and serves the next.
constexpr int kPeerTimeoutMs = 2000;

// Fills a Unix-domain address with path. False for an empty path or one
// longer than the 107 bytes an address carries: such paths are refused
// rather than cut, so bind, connect and unlink always name the same file.
bool make_address(const char *path, sockaddr_un *addr);

// True when the other end of a connected Unix socket runs as this process's
// effective user.
bool peer_is_own_user(int fd);

// Binds fd to addr so that the socket file is created with mode 0600 (less
// the umask) and never exists with wider access, not even for an instant.
bool bind_owner_only(int fd, const sockaddr_un &addr);

// Writes all len bytes with MSG_NOSIGNAL, waiting up to timeout_ms whenever
// the socket is full. False when the peer is gone or makes no progress.
bool send_all(int fd, const char *data, size_t len, int timeout_ms);

// Milliseconds on a monotonic clock, for deadlines.
long long now_ms();

// The reply line to one NUL-terminated request text, as a heap text the
// caller frees; null when it cannot be allocated. Takes the registry lock for
// the commands that look up a session.
char *serve_request(const char *request);

}  // namespace dvmux::ipc
