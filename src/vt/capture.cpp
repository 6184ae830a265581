// Reading a screen from outside: single cells through the viewport, and the
// text capture of a range of lines.
#include <cstdlib>
#include <new>

#include "vt/screen_copy.h"

namespace dvmux::vt {
namespace {

// A line of the text capture holds at most this many bytes; cells that would
// pass it are left out.
constexpr size_t k_line_bytes_max = 2045;

int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

int64_t positive_mod(int64_t value, int64_t modulus) {
    const int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

char *empty_text() { return static_cast<char *>(std::calloc(1, 1)); }

struct text_buffer {
    char *data;
    size_t len;
    size_t size;
};

// Room for every line that has a source and a line feed for every other one,
// so a capture of a large empty range stays small.
size_t initial_text_size(const screen_copy *vt, const line_range &range) {
    const int64_t count = max64(range.last - range.first + 1, 0);
    const int64_t sourced =
        max64(min64(range.last, vt->rows - 1) - max64(range.first, -vt->sb_count) + 1, 0);
    const size_t per_line =
        static_cast<size_t>(min64(static_cast<int64_t>(vt->cols) * 4, k_line_bytes_max)) + 2;
    return static_cast<size_t>(sourced) * per_line + static_cast<size_t>(count - sourced) +
           2 * per_line + 128;
}

// Builds the text of one line into out (k_line_bytes_max + 8 bytes); returns its length.
size_t line_text(const screen_copy *vt, const line_view &line, bool strip_ws, char *out) {
    size_t n = 0;
    const int32_t stored = line.len < vt->cols ? line.len : vt->cols;
    for (int32_t x = 0; x < stored; ++x) {
        const dv_cell &cell = line.cells[x];
        if (cell.width == 0) continue;  // the second half of a wide character
        // Most cells hold one byte, or none (a space): written as such.
        if (cell.text[1] == 0) {
            if (n < k_line_bytes_max) out[n++] = cell.text[0] != 0 ? cell.text[0] : ' ';
            continue;
        }
        const size_t len = copy_cell_text(cell, out + n);
        if (n + len <= k_line_bytes_max) n += len;
    }
    // Columns past the line's end are blank: spaces, which stripping removes.
    if (!strip_ws) {
        const size_t spaces = min64(vt->cols - stored, static_cast<int64_t>(k_line_bytes_max - n));
        std::memset(out + n, ' ', spaces);
        n += spaces;
    }
    if (strip_ws)
        while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t')) --n;
    return n;
}

bool append_line(text_buffer &result, const char *text, size_t len) {
    if (result.len + len + 2 >= result.size) {
        const size_t size = len + 2 * result.size + 128;
        char *grown = static_cast<char *>(std::realloc(result.data, size));
        if (!grown) return false;
        result.data = grown;
        result.size = size;
    }
    std::memcpy(result.data + result.len, text, len);
    result.len += len;
    result.data[result.len++] = '\n';
    result.data[result.len] = 0;
    return true;
}

char *capture_text(const screen_copy *vt, bool strip_ws, const line_range &range) {
    text_buffer result{nullptr, 0, initial_text_size(vt, range)};
    result.data = static_cast<char *>(std::malloc(result.size));
    if (!result.data) return nullptr;
    result.data[0] = 0;
    char line[k_line_bytes_max + 8];
    for (int64_t y = range.first; y <= range.last; ++y) {
        const line_view source = capture_line(vt, y);
        const size_t len = source.cells ? line_text(vt, source, strip_ws, line) : 0;
        if (!append_line(result, line, len)) break;
    }
    return result.data;
}

}  // namespace

line_range capture_range(const dv_vt *vt, int start_line, int end_line) {
    line_range range{start_line, end_line};
    if (start_line == 0 && end_line == 0) range = {0, vt->rows - 1};
    if (range.first > range.last) range = {range.last, range.first};
    const int64_t most =
        max64(DV_CAPTURE_MAX_LINES, static_cast<int64_t>(vt->sb_capacity) + vt->rows);
    if (range.last - range.first + 1 > most) {
        range.first = max64(range.first, -static_cast<int64_t>(vt->sb_capacity));
        range.last = min64(range.last, vt->rows - 1);
        if (range.last - range.first + 1 > most) range.last = range.first + most - 1;
    }
    return range;
}

line_view capture_line(const dv_vt *vt, int64_t y) {
    if (y >= vt->rows || y < -static_cast<int64_t>(vt->sb_count)) return {nullptr, 0};
    if (y >= 0) return {active_row(vt, static_cast<int32_t>(y)), vt->cols};
    return history_slot(vt, positive_mod(vt->sb_count + vt->sb_head + y, vt->sb_capacity));
}

}  // namespace dvmux::vt

using namespace dvmux::vt;

dv_cell *dv_vt_get_cell(dv_vt *vt, int x, int y) {
    if (!vt || x < 0 || y < 0 || x >= vt->cols || y >= vt->rows) return nullptr;
    if (vt->alt_active == 1) return grid_row(vt, 1, y) + x;
    if (vt->view_offset <= 0) return grid_row(vt, 0, y) + x;
    if (y >= vt->view_offset) return grid_row(vt, 0, y - vt->view_offset) + x;
    const int64_t back = static_cast<int64_t>(vt->view_offset) - y;
    const line_view line =
        history_slot(vt, positive_mod(vt->sb_count + vt->sb_head - back, vt->sb_capacity));
    if (!line.cells) return grid_row(vt, 0, y) + x;
    // Past a history line's end every column reads as the screen's blank cell.
    return x < line.len ? const_cast<dv_cell *>(line.cells + x) : &vt->ext->blank;
}

char *dv_vt_capture_text(dv_vt *vt, int strip_ws, int start_line, int end_line) {
    if (!vt) return empty_text();
    char *text =
        capture_copied_lines(vt, start_line, end_line, [&](screen_copy *copy, line_range range) {
            return capture_text(copy, strip_ws != 0, range);
        });
    // No room for the copy or the result: an empty text, as when none is found.
    return text ? text : empty_text();
}
