// Finds the pane a request names by window index and pane id, falling back to
// the active window and its active pane, so callers can act on any pane
// without moving the focus.
#include "session/session_internal.h"

namespace dvmux::session {

dv_window *target_window(dv_session *session, int window_index, const char **error) {
    if (session == nullptr) {
        if (error) *error = "Session not found";
        return nullptr;
    }
    dv_window *window = window_index < 0                ? dv_session_active_window(session)
                        : window_index < DV_MAX_WINDOWS ? session->windows[window_index]
                                                        : nullptr;
    if (window == nullptr && error) *error = "Window not found";
    return window;
}

dv_pane *target_pane(dv_session *session, int window_index, int pane_id, const char **error) {
    dv_window *window = target_window(session, window_index, error);
    if (window == nullptr) return nullptr;
    dv_pane *pane =
        pane_id < 0 ? dv_window_active_pane(window) : dv_window_find_pane(window, pane_id);
    if (pane == nullptr && error) *error = "Pane not found";
    return pane;
}

}  // namespace dvmux::session
