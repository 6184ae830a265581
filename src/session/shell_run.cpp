#include "session/shell_run.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "json/json_text.h"
#include "session/output_ring.h"
#include "session/pane_access.h"
#include "session/pane_ext.h"
#include "session/pane_signal.h"
#include "session/pane_watch.h"
#include "session/registry_lock.h"
#include "session/run_output.h"
#include "session/session_internal.h"
#include "vt/shell_marks.h"

namespace dvmux::session {
namespace {

// The pane a run works on, found once: later steps name it by its window
// and id, and know it by its watch, so a pane put in its place is never used.
struct run_target {
    int window = -1;
    int pane_id = -1;
    std::shared_ptr<pane_watch> watch;
    std::shared_ptr<OutputLog> log;
    dv_vt *vt = nullptr;  // read only while the watch is not closed
};

int fail(std::string *error, const char *message) {
    *error = message;
    return -1;
}

int find_target(const char *session, int window, int pane_id, run_target *out, std::string *error,
                bool allow_alternate = false) {
    RegistryLock lock;
    const char *missing = nullptr;
    dv_pane *pane = target_pane(dv_session_find(session ? session : ""), window, pane_id, &missing);
    if (pane == nullptr) return fail(error, missing);
    if (pane->ext == nullptr || !pane->ext->shell_integration)
        return fail(error,
                    "Pane has no shell integration (its program is not bash or zsh "
                    "started by dvmux with prompt marks)");
    out->window = pane->window_index;
    out->pane_id = pane->id;
    out->watch = pane_watch_of(pane);
    out->log = output_log_of(pane);
    out->vt = pane->vt;
    if (out->watch == nullptr || out->vt == nullptr) return fail(error, "Pane has no screen");
    dv_vt_lock(pane->vt);
    const bool alternate = pane->vt->alt_active != 0;
    dv_vt_unlock(pane->vt);
    if (alternate && !allow_alternate)
        return fail(error, "Pane shows the alternate screen (a full-screen program runs)");
    return 0;
}

// Runs in one pane at a time: a second run would type into the first one's command.
class pane_claim {
  public:
    explicit pane_claim(pane_watch *watch) : watch_(watch) {
        std::lock_guard<std::mutex> hold(watch_->mutex);
        held_ = !watch_->run_active;
        watch_->run_active = true;
    }
    ~pane_claim() {
        if (!held_) return;
        std::lock_guard<std::mutex> hold(watch_->mutex);
        watch_->run_active = false;
    }
    pane_claim(const pane_claim &) = delete;
    pane_claim &operator=(const pane_claim &) = delete;
    bool held() const { return held_; }

  private:
    pane_watch *watch_;
    bool held_ = false;
};

enum class waited { held, timeout, closed, exited, interrupted };

// How long a run waits for a running command's end before it says so.
constexpr int64_t kBusyGraceMs = 300;

// Checks held (under the watch's mutex, the screen still there) after each
// piece of news until it holds, the pane ends or the deadline passes.
template <typename Held>
waited wait_until(const run_target &t, const watch_waiter &news, std::span<const pollfd> interrupt,
                  int64_t deadline_ms, pane_status *ended, Held held) {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(t.watch->mutex);
            if (t.watch->closed) return waited::closed;
            if (held()) return waited::held;
            if (t.watch->exited) {
                *ended = {true, t.watch->exit_status, t.watch->exit_signal};
                return waited::exited;
            }
        }
        if (monotonic_ms() >= deadline_ms) return waited::timeout;
        if (!news.sleep_until(interrupt, deadline_ms * kNsPerMs)) return waited::interrupted;
    }
}

// The shell waits at its prompt: its newest mark ends a prompt.
bool at_prompt(dv_vt *vt, uint64_t *seq) {
    char kind = 0;
    return vt::newest_shell_mark_kind(vt, &kind, seq) && kind == 'B';
}

// The shell's marks say a command's output began and did not end: a program
// (a REPL, an editor) holds the terminal, and typing would go to it.
bool command_running(dv_vt *vt) {
    char kind = 0;
    uint64_t seq = 0;
    return vt::newest_shell_mark_kind(vt, &kind, &seq) && kind == 'C';
}

// The marks of the typed command: its output's start and its end.
struct command_marks {
    const vt::shell_mark *start = nullptr;
    const vt::shell_mark *end = nullptr;
};

command_marks find_command(const std::vector<vt::shell_mark> &marks) {
    command_marks found;
    for (const vt::shell_mark &m : marks) {
        if (m.kind == 'C' && found.start == nullptr) found.start = &m;
        if (m.kind == 'D' && found.start != nullptr) {
            found.end = &m;
            break;
        }
    }
    return found;
}

std::string strip_trailing_blanks(std::string text) {
    const size_t end = text.find_last_not_of(" \n");
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The text from the output mark to the end mark, or to the cursor while the
// command runs.
std::string output_of(dv_vt *vt, const vt::shell_mark &start, const vt::shell_mark *end) {
    if (end != nullptr)
        return strip_trailing_blanks(
            vt::text_between(vt, start.line, start.col, end->line, end->col));
    dv_vt_lock(vt);
    const int64_t line = vt::first_screen_line(vt) + vt->cursor_y;
    const int32_t col = vt->cursor_x;
    dv_vt_unlock(vt);
    return strip_trailing_blanks(vt::text_between(vt, start.line, start.col, line, col));
}

// Types the bytes into the pane, if it is still the one the run found.
int type_into(const char *session, const run_target &t, const std::string &bytes,
              std::string *error) {
    RegistryLock lock;
    dv_session *s = dv_session_find(session ? session : "");
    dv_pane *pane = target_pane(s, t.window, t.pane_id, nullptr);
    if (pane == nullptr || pane_watch_of(pane) != t.watch) return fail(error, "Pane closed");
    const char *failure = nullptr;
    if (write_whole(s, pane, bytes.data(), static_cast<int>(bytes.size()),
                    std::chrono::steady_clock::now() + kInputWait, &failure) < 0)
        return fail(error, failure);
    return 0;
}

// A control character would act as a key (Ctrl-C, Escape) instead of being
// part of the line; a tab is the one kept, typed after Ctrl-V (quoted insert in
// readline and zle, literal next for the terminal) so it is not a completion.
bool holds_control(const std::string &command) {
    return std::any_of(command.begin(), command.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// Ctrl-U first: input left on the prompt line would otherwise prefix the
// command (readline, zle and the terminal's own line editing all drop it).
// A space before it, so the line is never empty: readline rings the bell
// for a Ctrl-U on an empty line.
std::string typed_line(const std::string &command) {
    std::string keys = " \x15";
    for (const char c : command) {
        if (c == '\t') keys += '\x16';
        keys += c;
    }
    return keys + "\r";
}

int ended_early(waited why, run_outcome *out, const pane_status &ended, std::string *error) {
    switch (why) {
        case waited::closed:
            return fail(error, "Pane closed");
        case waited::exited:
            out->exit_status = ended.exit_status;
            out->exit_signal = ended.exit_signal;
            return fail(error, "Pane has exited");
        case waited::interrupted:
            return fail(error, "Run interrupted");
        default:
            return fail(error, "Timed out waiting for the shell's prompt");
    }
}

int run_steps(const char *session, int window, int pane_id, const std::string &command,
              int32_t timeout_ms, run_outcome *out, std::string *error,
              std::span<const pollfd> interrupt, bool screen_output) {
    if (command.find_first_not_of(" \t") == std::string::npos) return fail(error, "Empty command");
    if (command.find_first_of("\r\n") != std::string::npos)
        return fail(error, "Command holds a line break: one command line per run");
    if (holds_control(command))
        return fail(error, "Command holds a control character: only text and tabs can be typed");
    if (timeout_ms < 0) return fail(error, "Negative timeout");
    run_target t;
    if (find_target(session, window, pane_id, &t, error) != 0) return -1;
    pane_claim claim(t.watch.get());
    if (!claim.held()) return fail(error, "Another run is in progress in this pane");
    watch_waiter news(t.watch.get());
    if (!news.ok()) return fail(error, "Out of descriptors");
    const int64_t start = monotonic_ms();
    const int64_t deadline = start + timeout_ms;

    uint64_t prompt_seq = 0;
    pane_status status{false, -1};
    // A command that is ending (after a Ctrl-C) gets a moment to show the
    // prompt; one that goes on holds the terminal, and the run fails.
    bool busy = false;
    const int64_t grace = std::min(deadline, start + kBusyGraceMs);
    waited why = wait_until(t, news, interrupt, grace, &status, [&] {
        busy = command_running(t.vt);
        return at_prompt(t.vt, &prompt_seq);
    });
    if (why == waited::timeout && busy) return fail(error, "A command is running in the pane");
    if (why == waited::timeout)
        why = wait_until(t, news, interrupt, deadline, &status,
                         [&] { return at_prompt(t.vt, &prompt_seq); });
    if (why != waited::held) return ended_early(why, out, status, error);

    run_output output(t.log, t.log != nullptr ? t.log->end() : 0);
    if (type_into(session, t, typed_line(command), error) != 0) return -1;
    const int64_t typed = monotonic_ms();
    std::vector<vt::shell_mark> marks;
    command_marks found;
    why = wait_until(t, news, interrupt, deadline, &status, [&] {
        // The log is followed as it comes, so the output mark is seen
        // before a long output pushes it out.
        output.advance();
        marks = vt::shell_marks_since(t.vt, prompt_seq);
        found = find_command(marks);
        return found.end != nullptr;
    });
    out->duration_ms = monotonic_ms() - typed;
    if ((why == waited::held || why == waited::timeout) && screen_output) {
        std::lock_guard<std::mutex> hold(t.watch->mutex);
        if (!t.watch->closed && found.start != nullptr)
            out->output = output_of(t.vt, *found.start, found.end);
    } else if (why == waited::held || why == waited::timeout) {
        // The end mark was seen on the screen; its bytes may be a moment from the log.
        if (found.end != nullptr && t.log != nullptr) wait_until_logged(*t.log, found.end->offset);
        output.advance();
        run_output::result result = output.take();
        out->output = std::move(result.text);
        out->truncated = result.truncated;
        out->dropped_bytes = result.dropped_bytes;
    }
    if (why == waited::timeout) {
        out->timed_out = true;
        return 0;
    }
    if (why != waited::held) return ended_early(why, out, status, error);
    out->exit_status = found.end->status;
    return 0;
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }
std::string last_line(const std::string &text) {
    const size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// A finished command's first and last output lines: from the output log, as
// the program wrote them, which a clear screen or a long output leaves
// whole; from the screen for what the log no longer holds.
void output_lines(const run_target &t, const vt::shell_mark &start, const vt::shell_mark &end,
                  shell_command *c) {
    uint64_t dropped = 0;
    const std::unique_ptr<std::string> logged =
        t.log != nullptr ? logged_command_output(*t.log, start.offset, end.offset, &dropped)
                         : nullptr;
    const std::string text = logged != nullptr ? strip_trailing_blanks(*logged) : std::string();
    const bool last_held = logged != nullptr && (dropped == 0 || text.find('\n') != text.npos);
    if (logged == nullptr || dropped > 0 || !last_held) {
        const std::string shown = output_of(t.vt, start, &end);
        c->first_output_line = first_line(shown);
        c->last_output_line = last_line(shown);
    }
    if (logged != nullptr && dropped == 0) c->first_output_line = first_line(text);
    if (last_held) c->last_output_line = last_line(text);
}

}  // namespace

std::string shell_commands_json(const std::vector<shell_command> &commands) {
    std::string out = "[";
    for (const shell_command &c : commands) {
        if (out.size() > 1) out += ",";
        out += "{\"command\":" + json_quoted(c.command_line) +
               ",\"first_line\":" + json_quoted(c.first_output_line) +
               ",\"last_line\":" + json_quoted(c.last_output_line) +
               ",\"exit_status\":" + (c.exit_status >= 0 ? std::to_string(c.exit_status) : "null") +
               ",\"directory\":" + json_quoted(c.directory) + "," +
               exit_code_members(c.exit_status >= 0, c.exit_status, 0) + "}";
    }
    return out + "]";
}

int run_in_pane(const char *session, int window, int pane_id, const std::string &command,
                int32_t timeout_ms, run_outcome *out, std::string *error,
                std::span<const pollfd> interrupt, bool screen_output) noexcept {
    try {
        return run_steps(session, window, pane_id, command, timeout_ms, out, error, interrupt,
                         screen_output);
    } catch (const std::exception &) {
        *error = "Out of memory";
        return -1;
    }
}

int list_shell_commands(const char *session, int window, int pane_id, int max,
                        std::vector<shell_command> *out, std::string *error) noexcept {
    try {
        run_target t;
        // The alternate grid does not matter for reading the marks.
        if (find_target(session, window, pane_id, &t, error, true) != 0) return -1;
        std::lock_guard<std::mutex> hold(t.watch->mutex);
        if (t.watch->closed) return fail(error, "Pane closed");
        const std::vector<vt::shell_mark> marks = vt::shell_marks_since(t.vt, 0);
        const vt::shell_mark *output_start = nullptr;
        for (const vt::shell_mark &m : marks) {
            if (m.kind == 'C') {
                output_start = &m;
                shell_command c;
                // The text kept when the output began, since the command may have cleared it.
                c.command_line = first_line(strip_trailing_blanks(m.command));
                c.directory = m.dir;
                out->push_back(std::move(c));
            }
            if (m.kind == 'D' && output_start != nullptr) {
                output_lines(t, *output_start, m, &out->back());
                out->back().exit_status = m.status;
                output_start = nullptr;
            }
        }
        if (max >= 0 && out->size() > static_cast<size_t>(max))
            out->erase(out->begin(), out->end() - max);
        return 0;
    } catch (const std::exception &) {
        *error = "Out of memory";
        return -1;
    }
}

}  // namespace dvmux::session
