// One request to a control daemon and at most one reply. A socket served by
// another user counts as no daemon: a path under /tmp can be planted by anyone
// before the real daemon starts, and it must not be handed keys or data.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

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

thread_local char t_client_error[320];

void set_client_error(const char *message) {
    snprintf(t_client_error, sizeof t_client_error, "%s", message);
}

// A reply text growing by doubling, from a small start: most replies are a
// few dozen bytes.
class ReplyBuffer {
  public:
    ~ReplyBuffer() { free(data_); }
    // Room for at least one more chunk; false when it cannot be had.
    bool reserve() {
        if (cap_ - len_ > 1) return true;
        // One byte past the cap shows a reply that is too long.
        const size_t cap = cap_ == 0 ? 4096 : std::min(cap_ * 2, kReplyMax + 2);
        if (cap <= cap_) return false;
        char *grown = static_cast<char *>(realloc(data_, cap));
        if (grown == nullptr) return false;
        data_ = grown;
        cap_ = cap;
        return true;
    }
    char *free_space() { return data_ + len_; }
    size_t free_size() const { return cap_ - len_ - 1; }
    void grew(size_t n) { len_ += n; }
    size_t size() const { return len_; }
    const char *text() const { return data_; }
    // The text, NUL-terminated and handed over.
    char *take() {
        if (data_ == nullptr) return strdup("");
        data_[len_] = '\0';
        char *text = data_;
        data_ = nullptr;
        return text;
    }

  private:
    char *data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
};

// Reads until the reply's line feed or the daemon's close, so a reply that
// arrives in pieces is kept whole whatever its length. A reply line holds no
// other line feed: every text inside it is escaped. timeout_ms bounds each
// wait for more. Null, with the reason set, for a reply beyond kReplyMax or
// one that cannot be held; a daemon that sends nothing gives the empty text.
// A readable cancel_fd (when not -1) ends the wait: null, *cancelled set.
char *read_reply(int fd, int timeout_ms, int cancel_fd, bool *cancelled) {
    ReplyBuffer reply;
    for (;;) {
        if (!reply.reserve()) {
            set_client_error(reply.size() > kReplyMax ? "Reply larger than 256 MiB"
                                                      : "Out of memory for the reply");
            return nullptr;
        }
        const ssize_t n = recv(fd, reply.free_space(), reply.free_size(), MSG_DONTWAIT);
        if (n > 0) {
            const bool line_ends =
                memchr(reply.free_space(), '\n', static_cast<size_t>(n)) != nullptr;
            reply.grew(static_cast<size_t>(n));
            if (reply.size() > kReplyMax) {
                set_client_error("Reply larger than 256 MiB");
                return nullptr;
            }
            if (line_ends) break;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        pollfd pfd[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
        const int ready = poll(pfd, cancel_fd >= 0 ? 2 : 1, timeout_ms > 0 ? timeout_ms : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (cancel_fd >= 0 && pfd[1].revents != 0) {
            set_client_error("Request cancelled");
            *cancelled = true;
            return nullptr;
        }
    }
    return reply.take();
}

}  // namespace
}  // namespace dvmux::ipc

using namespace dvmux::ipc;

namespace dvmux::ipc {

const char *client_error() { return t_client_error; }

int client_send(const char *name, const char *request, char **reply_out, int timeout_ms,
                int cancel_fd) {
    t_client_error[0] = '\0';
    if (request == nullptr) {
        set_client_error("No request");
        return -1;
    }
    char path[256];
    if (!endpoint_path(name, path, sizeof path, t_client_error, sizeof t_client_error)) return -1;
    const int fd = connect_own_daemon(path, timeout_ms);
    if (fd < 0) {
        snprintf(t_client_error, sizeof t_client_error, "No daemon answers at %s", path);
        return -1;
    }
    if (!write_request(fd, request)) {
        snprintf(t_client_error, sizeof t_client_error, "Cannot send the request to %s", path);
        close(fd);
        return -1;
    }
    char *reply = nullptr;
    bool cancelled = false;
    if (reply_out != nullptr) {
        // The half close marks the end of a request that lacks its line feed.
        shutdown(fd, SHUT_WR);
        reply = read_reply(fd, timeout_ms, cancel_fd, &cancelled);
    }
    // Closing the connection is what tells the daemon to stop a wait or a run.
    close(fd);
    if (reply_out == nullptr) return 0;
    if (reply == nullptr) return cancelled ? -2 : -1;
    *reply_out = reply;
    return 0;
}

}  // namespace dvmux::ipc

extern "C" int dv_ipc_client_send(const char *name, const char *request, char **reply_out,
                                  int timeout_ms) {
    return client_send(name, request, reply_out, timeout_ms, -1);
}

extern "C" int dv_ipc_daemon_is_alive(const char *name) {
    char *reply = nullptr;
    if (dv_ipc_client_send(name, "{\"cmd\":\"ping\"}\n", &reply, kAliveTimeoutMs) != 0) return 0;
    const int alive = reply != nullptr && strstr(reply, "pong") != nullptr ? 1 : 0;
    free(reply);
    return alive;
}
