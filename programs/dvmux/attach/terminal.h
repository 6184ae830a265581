// The user's terminal while attached: raw input, the alternate screen, and
// the signals that matter, all undone on every way out.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string>

namespace dvmux::cli {

// The size of the terminal on fd; false (and nothing stored) when it has none.
bool terminal_size(int fd, int *cols, int *rows);

class RawTerminal {
  public:
    RawTerminal() = default;
    ~RawTerminal() { leave(); }
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

    // Puts the terminal on in_fd into raw mode and out_fd on the alternate
    // screen. False (with *error set) when in_fd is not a terminal.
    bool enter(int in_fd, int out_fd, std::string *error);
    // Raw mode again after the process was stopped and continued.
    void reapply();
    // Back to the main screen with the saved attributes. Harmless twice.
    void leave();
    // Writes all bytes to the terminal; false once it is gone.
    bool write(const std::string &bytes) const;

  private:
    int in_fd_ = -1;
    int out_fd_ = -1;
    bool active_ = false;
    termios saved_{};
};

// The signals attach reacts to, delivered as bytes on a pipe so the main loop
// sees them in its poll. The previous handlers come back on destruction.
class SignalPipe {
  public:
    SignalPipe();
    ~SignalPipe();
    SignalPipe(const SignalPipe &) = delete;
    SignalPipe &operator=(const SignalPipe &) = delete;

    int fd() const;
    // The next pending signal number, or 0 when none is pending.
    int next();

  private:
    struct sigaction old_[6];
};

}  // namespace dvmux::cli
