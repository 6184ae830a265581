// Reading, writing and resizing the master side. The master is non-blocking
// and waits use poll, so descriptors above 1024 work and no call blocks
// longer than asked.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "pty/pty_internal.h"

namespace dvmux::pty {

namespace {

// What the terminal hands over in one read at most: a read this long may
// have left more behind.
constexpr ssize_t kTerminalBuffer = 4096;

// Reads what the terminal holds into buf, in more than one read while each
// one fills the terminal's buffer, so a child printing flat out is taken in
// large pieces; stops at the first read that finds nothing more.
ssize_t read_available(int fd, char *buf, size_t size) {
    size_t got = 0;
    for (;;) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0) return got > 0 ? static_cast<ssize_t>(got) : n;
        got += static_cast<size_t>(n);
        if (n < kTerminalBuffer || size - got < static_cast<size_t>(kTerminalBuffer)) return got;
    }
}

}  // namespace

int read_now(dv_pty *pty, char *buf, int size) {
    if (buf == nullptr || size <= 0 || pty == nullptr || pty->master_fd < 0) return -1;
    const ssize_t n = read_available(pty->master_fd, buf, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0 || errno == EIO) {
        // Linux reports EIO on the master once every slave descriptor is closed.
        __atomic_store_n(&pty->running, 0, __ATOMIC_RELEASE);
        return -1;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

bool child_end_seen(dv_pty *pty, int wake_fd) {
    if (pty == nullptr || pty->pid <= 0) return false;
    struct pollfd fds[2] = {{pty->pidfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, 0) <= 0) return false;
    if (fds[1].revents & POLLIN) {
        eventfd_t count;
        eventfd_read(wake_fd, &count);
    }
    return (fds[0].revents & POLLIN) != 0;
}

int read_or_wake(dv_pty *pty, char *buf, int size, int timeout_ms, int wake_fd, bool *child_ended) {
    if (buf == nullptr || size <= 0 || pty == nullptr || pty->master_fd < 0) return -1;
    // Entries that are -1 are left out by poll.
    const bool watch_child = child_ended != nullptr && pty->pid > 0;
    struct pollfd fds[3] = {{pty->master_fd, POLLIN, 0},
                            {wake_fd, POLLIN, 0},
                            {watch_child ? pty->pidfd : -1, POLLIN, 0}};
    const int r = poll(fds, 3, timeout_ms < 0 ? -1 : timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (watch_child && (fds[2].revents & POLLIN)) *child_ended = true;
    if (fds[1].revents & POLLIN) {
        // One wake ends one wait: a wake nobody takes would end every later one.
        eventfd_t count;
        eventfd_read(wake_fd, &count);
    }
    if (fds[0].revents & POLLNVAL) return -1;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return 0;  // woken
    return read_now(pty, buf, size);
}

}  // namespace dvmux::pty

extern "C" int dv_pty_read(dv_pty *pty, char *buf, int size, int timeout_ms) {
    return dvmux::pty::read_or_wake(pty, buf, size, timeout_ms, -1);
}

extern "C" int dv_pty_write(dv_pty *pty, const char *data, int len) {
    if (data == nullptr || len <= 0 || pty == nullptr || pty->master_fd < 0) return -1;
    const ssize_t n = write(pty->master_fd, data, static_cast<size_t>(len));
    if (n >= 0) return static_cast<int>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

extern "C" int dv_pty_resize(dv_pty *pty, int cols, int rows) {
    // The terminal holds 16-bit sizes: a size beyond the limits is refused, never wrapped.
    if (pty == nullptr || pty->master_fd < 0 || cols < 0 || rows < 0 || cols > DV_MAX_COLS ||
        rows > DV_MAX_ROWS)
        return -1;
    pty->cols = cols;
    pty->rows = rows;
    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    return ioctl(pty->master_fd, TIOCSWINSZ, &ws) == 0 ? 0 : -1;
}
