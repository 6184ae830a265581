// Commands run in a pane's live shell: the command is typed at the shell's
// prompt, and its output and exit status are read between the prompt marks
// the shell integration reports (output starts, command ended).
#pragma once

#include <poll.h>
#include <stdint.h>

#include <span>
#include <string>
#include <vector>

namespace dvmux::session {

struct run_outcome {
    bool timed_out = false;  // the command goes on running
    std::string output;      // what it printed (so far, on a timeout)
    bool truncated = false;  // the output log dropped part of the output
    uint64_t dropped_bytes = 0;
    // The status the shell reported ($?: a signal reads as 128 + N), or the
    // shell's own end when it exited.
    int32_t exit_status = -1;
    int32_t exit_signal = 0;  // the signal that ended the shell itself
    int64_t duration_ms = 0;
};

// Waits for the prompt of the pane named by session, window and pane id
// (negative: the active ones), types command and Enter, and waits for the
// command's end, all within timeout_ms. 0 with *out filled, also on a
// timeout; -1 with *error set when the command is empty or holds a line
// break, the pane is missing, has no shell integration, shows the alternate
// grid, its marks say a command is running ("A command is running in the
// pane"), or its shell has ended ("Pane has exited", with out->exit_status),
// or one of interrupt becomes ready ("Run interrupted"). Takes the registry
// lock only to find the pane and to type. The output is the text of the
// bytes the command wrote (run_output.h); with screen_output, the screen's
// text between the marks instead.
int run_in_pane(const char *session, int window, int pane_id, const std::string &command,
                int32_t timeout_ms, run_outcome *out, std::string *error,
                std::span<const pollfd> interrupt = {}, bool screen_output = false) noexcept;

// One command of the pane's shell, as its marks tell it.
struct shell_command {
    std::string command_line;
    std::string first_output_line;
    std::string last_output_line;
    int32_t exit_status = -1;  // -1 while it runs
    std::string directory;     // where it ran, as the shell reported it
};

// The pane's last commands, oldest first, at most max of them. 0, or -1 with
// *error set (missing pane, no shell integration).
int list_shell_commands(const char *session, int window, int pane_id, int max,
                        std::vector<shell_command> *out, std::string *error) noexcept;

// The commands as a JSON array: [{"command","first_line","last_line",
// "exit_status" (null while it runs),"directory"}].
std::string shell_commands_json(const std::vector<shell_command> &commands);

}  // namespace dvmux::session
