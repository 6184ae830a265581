// Copies of a pane's screen for the replies that draw it.
#include "ipc/screen_snapshot.h"

#include <stdlib.h>
#include <string.h>

#include "session/pane_watch.h"
#include "session/screen_rows.h"
#include "vt/hyperlinks.h"
#include "vt/shell_marks.h"
#include "vt/vt_internal.h"

namespace dvmux::ipc {

// A pane whose end is recorded is not alive, though its reader thread is
// still returning: the end wakes the followers before that thread is done.
bool reader_runs(const dv_pane *pane) {
    return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0 &&
           !session::watch_status(pane).exited;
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

namespace {

constexpr size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Bytes the links of a snapshot take after its cells: the URI pointers, the
// ids and the URIs; 0 while no cell carries a link.
size_t links_size(const dv_vt *vt) {
    if (!vt::has_linked_cells(vt)) return 0;
    size_t size = sizeof(char *) * (vt::k_links_max + 1) +
                  static_cast<size_t>(vt->cols) * static_cast<size_t>(vt->rows);
    for (int id = 1; id <= vt::k_links_max; ++id)
        if (const char *uri = vt::link_uri(vt, static_cast<uint8_t>(id))) size += strlen(uri) + 1;
    return size;
}

void copy_links(dv_vt *vt, char *block, screen_snapshot *snap) {
    snap->link_uris = reinterpret_cast<const char **>(block);
    snap->links = reinterpret_cast<uint8_t *>(block + sizeof(char *) * (vt::k_links_max + 1));
    const size_t cells = static_cast<size_t>(vt->cols) * static_cast<size_t>(vt->rows);
    char *text = reinterpret_cast<char *>(snap->links + cells);
    for (int id = 1; id <= vt::k_links_max; ++id) {
        const char *uri = vt::link_uri(vt, static_cast<uint8_t>(id));
        if (uri == nullptr) continue;
        const size_t len = strlen(uri) + 1;
        memcpy(text, uri, len);
        snap->link_uris[id] = text;
        text += len;
    }
    for (int32_t y = 0; y < vt->rows; ++y)
        for (int32_t x = 0; x < vt->cols; ++x)
            snap->links[static_cast<size_t>(y) * vt->cols + x] = vt::viewport_link(vt, x, y);
}

}  // namespace

const vt::row_links *snapshot_row_links(const screen_snapshot &s, int32_t y, vt::row_links *out) {
    if (s.links == nullptr) return nullptr;
    *out = {s.links + static_cast<size_t>(y) * s.cols, s.link_uris};
    return out;
}

// Copies the header and, unless the screen is still at version since, its
// cells as the viewport shows them. Null when memory runs out.
screen_snapshot *take_snapshot(dv_vt *vt, int64_t since, session::pane_watch *watch) {
    // A waiting feed goes first: polling must not hold back the output it waits for.
    vt::lock_after_feeds(vt);
    const int64_t version = static_cast<int64_t>(vt::change_count(vt) & 0x7FFFFFFF);
    const bool with_cells = version != since;
    // The rows at the version told are kept for waits after it: from the
    // copy, once the lock is let go, when the copy is of the grid in use.
    const bool from_copy = with_cells && vt->view_offset == 0;
    if (watch != nullptr && !from_copy) session::anchor_reported(watch, vt);
    const bool alternate = vt->alt_active != 0;
    const int64_t first_line = alternate ? 0 : vt::first_screen_line(vt);
    const size_t cells = with_cells ? static_cast<size_t>(vt->cols) * vt->rows : 0;
    const size_t sizes_at = sizeof(screen_snapshot) + cells * sizeof(dv_cell);
    const size_t links_at = round_up(sizes_at + vt->rows, alignof(char *));
    const size_t links = with_cells ? links_size(vt) : 0;
    auto *snap = static_cast<screen_snapshot *>(calloc(1, links_at + links));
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
        snap->reverse_screen = vt::reverse_screen(vt);
        snap->bells = vt::bell_count(vt);
        memcpy(snap->title, vt->title, sizeof snap->title);
        snap->title[sizeof snap->title - 1] = '\0';
        snap->cells = with_cells ? reinterpret_cast<dv_cell *>(snap + 1) : nullptr;
        auto *sizes = reinterpret_cast<uint8_t *>(snap) + sizes_at;
        snap->line_sizes = with_cells && vt::viewport_line_sizes(vt, sizes) ? sizes : nullptr;
        for (int32_t y = 0; with_cells && y < vt->rows; ++y)
            for (int32_t x = 0; x < vt->cols; ++x) {
                const dv_cell *cell = dv_vt_get_cell(vt, x, y);
                snap->cells[static_cast<size_t>(y) * vt->cols + x] =
                    cell != nullptr ? *cell : vt::k_blank_cell;
            }
        if (links > 0) copy_links(vt, reinterpret_cast<char *>(snap) + links_at, snap);
    }
    dv_vt_unlock(vt);
    if (watch != nullptr && from_copy && snap != nullptr)
        session::anchor_copied(watch, {snap->version, first_line, alternate, snap->cells,
                                       snap->cols, snap->rows, snap->cursor_x, snap->cursor_y});
    return snap;
}

}  // namespace dvmux::ipc
