// Public functions that work on one session or on its active window. Each
// takes the registry lock, finds its target, calls one operation and passes
// its result through unchanged.
#include <stdlib.h>

#include "api/api_state.h"
#include "dvmux.h"
#include "session/registry_lock.h"

namespace dvmux::api {
namespace {

using session::RegistryLock;

template <class Op>
int session_frame(const char *name, int missing, Op op) {
    clear_error();
    {
        RegistryLock lock;
        if (dv_session *session = dv_session_find(name)) return op(session);
    }
    set_error("Session not found");
    return missing;
}

template <class Op>
int window_frame(const char *name, Op op) {
    clear_error();
    {
        RegistryLock lock;
        if (dv_window *window = dv_session_active_window(dv_session_find(name))) return op(window);
    }
    set_error("Session or active window not found");
    return -1;
}

}  // namespace
}  // namespace dvmux::api

using namespace dvmux::api;

extern "C" int dvmux_new_window(const char *name, const char *window_name, const char *command) {
    return session_frame(name, -1, [&](dv_session *s) {
        return dv_session_new_window(s, window_name, command);
    });
}

extern "C" int dvmux_select_window(const char *name, int index) {
    return session_frame(name, -1, [&](dv_session *s) { return dv_session_select_window(s, index); });
}

extern "C" int dvmux_scroll_viewport(const char *name, int pane_id, int delta) {
    return session_frame(name, 0, [&](dv_session *s) {
        return dv_session_scroll_viewport(s, pane_id, delta);
    });
}

extern "C" int dvmux_set_size(const char *name, int cols, int rows) {
    return session_frame(name, -1, [&](dv_session *s) { return dv_session_set_size(s, cols, rows); });
}

extern "C" int dvmux_split_pane(const char *name, int horizontal, const char *command) {
    return window_frame(name, [&](dv_window *w) {
        return dv_window_split_pane(w, horizontal, command, nullptr);
    });
}

extern "C" int dvmux_resize_pane(const char *name, int pane_id, int cols, int rows) {
    return window_frame(name, [&](dv_window *w) {
        return dv_window_resize_pane(w, pane_id, cols, rows);
    });
}

extern "C" int dvmux_select_pane(const char *name, int pane_id) {
    return window_frame(name, [&](dv_window *w) { return dv_window_select_pane(w, pane_id); });
}

extern "C" int dvmux_toggle_zoom(const char *name, int pane_id) {
    return window_frame(name, [&](dv_window *w) { return dv_window_toggle_zoom(w, pane_id); });
}

extern "C" int dvmux_set_layout(const char *name, const char *layout) {
    return window_frame(name, [&](dv_window *w) { return dv_window_set_layout(w, layout); });
}

extern "C" int dvmux_set_sync_panes(const char *name, int enable) {
    return window_frame(name, [&](dv_window *w) { return dv_window_set_sync_panes(w, enable); });
}

extern "C" const char *dvmux_list_panes_json(const char *name) {
    char *text = nullptr;
    {
        RegistryLock lock;
        if (dv_window *window = dv_session_active_window(dv_session_find(name)))
            text = dv_window_list_panes_json(window);
    }
    return text != nullptr ? keep_pane_list(text) : reset_pane_list("[]");
}

extern "C" const char *dvmux_capture_pane(const char *name, int strip_ws, int start_line,
                                          int end_line) {
    char *text = nullptr;
    {
        RegistryLock lock;
        if (dv_session *session = dv_session_find(name))
            text = dv_session_capture_pane(session, strip_ws, start_line, end_line);
    }
    return text != nullptr ? keep_capture(text) : reset_capture("");
}
