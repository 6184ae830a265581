// The walk over a capture's lines, joining a row with the rows it wrapped
// onto, and what the styled captures share about cells.
#include "vt/capture_formats.h"

namespace dvmux::vt {
namespace {

// The flag sits on the row's last cell, so a null or empty row never counts as wrapped.
bool wraps(const line_view &line) {
    return line.cells && line.len > 0 && (line.cells[line.len - 1].ext & k_wraps) != 0;
}

int32_t length_of(const line_view &line) { return line.cells ? line.len : 0; }

// Each channel is scaled apart, rounding down: 255 becomes 170 and 128 becomes 85.
int32_t dim(int32_t color) {
    const int32_t r = (color >> 16 & 0xFF) * 2 / 3, g = (color >> 8 & 0xFF) * 2 / 3,
                  b = (color & 0xFF) * 2 / 3;
    return r << 16 | g << 8 | b;
}

}  // namespace

line_walk::line_walk(const screen_copy *vt, line_range range, bool join)
    : vt_(vt), range_(range), y_(range.first), join_(join) {}

bool line_walk::next(logical_line *out) {
    if (y_ > range_.last) return false;
    const bool cursor_shown = vt_->cursor_visible != 0;
    // The cursor column can equal cols while a wrap is pending; it is then shown on the last
    // column, 79 of 80.
    const int32_t cursor_x = vt_->cursor_x < vt_->cols ? vt_->cursor_x : vt_->cols - 1;
    auto cursor_in = [&](int64_t y) { return cursor_shown && y == vt_->cursor_y; };
    line_view row = capture_line(vt_, y_);
    out->y = y_;
    out->reverse_screen = vt_->reverse_screen != 0;
    out->cursor = cursor_in(y_) ? cursor_x : -1;
    out->last_row = 0;
    // A row that stands alone is handed out in place, without a copy.
    if (!join_ || !wraps(row) || y_ == range_.last) {
        out->cells = row.cells;
        out->len = length_of(row);
        out->wraps = wraps(row);
        ++y_;
        return true;
    }
    // The joined cells live in this buffer, so a line's cells hold only until the next joined line
    // is built.
    joined_.clear();
    for (;;) {
        // Offset by the cells already joined: column 5 after one 80-cell row gives 85.
        if (cursor_in(y_)) out->cursor = static_cast<int32_t>(joined_.size()) + cursor_x;
        out->last_row = static_cast<int32_t>(joined_.size());
        joined_.insert(joined_.end(), row.cells, row.cells + length_of(row));
        if (!wraps(row) || y_ == range_.last) break;
        row = capture_line(vt_, ++y_);
    }
    ++y_;
    out->cells = joined_.data();
    out->len = static_cast<int32_t>(joined_.size());
    out->wraps = wraps(row);
    return true;
}

walk_size measure_walk(const screen_copy *vt, line_range range, bool join) {
    walk_size size{0, vt->cols};
    int64_t width = 0;
    for (int64_t y = range.first; y <= range.last; ++y) {
        const line_view row = capture_line(vt, y);
        width += length_of(row);
        // Lines must end under the same conditions as in next(), or the count would differ from
        // the lines walked.
        if (join && wraps(row) && y < range.last) continue;
        ++size.lines;
        if (width > size.widest)
            size.widest = width > INT32_MAX ? INT32_MAX : static_cast<int32_t>(width);
        width = 0;
    }
    return size;
}

int32_t shown_cells(const logical_line &line) {
    int32_t end = line.len;
    while (end > 0 && is_default_blank(line.cells[end - 1])) --end;
    // With no cursor (-1) this is end; with end 4 and the cursor at 10 it is 11, which can exceed
    // line.len.
    return end > line.cursor ? end : line.cursor + 1;
}

bool clean_text(const dv_cell &cell) { return char_count(cell) != 0; }

picture_style picture_style_of(const dv_cell &cell, bool cursor, bool reverse_screen) {
    picture_style s{cell.fg < 0 ? picture_fg(reverse_screen) : cell.fg,
                    cell.bg < 0 ? picture_bg(reverse_screen) : cell.bg, cell.attrs};
    // Reverse and cursor cancel out, so the cursor on a reversed cell shows unswapped colours.
    if (((cell.attrs & ATTR_REVERSE) != 0) != cursor) {
        const int32_t fg = s.fg;
        s.fg = s.bg;
        s.bg = fg;
    }
    if (cell.attrs & ATTR_DIM) s.fg = dim(s.fg);
    // Comes after the swap and dimming, so the text matches the final background.
    if (cell.attrs & ATTR_HIDDEN) s.fg = s.bg;
    s.attrs = static_cast<uint16_t>(cell.attrs & ~(ATTR_REVERSE | ATTR_DIM | ATTR_HIDDEN));
    return s;
}

}  // namespace dvmux::vt
