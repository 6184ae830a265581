// Raw bytes to and from panes, captures of the active pane and viewport
// scrolling. The caller holds the registry lock; screens are reached only
// through functions that take their own lock.
#include <stdlib.h>
#include <string.h>

#include "session/session_internal.h"

namespace dvmux::session {
namespace {

dv_pane *active_pane_of(dv_session *session) {
    return dv_window_active_pane(dv_session_active_window(session));
}

}  // namespace
}  // namespace dvmux::session

using namespace dvmux::session;

// The terminal is non-blocking, so a child that stopped reading never holds
// the caller: a full terminal takes nothing and the write gives 0.
extern "C" int dv_session_write(dv_session *session, const char *data, int len) {
    if (data == nullptr || len <= 0) return -1;
    dv_window *window = dv_session_active_window(session);
    if (window == nullptr) return -1;
    if (!window->sync_panes) {
        dv_pane *pane = dv_window_active_pane(window);
        return pane != nullptr ? dv_pty_write(&pane->pty, data, len) : -1;
    }
    for (int i = 0; i < window->pane_count; ++i)
        if (window->panes[i] != nullptr) dv_pty_write(&window->panes[i]->pty, data, len);
    return len;
}

// Competes with the pane's reader thread: each byte goes to whichever reads it first.
extern "C" int dv_session_read(dv_session *session, char *buf, int size) {
    if (buf == nullptr || size <= 0) return -1;
    dv_pane *pane = active_pane_of(session);
    if (pane == nullptr) return -1;
    return dv_pty_read(&pane->pty, buf, size, 0);
}

extern "C" char *dv_session_capture_pane(dv_session *session, int strip_ws, int start_line,
                                         int end_line) {
    dv_pane *pane = active_pane_of(session);
    char *text = nullptr;
    if (pane != nullptr && pane->vt != nullptr)
        text = dv_vt_capture_text(pane->vt, strip_ws, start_line, end_line);
    return text != nullptr ? text : strdup("");
}

extern "C" int dv_session_scroll_viewport(dv_session *session, int pane_id, int delta) {
    dv_window *window = dv_session_active_window(session);
    if (window == nullptr) return 0;
    dv_pane *pane = pane_id < 0 ? dv_window_active_pane(window) : dv_window_find_pane(window, pane_id);
    if (pane == nullptr || pane->vt == nullptr) return 0;
    return dv_vt_scroll(pane->vt, delta);
}
