// "capture-screen": a pane's screen (the active pane's, unless the request
// names one by "window" and "pane_id") with the style of every cell,
// for a client that draws it on a terminal. The reply carries the screen's
// change counter; a request whose "since" equals it is answered with the
// header alone, which makes polling an unchanged screen cheap.
//
// Reply: {"status":"ok","rc":0,"version":V,"window":W,"pane_id":P,
// "alive":B,"live_panes":N,"cols":C,"rows":R,"cursor":[X,Y,VISIBLE],
// "input":[CURSOR_KEYS,KEYPAD,BRACKETED_PASTE],"view_offset":O,
// "screen":[ROW,...]}. A row is a list of runs of cells in one style: a
// string for the default style, else [fg,bg,attrs,"text"], one character per
// cell; a wide character or one with marks comes alone as
// [fg,bg,attrs,"text",width], and a wide one fills the next cell too. Cells
// after the last run are blank. When a row is not single width the reply adds
// "line_sizes":[S,...], one per row: 0 single, 1 double width, 2 and 3 the
// upper and lower halves of double height; such a row's characters take two
// columns each and fill its first half of the cells. With "palette":true in
// the request a colour chosen from the palette comes as -2 - its entry (-2 to
// -257), so a client can name the same entry on its own terminal.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ipc/commands.h"
#include "session/session_internal.h"
#include "vt/cell_runs.h"
#include "vt/host_queries.h"
#include "vt/vt_internal.h"

namespace dvmux::ipc {
namespace {

// Everything the reply needs, copied under the locks so that formatting runs
// after both are released. Allocated as one block with the cells after it.
struct screen_snapshot {
    bool has_pane;
    bool with_cells;
    bool alive;
    bool cursor_visible;
    bool palette_entries;
    int32_t window;
    int32_t pane_id;
    int32_t live_panes;
    int32_t cols;
    int32_t rows;
    int32_t cursor_x;
    int32_t cursor_y;
    int32_t view_offset;
    vt::input_modes input;
    int64_t version;
    dv_cell *cells;
    uint8_t *line_sizes;  // one per row, or null while every row is single width
};

bool reader_runs(const dv_pane *pane) {
    return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0;
}

int live_panes_of(const dv_session *session) {
    int live = 0;
    for (int w = 0; w < session->window_count; ++w) {
        const dv_window *window = session->windows[w];
        if (window == nullptr) continue;
        for (int i = 0; i < window->pane_count; ++i)
            if (window->panes[i] != nullptr && reader_runs(window->panes[i])) ++live;
    }
    return live;
}

// Copies the header and, unless the screen is still at version since, its
// cells as the viewport shows them. Null when memory runs out.
screen_snapshot *take_snapshot(dv_vt *vt, int64_t since) {
    // A waiting feed goes first: polling must not hold back the output it waits for.
    vt::lock_after_feeds(vt);
    const int64_t version = static_cast<int64_t>(vt::change_count(vt) & 0x7FFFFFFF);
    const bool with_cells = version != since;
    const size_t cells = with_cells ? static_cast<size_t>(vt->cols) * vt->rows : 0;
    auto *snap = static_cast<screen_snapshot *>(
        calloc(1, sizeof(screen_snapshot) + cells * sizeof(dv_cell) + vt->rows));
    if (snap != nullptr) {
        snap->has_pane = true;
        snap->with_cells = with_cells;
        snap->version = version;
        snap->cols = vt->cols;
        snap->rows = vt->rows;
        snap->cursor_x = vt->cursor_x;
        snap->cursor_y = vt->cursor_y;
        snap->cursor_visible = vt->cursor_visible != 0;
        snap->view_offset = vt->view_offset;
        snap->input = vt::current_input_modes(vt);
        snap->cells = with_cells ? reinterpret_cast<dv_cell *>(snap + 1) : nullptr;
        auto *sizes = reinterpret_cast<uint8_t *>(reinterpret_cast<dv_cell *>(snap + 1) + cells);
        snap->line_sizes = with_cells && vt::viewport_line_sizes(vt, sizes) ? sizes : nullptr;
        for (int32_t y = 0; with_cells && y < vt->rows; ++y)
            for (int32_t x = 0; x < vt->cols; ++x) {
                const dv_cell *cell = dv_vt_get_cell(vt, x, y);
                snap->cells[static_cast<size_t>(y) * vt->cols + x] =
                    cell != nullptr ? *cell : vt::k_blank_cell;
            }
    }
    dv_vt_unlock(vt);
    return snap;
}

char *format_snapshot(const screen_snapshot &s) {
    if (!s.has_pane)
        return format_reply("{\"status\":\"error\",\"rc\":-1,\"error\":\"No active pane\"}\n");
    vt::text_builder out;
    out.addf("{\"status\":\"ok\",\"rc\":0,\"version\":%lld,\"window\":%d,\"pane_id\":%d",
             static_cast<long long>(s.version), s.window, s.pane_id);
    out.addf(",\"alive\":%s,\"live_panes\":%d", s.alive ? "true" : "false", s.live_panes);
    out.addf(",\"cols\":%d,\"rows\":%d", s.cols, s.rows);
    out.addf(",\"cursor\":[%d,%d,%d]", s.cursor_x, s.cursor_y, s.cursor_visible ? 1 : 0);
    out.addf(",\"input\":[%d,%d,%d]", s.input.cursor_keys, s.input.keypad, s.input.bracketed_paste);
    out.addf(",\"view_offset\":%d", s.view_offset);
    if (s.with_cells) {
        out.add(",\"screen\":[");
        for (int32_t y = 0; y < s.rows; ++y) {
            if (y > 0) out.add(",", 1);
            vt::add_cell_runs(&out, s.cells + static_cast<size_t>(y) * s.cols, s.cols,
                              s.palette_entries);
        }
        out.add("]");
    }
    for (int32_t y = 0; s.line_sizes != nullptr && y < s.rows; ++y)
        out.addf("%s%d%s", y == 0 ? ",\"line_sizes\":[" : ",", s.line_sizes[y],
                 y == s.rows - 1 ? "]" : "");
    out.add("}\n");
    return out.take();
}

}  // namespace

Outcome capture_screen(const Request &request, dv_session *session, dv_window *) {
    const int32_t since = request.integer("since", -1);
    const bool palette = request.integer("palette", 0) != 0;
    const int window_index = request.integer("window", -1);
    const int pane_id = request.integer("pane_id", -1);
    const char *error = nullptr;
    // A pane named by window or id must exist; the active pane may be missing.
    const dv_pane *pane = dvmux::session::target_pane(session, window_index, pane_id, &error);
    if (pane == nullptr && (window_index >= 0 || pane_id >= 0))
        return {ReplyShape::failure, -1, nullptr, error};
    screen_snapshot *snap = nullptr;
    if (pane == nullptr || pane->vt == nullptr) {
        snap = static_cast<screen_snapshot *>(calloc(1, sizeof(screen_snapshot)));
    } else {
        snap = take_snapshot(pane->vt, since);
        if (snap != nullptr) {
            snap->window = pane->window_index;
            snap->pane_id = pane->id;
            snap->alive = reader_runs(pane);
            snap->live_panes = live_panes_of(session);
            snap->palette_entries = palette;
        }
    }
    // The outcome's text carries the snapshot block; screen_reply reads it
    // and format_outcome frees it like any other outcome text.
    return {ReplyShape::screen, 0, reinterpret_cast<char *>(snap)};
}

char *screen_reply(const char *snapshot) {
    if (snapshot == nullptr) return nullptr;
    return format_snapshot(*reinterpret_cast<const screen_snapshot *>(snapshot));
}

}  // namespace dvmux::ipc
