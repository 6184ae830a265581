// "run" and "commands": a command run in a pane's live shell, and the list of
// the shell's last commands. Neither holds the registry lock while it waits;
// a run ends early when its peer hangs up or the daemon stops.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/request_defaults.h"
#include "ipc/commands.h"
#include "ipc/request_interrupt.h"
#include "json/json_text.h"
#include "session/pane_signal.h"
#include "session/shell_run.h"

namespace dvmux::ipc {
namespace {

constexpr int kRunDefaultMs = kRunTimeoutDefaultMs;

std::string status_or_null(int32_t status) { return status >= 0 ? std::to_string(status) : "null"; }

// The members a run's reply gains: a cut output says so, then how the
// command ended. A shell reports a command a signal ended as 128 + N, the
// same as exit(128 + N), so exit_code is what it reported and signal null.
std::string run_extra(const session::run_outcome &out) {
    std::string extra;
    if (out.truncated)
        extra = ",\"truncated\":true,\"dropped_bytes\":" + std::to_string(out.dropped_bytes);
    const int32_t status = out.timed_out ? -1 : out.exit_status;
    return extra + "," + session::exit_code_members(status >= 0, status, 0);
}

}  // namespace

char *serve_run(const Request &request, const char *name) {
    const std::string command = request.text("command");
    session::run_outcome out;
    std::string error;
    if (session::run_in_pane(name, request.integer("window", -1), request.integer("pane_id", -1),
                             command, request.integer("timeout_ms", kRunDefaultMs), &out, &error,
                             request_interrupt(), request.integer("screen", 0) != 0) != 0) {
        // A shell that ended tells how; its own signal is known for sure.
        const std::string status =
            "\"exit_status\":" + status_or_null(out.exit_status) + "," +
            session::exit_code_members(out.exit_status >= 0, out.exit_status, out.exit_signal) +
            ",";
        return error_reply(error.c_str(), status.c_str());
    }
    const std::string reply =
        "{\"status\":\"ok\",\"rc\":" + std::to_string(out.timed_out ? 1 : 0) +
        ",\"output\":" + json_quoted(out.output) +
        ",\"exit_status\":" + status_or_null(out.timed_out ? -1 : out.exit_status) +
        ",\"duration_ms\":" + std::to_string(out.duration_ms) +
        ",\"timed_out\":" + (out.timed_out ? "true" : "false") + run_extra(out) + "}\n";
    return strdup(reply.c_str());
}

char *serve_commands(const Request &request, const char *name) {
    std::vector<session::shell_command> commands;
    std::string error;
    if (session::list_shell_commands(name, request.integer("window", -1),
                                     request.integer("pane_id", -1), request.integer("max", -1),
                                     &commands, &error) != 0)
        return error_reply(error.c_str());
    const std::string list = session::shell_commands_json(commands);
    return strdup(("{\"status\":\"ok\",\"rc\":0,\"data\":" + list + "}\n").c_str());
}

}  // namespace dvmux::ipc
