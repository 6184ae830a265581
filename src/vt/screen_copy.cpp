// Copying the lines of a capture under the screen's lock.
#include "vt/screen_copy.h"

#include <new>

#include "vt/hyperlinks.h"

namespace dvmux::vt {

void (*g_after_capture_copy)(dv_vt *vt) = nullptr;

void copy_screen(const dv_vt *vt, line_range range, screen_copy *out) {
    out->cols = vt->cols;
    out->rows = vt->rows;
    out->cursor_x = vt->cursor_x;
    out->cursor_y = vt->cursor_y;
    out->cursor_visible = vt->cursor_visible;
    out->alt_active = vt->alt_active;
    out->reverse_screen = vt->ext->xterm.reverse_screen;
    out->sb_count = vt->sb_count;
    // Only the lines that exist are copied: a capture of a huge empty range stays small.
    const int64_t first = range.first > -vt->sb_count ? range.first : -vt->sb_count;
    const int64_t last = range.last < vt->rows - 1 ? range.last : vt->rows - 1;
    out->first = first;
    out->cells.clear();
    out->lines.clear();
    if (first > last) return;
    size_t total = 0;
    for (int64_t y = first; y <= last; ++y) total += capture_line(vt, y).len;
    // Reserved whole, so the pointers into cells stay valid as it fills.
    out->cells.reserve(total);
    out->lines.reserve(static_cast<size_t>(last - first + 1));
    for (int64_t y = first; y <= last; ++y) {
        const line_view line = capture_line(vt, y);
        if (line.cells == nullptr || line.len <= 0) {
            // An empty line that exists still differs from no line at all.
            out->lines.push_back({line.cells ? &k_blank_cell : nullptr, 0});
            continue;
        }
        out->lines.push_back({out->cells.data() + out->cells.size(), line.len});
        out->cells.insert(out->cells.end(), line.cells, line.cells + line.len);
    }
    if (out->with_links) copy_links_into_cells(vt, out);
}

line_view capture_line(const screen_copy *copy, int64_t y) {
    const int64_t i = y - copy->first;
    if (i < 0 || i >= static_cast<int64_t>(copy->lines.size())) return {nullptr, 0};
    return copy->lines[static_cast<size_t>(i)];
}

}  // namespace dvmux::vt
