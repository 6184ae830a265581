// Opening windows and panes in the background: the new one is made and the
// focus is given back to the window and pane that had it.
#include "session/pane_access.h"

namespace dvmux::session {

int new_window_focus(dv_session *session, const char *name, const char *command, bool select) {
    if (session == nullptr) return -1;
    const int previous = session->active_window;
    const int index = dv_session_new_window(session, name, command);
    if (index >= 0 && !select) session->active_window = previous;
    return index;
}

int split_pane_focus(dv_window *window, int horizontal, const char *command, const char *start_dir,
                     bool select) {
    if (window == nullptr) return -1;
    const int previous = window->active_pane;
    const int id = dv_window_split_pane(window, horizontal, command, start_dir);
    if (id >= 0 && !select) window->active_pane = previous;
    return id;
}

}  // namespace dvmux::session
