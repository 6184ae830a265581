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
// -257), so a client can name the same entry on its own terminal. A
// hyperlink's cells (OSC 8) come as [fg,bg,attrs,"text",width,"uri"].
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ipc/commands.h"
#include "ipc/screen_snapshot.h"
#include "session/pane_ext.h"
#include "session/session_internal.h"
#include "vt/cell_runs.h"

namespace dvmux::ipc {
namespace {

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
    if (s.reverse_screen) out.add(",\"reverse_screen\":true");
    if (s.with_cells) {
        out.add(",\"screen\":[");
        for (int32_t y = 0; y < s.rows; ++y) {
            if (y > 0) out.add(",", 1);
            vt::row_links links;
            vt::add_cell_runs(&out, s.cells + static_cast<size_t>(y) * s.cols, s.cols,
                              s.palette_entries, snapshot_row_links(s, y, &links));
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
    const std::shared_ptr<dv_vt> vt = dvmux::session::screen_ref(pane);
    if (vt == nullptr) {
        // The outcome's text carries the snapshot block; screen_reply reads
        // it and format_outcome frees it like any other outcome text.
        return {ReplyShape::screen, 0, static_cast<char *>(calloc(1, sizeof(screen_snapshot)))};
    }
    // What the registry tells, kept now; the screen is copied once the
    // registry lock is let go.
    const int window = pane->window_index;
    const int id = pane->id;
    const bool alive = reader_runs(pane);
    const int live_panes = live_panes_of(session);
    const std::shared_ptr<dvmux::session::pane_watch> watch = dvmux::session::pane_watch_of(pane);
    Outcome outcome{ReplyShape::screen, 0, nullptr};
    outcome.later = [=] {
        screen_snapshot *snap = take_snapshot(vt.get(), since, watch.get());
        if (snap != nullptr) {
            snap->window = window;
            snap->pane_id = id;
            snap->alive = alive;
            snap->live_panes = live_panes;
            snap->palette_entries = palette;
        }
        return Outcome{ReplyShape::screen, 0, reinterpret_cast<char *>(snap)};
    };
    return outcome;
}

char *screen_reply(const char *snapshot) {
    if (snapshot == nullptr) return nullptr;
    return format_snapshot(*reinterpret_cast<const screen_snapshot *>(snapshot));
}

}  // namespace dvmux::ipc
