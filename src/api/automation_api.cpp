// Public functions for automation: pane status, the window list, killing and
// respawning panes, and waits. Waits find their pane under the registry lock
// and release it before they block.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "api/api_state.h"
#include "dvmux.h"
#include "ipc/commands.h"
#include "json/request_fields.h"
#include "session/lifecycle.h"
#include "session/pane_wait.h"
#include "session/pane_watch.h"
#include "session/registry_lock.h"
#include "session/session_internal.h"

namespace dvmux::api {
namespace {

using session::RegistryLock;

thread_local ResultText t_pane_info("");
thread_local ResultText t_window_list("");
thread_local ResultText t_pane_info_list("");
thread_local ResultText t_wait_reply("");

// Runs op on the named session under the registry lock. A negative result
// leaves op's *error (or "Session not found") as the last error.
template <class Op>
int count_on_session(const char *name, Op op) {
    // op runs with the registry lock held, but its message is copied by set_error only after the
    // lock is released. So *error must point to text that outlives the lock, such as a string
    // literal. Results of 0 and above pass through unchanged and leave the last error empty.
    clear_error();
    const char *error = "Session not found";
    int result = -1;
    {
        RegistryLock lock;
        if (dv_session *session = dv_session_find(name)) result = op(session, &error);
    }
    if (result < 0) set_error(error);
    return result;
}

// As count_on_session for an op giving a heap text, kept whole in kept; NULL
// when op gives none.
template <class Op>
const char *text_on_session(ResultText &kept, const char *name, Op op) {
    clear_error();
    const char *error = "Session not found";
    char *text = nullptr;
    {
        RegistryLock lock;
        if (dv_session *session = dv_session_find(name)) text = op(session, &error);
    }
    if (text == nullptr) {
        set_error(error);
        return nullptr;
    }
    // keep takes ownership of the text, so op must return memory from malloc that nobody else
    // frees. On the failure path above kept is not touched, and the thread's earlier result stays
    // readable.
    return kept.keep(text);
}

// A null text or regex leaves that field at its default instead of being assigned. Any nonzero
// exit switches the exit condition on. The timeout is a separate argument of the public call, not
// a field of its conditions.
session::wait_conditions conditions_from(const dvmux_wait_conditions &c, int timeout_ms) {
    session::wait_conditions conditions;
    if (c.text != nullptr) conditions.text = c.text;
    if (c.regex != nullptr) conditions.regex = c.regex;
    conditions.quiet_ms = c.quiet_ms;
    conditions.exit = c.exit != 0;
    conditions.since = c.since;
    conditions.timeout_ms = timeout_ms;
    return conditions;
}

void fill_result(const session::wait_outcome &out, dvmux_wait_result *result) {
    result->condition = static_cast<int32_t>(out.condition);
    result->version = out.version;
    result->line = out.line;
    result->column = out.column;
    // -1 stands for a process that has not exited, so exit_status means something only when the
    // wait saw an exit. A match longer than the result's array is cut and still ends in a NUL.
    result->exit_status = out.exited ? out.exit_status : -1;
    snprintf(result->match, sizeof result->match, "%s", out.match.c_str());
}

// Takes no registry lock here, since wait_for_pane may block for the whole timeout. On failure it
// returns -1 with the message set and leaves *result untouched; otherwise it returns the same
// condition number that fill_result stores. Exceptions pass through to the caller, which must
// catch them.
int wait_for(const char *name, int window, int pane_id, const dvmux_wait_conditions &c,
             int timeout_ms, dvmux_wait_result *result) {
    session::wait_outcome out;
    std::string error;
    if (session::wait_for_pane(name, window, pane_id, conditions_from(c, timeout_ms), &out,
                               &error) != 0) {
        set_error(error.c_str());
        return -1;
    }
    if (result != nullptr) fill_result(out, result);
    return static_cast<int>(out.condition);
}

}  // namespace
}  // namespace dvmux::api

using namespace dvmux::api;
namespace session = dvmux::session;

extern "C" const char *dvmux_pane_info_json(const char *name, int window, int pane_id) {
    return text_on_session(t_pane_info, name, [&](dv_session *s, const char **error) {
        return session::pane_info_json(s, window, pane_id, error);
    });
}

extern "C" const char *dvmux_list_windows_json(const char *name) {
    return text_on_session(t_window_list, name, [&](dv_session *s, const char **) {
        return session::window_list_json(s);
    });
}

extern "C" const char *dvmux_list_window_panes_json(const char *name, int window) {
    return text_on_session(t_pane_info_list, name,
                           [&](dv_session *s, const char **error) -> char * {
                               // When the window is not found, target_window gives the reason
                               // through error; the null text then makes text_on_session report it
                               // and return NULL.
                               dv_window *w = session::target_window(s, window, error);
                               return w != nullptr ? dv_window_list_panes_json(w) : nullptr;
                           });
}

extern "C" int dvmux_kill_pane(const char *name, int window, int pane_id) {
    return count_on_session(name, [&](dv_session *s, const char **error) {
        return session::kill_pane(s, window, pane_id, error);
    });
}

extern "C" int dvmux_kill_window(const char *name, int window) {
    return count_on_session(name, [&](dv_session *s, const char **error) {
        return session::kill_window(s, window, error);
    });
}

extern "C" int dvmux_respawn_pane(const char *name, int window, int pane_id) {
    return count_on_session(name, [&](dv_session *s, const char **error) {
        return session::respawn_pane(s, window, pane_id, error);
    });
}

extern "C" int dvmux_wait_for(const char *name, int window, int pane_id,
                              const dvmux_wait_conditions *conditions, int timeout_ms,
                              dvmux_wait_result *result) {
    clear_error();
    if (conditions == nullptr) {
        set_error("No wait condition");
        return -1;
    }
    // Building the condition strings can throw, and an exception must not cross the extern "C"
    // boundary into a C caller, so it becomes -1 with a message.
    try {
        return wait_for(name, window, pane_id, *conditions, timeout_ms, result);
    } catch (const std::exception &) {
        set_error("Out of memory");
        return -1;
    }
}

extern "C" int dvmux_pane_exit(const char *name, int window, int pane_id, int32_t *exit_code,
                               int32_t *signal) {
    session::pane_status status{false, -1};
    // The status is copied while the lock is held, so the lines below need neither the pane nor
    // the lock. The result is 1 for an exited pane, 0 for one still running and -1 when it is not
    // found.
    const int found = count_on_session(name, [&](dv_session *s, const char **error) {
        dv_pane *pane = session::target_pane(s, window, pane_id, error);
        if (pane == nullptr) return -1;
        status = session::watch_status(pane);
        return status.exited ? 1 : 0;
    });
    // An exit code counts only for an end without a signal. Exit status 3 gives code 3 and signal
    // 0; an end by signal 9 gives code -1 and signal 9; a running or missing pane gives -1 and 0,
    // and the return value tells those two apart.
    const bool coded = found == 1 && status.exit_signal == 0;
    if (exit_code != nullptr) *exit_code = coded ? status.exit_status : -1;
    if (signal != nullptr) *signal = found == 1 ? status.exit_signal : 0;
    return found;
}

// The wait-for request of the control protocol, served in this process: its
// reply line, also for failures (then the last error holds the message too).
extern "C" const char *dvmux_wait_for_json(const char *name, const char *request) {
    clear_error();
    if (request == nullptr) {
        set_error("No wait condition");
        return nullptr;
    }
    try {
        const dvmux::ipc::Request fields(request);
        // A null name is passed on as an empty string. The reply is a heap text that this function
        // owns until keep takes it over.
        char *reply = dvmux::ipc::wait_for(fields, name != nullptr ? name : "");
        if (reply == nullptr) {
            set_error("Out of memory");
            return nullptr;
        }
        // A failure reply is still returned to the caller, so the last error is what marks it. The
        // search expects the reply to have no space after the colon. Quotes inside a JSON string
        // are escaped, so pane text quoted in the reply cannot match.
        if (strstr(reply, "\"status\":\"error\"") != nullptr) set_error("Wait failed");
        return t_wait_reply.keep(reply);
    } catch (const dvmux::ipc::RequestError &e) {
        // A request whose fields cannot be used gives NULL and its own message, not a reply line;
        // the handler below reports other exceptions as lack of memory.
        set_error(e.what());
        return nullptr;
    } catch (const std::exception &) {
        set_error("Out of memory");
        return nullptr;
    }
}
