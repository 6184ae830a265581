// The automation commands: pane-info, list-windows, kill-pane, kill-window
// and respawn-pane on the session the request names (each takes optional
// "window" and "pane_id" fields: absent, the active ones), and wait-for,
// which blocks its connection without holding the registry lock.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "common/request_defaults.h"
#include "ipc/commands.h"
#include "ipc/ready_reply.h"
#include "ipc/request_interrupt.h"
#include "ipc/spawn_fields.h"
#include "json/json_text.h"
#include "pty/pty_internal.h"
#include "session/lifecycle.h"
#include "session/mouse_input.h"
#include "session/pane_signal.h"
#include "session/pane_wait.h"
#include "session/session_internal.h"

namespace dvmux::ipc {
namespace {

constexpr int kWaitDefaultMs = kWaitTimeoutDefaultMs;

// The span only points at the descriptors: whoever sets it keeps the array alive until the scope
// ends. Being per thread, it is invisible to requests served on other threads.
thread_local std::span<const pollfd> t_interrupt;

struct Target {
    int window;
    int pane_id;
};

// A field the request leaves out becomes -1, so window 0 can still be named explicitly.
Target target_of(const Request &request) {
    return {request.integer("window", -1), request.integer("pane_id", -1)};
}

Outcome ready(char *reply) { return {ReplyShape::ready, 0, reply}; }

// Takes ownership of data and frees it once its text is in the reply. The text goes in without
// quotes or escaping, so it must already be a JSON value. Null data means failure, and error then
// supplies the message.
char *data_reply(char *data, const char *error) {
    if (data == nullptr) return error_reply(error);
    char *reply = format_reply("{\"status\":\"ok\",\"rc\":0,\"data\":%s}\n", data);
    free(data);
    return reply;
}

// kill-pane's reply: what closed along with the pane.
char *closed_reply(int result, const char *error) {
    if (result < 0) return error_reply(error);
    const auto closed = static_cast<session::closed_too>(result);
    // A closed session counts as a closed window too: closed_too::session gives true for both
    // fields, closed_too::nothing gives false for both, and any other value sets window_closed
    // alone.
    return format_reply("{\"status\":\"ok\",\"rc\":0,\"window_closed\":%s,\"session_closed\":%s}\n",
                        closed != session::closed_too::nothing ? "true" : "false",
                        closed == session::closed_too::session ? "true" : "false");
}

// The screen's part is read after the registry lock is let go.
Outcome pane_info(const Request &request, dv_session *session, dv_window *) {
    const Target t = target_of(request);
    const char *error = nullptr;
    std::function<char *()> info = session::pane_info_later(session, t.window, t.pane_id, &error);
    if (!info) return ready(data_reply(nullptr, error));
    Outcome outcome = ready(nullptr);
    outcome.later = [info] {
        char *data = info();
        return ready(data_reply(data, data != nullptr ? nullptr : "Out of memory"));
    };
    return outcome;
}

Outcome list_windows(const Request &, dv_session *session, dv_window *) {
    return ready(data_reply(session::window_list_json(session), nullptr));
}

// A signal named as kill -l names it ("INT", "SIGINT") or by number; 0 when
// the field is absent. Throws RequestError for one that names no signal.
int signal_field(const Request &request) {
    if (!request.has("signal")) return 0;
    const std::string name = request.holds_string("signal")
                                 ? request.text("signal", 32)
                                 : std::to_string(request.integer("signal", 0));
    const int sig = pty::signal_number(name);
    if (sig == 0) throw RequestError("Unknown signal '" + name + "'");
    return sig;
}

// The first signal a kill sends: its program gets this long to end on it
// before the kill's own signals.
constexpr int kSignalGraceMs = 100;

// A click, press, release, motion or wheel step at a cell, as the pane's
// program asked to get them.
Outcome send_mouse(const Request &request, dv_session *session, dv_window *) {
    const Target t = target_of(request);
    session::mouse_event event;
    const std::string action = request.text("action", 32);
    event.button = request.integer("button", 1);
    event.x = request.integer("x", 0);
    event.y = request.integer("y", 0);
    bool given = false;
    for (const std::string &mod : request.strings("mods", &given)) {
        if (mod == "shift")
            event.shift = true;
        else if (mod == "alt" || mod == "meta")
            event.alt = true;
        else if (mod == "ctrl")
            event.ctrl = true;
        else
            throw RequestError("Unknown modifier '" + mod + "'");
    }
    if (!session::mouse_action_named(action.empty() ? "click" : action, &event.action))
        throw RequestError("Unknown mouse action '" + action + "'");
    if (event.button < 1 || event.button > 3) throw RequestError("Field 'button' is out of range");
    Outcome o{ReplyShape::written, 0, nullptr};
    o.result = session::pane_send_mouse(session, t.window, t.pane_id, event, &o.error);
    return o;
}

Outcome signal_pane(const Request &request, dv_session *session, dv_window *) {
    const Target t = target_of(request);
    const int sig = signal_field(request);
    const char *error = nullptr;
    if (sig == 0) return ready(error_reply("Signal is required"));
    if (session::signal_pane(session, t.window, t.pane_id, sig, &error) != 0)
        return ready(error_reply(error));
    return ready(format_reply("{\"status\":\"ok\",\"rc\":0}\n"));
}

// "signal" is sent first, as a terminal's hang-up would be.
Outcome kill_pane(const Request &request, dv_session *session, dv_window *) {
    const Target t = target_of(request);
    const int sig = signal_field(request);
    if (sig != 0) session::signal_before_kill(session, t.window, t.pane_id, sig, kSignalGraceMs);
    const char *error = nullptr;
    const int result = session::kill_pane(session, t.window, t.pane_id, &error);
    return ready(closed_reply(result, error));
}

Outcome kill_window(const Request &request, dv_session *session, dv_window *) {
    const int window = request.integer("window", -1);
    const char *error = nullptr;
    const int result = session::kill_window(session, window, &error);
    if (result < 0) return ready(error_reply(error));
    // The window's own end is what was asked for, so the reply only adds whether the session went
    // with it.
    return ready(
        format_reply("{\"status\":\"ok\",\"rc\":0,\"session_closed\":%s}\n",
                     result == static_cast<int>(session::closed_too::session) ? "true" : "false"));
}

// "argv", "env" and "start_dir" replace what the pane started with before.
Outcome respawn_pane(const Request &request, dv_session *session, dv_window *) {
    const Target t = target_of(request);
    const ReadyAsk ask = ready_ask(request);
    const char *error = nullptr;
    const bool respecified = request.has("argv") || request.has("env") || request.has("start_dir");
    const session::pane_spawn spawn = spawn_of(request);
    const session::ScopedSpawn spawning(respecified ? &spawn : nullptr);
    // The ended child's marks stay on the screen: only the new child's prompt counts.
    const dv_pane *pane = session::target_pane(session, t.window, t.pane_id, &error);
    std::shared_ptr<uint64_t> old_mark;
    try {
        old_mark = std::make_shared<uint64_t>(0);
    } catch (const std::bad_alloc &) {
        return ready(error_reply("Out of memory"));
    }
    if (session::respawn_pane(session, t.window, t.pane_id, &error, old_mark) != 0)
        return ready(error_reply(error));
    // The pid lets a client that spawns through a respawn do without a
    // pane-info, which a program that ends at once may leave unanswered.
    const int pid = pane != nullptr ? static_cast<int>(pane->pty.pid) : 0;
    Outcome o = ready(format_reply("{\"status\":\"ok\",\"rc\":0,\"pid\":%d}\n", pid));
    // The wait names the pane that was respawned, whatever takes the focus meanwhile.
    const int window = t.window >= 0 ? t.window : session->active_window;
    if (pane != nullptr) answer_when_ready(ask, &o, session->name, window, pane->id, old_mark);
    return o;
}

session::wait_conditions wait_conditions_of(const Request &request) {
    session::wait_conditions conditions;
    conditions.text = request.text("text", 4096);
    conditions.regex = request.text("regex", 4096);
    conditions.quiet_ms = request.integer("quiet_ms", 0);
    conditions.exit = request.integer("exit", 0) != 0;
    conditions.since = request.integer("since", -1);
    conditions.timeout_ms = request.integer("timeout_ms", kWaitDefaultMs);
    conditions.patterns = request.strings("patterns", 4096);
    conditions.after = request.integer("after", -1);
    conditions.stream = request.integer("stream", 0) != 0;
    conditions.from = request.integer64("from", -1);
    return conditions;
}

// Gives a bare JSON token, so the format strings must not put quotes around it.
std::string int_or_null(bool present, int64_t value) {
    return present ? std::to_string(value) : "null";
}

// The members a wait's reply gains with the new fields of its request:
// "index" for patterns, and for a stream wait the match's offsets and the
// text before it.
std::string wait_extra(const session::wait_conditions &asked, const session::wait_outcome &out) {
    std::string extra;
    const bool found = out.line >= 0 || out.stream;
    if (!asked.patterns.empty()) extra += ",\"index\":" + int_or_null(out.index >= 0, out.index);
    if (asked.stream) {
        extra += ",\"start\":" + int_or_null(found, static_cast<int64_t>(out.start));
        extra += ",\"end\":" + int_or_null(found, static_cast<int64_t>(out.end));
        extra += ",\"before\":" + (found ? json_quoted(out.before) : std::string("null"));
    }
    return extra;
}

char *wait_reply(const session::wait_conditions &asked, const session::wait_outcome &out) {
    const bool matched = out.line >= 0 || out.stream;
    const std::string match = matched ? json_quoted(out.match) : "null";
    // How the child ended goes last, so the members before keep their places.
    const std::string extra =
        wait_extra(asked, out) + "," +
        session::exit_code_members(out.exited, out.exit_status, out.exit_signal);
    return format_reply(
        "{\"status\":\"ok\",\"rc\":%d,\"condition\":\"%s\",\"version\":%lld,\"line\":%s,"
        "\"column\":%s,\"match\":%s,\"exit_status\":%s%s}\n",
        out.condition == session::wait_condition::timeout ? 1 : 0,
        session::wait_condition_name(out.condition), static_cast<long long>(out.version),
        int_or_null(out.line >= 0, out.line).c_str(),
        int_or_null(out.line >= 0, out.column).c_str(), match.c_str(),
        int_or_null(out.exited, out.exit_status).c_str(), extra.c_str());
}

}  // namespace

// The span in force is saved before it is replaced, so scopes can nest: an inner one hides the
// outer one's descriptors until it ends.
ScopedRequestInterrupt::ScopedRequestInterrupt(std::span<const pollfd> fds)
    : previous_(t_interrupt) {
    t_interrupt = fds;
}

// Must run on the thread that built the object, because t_interrupt is a separate variable on each
// thread.
ScopedRequestInterrupt::~ScopedRequestInterrupt() { t_interrupt = previous_; }

// Empty when no scope is active on this thread.
std::span<const pollfd> request_interrupt() { return t_interrupt; }

const SessionCommand kAutomationCommands[] = {
    {"pane-info", false, pane_info, "window pane_id"},
    {"list-windows", false, list_windows, ""},
    {"kill-pane", false, kill_pane, "window pane_id signal"},
    {"kill-window", false, kill_window, "window"},
    {"respawn-pane", false, respawn_pane, "window pane_id argv env start_dir ready timeout_ms"},
    {"signal-pane", false, signal_pane, "window pane_id signal"},
    {"send-mouse", false, send_mouse, "window pane_id action button x y mods"},
};

void add_automation_commands(std::vector<CommandEntry> *catalog) {
    for (const SessionCommand &command : kAutomationCommands)
        catalog->push_back({command.name, command.fields});
}

// Matches the whole name, case included, and returns a pointer into the static table, which the
// caller must not free. The wait-for command has no row, so it gives null here and is reached
// through wait_for.
const SessionCommand *find_automation_command(const char *cmd) {
    for (const SessionCommand &command : kAutomationCommands)
        if (strcmp(command.name, cmd) == 0) return &command;
    return nullptr;
}

char *wait_for(const Request &request, const char *name) {
    const session::wait_conditions conditions = wait_conditions_of(request);
    const Target t = target_of(request);
    session::wait_outcome out;
    std::string error;
    if (session::wait_for_pane(name, t.window, t.pane_id, conditions, &out, &error,
                               request_interrupt()) != 0) {
        // A pane whose child ended tells with what status.
        const std::string status =
            out.exited && error == "Pane has exited"
                ? "\"exit_status\":" + std::to_string(out.exit_status) + "," +
                      session::exit_code_members(true, out.exit_status, out.exit_signal) + ","
                : "";
        return error_reply(error.c_str(), status.c_str());
    }
    return wait_reply(conditions, out);
}

}  // namespace dvmux::ipc
