// One request to a control daemon and at most one reply. A socket served by
// another user counts as no daemon: a path under /tmp can be planted by anyone
// before the real daemon starts, and it must not be handed keys or data.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "dvmux.h"
#include "ipc/ipc_internal.h"

namespace dvmux::ipc {
namespace {

constexpr int kAliveTimeoutMs = 500;

// A connected socket to the daemon at path, checked to be served by this
// user, or -1. timeout_ms also bounds a connect that waits on a full backlog
// and the writes of the request.
int connect_own_daemon(const char *path, int timeout_ms) {
    sockaddr_un addr;
    if (!make_address(path, &addr)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (timeout_ms > 0) {
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || !peer_is_own_user(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool write_request(int fd, const char *request) {
    size_t len = strlen(request);
    while (len > 0) {
        const ssize_t n = send(fd, request, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        request += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Reads until the reply's line feed, the daemon's close, the cap or the
// deadline, so a reply that arrives in pieces is kept whole. A reply line
// holds no other line feed: every text inside it is escaped. Never null
// unless the empty text itself cannot be allocated.
char *read_reply(int fd, int timeout_ms) {
    char *buf = static_cast<char *>(malloc(kMessageMax + 1));
    if (buf == nullptr) return strdup("");
    const long long deadline = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    size_t len = 0;
    while (len < kMessageMax) {
        const long long left = deadline - now_ms();
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = recv(fd, buf + len, kMessageMax - len, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        const bool line_ends = memchr(buf + len, '\n', static_cast<size_t>(n)) != nullptr;
        len += static_cast<size_t>(n);
        if (line_ends) break;
    }
    buf[len] = '\0';
    return buf;
}

}  // namespace
}  // namespace dvmux::ipc

using namespace dvmux::ipc;

extern "C" int dv_ipc_client_send(const char *name, const char *request, char **reply_out,
                                  int timeout_ms) {
    if (request == nullptr) return -1;
    char path[256];
    dv_ipc_get_endpoint(name, path, sizeof path);
    const int fd = connect_own_daemon(path, timeout_ms);
    if (fd < 0) return -1;
    if (!write_request(fd, request)) {
        close(fd);
        return -1;
    }
    if (reply_out != nullptr) {
        // The half close marks the end of a request that lacks its line feed.
        shutdown(fd, SHUT_WR);
        *reply_out = read_reply(fd, timeout_ms);
    }
    close(fd);
    return 0;
}

extern "C" int dv_ipc_daemon_is_alive(const char *name) {
    char *reply = nullptr;
    if (dv_ipc_client_send(name, "{\"cmd\":\"ping\"}\n", &reply, kAliveTimeoutMs) != 0) return 0;
    const int alive = reply != nullptr && strstr(reply, "pong") != nullptr ? 1 : 0;
    free(reply);
    return alive;
}
