// Reading a request off a connection. Reads come before waits: the request
// has often arrived with the connection, and when it has not, a first read
// that blocks waits for it without a poll.
#include "ipc/connection.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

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

void DocumentScan::feed(char c) {
    if (form_ == Form::undecided) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return;
        form_ = c == '{' ? Form::open_document : Form::plain;
        if (form_ == Form::plain) return;
    } else if (form_ != Form::open_document) {
        return;
    }
    if (in_string_) {
        if (escaped_) {
            escaped_ = false;
        } else if (c == '\\') {
            escaped_ = true;
        } else if (c == '"') {
            in_string_ = false;
        }
        return;
    }
    if (c == '"') {
        in_string_ = true;
    } else if (c == '{' || c == '[') {
        ++depth_;
    } else if ((c == '}' || c == ']') && --depth_ == 0) {
        form_ = Form::whole_document;
    }
}

RequestBuffer::~RequestBuffer() { free(data_); }

void RequestBuffer::release_if_large() {
    constexpr size_t kKeptBytes = 256 * 1024;
    if (cap_ <= kKeptBytes) return;
    free(data_);
    data_ = nullptr;
    cap_ = len_ = rest_ = 0;
}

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

namespace {

// The request's end in the bytes just received: the first line feed that
// comes once the text is not a document still open, or null.
const char *line_end(DocumentScan *scan, const char *start, size_t n) {
    for (const char *p = start; p < start + n; ++p) {
        if (*p == '\n' && !scan->open()) return p;
        scan->feed(*p);
    }
    return nullptr;
}

// Reads like recv, taking the sender's credentials with the bytes into
// request's sender.
ssize_t receive_with_sender(int fd, char *into, size_t room, int flags, RequestBuffer *request) {
    iovec iov{into, room};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Descriptors a peer might pass find no room and are dropped; none stays open.
    const ssize_t n = recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
    if (n <= 0) return n;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS ||
            c->cmsg_len < CMSG_LEN(sizeof(ucred)))
            continue;
        ucred sender;
        memcpy(&sender, CMSG_DATA(c), sizeof sender);
        // Bytes that came without the kernel's word carry no process.
        if (sender.pid > 0) request->set_sender(sender.pid, sender.uid);
    }
    return n;
}

}  // namespace

RequestEnd read_request(int fd, int wake_fd, uid_t uid, RequestBuffer *request,
                        BlockingStart *blocking) {
    const long long deadline = now_ms() + kPeerTimeoutMs;
    request->clear();
    request->set_sender(-1, static_cast<uid_t>(-1));
    DocumentScan scan;
    for (;;) {
        // One byte past the limit tells a request of exactly the limit, whose
        // line feed comes next, from a longer one.
        const size_t room = std::min(kChunk, kRequestMax + 1 - request->size());
        if (!request->reserve(room)) {
            if (blocking != nullptr) blocking->ended();
            return RequestEnd::dropped;
        }
        char *start = request->end();
        const int flags = blocking != nullptr ? 0 : MSG_DONTWAIT;
        const ssize_t n = request->size() == 0
                              ? receive_with_sender(fd, start, room, flags, request)
                              : recv(fd, start, room, flags);
        if (blocking != nullptr) {
            const int error = errno;
            const bool wanted = blocking->ended();
            blocking = nullptr;
            if (!wanted) return RequestEnd::dropped;
            errno = error;
        }
        if (n > 0 && request->size() == 0 &&
            (request->sender_pid() < 0 || request->sender_uid() != uid))
            return RequestEnd::refused;
        if (n == 0) {
            if (request->size() == 0) return RequestEnd::dropped;
            return scan.open() ? RequestEnd::incomplete : RequestEnd::complete;
        }
        if (n > 0) {
            request->grew(static_cast<size_t>(n));
            if (const char *end = line_end(&scan, start, static_cast<size_t>(n))) {
                request->cut(request->size() - static_cast<size_t>(n) +
                             static_cast<size_t>(end - start));
                return RequestEnd::complete;
            }
            if (request->size() > kRequestMax) return RequestEnd::too_large;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return RequestEnd::dropped;
        const long long left = deadline - now_ms();
        if (left <= 0) return scan.open() ? RequestEnd::incomplete : RequestEnd::dropped;
        // Before the first byte the peer has all its time, and so has a
        // document still open; otherwise a pause ends the request.
        const bool started = request->size() > 0 && !scan.open();
        const int timeout =
            static_cast<int>(started ? std::min<long long>(left, kRequestQuietMs) : left);
        switch (wait_readable(fd, wake_fd, timeout)) {
            case Wait::readable:
                break;
            case Wait::woken:
                return RequestEnd::dropped;
            case Wait::quiet:
                if (scan.open()) return RequestEnd::incomplete;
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
