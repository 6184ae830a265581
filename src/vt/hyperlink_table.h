// The parts of the table of hyperlinks its two files share (hyperlinks.cpp
// for the grids and the ids, hyperlink_lines.cpp for history lines and the
// moves of whole lines).
#pragma once

#include <cstdint>
#include <string>

#include "vt/history_chunk.h"
#include "vt/hyperlinks.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {

struct link_table {
    std::string uris[k_links_max + 1];       // by id; 0 and unused ids are empty
    uint8_t *plane[2] = {nullptr, nullptr};  // cols x rows ids per grid, by stored row
    int32_t cols = 0;
    int32_t rows = 0;
    // Some history line was given links (its chunk has a plane of ids).
    bool history_linked = false;
    // While a resize moves the lines, the ids ride in the cells (see
    // hyperlink_lines.cpp) and a line pushed to the history needs nothing.
    bool resizing = false;
};

// The planes of the screen's size, allocated on the first linked cell.
bool ensure_planes(dv_vt *vt, link_table *t);

inline uint8_t *plane_row(const dv_vt *vt, const link_table *t, int grid, int32_t y) {
    return t->plane[grid] +
           static_cast<size_t>(vt->ext->row_map[grid][y]) * static_cast<size_t>(t->cols);
}

// The ids beside a history line's cells, in the plane of the chunk holding
// them; with create the plane is made when missing (null when no memory).
// hint, when given, is where the search starts and is left at the chunk
// found, so a walk over the lines in order finds each at once.
uint8_t *history_ids(const dv_vt *vt, const dv_cell *cells, bool create,
                     history_chunk **hint = nullptr);

// Calls f(line) for each history line, oldest first.
template <class F>
void for_each_history_line(const dv_vt *vt, F f) {
    for (int64_t a = 0; a < vt->sb_count; ++a) {
        const line_view line = history_slot(vt, (vt->sb_head + a) % vt->sb_capacity);
        if (line.cells != nullptr && line.len > 0) f(line);
    }
}

// Marks in used the ids the history's linked cells hold.
void mark_history_ids(const dv_vt *vt, bool used[k_links_max + 1]);
// The table is full with every id held: the oldest history lines give up
// their links until some ids are free (those no grid cell holds).
void free_ids_of_oldest_lines(dv_vt *vt, link_table *t);

}  // namespace dvmux::vt
