// Public functions for whole sessions and the daemon. Kill, exists and list
// fall back to the default daemon for sessions held by another process.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api/api_state.h"
#include "common/version.h"
#include "dvmux.h"
#include "ipc/ipc_internal.h"
#include "json/json_text.h"
#include "json/reply_reader.h"
#include "session/registry_lock.h"
#include "session/session_internal.h"

namespace dvmux::api {
namespace {

constexpr int kFallbackTimeoutMs = 1000;

thread_local ResultText t_session_list("[]");

// Asks the default daemon about one session. The name is cut to the 63 bytes
// that sessions are matched by before it is escaped, so the request is never
// cut in the middle of its text. Returns the heap reply, or null.
char *ask_default_daemon(const char *cmd, const char *name) {
    char cut[DV_NAME_MAX];
    snprintf(cut, sizeof cut, "%s", name);
    char *escaped = escape_json_str(cut);
    if (escaped == nullptr) return nullptr;
    char request[DV_NAME_MAX * 6 + 64];
    snprintf(request, sizeof request, "{\"cmd\":\"%s\",\"name\":\"%s\"}\n", cmd, escaped);
    free(escaped);
    char *reply = nullptr;
    if (dv_ipc_client_send(nullptr, request, &reply, kFallbackTimeoutMs) != 0) return nullptr;
    return reply;
}

// The reply's members, read as a document; the reply is freed.
ipc::ReplyFields take_reply(char *reply) {
    ipc::ReplyFields fields = ipc::read_reply(reply);
    free(reply);
    return fields;
}

// dvmux_session_new with the options of the session's panes.
int new_session(const char *name, const char *start_dir, int cols, int rows, int options) {
    clear_error();
    if (name == nullptr || name[0] == '\0') {
        set_error("Session name is required");
        return -1;
    }
    if (cols <= 0) cols = DV_DEFAULT_COLS;
    if (rows <= 0) rows = DV_DEFAULT_ROWS;
    if (!dvmux::session::size_in_range(cols, rows)) {
        set_error(dvmux::session::kSizeOutOfRange);
        return -1;
    }
    // Without its daemon the session still lives in this process; the last
    // error says why other processes cannot reach it.
    const bool daemon_started = dv_ipc_daemon_start(nullptr) == 0;
    // Held across the create, so the reason read afterwards is the one it met.
    dvmux::session::RegistryLock lock;
    if (dvmux::session::session_create(name, start_dir, cols, rows,
                                       dvmux::session::default_emulation() | options) == nullptr) {
        set_error(
            dvmux::session::create_failure(dv_server_instance()->session_count >= DV_MAX_SESSIONS));
        return -1;
    }
    if (!daemon_started) set_error(dvmux::ipc::start_error());
    return 0;
}

}  // namespace
}  // namespace dvmux::api

using namespace dvmux::api;
using dvmux::session::RegistryLock;

extern "C" const char *dvmux_version(void) { return dvmux::kVersion; }

extern "C" const char *dvmux_last_error(void) { return last_error(); }

extern "C" int dvmux_daemon_start(const char *name) {
    clear_error();
    if (dv_ipc_daemon_start(name) == 0) return 0;
    // The reason when the daemon gives one ("Daemon already running at PATH").
    const char *reason = dvmux::ipc::start_error();
    set_error(reason[0] != '\0' ? reason : "Failed to start daemon listener");
    return -1;
}

extern "C" int dvmux_daemon_stop(void) {
    clear_error();
    return dv_ipc_daemon_stop();
}

extern "C" int dvmux_session_new(const char *name, const char *start_dir, void *reserved, int cols,
                                 int rows) {
    (void)reserved;
    return new_session(name, start_dir, cols, rows, 0);
}

extern "C" int dvmux_session_new_flags(const char *name, const char *start_dir, int cols, int rows,
                                       int flags) {
    int options = (flags & DVMUX_SESSION_NO_SHELL_INTEGRATION) != 0
                      ? dvmux::session::k_no_shell_integration
                      : 0;
    if ((flags & DVMUX_SESSION_NO_REFLOW) != 0) options |= dvmux::session::k_no_reflow;
    return new_session(name, start_dir, cols, rows, options);
}

extern "C" int dvmux_session_kill(const char *name) {
    clear_error();
    if (name == nullptr || name[0] == '\0') {
        set_error("Session name is required");
        return -1;
    }
    if (dv_session_kill(name) == 0) return 0;
    if (take_reply(ask_default_daemon("kill-session", name)).ok) return 0;
    set_error("Failed to kill session or session not found");
    return -1;
}

extern "C" int dvmux_session_exists(const char *name) {
    if (name == nullptr || name[0] == '\0') return 0;
    if (dv_session_exists(name) != 0) return 1;
    return take_reply(ask_default_daemon("has-session", name)).exists ? 1 : 0;
}

extern "C" const char *dvmux_session_list_json(void) {
    clear_error();
    char *local = dv_session_list_json();
    if (local != nullptr) return t_session_list.keep(local);
    char *reply = nullptr;
    if (dv_ipc_client_send(nullptr, "{\"cmd\":\"list-sessions\"}\n", &reply, 1000) != 0 ||
        reply == nullptr || reply[0] == '\0') {
        free(reply);
        set_error("Failed to list sessions: no memory and no daemon answered");
        return t_session_list.reset("[]");
    }
    const dvmux::ipc::ReplyFields fields = take_reply(reply);
    if (!fields.ok || fields.data.empty() || fields.data[0] != '[') {
        set_error("Failed to list sessions: the daemon's reply holds no list");
        return t_session_list.reset("[]");
    }
    return t_session_list.keep(strdup(fields.data.c_str()));
}
