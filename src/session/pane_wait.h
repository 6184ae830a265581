// Waiting until a pane's screen shows a text or a pattern, its counter of
// changes moves, its child ends or its output goes quiet, or until the text of
// its output stream (output_text.h) holds a text or a pattern. The reader
// thread wakes the waits after every feed, so a wait costs nothing while the
// pane is silent; no lock of the registry is held while waiting, and no lock
// at all while matching: the screen's rows are read once per change and
// shared by all the pane's waits (screen_rows.h).
#pragma once

#include <poll.h>
#include <stdint.h>

#include <span>
#include <string>
#include <vector>

namespace dvmux::session {

enum class wait_condition {
    timeout = 0,
    text = 1,
    regex = 2,
    change = 3,
    exit = 4,
    quiet = 5,
    patterns = 6,
    prompt = 7
};

// The name the control channel and the CLI use ("timeout", "text", ...).
const char *wait_condition_name(wait_condition condition);

// The conditions of one wait; any that holds ends it, checked in the order
// text, regex, patterns, change, exit, quiet.
struct wait_conditions {
    std::string text;                   // empty: none
    std::string regex;                  // PCRE2 pattern; empty: none
    std::vector<std::string> patterns;  // PCRE2 patterns, any of them; empty: none
    // Screen: text, regex and patterns count only on rows whose text changed
    // after this change counter; negative: every row.
    int64_t after = -1;
    // Text, regex and patterns match the output stream's text from offset
    // from on (negative: the log's end when the wait starts) instead of the
    // screen.
    bool stream = false;
    int64_t from = -1;
    int32_t quiet_ms = 0;       // 0: none; no output for this long since the later
                                // of the wait's start and the last output
    bool exit = false;          // the child has ended (also before the wait began)
    int64_t since = -1;         // negative: none; the counter no longer equals it
    bool prompt = false;        // the shell's newest prompt mark ends a prompt
    uint64_t prompt_after = 0;  // with prompt: only a mark of a later sequence number counts
    int32_t timeout_ms = 0;     // 0: look once
};

struct wait_outcome {
    wait_condition condition = wait_condition::timeout;
    int64_t version = 0;  // the change counter when the wait ended
    int32_t line = -1;    // text, regex: the screen row of the match
    int32_t column = -1;  // and the cell where it starts
    std::string match;    // the matched text
    int32_t index = -1;   // patterns: which one matched
    // Stream: the raw offsets of the match and the text from the wait's
    // start offset to the match (at most the last kStreamTextMax bytes).
    bool stream = false;
    uint64_t start = 0;
    uint64_t end = 0;
    std::string before;
    bool exited = false;
    int32_t exit_status = -1;  // code or 128 + signal once exited
    int32_t exit_signal = 0;   // the signal that ended it, 0 for an exit
};

// The most output text a stream wait keeps to match (older text is let go).
inline constexpr size_t kStreamTextMax = 1024 * 1024;

// Runs one wait on the pane named by session, window and pane id (negative:
// the active ones). 0 with *out filled, also on timeout; -1 with *error set
// for bad conditions, a missing pane, a pane closed during the wait
// ("Pane closed"), a pattern that ran out of its match limits ("Regex too
// costly: ..."), stream output dropped before it was matched ("Output before
// offset N was dropped"), a text, regex or patterns wait on a pane whose
// child has ended and whose screen (or stream) holds no match ("Pane has
// exited", out->exited set; with exit asked, the outcome is exit instead),
// or when one of interrupt becomes readable or hangs up ("Wait
// interrupted"). Takes the registry lock only to find the pane.
int wait_for_pane(const char *session, int window, int pane_id, const wait_conditions &conditions,
                  wait_outcome *out, std::string *error,
                  std::span<const pollfd> interrupt = {}) noexcept;

// Waits until the pane named by session, window and pane id shows it is
// ready for input: its shell's first prompt (its prompt mark), or for a pane
// without marks 100 ms without output after its first output. 0, or -1 with
// *error set: "Timed out waiting for the pane to be ready", or as
// wait_for_pane.
// A prompt counts only from a mark after after_mark (a respawned pane's
// screen still holds its old child's marks).
int wait_pane_ready(const char *session, int window, int pane_id, int32_t timeout_ms,
                    std::string *error, std::span<const pollfd> interrupt = {},
                    uint64_t after_mark = 0) noexcept;

}  // namespace dvmux::session
