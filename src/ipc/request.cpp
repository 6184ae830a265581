// From one request text to its reply line: the command and session name, the
// commands served without a lookup, and the lookup frame of the others.
#include <stdlib.h>
#include <string.h>

#include "ipc/commands.h"
#include "ipc/ipc_internal.h"
#include "ipc/json_text.h"
#include "session/session_internal.h"

namespace dvmux::ipc {
namespace {

char *error_reply(const char *message) {
    return format_reply("{\"status\":\"error\",\"rc\":-1,\"error\":\"%s\"}\n", message);
}

int int_field(const char *request, const char *key, int fallback) {
    int32_t value = fallback;
    json_get_int(request, key, &value);
    return value;
}

// The session is found again under the lock to copy its stored name, so a
// session killed by another thread at that moment is never read.
// An "emulation" field gives the new session's panes their profile from the
// first byte on; without it they use the default one.
char *new_session(const char *request, const char *name) {
    char start_dir[512];
    json_get_str(request, "start_dir", start_dir, sizeof start_dir);
    const int cols = int_field(request, "cols", DV_DEFAULT_COLS);
    const int rows = int_field(request, "rows", DV_DEFAULT_ROWS);
    if (!session::create_size_in_range(cols, rows)) return error_reply(session::kSizeOutOfRange);
    char emulation[16];
    json_get_str(request, "emulation", emulation, sizeof emulation);
    const int profile =
        emulation[0] != '\0' ? session::emulation_from_name(emulation) : DV_EMULATION_BASIC;
    if (profile < 0) return error_reply("Unknown emulation");
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session *session = session::session_create(name, start_dir[0] != '\0' ? start_dir : nullptr,
                                                  cols, rows, profile);
    char stored[DV_NAME_MAX] = "";
    if (session != nullptr) memcpy(stored, session->name, sizeof stored);
    dv_server_unlock(server);
    if (session == nullptr) return error_reply("Failed to create session");
    char *escaped = escape_json_str(stored);
    if (escaped == nullptr) return nullptr;
    char *reply = format_reply("{\"status\":\"ok\",\"rc\":0,\"name\":\"%s\"}\n", escaped);
    free(escaped);
    return reply;
}

char *has_session(const char *name) {
    const bool exists = dv_session_exists(name) != 0;
    return format_reply("{\"status\":\"ok\",\"rc\":%d,\"exists\":%s}\n", exists ? 0 : 1,
                        exists ? "true" : "false");
}

char *kill_session(const char *name) {
    const int result = dv_session_kill(name);
    return format_reply("{\"status\":\"%s\",\"rc\":%d}\n", result == 0 ? "ok" : "error", result);
}

char *list_sessions() {
    char *list = dv_session_list_json();
    char *reply =
        format_reply("{\"status\":\"ok\",\"rc\":0,\"data\":%s}\n", list != nullptr ? list : "[]");
    free(list);
    return reply;
}

// The commands whose operations lock the registry themselves. Null with
// *handled false when cmd is none of them.
char *serve_without_lookup(const char *request, const char *cmd, const char *name, bool *handled) {
    *handled = true;
    if (strcmp(cmd, "ping") == 0)
        return format_reply("{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n");
    if (strcmp(cmd, "new-session") == 0) return new_session(request, name);
    if (strcmp(cmd, "has-session") == 0 || strcmp(cmd, "exists") == 0) return has_session(name);
    if (strcmp(cmd, "kill-session") == 0 || strcmp(cmd, "kill") == 0) return kill_session(name);
    if (strcmp(cmd, "list-sessions") == 0) return list_sessions();
    *handled = false;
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

// The lookups come before the command is known, so an unknown command on a
// missing session is answered "Session not found".
char *serve_with_lookup(const char *request, const char *cmd, const char *name) {
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session *session = dv_session_find(name);
    if (session == nullptr) {
        dv_server_unlock(server);
        return error_reply("Session not found");
    }
    const SessionCommand *command = find_session_command(cmd);
    dv_window *window = nullptr;
    if (command == nullptr || command->needs_window) {
        window = dv_session_active_window(session);
        if (window == nullptr) {
            dv_server_unlock(server);
            return error_reply("No active window");
        }
    }
    if (command == nullptr) {
        dv_server_unlock(server);
        return unknown_command(cmd);
    }
    const Outcome outcome = command->run(request, session, window);
    dv_server_unlock(server);
    return format_outcome(outcome);
}

}  // namespace

char *serve_request(const char *request) {
    char cmd[64];
    if (json_get_str(request, "cmd", cmd, sizeof cmd) == 0) return error_reply("Missing cmd");
    char name[128];
    json_get_str(request, "session", name, sizeof name);
    if (name[0] == '\0') json_get_str(request, "name", name, sizeof name);
    bool handled = false;
    char *reply = serve_without_lookup(request, cmd, name, &handled);
    return handled ? reply : serve_with_lookup(request, cmd, name);
}

}  // namespace dvmux::ipc
