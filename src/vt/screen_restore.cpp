#include "vt/screen_restore.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vt/capture_formats.h"
#include "vt/hyperlinks.h"
#include "vt/screen_copy.h"
#include "vt/terminal_modes.h"
#include "vt/vt_internal.h"
#include "vt/xterm_internal.h"

namespace dvmux::vt {
namespace {

// Rows first..last of the grid, as write_ansi gives them (a break between
// rows, never after the last), from the cursor's place on.
void write_grid(dv_vt *vt, int grid, int64_t first, text_builder *out) {
    const uint8_t shown = vt->alt_active;
    vt->alt_active = static_cast<uint8_t>(grid);  // the copy reads the grid in use
    const line_range range{first, vt->rows - 1};
    screen_copy copy;
    copy.with_links = true;
    try {
        copy_screen(vt, range, &copy);
    } catch (...) {
        vt->alt_active = shown;
        throw;
    }
    vt->alt_active = shown;
    write_ansi(&copy, range, true, out);
}

// The size of row y of a grid, shown or not.
uint8_t grid_line_size(const dv_vt *vt, int grid, int32_t y) {
    const uint8_t *sizes = vt->ext->xterm.line_sizes;
    if (sizes == nullptr || y < 0 || y >= vt->rows) return LINE_SINGLE;
    return sizes[static_cast<size_t>(grid) * static_cast<size_t>(vt->rows) + y];
}

int32_t grid_row_width(const dv_vt *vt, int grid, int32_t y) {
    if (grid_line_size(vt, grid, y) == LINE_SINGLE) return vt->cols;
    return vt->cols > 1 ? vt->cols / 2 : 1;
}

// DECDWL and DECDHL of the rows of a grid, after their cells.
void write_line_sizes(const dv_vt *vt, int grid, text_builder *out) {
    static const char kSize[] = {0, '6', '3', '4'};
    for (int32_t y = 0; y < vt->rows; ++y) {
        const uint8_t size = grid_line_size(vt, grid, y);
        if (size != LINE_SINGLE && size < sizeof kSize)
            out->addf("\x1b[%d;1H\x1b#%c", y + 1, kSize[size]);
    }
}

bool region_set(const dv_vt *vt) {
    return vt->scroll_top != 0 || vt->scroll_bottom != vt->rows - 1;
}

void write_region(const dv_vt *vt, text_builder *out) {
    if (region_set(vt)) out->addf("\x1b[%d;%dr", vt->scroll_top + 1, vt->scroll_bottom + 1);
}

// What a cursor save keeps, or a cursor to put in place: its position (a
// column at or past the row's width is a pending wrap), pen, character sets
// and origin mode.
struct cursor_state {
    int32_t x = 0;
    int32_t y = 0;
    dv_cell pen = k_blank_cell;
    uint8_t charsets[4] = {};
    uint8_t shift = 0;
    bool origin = false;
    bool is_reset() const {
        static const uint8_t kAscii[4] = {};
        return x == 0 && y == 0 && pen.fg == COLOR_DEFAULT && pen.bg == COLOR_DEFAULT &&
               pen.attrs == 0 && (pen.ext & (k_fg_source | k_bg_source)) == 0 &&
               std::memcmp(charsets, kAscii, sizeof charsets) == 0 && shift == 0 && !origin;
    }
};

cursor_state current_cursor(const dv_vt *vt) {
    const xterm_state &x = vt->ext->xterm;
    cursor_state c;
    c.x = vt->cursor_x;
    c.y = vt->cursor_y;
    c.pen.fg = vt->pen_fg;
    c.pen.bg = vt->pen_bg;
    c.pen.attrs = vt->pen_attrs;
    c.pen.ext = vt->ext->pen_ext;
    std::memcpy(c.charsets, x.charsets, sizeof c.charsets);
    c.shift = x.shift & 3;
    c.origin = x.origin_mode != 0;
    return c;
}

// The xterm profile restores the reset state while nothing was saved.
cursor_state saved_cursor(const dv_vt *vt) {
    const xterm_state &x = vt->ext->xterm;
    cursor_state c;
    if (vt->ext->profile->id == DV_EMULATION_XTERM && !x.saved.valid) return c;
    c.x = vt->saved_x;
    c.y = vt->saved_y;
    c.pen.fg = vt->saved_fg;
    c.pen.bg = vt->saved_bg;
    c.pen.attrs = vt->saved_attrs;
    c.pen.ext = vt->ext->saved_pen_ext;
    std::memcpy(c.charsets, x.saved.charsets, sizeof c.charsets);
    c.shift = x.saved.shift & 3;
    c.origin = x.saved.origin_mode != 0;
    return c;
}

// Puts the cursor of grid in place, rows counted from the region's top in
// origin mode (which the caller set). A pending wrap comes from writing the
// row's last character again: only a write leaves a cursor there. Returns
// whether it wrote one, leaving that cell's pen.
bool write_cursor_place(const dv_vt *vt, int grid, const cursor_state &c, bool wraps,
                        text_builder *out) {
    const int32_t y = c.y < 0 ? 0 : c.y >= vt->rows ? vt->rows - 1 : c.y;
    const int32_t top = c.origin ? vt->scroll_top : 0;
    const int32_t width = grid_row_width(vt, grid, y);
    const int32_t row = y < top ? 1 : y - top + 1;
    if (!wraps || c.x < width) {
        out->addf("\x1b[%d;%dH", row, (c.x < width ? c.x : width - 1) + 1);
        return false;
    }
    const dv_cell *cells = grid_row(vt, grid, y);
    int32_t x = width - 1;
    if (x > 0 && second_half(cells, x)) --x;
    out->addf("\x1b[%d;%dH", row, x + 1);
    write_style_sgr(cells[x], out);
    // Its link too; opening and closing one ends no pending wrap.
    const char *uri = link_uri(vt, grid_link(vt, grid, y, x));
    if (uri != nullptr) {
        out->add("\x1b]8;;");
        out->add(uri);
        out->add("\x1b\\");
    }
    write_cell_text(cells[x], out);
    if (uri != nullptr) out->add("\x1b]8;;\x1b\\");
    return true;
}

// Designations of G0..G3 and the shift into the set in use; with undo, back
// to ASCII shifted in.
void write_charsets(const cursor_state &c, bool undo, text_builder *out) {
    static const char kIntermediate[] = {'(', ')', '*', '+'};
    for (int g = 0; g < 4; ++g) {
        if (c.charsets[g] == CHARSET_ASCII) continue;
        const char set = undo ? 'B' : c.charsets[g] == CHARSET_DEC_GRAPHICS ? '0' : 'A';
        out->addf("\x1b%c%c", kIntermediate[g], set);
    }
    static const char *const kShift[] = {"", "\x0e", "\x1bn", "\x1bo"};
    if (c.shift != 0) out->add(undo ? "\x0f" : kShift[c.shift]);
}

// The saved cursor, put in place and saved on the main grid: by DECSC, or
// with the alternate grid shown by the 1049 that enters it. Afterwards the
// terminal is back in its reset state but for the position.
void write_saved_cursor(const dv_vt *vt, bool enter_alternate, text_builder *out) {
    const cursor_state saved = saved_cursor(vt);
    if (!enter_alternate && saved.is_reset()) return;
    const bool region = saved.origin && region_set(vt);
    if (region) write_region(vt, out);
    if (saved.origin) out->add("\x1b[?6h");
    if (write_cursor_place(vt, 0, saved, true, out)) out->add("\x1b[0m");
    write_style_sgr(saved.pen, out);
    write_charsets(saved, false, out);
    out->add(enter_alternate ? "\x1b[?1049h"
                             : "\x1b"
                               "7");
    if (saved.origin) out->add("\x1b[?6l");
    if (region) out->add("\x1b[r");
    out->add("\x1b[0m");
    write_charsets(saved, true, out);
}

// A title is written back without the control bytes that would end or
// break the command carrying it.
void write_title(const dv_vt *vt, text_builder *out) {
    if (vt->title[0] == '\0') return;
    out->add("\x1b]2;");
    for (size_t i = 0; i < sizeof vt->title && vt->title[i] != '\0'; ++i) {
        const auto byte = static_cast<unsigned char>(vt->title[i]);
        if (byte >= 0x20 && byte != 0x7F) out->add(static_cast<char>(byte));
    }
    out->add('\x07');
}

void write_modes(const dv_vt *vt, text_builder *out) {
    const xterm_state &x = vt->ext->xterm;
    if (x.cursor_keys) out->add("\x1b[?1h");
    if (x.keypad) out->add("\x1b=");
    if (x.insert_mode) out->add("\x1b[4h");
    if (!vt->autowrap) out->add("\x1b[?7l");
    if (vt->bracketed_paste) out->add("\x1b[?2004h");
    const terminal_modes m = terminal_modes_locked(vt);
    static const int kTracking[] = {0, 9, 1000, 1002, 1003};
    static const int kEncoding[] = {0, 1005, 1006, 1015};
    if (m.tracking != mouse_tracking::none)
        out->addf("\x1b[?%dh", kTracking[static_cast<int>(m.tracking)]);
    if (m.encoding != mouse_encoding::normal)
        out->addf("\x1b[?%dh", kEncoding[static_cast<int>(m.encoding)]);
    if (m.focus_events) out->add("\x1b[?1004h");
    if (m.cursor_style != 0) out->addf("\x1b[%d q", m.cursor_style);
    write_title(vt, out);
    if (!vt->cursor_visible) out->add("\x1b[?25l");
}

// The cursor last: its place (after origin mode, which homes it), then what
// neither moves it nor ends a pending wrap, its pen and character sets.
void write_cursor(const dv_vt *vt, text_builder *out) {
    const cursor_state cursor = current_cursor(vt);
    if (cursor.origin) out->add("\x1b[?6h");
    if (write_cursor_place(vt, active_grid(vt), cursor, vt->autowrap != 0, out))
        out->add("\x1b[0m");
    write_style_sgr(cursor.pen, out);
    write_charsets(cursor, false, out);
}

}  // namespace

restore_point restore_sequence(dv_vt *vt, int history) {
    text_builder out;
    dv_vt_lock(vt);
    const int64_t held = vt->sb_count;
    const int64_t lines = history < 0 ? 0 : history > held ? held : history;
    out.add("\x1b[0m\x1b[H\x1b[2J");
    // The main grid, its history lines first, so they scroll into the
    // terminal's own history.
    write_grid(vt, 0, -lines, &out);
    write_line_sizes(vt, 0, &out);
    // 1049 saves the cursor as the program's own save left it.
    write_saved_cursor(vt, vt->alt_active != 0, &out);
    if (vt->alt_active) {
        out.add("\x1b[H");
        write_grid(vt, 1, 0, &out);
        write_line_sizes(vt, 1, &out);
    }
    write_region(vt, &out);
    write_modes(vt, &out);
    write_cursor(vt, &out);
    const uint64_t fed = vt->ext->bytes_fed;
    dv_vt_unlock(vt);
    char *text = out.take();
    if (text == nullptr) throw std::bad_alloc();
    restore_point point{text, fed};
    free(text);
    return point;
}

uint64_t bytes_fed(dv_vt *vt) {
    dv_vt_lock(vt);
    const uint64_t fed = vt->ext->bytes_fed;
    dv_vt_unlock(vt);
    return fed;
}

}  // namespace dvmux::vt
