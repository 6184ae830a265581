// Listing, creating and killing the server's sessions.
#include <ctype.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "mcp/tools.h"
#include "process_paths.h"

namespace dvmux::cli::mcp {
namespace {

constexpr const char *kEmulation = "xterm";

// Joins the words into one shell line that splits back into the same words. Single quotes keep
// spaces, $ and the like literal; a quote inside a word closes the quoting, adds an escaped quote
// and reopens it, so echo and it's become 'echo' 'it'\''s'. An empty word stays as ''.
std::string shell_quoted(const std::vector<std::string> &argv) {
    std::string line;
    for (const std::string &word : argv) {
        if (!line.empty()) line += ' ';
        line += '\'';
        for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

bool session_exists(const ToolCall &call, const std::string &name) {
    const json reply =
        call.daemon.call({{"cmd", "has-session"}, {"session", name}}, call.cancel_fd);
    // A reply without the member counts as no such session.
    return reply.value("exists", false);
}

// A name no session has yet: the prefix and a number.
std::string fresh_name(const ToolCall &call) {
    // Shared by all call threads and atomic, so two calls at once get different numbers; the
    // process id keeps servers running side by side apart. Process 4321 tries 4321-1, then 4321-2
    // if that one is taken.
    static std::atomic<int> counter{0};
    for (;;) {
        const std::string name =
            call.policy.new_name(std::to_string(getpid()) + "-" + std::to_string(++counter));
        if (!session_exists(call, name)) return name;
    }
}

// Ready once something shows and the output has paused: a daemon that knows
// "ready" has waited for the first prompt already, and this passes at once.
// A program that shows nothing (cat) is ready once it has been quiet a while.
bool wait_until_ready(const ToolCall &call, const std::string &session, int timeout_ms,
                      bool program) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Both waits draw on the one deadline, so the second gets only what the first left over, and
    // never less than 0.
    auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, ms.count()));
    };
    // \S matches the first character that is not blank.
    json first = {
        {"cmd", "wait-for"}, {"session", session}, {"regex", "\\S"}, {"timeout_ms", left()}};
    if (program) first["quiet_ms"] = 500;
    // Our own wait for the reply outlasts the daemon's timeout, so a wait that runs out still
    // comes back as a reply.
    const std::string shown =
        call.daemon.call(first, call.cancel_fd, left() + Daemon::kReplyTimeoutMs)
            .value("condition", "");
    if (shown == "quiet") return true;
    // Any other condition, a timeout among them, means nothing showed in time.
    if (shown != "regex") return false;
    json quiet = call.daemon.call(
        {{"cmd", "wait-for"}, {"session", session}, {"quiet_ms", 50}, {"timeout_ms", left()}},
        call.cancel_fd, left() + Daemon::kReplyTimeoutMs);
    return quiet.value("condition", "") == "quiet";
}

}  // namespace

json list_sessions(ToolCall &call) {
    const json reply = call.daemon.ok({{"cmd", "list-sessions"}}, call.cancel_fd);
    json sessions = json::array();
    for (const json &s : reply.value("data", json::array())) {
        const std::string name = s.value("name", "");
        // Sessions the policy does not allow are left out without a word.
        if (!call.policy.may_use(name)) continue;
        sessions.push_back({{"name", name},
                            {"windows", s.value("windows", 0)},
                            {"panes", s.value("panes", 0)},
                            {"created", s.value("created", 0)},
                            {"own", call.policy.is_own(name)}});
    }
    return {{"sessions", sessions}};
}

json new_session(ToolCall &call) {
    const json &args = call.args;
    // A name the caller chose passes through the policy as well, so what follows uses the policy's
    // form of it and not the raw argument.
    const std::string name =
        args.contains("name") ? call.policy.new_name(args["name"]) : fresh_name(call);
    if (session_exists(call, name))
        throw ToolFailure("A session named '" + name +
                          "' exists already: pick another name, or use it as it is if "
                          "list_sessions shows it");
    const int cols = args.value("cols", 120), rows = args.value("rows", 40);
    const int timeout_ms = millis(args, "timeout", 10);
    call.expected_seconds = timeout_ms / 1000.0;
    json request = {{"cmd", "new-session"},
                    {"session", name},
                    {"cols", cols},
                    {"rows", rows},
                    {"emulation", kEmulation},
                    {"ready", 1},
                    {"timeout_ms", timeout_ms},
                    {"start_dir", args.value("cwd", current_dir("/"))}};
    const json made = call.daemon.ok(request, call.cancel_fd, timeout_ms + Daemon::kReplyTimeoutMs);
    // Recorded only once the daemon has made the session, and before the command is tried, whose
    // failure below takes the record back.
    call.policy.add_own(name);
    if (args.contains("command")) {
        // The program takes a window of its own; the shell's window goes.
        json window = {{"cmd", "new-window"},
                       {"session", name},
                       {"subcmd", shell_quoted(args["command"].get<std::vector<std::string>>())}};
        const json opened = call.daemon.call(window, call.cancel_fd);
        if (opened.value("status", "") != "ok") {
            // The half-made session is removed before the failure is reported. Passing -1 in place
            // of the call's cancel descriptor keeps a cancellation from cutting this cleanup
            // short.
            call.daemon.call({{"cmd", "kill-session"}, {"session", name}}, -1);
            call.policy.forget(name);
            throw ToolFailure("The command could not be started: " +
                              opened.value("error", std::string("the daemon refused it")));
        }
        // The shell's window goes only after the program's window has opened, so the session is
        // not left without one in between.
        call.daemon.call({{"cmd", "kill-window"}, {"session", name}, {"window", 0}}, -1);
    }
    const json said = made.value("ready", json(false));
    // The daemon's readiness is the shell's, which a program's window replaced.
    const bool said_ready = said.is_boolean() ? said.get<bool>() : said.is_number() && said != 0;
    const bool waited = said_ready && !args.contains("command");
    // A shell already reported ready skips the wait. With a command the wait is always made, and
    // there half a second of quiet is enough for a program that prints nothing.
    const bool ready = waited || wait_until_ready(call, name, timeout_ms, args.contains("command"));
    return {{"session", name}, {"cols", cols}, {"rows", rows}, {"ready", ready}};
}

json kill_session(ToolCall &call) {
    const std::string name = call.policy.resolve(call.args);
    call.daemon.ok({{"cmd", "kill-session"}, {"session", name}}, call.cancel_fd);
    // Forgotten only after the request has returned, so an exception from it leaves the policy's
    // record in place.
    call.policy.forget(name);
    return {{"session", name}, {"killed", true}};
}

}  // namespace dvmux::cli::mcp
