// From one request text to its reply line: the command and session name, the
// commands served without a lookup, and the lookup frame of the others.
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <string>

#include "ipc/commands.h"
#include "ipc/ipc_internal.h"
#include "ipc/ready_reply.h"
#include "ipc/request_interrupt.h"
#include "ipc/spawn_fields.h"
#include "json/json_text.h"
#include "session/pane_wait.h"
#include "session/registry_lock.h"
#include "session/session_internal.h"

namespace dvmux::ipc {
namespace {

// The session is found again under the lock to copy its stored name, so a
// session killed by another thread at that moment is never read.
// An "emulation" field gives the new session's panes their profile from the
// first byte on; without it they use the host's default (DVMUX_EMULATION).
// "shell_integration":0 starts the user's shell without prompt marks.
char *new_session(const Request &request, const char *name) {
    const ReadyAsk ready = ready_ask(request);
    const std::string start_dir = request.text("start_dir", 512);
    const int cols = request.integer("cols", DV_DEFAULT_COLS);
    const int rows = request.integer("rows", DV_DEFAULT_ROWS);
    if (!session::create_size_in_range(cols, rows)) return error_reply(session::kSizeOutOfRange);
    const std::string emulation = request.text("emulation", 16);
    const int profile = !emulation.empty() ? session::emulation_from_name(emulation.c_str())
                                           : session::default_emulation();
    int options =
        request.integer("shell_integration", 1) != 0 ? 0 : session::k_no_shell_integration;
    // "reflow":0: the session's panes only cut or pad their rows on a resize.
    if (request.integer("reflow", 1) == 0) options |= session::k_no_reflow;
    const session::pane_spawn spawn = spawn_of(request);
    if (profile < 0) return error_reply("Unknown emulation");
    if (name[0] == '\0') return error_reply("Failed to create session: session name is required");
    const session::ScopedSpawn spawning(&spawn);
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session *session = session::session_create(
        name, !start_dir.empty() ? start_dir.c_str() : nullptr, cols, rows, profile | options);
    char stored[DV_NAME_MAX] = "";
    if (session != nullptr) memcpy(stored, session->name, sizeof stored);
    const bool full = server->session_count >= DV_MAX_SESSIONS;
    dv_server_unlock(server);
    if (session == nullptr) return error_reply(spawn_failure(session::create_failure(full)));
    // "ready":1 answers once the shell has shown its first prompt.
    std::string not_ready;
    if (ready.ready && session::wait_pane_ready(stored, -1, -1, ready.timeout_ms, &not_ready,
                                                request_interrupt()) != 0)
        return error_reply(not_ready.c_str());
    char *escaped = escape_json_str(stored);
    if (escaped == nullptr) return nullptr;
    char *reply = format_reply("{\"status\":\"ok\",\"rc\":0,\"name\":\"%s\"}\n", escaped);
    free(escaped);
    return reply;
}

char *ping(const Request &, const char *) {
    return strdup("{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n");
}

char *has_session(const Request &, const char *name) {
    const bool exists = dv_session_exists(name) != 0;
    return format_reply("{\"status\":\"ok\",\"rc\":%d,\"exists\":%s}\n", exists ? 0 : 1,
                        exists ? "true" : "false");
}

char *kill_session(const Request &, const char *name) {
    const int result = dv_session_kill(name);
    return format_reply("{\"status\":\"%s\",\"rc\":%d}\n", result == 0 ? "ok" : "error", result);
}

char *list_sessions(const Request &, const char *) {
    char *list = dv_session_list_json();
    char *reply =
        format_reply("{\"status\":\"ok\",\"rc\":0,\"data\":%s}\n", list != nullptr ? list : "[]");
    free(list);
    return reply;
}

// A subscription keeps its connection: the daemon's threads serve it before
// a request gets here, so this answers only a request that came another way.
char *subscribe(const Request &request, const char *) {
    request.integer("window", -1);
    request.integer("pane_id", -1);
    request.integer("palette", 0);
    for (const char *key : {"clipboard", "raw", "lossless", "history"}) request.integer(key, 0);
    return error_reply("subscribe needs a connection of its own");
}

// A kept connection is served by the daemon's threads too; this answers a
// request that came another way, or a second one on a kept connection.
char *keep_alive(const Request &, const char *) {
    return error_reply("keep-alive is served only as a connection's first request");
}

// The commands whose operations lock the registry themselves; name is the
// request's session name, possibly empty.
struct PlainCommand {
    const char *name;
    char *(*serve)(const Request &request, const char *name);
    const char *fields;  // as in CommandEntry
};

const PlainCommand kPlainCommands[] = {
    {"ping", ping, ""},
    {"new-session", new_session,
     "start_dir cols rows emulation shell_integration reflow ready timeout_ms argv env"},
    {"has-session", has_session, ""},
    {"exists", has_session, ""},
    {"kill-session", kill_session, ""},
    {"kill", kill_session, ""},
    {"list-sessions", list_sessions, ""},
    {"wait-for", wait_for,
     "window pane_id text regex quiet_ms exit since timeout_ms patterns after stream from"},
    {"run", serve_run, "window pane_id command timeout_ms screen"},
    {"commands", serve_commands, "window pane_id max"},
    {"subscribe", subscribe, "window pane_id palette clipboard raw lossless history"},
    {"server-info", serve_server_info, ""},
    {"keep-alive", keep_alive, ""},
};

const PlainCommand *find_plain_command(const char *cmd) {
    for (const PlainCommand &command : kPlainCommands)
        if (strcmp(command.name, cmd) == 0) return &command;
    return nullptr;
}

char *unknown_command(const char *cmd) {
    char *escaped = escape_json_str(cmd);
    if (escaped == nullptr) return nullptr;
    char *reply = format_reply(
        "{\"status\":\"error\",\"rc\":-1,\"error\":\"Unknown command '%s'\"}\n", escaped);
    free(escaped);
    return reply;
}

using session::RegistryLock;

// The lookups come before the command is known, so an unknown command on a
// missing session is answered "Session not found".
char *serve_with_lookup(const Request &request, const char *cmd, const char *name) {
    Outcome outcome{};
    {
        RegistryLock lock;
        dv_session *session = dv_session_find(name);
        if (session == nullptr) return error_reply("Session not found");
        const SessionCommand *command = find_session_command(cmd);
        dv_window *window = nullptr;
        if (command == nullptr || command->needs_window) {
            window = dv_session_active_window(session);
            if (window == nullptr) return error_reply("No active window");
        }
        if (command == nullptr) return unknown_command(cmd);
        outcome = command->run(request, session, window);
    }
    if (outcome.later) {
        const std::function<Outcome()> later = std::move(outcome.later);
        outcome = later();
    }
    return format_outcome(outcome);
}

char *serve_fields(const Request &request) {
    bool has_cmd = false;
    const std::string cmd = request.text("cmd", 64, &has_cmd);
    if (!has_cmd) return error_reply("Missing cmd");
    std::string name = request.text("session", DV_NAME_MAX);
    if (name.empty()) name = request.text("name", DV_NAME_MAX);
    if (const PlainCommand *command = find_plain_command(cmd.c_str()))
        return command->serve(request, name.c_str());
    return serve_with_lookup(request, cmd.c_str(), name.c_str());
}

}  // namespace

std::vector<CommandEntry> command_catalog() {
    std::vector<CommandEntry> catalog;
    for (const PlainCommand &command : kPlainCommands)
        catalog.push_back({command.name, command.fields});
    add_session_commands(&catalog);
    return catalog;
}

char *serve_request(const char *request_text) {
    try {
        const Request request(request_text);
        return serve_fields(request);
    } catch (const RequestError &error) {
        return error_reply(error.what());
    } catch (const std::exception &) {
        // Out of memory while reading or answering: no reply, as for any
        // reply that cannot be allocated.
        return nullptr;
    }
}

}  // namespace dvmux::ipc
