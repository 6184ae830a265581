// A copy of a pane's screen taken under its locks, so that formatting runs
// after they are released: capture-screen's reply and a subscription's
// updates are made from it.
#pragma once

#include <stdint.h>

#include "dvmux.h"
#include "vt/cell_runs.h"
#include "vt/host_queries.h"

namespace dvmux::session {
struct pane_watch;
}

namespace dvmux::ipc {

// Allocated as one block with the cells after it; freed with free().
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
    bool reverse_screen;  // DECSCNM
    int64_t version;
    uint64_t bells;  // BEL characters acted on
    dv_cell *cells;
    uint8_t *line_sizes;  // one per row, or null while every row is single width
    // The hyperlink of each cell (cols x rows ids, 0 none) and the URI of
    // each id, or null while no cell of the screen carries a link.
    uint8_t *links;
    const char **link_uris;
    char title[sizeof(dv_vt::title)];
};

// The links of row y of a snapshot for add_cell_runs, or null.
const vt::row_links *snapshot_row_links(const screen_snapshot &s, int32_t y, vt::row_links *out);

// Copies the header and, unless the screen is still at version since, its
// cells as the viewport shows them. Null when memory runs out. With the
// pane's watch, the rows at the version told are kept for waits after it.
screen_snapshot *take_snapshot(dv_vt *vt, int64_t since, session::pane_watch *watch = nullptr);

// The pane's reader thread still runs.
bool reader_runs(const dv_pane *pane);

// Panes of the session whose reader thread still runs. The caller holds the
// registry lock.
int live_panes_of(const dv_session *session);

}  // namespace dvmux::ipc
