// Raw bytes to and from panes, captures and viewport scrolling. The caller
// holds the registry lock; screens are reached only through functions that
// take their own lock.
#include <stdlib.h>
#include <string.h>

#include "session/output_ring.h"
#include "session/pane_access.h"
#include "session/pane_ext.h"
#include "session/session_internal.h"

namespace dvmux::session {

int pane_read(dv_session *session, int window, int pane_id, char *buf, int size,
              const char **error) {
    if (buf == nullptr || size <= 0) {
        *error = "No room to read into";
        return -1;
    }
    dv_pane *pane = target_pane(session, window, pane_id, error);
    return pane != nullptr ? read_output(pane, buf, size, error) : -1;
}

char *pane_capture(dv_session *session, int window, int pane_id, int strip_ws, int start_line,
                   int end_line, const char **error) {
    dv_pane *pane = target_pane(session, window, pane_id, error);
    if (pane == nullptr) return nullptr;
    char *text = pane->vt != nullptr ? dv_vt_capture_text(pane->vt, strip_ws, start_line, end_line)
                                     : nullptr;
    return text != nullptr ? text : strdup("");
}

int pane_scroll(dv_session *session, int window, int pane_id, int delta, const char **error) {
    dv_pane *pane = target_pane(session, window, pane_id, error);
    if (pane == nullptr) return -1;
    return pane->vt != nullptr ? dv_vt_scroll(pane->vt, delta) : 0;
}

int pane_pipe(dv_session *session, int window, int pane_id, const char *path, const char **error) {
    dv_pane *pane = target_pane(session, window, pane_id, error);
    if (pane == nullptr) return -1;
    if (path == nullptr || path[0] == '\0') {
        pipe_output_stop(pane);
        return 0;
    }
    return pipe_output_start(pane, path, error);
}

int pane_record(dv_session *session, int window, int pane_id, const char *path, bool input,
                const char **error) {
    dv_pane *pane = target_pane(session, window, pane_id, error);
    if (pane == nullptr) return -1;
    if (path == nullptr || path[0] == '\0') {
        *error = "Pipe file is required";
        return -1;
    }
    return pane->ext->pipe.start_recording(path, pane->width, pane->height, input, error);
}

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

// Takes from the output the reader thread keeps, never from the terminal, so
// the screen still gets every byte.
extern "C" int dv_session_read(dv_session *session, char *buf, int size) {
    const char *error = nullptr;
    return pane_read(session, -1, -1, buf, size, &error);
}

extern "C" char *dv_session_capture_pane(dv_session *session, int strip_ws, int start_line,
                                         int end_line) {
    const char *error = nullptr;
    char *text = pane_capture(session, -1, -1, strip_ws, start_line, end_line, &error);
    return text != nullptr ? text : strdup("");
}

// A pane missing from the active window gives 0, like a viewport at the bottom.
extern "C" int dv_session_scroll_viewport(dv_session *session, int pane_id, int delta) {
    const char *error = nullptr;
    const int offset = pane_scroll(session, -1, pane_id, delta, &error);
    return offset >= 0 ? offset : 0;
}
