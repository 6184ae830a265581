// Editing in the xterm profile: characters inserted, deleted and erased
// within the cursor's row, rows inserted, deleted and scrolled within the
// region, REP, and the erasing functions, all keeping wide characters whole:
// an operation that takes one half of a pair blanks the other. Cells that
// come free take the pen's colours, as xterm erases (programs told the
// terminal has the "bce" capability draw coloured bars that way).
#include "vt/hyperlinks.h"
#include "vt/xterm_internal.h"

namespace dvmux::vt {
namespace {

// Rows from the cursor's row to the bottom of the region; more scrolls than
// that leave the band blank and change it no more.
int64_t band_below_cursor(const dv_vt *vt) {
    return max64(static_cast<int64_t>(vt->scroll_bottom) - vt->cursor_y + 1, 0);
}

bool cursor_in_region(const dv_vt *vt) {
    return vt->cursor_y >= vt->scroll_top && vt->cursor_y <= vt->scroll_bottom;
}

int64_t region_height(const dv_vt *vt) {
    return static_cast<int64_t>(vt->scroll_bottom) - vt->scroll_top + 1;
}

// Whole rows erased become single width.
void erase_rows(dv_vt *vt, int32_t from, int32_t to) {
    for (int32_t y = from; y < to; ++y) clear_row(vt, active_grid(vt), y);
    fill_background_rows(vt, from, to - 1);
    reset_line_sizes(vt, from, to - 1);
}

}  // namespace

// Blank cells in the pen's colours: four are built, then copied as one
// block of fixed size, which the compiler writes in a few wide stores.
void fill_background(dv_vt *vt, int grid, int32_t y, int32_t from, int32_t count) {
    if ((vt->pen_fg == COLOR_DEFAULT && vt->pen_bg == COLOR_DEFAULT) || count <= 0) return;
    dv_cell block[4];
    block[0] = k_blank_cell;
    block[0].fg = vt->pen_fg;
    block[0].bg = vt->pen_bg;
    block[0].ext = vt->ext->pen_ext & static_cast<uint8_t>(~k_protected);
    block[1] = block[2] = block[3] = block[0];
    dv_cell *cells = grid_row(vt, grid, y) + from;
    int32_t done = 0;
    for (; count - done >= 4; done += 4) std::memcpy(cells + done, block, sizeof block);
    for (; done < count; ++done) cells[done] = block[0];
    note_written(vt, grid, y, from + count);
}

// Blanks count cells of a row from column from, in the pen's colours.
void blank_cells(dv_vt *vt, int grid, int32_t y, dv_cell *row, int32_t from, int32_t count) {
    if (vt->pen_fg == COLOR_DEFAULT && vt->pen_bg == COLOR_DEFAULT)
        clear_cells(vt, row + from, static_cast<size_t>(count));
    else
        fill_background(vt, grid, y, from, count);
}

void fill_background_rows(dv_vt *vt, int64_t first, int64_t last) {
    if (vt->pen_fg == COLOR_DEFAULT && vt->pen_bg == COLOR_DEFAULT) return;
    const int grid = active_grid(vt);
    for (int64_t y = max64(first, 0); y <= last && y < vt->rows; ++y)
        fill_background(vt, grid, static_cast<int32_t>(y), 0, vt->cols);
}

void erase_span(dv_vt *vt, int32_t y, int64_t from, int64_t to) {
    from = max64(from, 0);
    to = min64(to, vt->cols - 1);
    if (from > to) return;
    const int grid = active_grid(vt);
    dv_cell *row = grid_row(vt, grid, y);
    if (row[from].width == 0 && from > 0) --from;
    if (row[to].width == 2 && to + 1 < vt->cols) ++to;
    int32_t &extent = row_extent(vt, grid, y);
    if (to == vt->cols - 1 && extent > from) extent = static_cast<int32_t>(from);
    blank_cells(vt, grid, y, row, static_cast<int32_t>(from), static_cast<int32_t>(to - from + 1));
}

void erase_in_display(dv_vt *vt, int32_t mode) {
    const int32_t x = cursor_column(vt);
    switch (mode) {
        case 0:
            erase_span(vt, vt->cursor_y, x, vt->cols - 1);
            erase_rows(vt, vt->cursor_y + 1, vt->rows);
            break;
        case 1:
            erase_rows(vt, 0, vt->cursor_y);
            erase_span(vt, vt->cursor_y, 0, x);
            break;
        case 2:
            erase_rows(vt, 0, vt->rows);
            break;
        case 3:  // the saved lines
            history_clear(vt);
            break;
        default:
            break;
    }
}

void erase_in_line(dv_vt *vt, int32_t mode) {
    const int32_t x = cursor_column(vt);
    switch (mode) {
        case 0:
            erase_span(vt, vt->cursor_y, x, vt->cols - 1);
            break;
        case 1:
            erase_span(vt, vt->cursor_y, 0, x);
            break;
        case 2:
            erase_span(vt, vt->cursor_y, 0, vt->cols - 1);
            break;
        default:
            break;
    }
}

namespace {

// DECSED and DECSEL: like ED and EL, but cells written while DECSCA
// protection was on stay. A wide character's halves go together.
void selective_erase_span(dv_vt *vt, int32_t y, int64_t from, int64_t to) {
    from = max64(from, 0);
    to = min64(to, vt->cols - 1);
    dv_cell *row = active_row(vt, y);
    for (int64_t x = from; x <= to; ++x) {
        if (row[x].ext & k_protected) continue;
        if (row[x].width == 0 && x > 0) row[x - 1] = k_blank_cell;
        row[x] = k_blank_cell;
        if (x + 1 < vt->cols && row[x + 1].width == 0) row[x + 1] = k_blank_cell;
    }
}

}  // namespace

void selective_erase_in_display(dv_vt *vt, int32_t mode) {
    const int32_t x = cursor_column(vt);
    const int32_t last = vt->cols - 1;
    if (mode == 0) {
        selective_erase_span(vt, vt->cursor_y, x, last);
        for (int32_t y = vt->cursor_y + 1; y < vt->rows; ++y) selective_erase_span(vt, y, 0, last);
    } else if (mode == 1) {
        for (int32_t y = 0; y < vt->cursor_y; ++y) selective_erase_span(vt, y, 0, last);
        selective_erase_span(vt, vt->cursor_y, 0, x);
    } else if (mode == 2) {
        for (int32_t y = 0; y < vt->rows; ++y) selective_erase_span(vt, y, 0, last);
    }
}

void selective_erase_in_line(dv_vt *vt, int32_t mode) {
    const int32_t x = cursor_column(vt);
    if (mode == 0) selective_erase_span(vt, vt->cursor_y, x, vt->cols - 1);
    if (mode == 1) selective_erase_span(vt, vt->cursor_y, 0, x);
    if (mode == 2) selective_erase_span(vt, vt->cursor_y, 0, vt->cols - 1);
}

void open_gap(dv_vt *vt, int grid, int32_t y, int32_t at, int32_t width) {
    dv_cell *row = grid_row(vt, grid, y);
    const int32_t cols = row_width(vt, y);
    if (row[at].width == 0 && at > 0) {  // the gap splits a wide character
        row[at - 1] = k_blank_cell;
        row[at] = k_blank_cell;
    }
    const int32_t moved = cols - at - width;
    if (moved > 0) {
        std::memmove(row + at + width, row + at, static_cast<size_t>(moved) * sizeof(dv_cell));
        move_linked(vt, grid, y, at + width, at, moved);
    }
    const int32_t gap = width < cols - at ? width : cols - at;
    // A first half pushed onto the last column has lost its second half.
    if (row[cols - 1].width == 2) row[cols - 1] = k_blank_cell;
    int32_t &extent = row_extent(vt, grid, y);
    // The bound stays within the screen, not the row: the right half of a
    // double-width row may hold blanks in the pen's colours.
    if (extent > at) extent = extent + width < vt->cols ? extent + width : vt->cols;
    blank_cells(vt, grid, y, row, at, gap);
}

void insert_blanks(dv_vt *vt, int64_t n) {
    end_pending_wrap(vt);
    const int32_t at = vt->cursor_x;
    const int32_t cols = row_width(vt, vt->cursor_y);
    open_gap(vt, active_grid(vt), vt->cursor_y, at, static_cast<int32_t>(min64(n, cols - at)));
}

void delete_chars(dv_vt *vt, int64_t n) {
    end_pending_wrap(vt);
    const int32_t at = vt->cursor_x;
    const int32_t cols = row_width(vt, vt->cursor_y);
    const int32_t count = static_cast<int32_t>(min64(n, cols - at));
    const int grid = active_grid(vt);
    dv_cell *row = grid_row(vt, grid, vt->cursor_y);
    if (row[at].width == 0 && at > 0) row[at - 1] = k_blank_cell;
    const int32_t moved = cols - at - count;
    if (moved > 0) {
        std::memmove(row + at, row + at + count, static_cast<size_t>(moved) * sizeof(dv_cell));
        move_linked(vt, grid, vt->cursor_y, at, at + count, moved);
    }
    // A second half moved to the cursor has lost its first half.
    if (row[at].width == 0) row[at] = k_blank_cell;
    int32_t &extent = row_extent(vt, grid, vt->cursor_y);
    // Only cells within the row move; past a double-width row's half the
    // bound stays.
    if (extent > at && extent <= cols) extent = extent - count > at ? extent - count : at;
    blank_cells(vt, grid, vt->cursor_y, row, cols - count, count);
}

void erase_chars(dv_vt *vt, int64_t n) {
    const int32_t x = cursor_column(vt);
    erase_span(vt, vt->cursor_y, x, x + min64(n, vt->cols) - 1);
}

void insert_rows(dv_vt *vt, int64_t n) {
    if (!cursor_in_region(vt)) return;
    const int64_t repeats = min64(n, band_below_cursor(vt));
    scroll_lines_down_by(vt, vt->cursor_y, vt->scroll_bottom, n);
    fill_background_rows(vt, vt->cursor_y, vt->cursor_y + repeats - 1);
    vt->cursor_x = 0;
}

// Deleted rows feed the history as in the default profile: only when the
// cursor is on row 0, the region reaches the last row and the main grid shows.
void delete_rows(dv_vt *vt, int64_t n) {
    if (!cursor_in_region(vt)) return;
    const int64_t repeats = min64(n, band_below_cursor(vt));
    scroll_lines_up_by(vt, vt->cursor_y, vt->scroll_bottom, n);
    fill_background_rows(vt, vt->scroll_bottom - repeats + 1, vt->scroll_bottom);
    vt->cursor_x = 0;
}

void scroll_region_up(dv_vt *vt, int64_t n) {
    const int64_t repeats = min64(n, region_height(vt));
    scroll_lines_up_by(vt, vt->scroll_top, vt->scroll_bottom, n);
    fill_background_rows(vt, vt->scroll_bottom - repeats + 1, vt->scroll_bottom);
}

void scroll_region_down(dv_vt *vt, int64_t n) {
    const int64_t repeats = min64(n, region_height(vt));
    scroll_lines_down_by(vt, vt->scroll_top, vt->scroll_bottom, n);
    fill_background_rows(vt, vt->scroll_top, vt->scroll_top + repeats - 1);
}

// Up to count copies of a character of width 1 from the cursor to the end of
// its row at once, as that many put_char calls write them while nothing but
// plain writing is in effect (no insert mode, DECAWM set, every line single
// width) and no wrap is pending; returns the copies written.
int64_t fill_copies(dv_vt *vt, uint64_t text, int64_t count) {
    const int grid = active_grid(vt);
    dv_cell *row = grid_row(vt, grid, vt->cursor_y);
    const int32_t at = vt->cursor_x;
    const auto n = static_cast<int32_t>(min64(count, vt->cols - at));
    if (row[at].width == 0 && at > 0) row[at - 1] = k_blank_cell;
    const pen_values pen = pen_of(vt);
    for (int32_t x = at; x < at + n; ++x) store_cell(row + x, text, pen, 1);
    vt->cursor_x = at + n;
    // A second half right after the copies has lost its first half.
    if (vt->cursor_x < vt->cols && row[vt->cursor_x].width == 0) row[vt->cursor_x] = k_blank_cell;
    note_written(vt, grid, vt->cursor_y, vt->cursor_x);
    return n;
}

bool plain_copies(const dv_vt *vt, int width) {
    const xterm_state &x = vt->ext->xterm;
    return width == 1 && !x.insert_mode && vt->autowrap && x.line_sizes == nullptr &&
           vt->ext->link_open == 0 && vt->cursor_x < vt->cols && vt->cursor_y < vt->rows;
}

// REP writes its character n times, wrapping as text does, in work bounded
// by the screen whatever n is. Once the cursor has reached the row where each
// wrap leaves it (the region's bottom row, or the last row below the region)
// and has wrapped there more times than the screen has rows, every row it
// writes was written afresh in the same way: from then on the screen comes
// back to the same state with each row of the character, so the whole rows
// left are skipped and only the rest is written. The history receives fewer
// copies of the same row; the screen is the one n writes give.
void repeat_last_char(dv_vt *vt, int64_t n) {
    const xterm_state &x = vt->ext->xterm;
    if (x.last_width == 0) return;  // nothing written yet
    const uint64_t text = x.last_text;
    const int width = x.last_width;
    // Without DECAWM the cursor stops on the row's last cell, rewritten from then on.
    int64_t left = vt->autowrap ? n : min64(n, vt->cols + 1);
    int64_t wraps_in_place = 0;
    int64_t row_chars = 0;  // characters written since the last wrap in place
    while (left > 0) {
        if (plain_copies(vt, width)) {  // the rest of the row, which no copy wraps
            const int64_t written = fill_copies(vt, text, left);
            left -= written;
            row_chars += written;
            continue;
        }
        const int32_t row = vt->cursor_y < vt->rows ? vt->cursor_y : vt->rows - 1;
        const int32_t cols = row_width(vt, row);
        const bool wraps = vt->autowrap && vt->cursor_x + (width > cols ? 1 : width) > cols;
        put_char(vt, text, width);
        --left;
        ++row_chars;
        if (!wraps || vt->cursor_y != row) continue;
        if (++wraps_in_place == vt->rows + 2) left %= row_chars;
        row_chars = 0;
    }
}

void select_protection(dv_vt *vt, int32_t mode) {
    uint8_t &ext = vt->ext->pen_ext;
    if (mode == 1)
        ext |= k_protected;
    else if (mode == 0 || mode == 2)
        ext &= static_cast<uint8_t>(~k_protected);
}

void xterm_cut_wide_edge(dv_cell *row, int32_t cols) {
    if (row[cols - 1].width == 2) row[cols - 1] = k_blank_cell;
}

void clear_grid(dv_vt *vt, int grid) {
    for (int32_t y = 0; y < vt->rows; ++y) clear_row(vt, grid, y);
}

}  // namespace dvmux::vt
