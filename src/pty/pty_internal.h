// Internals of the pseudo-terminal child shared with the session server: waits
// that a second descriptor can cut short, and stopping many children at once.
#pragma once

#include <string>
#include <vector>

#include "dvmux.h"

namespace dvmux::pty {

// A child being stopped gets SIGHUP; if it still runs this long after, SIGTERM;
// and if it still runs kTermGraceMs after the SIGHUP, SIGKILL.
inline constexpr int kHangupGraceMs = 10;
inline constexpr int kTermGraceMs = 50;

// As dv_pty_read, but a readable wake_fd (an eventfd, or -1 for none) ends the
// wait early, and so does the child's end when child_ended is given, which is
// then set; the call returns 0 when the terminal had nothing to read. A wake
// is taken (the eventfd's count read) by the wait it ends. While each read
// fills the terminal's buffer, more is read in the same call.
int read_or_wake(dv_pty *pty, char *buf, int size, int timeout_ms, int wake_fd,
                 bool *child_ended = nullptr);
// The read of read_or_wake without the wait: 0 when the terminal holds
// nothing now, -1 at its end.
int read_now(dv_pty *pty, char *buf, int size);
// Without waiting: whether the child's process descriptor reports its end. A
// pending wake on wake_fd is taken too.
bool child_end_seen(dv_pty *pty, int wake_fd);

// The signal that ended the collected child, or 0 when it exited by itself
// or has not been collected.
int exit_signal(const dv_pty *pty);

// Sends sig to the child through its process descriptor: 0, or -1 with errno
// set (ESRCH once it has been collected).
int signal_child(dv_pty *pty, int sig);

// Waits up to timeout_ms for the child's end, without collecting it; whether it ended.
bool wait_for_end(dv_pty *pty, int timeout_ms);

// The number of a signal named as kill -l names it ("INT", "SIGINT", "int",
// "RTMIN+2") or given as a number (1..64); 0 when it names none.
int signal_number(const std::string &name);
// The name of a signal without "SIG" ("INT"), or its number as text.
std::string signal_name(int sig);

// Waits until the child has ended or wake_fd becomes readable, and collects
// the child when it has ended. Nothing happens for a child already collected.
void wait_for_exit(dv_pty *pty, int wake_fd);

// Stops the children of ptys[0..count-1] together: SIGHUP to each one still
// alive, SIGTERM and SIGKILL to those still alive kHangupGraceMs and
// kTermGraceMs later, and every child collected before the call returns. Null entries are skipped.
// Descriptors stay open.
void stop_children(dv_pty *const *ptys, int count);

// What the user's shell is started with beyond its plain start: arguments
// after its name, and environment entries (NAME=value) that replace
// inherited ones of the same name.
struct shell_start {
    std::vector<std::string> args;
    std::vector<std::string> env;
};

// The program a pane without a command runs: $SHELL, else /bin/bash.
std::string user_shell_path();

// dv_pty_open for the user's shell, with the additions of start.
int open_shell(dv_pty *pty, const shell_start &start, const char *start_dir, int cols, int rows);

// A program started directly, without a shell: argv[0] is looked up in the
// PATH (the one env gives, else the host's) unless it holds a '/'; env
// entries (NAME=value) come after TERM and COLORTERM and replace inherited
// ones, and those two, of the same name.
struct program_start {
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

// The path argv[0] runs, or empty with *error saying why it cannot run.
std::string resolve_program(const program_start &start, std::string *error);

// dv_pty_open for a program_start; -1 with *error set when the program cannot
// be found or run, or the terminal cannot be made.
int open_program(dv_pty *pty, const program_start &start, const char *start_dir, int cols, int rows,
                 std::string *error);

}  // namespace dvmux::pty
