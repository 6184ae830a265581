// Public functions on a pane named by window and id, and the honest input of
// the active pane. Each takes the registry lock, finds the session and runs
// one operation, whose failure message becomes the last error.
#include <stdlib.h>

#include "api/api_state.h"
#include "dvmux.h"
#include "session/pane_access.h"
#include "session/registry_lock.h"
#include "session/session_internal.h"

namespace dvmux::api {
namespace {

using session::RegistryLock;

thread_local ResultText t_pane_capture("");

// Runs op(session, &error) on the named session; its result, with the error
// it leaves kept as the last error when the result is failure.
template <class Result, class Op>
Result pane_frame(const char *name, Result failure, Op op) {
    clear_error();
    // Starts as null so that an op may fail without giving a reason; the last error then stays
    // empty.
    const char *error = nullptr;
    Result result = failure;
    {
        // Released before set_error copies the message, so op must leave a pointer to text that
        // outlives the lock.
        RegistryLock lock;
        dv_session *s = dv_session_find(name);
        if (s == nullptr)
            error = "Session not found";
        else
            result = op(s, &error);
    }
    if (result == failure && error != nullptr) set_error(error);
    return result;
}

}  // namespace
}  // namespace dvmux::api

using namespace dvmux::api;
namespace ds = dvmux::session;

extern "C" int dvmux_pane_send_keys(const char *name, int window, int pane_id, const char *keys) {
    return pane_frame(name, -1, [&](dv_session *s, const char **error) {
        return ds::pane_send_keys(s, window, pane_id, keys, false, error);
    });
}

extern "C" int dvmux_pane_send_literal(const char *name, int window, int pane_id,
                                       const char *text) {
    return pane_frame(name, -1, [&](dv_session *s, const char **error) {
        // Shares its path with dvmux_pane_send_keys; the true in place of false is the one
        // difference between the two.
        return ds::pane_send_keys(s, window, pane_id, text, true, error);
    });
}

extern "C" int dvmux_pane_write(const char *name, int window, int pane_id, const char *data,
                                int len) {
    return pane_frame(name, -1, [&](dv_session *s, const char **error) {
        return ds::pane_write(s, window, pane_id, data, len, error);
    });
}

extern "C" int dvmux_pane_read(const char *name, int window, int pane_id, char *buf, int size) {
    return pane_frame(name, -1, [&](dv_session *s, const char **error) {
        return ds::pane_read(s, window, pane_id, buf, size, error);
    });
}

extern "C" const char *dvmux_pane_capture(const char *name, int window, int pane_id, int strip_ws,
                                          int start_line, int end_line) {
    // The cast fixes Result as char *. A bare nullptr would deduce std::nullptr_t, which cannot
    // hold the captured text.
    char *text =
        pane_frame(name, static_cast<char *>(nullptr), [&](dv_session *s, const char **error) {
            return ds::pane_capture(s, window, pane_id, strip_ws, start_line, end_line, error);
        });
    // A failure gives an empty text, not NULL, and frees the previous capture. Either way, a
    // pointer from this thread's last call is no longer valid.
    return text != nullptr ? t_pane_capture.keep(text) : t_pane_capture.reset("");
}

extern "C" int dvmux_pane_scroll_viewport(const char *name, int window, int pane_id, int delta) {
    return pane_frame(name, -1, [&](dv_session *s, const char **error) {
        return ds::pane_scroll(s, window, pane_id, delta, error);
    });
}

extern "C" int dvmux_pipe_pane(const char *name, int window, int pane_id, const char *path) {
    return pane_frame(name, -1, [&](dv_session *s, const char **error) {
        return ds::pane_pipe(s, window, pane_id, path, error);
    });
}

extern "C" int dvmux_new_window_select(const char *name, const char *window_name,
                                       const char *command, int select) {
    return pane_frame(name, -1, [&](dv_session *s, const char **error) {
        const int index = ds::new_window_focus(s, window_name, command, select != 0);
        // new_window_focus has no error parameter, so the reason is supplied here. Indexes from 0
        // up count as success.
        if (index < 0) *error = "Failed to create window";
        return index;
    });
}

extern "C" int dvmux_split_pane_select(const char *name, int horizontal, const char *command,
                                       int select) {
    return pane_frame(name, -1, [&](dv_session *s, const char **error) {
        // A null window is not returned early but handed on to split_pane_focus. The test below
        // then keeps the reason from target_window and gives the general one just when the window
        // was found and the split itself failed.
        dv_window *window = ds::target_window(s, -1, error);
        const int id = ds::split_pane_focus(window, horizontal, command, nullptr, select != 0);
        if (id < 0 && window != nullptr) *error = "Failed to split pane";
        return id;
    });
}

extern "C" int dvmux_send_keys(const char *name, const char *keys) {
    // The two -1 values select the active window and its active pane. The session is looked up
    // once, inside the call, so the target is chosen under the same lock that covers the input.
    return dvmux_pane_send_keys(name, -1, -1, keys);
}

extern "C" int dvmux_write(const char *name, const char *data, int len) {
    // Errors come from dvmux_pane_write, which clears and sets the last error itself.
    return dvmux_pane_write(name, -1, -1, data, len);
}

extern "C" int dvmux_read(const char *name, char *buf, int size) {
    // Takes the active pane at the time of the call, so reads before and after a change of pane
    // may come from different panes.
    return dvmux_pane_read(name, -1, -1, buf, size);
}
