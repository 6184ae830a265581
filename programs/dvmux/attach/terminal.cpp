#include "attach/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dvmux.h"

namespace dvmux::cli {
namespace {

// The alternate screen with a cleared page, and the way back: pen reset,
// cursor shown, the input modes a pane asked for turned off again, main
// screen restored with its content.
constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[H\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1l\x1b>\x1b[?2004l\x1b[?5l\x1b[?1049l";

constexpr int kSignals[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGCONT};
static_assert(sizeof kSignals / sizeof kSignals[0] == 6, "one saved handler per signal");

int s_signal_pipe[2] = {-1, -1};

void on_signal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe loses the byte, and the signal is pending in the pipe anyway.
    const ssize_t n = ::write(s_signal_pipe[1], &byte, 1);
    (void)n;
    errno = saved;
}

bool write_fd(int fd, const char *p, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool RawTerminal::enter(int in_fd, int out_fd, std::string *error) {
    if (!isatty(in_fd) || tcgetattr(in_fd, &saved_) != 0) {
        *error = "attach needs a terminal on standard input";
        return false;
    }
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    active_ = true;
    reapply();
    write_fd(out_fd_, kEnterScreen, sizeof kEnterScreen - 1);
    return true;
}

void RawTerminal::reapply() {
    if (!active_) return;
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in_fd_, TCSANOW, &raw);
}

void RawTerminal::leave() {
    if (!active_) return;
    active_ = false;
    write_fd(out_fd_, kLeaveScreen, sizeof kLeaveScreen - 1);
    tcsetattr(in_fd_, TCSANOW, &saved_);
}

bool terminal_size(int fd, int *cols, int *rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
    if (ws.ws_col == 0 || ws.ws_row == 0) return false;
    // A session is at most DV_MAX_COLS x DV_MAX_ROWS: a larger terminal shows
    // the session in its top left corner rather than failing to attach.
    *cols = ws.ws_col < DV_MAX_COLS ? ws.ws_col : DV_MAX_COLS;
    *rows = ws.ws_row < DV_MAX_ROWS ? ws.ws_row : DV_MAX_ROWS;
    return true;
}

bool RawTerminal::write(const std::string &bytes) const {
    return write_fd(out_fd_, bytes.data(), bytes.size());
}

SignalPipe::SignalPipe() {
    if (pipe2(s_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) s_signal_pipe[0] = s_signal_pipe[1] = -1;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < 6; ++i) sigaction(kSignals[i], &sa, &old_[i]);
}

SignalPipe::~SignalPipe() {
    for (size_t i = 0; i < 6; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    for (int &fd : s_signal_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

int SignalPipe::fd() const { return s_signal_pipe[0]; }

int SignalPipe::next() {
    unsigned char byte = 0;
    return ::read(s_signal_pipe[0], &byte, 1) == 1 ? byte : 0;
}

}  // namespace dvmux::cli
