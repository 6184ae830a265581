// Reading a request off a connection. Reads come before waits: the request
// has often arrived with the connection.
#include "ipc/connection.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>

#include "ipc/ipc_internal.h"

namespace dvmux::ipc {
namespace {

constexpr size_t kChunk = 64 * 1024;

enum class Wait { readable, quiet, woken };

// Waits up to timeout_ms for fd to become readable.
Wait wait_readable(int fd, int wake_fd, int timeout_ms) {
    pollfd pfds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        const int ready = poll(pfds, 2, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || pfds[1].revents != 0) return Wait::woken;
        return ready > 0 ? Wait::readable : Wait::quiet;
    }
}

}  // namespace

RequestBuffer::~RequestBuffer() { free(data_); }

bool RequestBuffer::reserve(size_t more) {
    if (len_ + more + 1 <= cap_) return true;
    size_t cap = cap_ != 0 ? cap_ : 4096;
    while (cap < len_ + more + 1) cap *= 2;
    char *grown = static_cast<char *>(realloc(data_, cap));
    if (grown == nullptr) return false;
    data_ = grown;
    cap_ = cap;
    return true;
}

RequestEnd read_request(int fd, int wake_fd, RequestBuffer *request) {
    const long long deadline = now_ms() + kPeerTimeoutMs;
    request->clear();
    for (;;) {
        // One byte past the limit tells a request of exactly the limit, whose
        // line feed comes next, from a longer one.
        const size_t room = std::min(kChunk, kRequestMax + 1 - request->size());
        if (!request->reserve(room)) return RequestEnd::dropped;
        char *start = request->end();
        const ssize_t n = recv(fd, start, room, MSG_DONTWAIT);
        if (n == 0) return request->size() == 0 ? RequestEnd::dropped : RequestEnd::complete;
        if (n > 0) {
            request->grew(static_cast<size_t>(n));
            if (const void *line_end = memchr(start, '\n', static_cast<size_t>(n))) {
                request->cut(request->size() - static_cast<size_t>(n) +
                             static_cast<size_t>(static_cast<const char *>(line_end) - start));
                return RequestEnd::complete;
            }
            if (request->size() > kRequestMax) return RequestEnd::too_large;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return RequestEnd::dropped;
        const long long left = deadline - now_ms();
        if (left <= 0) return RequestEnd::dropped;
        // Before the first byte the peer has all its time; after it, a pause
        // ends the request.
        const bool started = request->size() > 0;
        const int timeout =
            static_cast<int>(started ? std::min<long long>(left, kRequestQuietMs) : left);
        switch (wait_readable(fd, wake_fd, timeout)) {
            case Wait::readable:
                break;
            case Wait::woken:
                return RequestEnd::dropped;
            case Wait::quiet:
                if (!started || timeout < kRequestQuietMs) return RequestEnd::dropped;
                return RequestEnd::complete;
        }
    }
}

void drain_request(int fd, int wake_fd) {
    const long long deadline = now_ms() + kPeerTimeoutMs;
    char buf[kChunk / 4];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
        if (n > 0) continue;
        const long long left = deadline - now_ms();
        if (left <= 0 || wait_readable(fd, wake_fd, static_cast<int>(left)) != Wait::readable)
            return;
    }
}

}  // namespace dvmux::ipc
