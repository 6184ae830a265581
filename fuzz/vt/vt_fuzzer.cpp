// Feeds random bytes to a screen, interleaved with resizes, viewport scrolls,
// cell reads and both captures, and checks after every step the invariants a
// host relies on. Input layout: four header bytes (width, height, history
// size, emulation profile in bit 0), then operations, each one byte and its
// operands:
//   0x00-0xDF  feed the next (op & 0x3F) + 1 bytes
//   0xE0-0xE7  resize to the next two bytes
//   0xE8-0xE9  scroll the viewport by the next byte (signed, or a far value)
//   0xEA-0xEB  switch to the profile in bit 0 of the next byte; bit 1 set
//              turns the xterm profile's reflow off
//   0xEC-0xEF  read the cell at the next two bytes
//   0xF0-0xF7  text capture of the range chosen by the next two bytes
//   0xF8-0xFF  JSON capture likewise
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_screen.h"
#include "vt/history_budget.h"
#include "vt/history_chunk.h"
#include "vt/host_queries.h"
#include "vt/hyperlinks.h"
#include "vt/vt_internal.h"

namespace {

using dvmux::fuzz::input;

// Reports the broken invariant and the screen before stopping.
#define require(condition) DVMUX_FUZZ_REQUIRE("vt_fuzzer", condition)

// Line numbers worth trying: the screen's and the history's edges and the
// ends of the int range among them.
int line_number(const dv_vt *vt, uint8_t choice) {
    switch (choice % 12) {
        case 0:
            return 0;
        case 1:
            return vt->rows - 1;
        case 2:
            return vt->rows;
        case 3:
            return -vt->sb_count;
        case 4:
            return -vt->sb_capacity - 1;
        case 5:
            return INT_MIN;
        case 6:
            return INT_MAX;
        case 7:
            return INT_MAX - (choice >> 4);
        case 8:
            return INT_MIN + (choice >> 4);
        default:
            return static_cast<int8_t>(choice) / 2;
    }
}

// In a screen that has been in the xterm profile all along, the second half
// of a wide character follows its first half, and nothing else has width 0;
// one that has been in the default profile all along has only width 1.
void check_widths(const dv_vt *vt, bool xterm_all_along, bool default_all_along) {
    for (int g = 0; g < 2; ++g) {
        const dv_cell *grid = g ? vt->alternate : vt->primary;
        for (int32_t y = 0; y < vt->rows; ++y) {
            const dv_cell *row = grid + static_cast<size_t>(y) * vt->cols;
            for (int32_t x = 0; x < vt->cols; ++x) {
                if (default_all_along) require(row[x].width == 1);
                if (!xterm_all_along) continue;
                require(row[x].width <= 2);
                if (row[x].width == 2) require(x + 1 < vt->cols && row[x + 1].width == 0);
                if (row[x].width == 0) require(x > 0 && row[x - 1].width == 2);
            }
        }
    }
}

// A cell's last text byte is 0 between calls (a resize carries link ids
// there for a while), and a linked cell has an id whose URI the table holds.
void check_links(const dv_vt *vt) {
    for (int g = 0; g < 2; ++g) {
        const dv_cell *grid = g ? vt->alternate : vt->primary;
        for (int32_t y = 0; y < vt->rows; ++y)
            for (int32_t x = 0; x < vt->cols; ++x) {
                const dv_cell &cell = grid[static_cast<size_t>(y) * vt->cols + x];
                require(cell.text[7] == 0);
                if (!(cell.ext & dvmux::vt::k_linked)) continue;
                const uint8_t id = dvmux::vt::grid_link(vt, g, y, x);
                require(id != 0 && dvmux::vt::link_uri(vt, id) != nullptr);
            }
    }
    for (int32_t i = 0; i < vt->sb_count; ++i) {
        const int32_t slot = (vt->sb_head + i) % vt->sb_capacity;
        const dvmux::vt::line_view line = dvmux::vt::history_slot(vt, slot);
        for (int32_t x = 0; x < line.len; ++x) {
            require(line.cells[x].text[7] == 0);
            if (!(line.cells[x].ext & dvmux::vt::k_linked)) continue;
            const uint8_t id = dvmux::vt::history_link(vt, line, x);
            require(id != 0 && dvmux::vt::link_uri(vt, id) != nullptr);
        }
    }
}

void check_screen(const dv_vt *vt) {
    require(vt->cols >= 1 && vt->rows >= 1);
    require(vt->cursor_x >= 0 && vt->cursor_x <= vt->cols);
    require(vt->cursor_y >= 0 && vt->cursor_y < vt->rows);
    require(vt->scroll_top >= 0 && vt->scroll_bottom < vt->rows);
    require(vt->scroll_top < vt->scroll_bottom || (vt->rows == 1 && vt->scroll_bottom == 0));
    require(vt->sb_count >= 0 && vt->sb_count <= vt->sb_capacity);
    require(vt->sb_head >= 0 && vt->sb_head < vt->sb_capacity);
    require(vt->view_offset >= 0 && vt->view_offset <= vt->sb_count);
    require(vt->csi_len >= 0 && vt->csi_len <= 254);
    require(vt->osc_len >= 0 && vt->osc_len <= 1022);
    require(vt->param_count >= 0 && vt->param_count <= 32);
    for (int i = 0; i < vt->param_count; ++i) require(vt->params[i] >= 0);
    require(vt->state <= STATE_OSC || vt->state == STATE_UTF8);
    require(std::memchr(vt->title, 0, sizeof vt->title) != nullptr);
    require(vt->ext->xterm.answers_len >= 0 &&
            vt->ext->xterm.answers_len <= dvmux::vt::k_answers_max);
    for (int g = 0; g < 2; ++g) {
        const dv_cell *grid = g ? vt->alternate : vt->primary;
        for (int32_t y = 0; y < vt->rows; ++y) {
            // Row-major between feeds, and nothing but blanks past a row's extent.
            require(vt->ext->row_map[g][y] == y);
            const int32_t extent = vt->ext->row_extent[g][y];
            require(extent >= 0 && extent <= vt->cols);
            for (int32_t x = extent; x < vt->cols; ++x)
                require(dvmux::vt::is_blank(grid[static_cast<size_t>(y) * vt->cols + x]));
        }
    }
    // A row of double-sized characters holds them in its first half only.
    for (int g = 0; g < 2 && vt->ext->xterm.line_sizes != nullptr; ++g) {
        const dv_cell *grid = g ? vt->alternate : vt->primary;
        for (int32_t y = 0; y < vt->rows; ++y) {
            if (vt->ext->xterm.line_sizes[static_cast<size_t>(g) * vt->rows + y] == 0) continue;
            const dv_cell *row = grid + static_cast<size_t>(y) * vt->cols;
            for (int32_t x = vt->cols > 1 ? vt->cols / 2 : 1; x < vt->cols; ++x)
                require((row[x].text[0] == ' ' || row[x].text[0] == 0) && row[x].text[1] == 0 &&
                        row[x].width == 1);
        }
    }
    // The lines that hold cells are queued oldest first; the written slots
    // are the first slots_touched.
    const dv_vt_ext *ext = vt->ext;
    int32_t queued = 0;
    for (int32_t i = 0; i < vt->sb_count; ++i) {
        const int32_t slot = (vt->sb_head + i) % vt->sb_capacity;
        require(vt->scrollback[slot] != nullptr);
        const int32_t len = ext->sb_len[slot];
        require(len >= 0);
        if (len == 0) continue;
        require(!dvmux::vt::is_blank(vt->scrollback[slot][len - 1]));
        require(queued < ext->filled_count &&
                ext->filled_slots[(ext->filled_head + queued) % vt->sb_capacity] == slot);
        ++queued;
    }
    require(queued == ext->filled_count);
    // Every line with cells lies in a chunk, in the chunks' order, and each
    // chunk counts the lines it holds (what eviction and reuse rely on).
    int64_t counted = 0;
    for (const dvmux::vt::history_chunk *c = ext->chunk_oldest; c; c = c->newer) {
        require(c->lines >= 0 && c->used <= c->size);
        counted += c->lines;
    }
    require(counted == ext->filled_count);
    dvmux::vt::history_chunk *chunk = ext->chunk_oldest;
    int64_t in_chunk = 0;
    for (int32_t i = 0; i < vt->sb_count; ++i) {
        const int32_t slot = (vt->sb_head + i) % vt->sb_capacity;
        const int32_t len = ext->sb_len[slot];
        if (len == 0) continue;
        const dv_cell *cells = vt->scrollback[slot];
        while (chunk && !(cells >= chunk->cells() && cells + len <= chunk->cells() + chunk->used)) {
            require(in_chunk == chunk->lines);
            chunk = chunk->newer;
            in_chunk = 0;
        }
        require(chunk != nullptr);
        ++in_chunk;
    }
    for (int32_t slot = 0; slot < vt->sb_capacity; ++slot)
        require((vt->scrollback[slot] != nullptr) == (slot < ext->slots_touched));
    check_links(vt);
}

size_t count_of(const char *text, const char *what) {
    size_t n = 0;
    for (const char *p = std::strstr(text, what); p; p = std::strstr(p + 1, what)) ++n;
    return n;
}

// The number of lines a capture of start..end must hold.
int64_t expected_lines(const dv_vt *vt, int start, int end) {
    int64_t first = start, last = end;
    if (start == 0 && end == 0) {
        first = 0;
        last = vt->rows - 1;
    }
    if (first > last) std::swap(first, last);
    const int64_t most =
        std::max<int64_t>(DV_CAPTURE_MAX_LINES, static_cast<int64_t>(vt->sb_capacity) + vt->rows);
    if (last - first + 1 > most) {
        first = std::max<int64_t>(first, -vt->sb_capacity);
        last = std::min<int64_t>(last, vt->rows - 1);
    }
    return std::max<int64_t>(last - first + 1, 0);
}

void read_cell(dv_vt *vt, int x, int y) {
    const dv_cell *cell = dv_vt_get_cell(vt, x, y);
    const bool inside = x >= 0 && y >= 0 && x < vt->cols && y < vt->rows;
    require((cell != nullptr) == inside);
    if (!cell) return;
    volatile uint32_t sink = cell->width + cell->attrs + static_cast<uint8_t>(cell->text[0]);
    (void)sink;
    if (vt->view_offset == 0) {
        const dv_cell *grid = vt->alt_active == 1 ? vt->alternate : vt->primary;
        require(cell == grid + static_cast<size_t>(y) * vt->cols + x);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input in{data, data + size};
    dv_vt *vt = dvmux::fuzz::open_screen(in);
    require(vt != nullptr);
    bool xterm_all_along = vt->ext->profile->id == DV_EMULATION_XTERM;
    bool default_all_along = !xterm_all_along;
    while (in.p < in.end) {
        const uint8_t op = in.next();
        if (op < 0xE0) {
            dvmux::fuzz::feed_next(vt, in, (op & 0x3F) + 1u);
        } else if (op < 0xE8) {
            dvmux::fuzz::resize_next(vt, in);
        } else if (op >= 0xEA && op < 0xEC) {
            const int choice = in.next();
            const int next = choice & 1;
            require(dv_vt_set_emulation(vt, next) == 0);
            require(dv_vt_set_reflow(vt, (choice & 2) == 0) == 0);
            xterm_all_along = xterm_all_along && next == DV_EMULATION_XTERM;
            default_all_along = default_all_along && next == DV_EMULATION_BASIC;
            // The answers are taken as the pane's reader thread takes them.
            char answers[64];
            dvmux::vt::take_answers(vt, answers, sizeof answers);
        } else if (op < 0xEC) {
            const int8_t delta = static_cast<int8_t>(in.next());
            const int far = delta > 100 ? INT_MAX : delta < -100 ? INT_MIN : delta;
            const int offset = dv_vt_scroll(vt, far);
            require(offset == vt->view_offset);
        } else if (op < 0xF0) {
            read_cell(vt, static_cast<int8_t>(in.next()), static_cast<int8_t>(in.next()));
        } else {
            const int start = line_number(vt, in.next());
            const int end = line_number(vt, in.next());
            if (op < 0xF8) {
                // Every line ends in a line feed; a cell may hold one as well.
                char *text = dv_vt_capture_text(vt, op & 1, start, end);
                require(static_cast<int64_t>(count_of(text, "\n")) >=
                        expected_lines(vt, start, end));
                std::free(text);
            } else {
                // Quotes inside texts are escaped, so entries can be counted.
                char *json = dv_vt_capture_json(vt, start, end);
                require(static_cast<int64_t>(count_of(json, "{\"y\":")) ==
                        expected_lines(vt, start, end));
                const size_t len = std::strlen(json);
                require(len >= 2 && std::strcmp(json + len - 2, "]}") == 0);
                std::free(json);
            }
        }
        check_screen(vt);
        check_widths(vt, xterm_all_along, default_all_along);
    }
    dvmux::fuzz::close_screen(vt);
    // The only screen of the process gave all its history back to the budget
    // every screen shares: none of it outlives the screen.
    require(dvmux::vt::history_bytes_total() == 0);
    return 0;
}
