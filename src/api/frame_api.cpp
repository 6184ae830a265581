// Public functions that work on one session or on its active window. Each
// takes the registry lock, finds its target, calls one operation and passes
// its result through unchanged. When the operation fails, the reason is read
// from the records under the same lock hold and left in the last error.
#include <stdlib.h>

#include "api/api_state.h"
#include "dvmux.h"
#include "session/registry_lock.h"
#include "session/session_internal.h"

namespace dvmux::api {
namespace {

using session::RegistryLock;

constexpr const char kNoSession[] = "Session not found";

// The starting texts match what the two functions reset to on failure. Their callers get a
// readable text instead of NULL and must look at the last error to tell a failure from an empty
// result.
thread_local ResultText t_pane_list("[]");
thread_local ResultText t_capture("");

// Runs op on the session; a negative result leaves why(session) as the error.
template <class Op, class Why>
int session_frame(const char *name, int missing, Op op, Why why) {
    clear_error();
    {
        RegistryLock lock;
        if (dv_session *session = dv_session_find(name)) {
            const int result = op(session);
            // why runs before the lock is released, so it sees the session as op left it, with no
            // change by another thread that takes the lock.
            if (result < 0) set_error(why(session));
            return result;
        }
    }
    // Reached just when the lookup failed, as the found case returns inside the block.
    set_error(kNoSession);
    return missing;
}

// The same on the session's active window.
template <class Op, class Why>
int window_frame(const char *name, Op op, Why why) {
    clear_error();
    // Held to the end of the function, since why reads the window's fields after op has failed.
    RegistryLock lock;
    const char *error = kNoSession;
    // The -1 selects the active window. The lookup result is passed on unchecked, so an unknown
    // name arrives as a null session, with kNoSession already in place as the reason.
    dv_window *window = session::target_window(dv_session_find(name), -1, &error);
    if (window == nullptr) {
        set_error(error);
        return -1;
    }
    const int result = op(window);
    if (result < 0) set_error(why(window));
    return result;
}

// Why the active window's pane pane_id (negative: its active pane) cannot be
// reached, or null when it can.
const char *pane_problem(dv_session *session, int pane_id) {
    const char *error = nullptr;
    // Called for its error alone; the pane it returns is dropped. The error starts as null, so a
    // non-null value means the pane cannot be reached.
    session::target_pane(session, -1, pane_id, &error);
    return error;
}

// Works out the reason after a refusal: a size out of range explains it, and for a size within
// range the caller's other reason is used.
const char *size_problem_or(int cols, int rows, const char *otherwise) {
    return session::size_in_range(cols, rows) ? otherwise : session::kSizeOutOfRange;
}

}  // namespace
}  // namespace dvmux::api

using namespace dvmux::api;
namespace session = dvmux::session;

extern "C" int dvmux_new_window(const char *name, const char *window_name, const char *command) {
    return session_frame(
        name, -1, [&](dv_session *s) { return dv_session_new_window(s, window_name, command); },
        [](dv_session *s) {
            // The operation gives just a negative number, so the cause is read from the count: a
            // session already at DV_MAX_WINDOWS was refused for the limit, and one below it failed
            // to start the pane.
            return s->window_count >= DV_MAX_WINDOWS ? "Window limit reached"
                                                     : "Failed to start the window's pane";
        });
}

extern "C" int dvmux_select_window(const char *name, int index) {
    return session_frame(
        name, -1, [&](dv_session *s) { return dv_session_select_window(s, index); },
        [](dv_session *) { return "Window not found"; });
}

// The offset is never negative: a pane that cannot be reached gives 0 and
// leaves its reason.
extern "C" int dvmux_scroll_viewport(const char *name, int pane_id, int delta) {
    return session_frame(
        name, 0,
        [&](dv_session *s) {
            // An unreachable pane gives 0, which session_frame takes for success, so the reason
            // has to be set inside op. It is how a caller tells this 0 from a real offset of 0,
            // which leaves the last error empty.
            if (const char *problem = pane_problem(s, pane_id)) set_error(problem);
            return dv_session_scroll_viewport(s, pane_id, delta);
        },
        [](dv_session *) { return ""; });
}

extern "C" int dvmux_set_size(const char *name, int cols, int rows) {
    return session_frame(
        name, -1, [&](dv_session *s) { return dv_session_set_size(s, cols, rows); },
        [&](dv_session *) {
            return size_problem_or(cols, rows, "Not enough memory for the new size");
        });
}

extern "C" int dvmux_split_pane(const char *name, int horizontal, const char *command) {
    return window_frame(
        name, [&](dv_window *w) { return dv_window_split_pane(w, horizontal, command, nullptr); },
        [](dv_window *w) {
            // The same test as for windows: the count is read under the lock that op ran under, so
            // it still shows whether the limit was met.
            return w->pane_count >= DV_MAX_PANES ? "Pane limit reached"
                                                 : "Failed to start the new pane";
        });
}

extern "C" int dvmux_resize_pane(const char *name, int pane_id, int cols, int rows) {
    return window_frame(
        name, [&](dv_window *w) { return dv_window_resize_pane(w, pane_id, cols, rows); },
        [&](dv_window *w) {
            // Checked before the size, so an unknown pane with a bad size is reported as a missing
            // pane.
            if (dv_window_find_pane(w, pane_id) == nullptr) return "Pane not found";
            // 0 or less keeps a side, so only a side above its limit is refused.
            return session::create_size_in_range(cols, rows) ? "Not enough memory for the new size"
                                                             : session::kSizeOutOfRange;
        });
}

extern "C" int dvmux_select_pane(const char *name, int pane_id) {
    return window_frame(
        name, [&](dv_window *w) { return dv_window_select_pane(w, pane_id); },
        [](dv_window *) { return "Pane not found"; });
}

extern "C" int dvmux_toggle_zoom(const char *name, int pane_id) {
    return window_frame(
        name, [&](dv_window *w) { return dv_window_toggle_zoom(w, pane_id); },
        [&](dv_window *w) {
            // A negative pane_id means the active pane, so it is translated before the lookup;
            // searching for -1 itself would blame a missing pane for a failed resize.
            const int id = pane_id < 0 ? w->active_pane : pane_id;
            return dv_window_find_pane(w, id) == nullptr ? "Pane not found"
                                                         : "Not enough memory for the new size";
        });
}

extern "C" int dvmux_set_layout(const char *name, const char *layout) {
    return window_frame(
        name, [&](dv_window *w) { return dv_window_set_layout(w, layout); },
        [&](dv_window *) {
            // A null layout is told apart here, after the operation has refused it.
            return layout == nullptr ? "Layout name is required" : "Failed to build the layout";
        });
}

extern "C" int dvmux_set_sync_panes(const char *name, int enable) {
    return window_frame(
        name, [&](dv_window *w) { return dv_window_set_sync_panes(w, enable); },
        [](dv_window *) { return "Failed to set synchronised input"; });
}

extern "C" const char *dvmux_list_panes_json(const char *name) {
    clear_error();
    char *text = nullptr;
    const char *error = kNoSession;
    {
        RegistryLock lock;
        if (dv_window *window = session::target_window(dv_session_find(name), -1, &error)) {
            text = dv_window_list_panes_json(window);
            // Set before the text is checked, which is harmless because error is read just when
            // text is null. By then it holds one of three reasons: no session, no window, or no
            // memory.
            error = "Not enough memory for the pane list";
        }
    }
    if (text != nullptr) return t_pane_list.keep(text);
    set_error(error);
    // Frees the previous list, so a pointer from an earlier call on this thread is invalid after a
    // failure too.
    return t_pane_list.reset("[]");
}

extern "C" const char *dvmux_capture_pane(const char *name, int strip_ws, int start_line,
                                          int end_line) {
    clear_error();
    char *text = nullptr;
    const char *error = kNoSession;
    {
        RegistryLock lock;
        if (dv_session *session = dv_session_find(name)) {
            // Overwrites the "not found" text, with null when the active pane can be reached. The
            // capture below must therefore set error again, or set_error would be given a null
            // pointer if the capture failed.
            error = pane_problem(session, -1);
            if (error == nullptr) {
                text = dv_session_capture_pane(session, strip_ws, start_line, end_line);
                error = "Not enough memory for the capture";
            }
        }
    }
    if (text != nullptr) return t_capture.keep(text);
    set_error(error);
    return t_capture.reset("");
}
