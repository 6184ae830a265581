// Line sizes of the xterm profile: ESC # 6 makes the cursor's row a line of
// double-width characters, ESC # 3 and 4 the upper and lower halves of
// double-height ones (double width too), ESC # 5 single width again. Such a
// row keeps its characters in its first half of the cells, one cell each, as
// xterm does: text captures read them once, and the writes, tabs and cursor
// motions stop at half the width. The sizes move with scrolled rows, a full
// erase of a row makes it single width, and new rows start single width.
//
// No array of sizes exists until the first line changes size, nor after a
// full erase left every line single width again, so the writes of a screen
// that does not use them test a null pointer and nothing else.
#include <cstdlib>

#include "vt/host_queries.h"
#include "vt/xterm_internal.h"

namespace dvmux::vt {

static_assert(LINE_SINGLE == DV_LINE_SINGLE && LINE_DOUBLE_WIDTH == DV_LINE_DOUBLE_WIDTH &&
              LINE_DOUBLE_TOP == DV_LINE_DOUBLE_TOP && LINE_DOUBLE_BOTTOM == DV_LINE_DOUBLE_BOTTOM);

namespace {

uint8_t *grid_sizes(const dv_vt *vt, int grid) {
    uint8_t *sizes = vt->ext->xterm.line_sizes;
    return sizes == nullptr ? nullptr : sizes + static_cast<size_t>(grid) * vt->rows;
}

// Once every row of both grids is single width again the array goes, so
// the writes test a null pointer again instead of each row's size.
void drop_sizes_if_all_single(dv_vt *vt) {
    xterm_state &x = vt->ext->xterm;
    const size_t count = 2 * static_cast<size_t>(vt->rows);
    for (size_t i = 0; i < count; ++i)
        if (x.line_sizes[i] != LINE_SINGLE) return;
    std::free(x.line_sizes);
    x.line_sizes = nullptr;
}

}  // namespace

void set_line_size(dv_vt *vt, uint8_t size) {
    xterm_state &x = vt->ext->xterm;
    const int32_t y = vt->cursor_y < vt->rows ? vt->cursor_y : vt->rows - 1;
    if (x.line_sizes == nullptr) {
        if (size == LINE_SINGLE) return;
        x.line_sizes = static_cast<uint8_t *>(std::calloc(2, static_cast<size_t>(vt->rows)));
        if (x.line_sizes == nullptr) return;  // no memory: the line stays single width
    }
    uint8_t &line = grid_sizes(vt, active_grid(vt))[y];
    if (line == size) return;
    line = size;
    if (size != LINE_SINGLE) erase_span(vt, y, row_width(vt, y), vt->cols - 1);
}

void shift_line_sizes(dv_vt *vt, int32_t top, int32_t bottom, int64_t n, bool up) {
    uint8_t *sizes = grid_sizes(vt, active_grid(vt));
    const scroll_band band = band_of(vt, top, bottom);
    if (sizes == nullptr || n <= 0 || !band.moves()) return;
    const auto [t, b] = band;
    const int32_t moved = band.moved_by(n);
    const size_t kept = static_cast<size_t>(b - t + 1 - moved);
    if (up) {
        std::memmove(sizes + t, sizes + t + moved, kept);
        std::memset(sizes + b - moved + 1, LINE_SINGLE, static_cast<size_t>(moved));
    } else {
        std::memmove(sizes + t + moved, sizes + t, kept);
        std::memset(sizes + t, LINE_SINGLE, static_cast<size_t>(moved));
    }
}

void reset_line_sizes(dv_vt *vt, int64_t first, int64_t last) {
    uint8_t *sizes = grid_sizes(vt, active_grid(vt));
    if (sizes == nullptr) return;
    for (int64_t y = first < 0 ? 0 : first; y <= last && y < vt->rows; ++y) sizes[y] = LINE_SINGLE;
    drop_sizes_if_all_single(vt);
}

void reset_grid_line_sizes(dv_vt *vt, int grid) {
    uint8_t *sizes = grid_sizes(vt, grid);
    if (sizes == nullptr) return;
    std::memset(sizes, LINE_SINGLE, static_cast<size_t>(vt->rows));
    drop_sizes_if_all_single(vt);
}

// The sizes of the rows a resize kept; a double-width row that holds more
// characters than its new half has room for loses the rest.
void xterm_resize_line_sizes(dv_vt *vt, int32_t old_rows) {
    xterm_state &x = vt->ext->xterm;
    if (x.line_sizes == nullptr) return;
    auto *sizes = static_cast<uint8_t *>(std::calloc(2, static_cast<size_t>(vt->rows)));
    if (sizes != nullptr) {
        const int32_t kept = old_rows < vt->rows ? old_rows : vt->rows;
        for (int g = 0; g < 2; ++g)
            std::memcpy(sizes + static_cast<size_t>(g) * vt->rows,
                        x.line_sizes + static_cast<size_t>(g) * old_rows,
                        static_cast<size_t>(kept));
    }
    install_line_sizes(vt, sizes);
}

void install_line_sizes(dv_vt *vt, uint8_t *sizes) {
    xterm_state &x = vt->ext->xterm;
    std::free(x.line_sizes);
    x.line_sizes = sizes;
    if (sizes == nullptr) return;  // no memory: every line single width
    const int32_t half = vt->cols > 1 ? vt->cols / 2 : 1;
    for (int g = 0; g < 2; ++g)
        for (int32_t y = 0; y < vt->rows; ++y) {
            if (sizes[static_cast<size_t>(g) * vt->rows + y] == LINE_SINGLE) continue;
            dv_cell *row = grid_row(vt, g, y);
            xterm_cut_wide_edge(row, half);
            fill_blank(row + half, static_cast<size_t>(vt->cols - half));
            int32_t &extent = row_extent(vt, g, y);
            if (extent > half) extent = half;
        }
}

namespace {

// The size of viewport row y (0..rows-1); history lines scrolled into view
// are single width, their sizes are not kept.
uint8_t viewport_row_size(const dv_vt *vt, int32_t y) {
    const uint8_t *grid = grid_sizes(vt, active_grid(vt));
    const int32_t offset = vt->alt_active == 1 ? 0 : vt->view_offset;
    return grid != nullptr && y >= offset ? grid[y - offset] : static_cast<uint8_t>(LINE_SINGLE);
}

}  // namespace

bool viewport_line_sizes(dv_vt *vt, uint8_t *sizes) {
    if (!vt || !sizes) return false;
    dv_vt_lock(vt);
    bool any = false;
    for (int32_t y = 0; y < vt->rows && !any; ++y) any = viewport_row_size(vt, y) != LINE_SINGLE;
    for (int32_t y = 0; any && y < vt->rows; ++y) sizes[y] = viewport_row_size(vt, y);
    dv_vt_unlock(vt);
    return any;
}

}  // namespace dvmux::vt

int dv_vt_line_size(dv_vt *vt, int y) {
    if (!vt) return -1;
    dv_vt_lock(vt);
    const int size = y >= 0 && y < vt->rows ? dvmux::vt::viewport_row_size(vt, y) : -1;
    dv_vt_unlock(vt);
    return size;
}
