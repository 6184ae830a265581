#include "vt/screen_restore.h"

#include <cstdlib>
#include <new>

#include "vt/capture_formats.h"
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
    try {
        copy_screen(vt, range, &copy);
    } catch (...) {
        vt->alt_active = shown;
        throw;
    }
    vt->alt_active = shown;
    write_ansi(&copy, range, true, out);
}

// DECDWL and DECDHL of the rows of the grid in use, after their cells.
void write_line_sizes(const dv_vt *vt, text_builder *out) {
    static const char kSize[] = {0, '6', '3', '4'};
    for (int32_t y = 0; y < vt->rows; ++y) {
        const uint8_t size = line_size_of(vt, y);
        if (size != LINE_SINGLE && size < sizeof kSize)
            out->addf("\x1b[%d;1H\x1b#%c", y + 1, kSize[size]);
    }
}

void write_modes(const dv_vt *vt, text_builder *out) {
    const xterm_state &x = vt->ext->xterm;
    if (vt->scroll_top != 0 || vt->scroll_bottom != vt->rows - 1)
        out->addf("\x1b[%d;%dr", vt->scroll_top + 1, vt->scroll_bottom + 1);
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
    if (vt->title[0] != '\0') out->addf("\x1b]2;%s\x07", vt->title);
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
    if (vt->alt_active) {
        // 1049 saves the main screen's cursor, which the program's own 1049 saved.
        out.addf("\x1b[%d;%dH\x1b[?1049h\x1b[H", vt->saved_y + 1, vt->saved_x + 1);
        write_grid(vt, 1, 0, &out);
    }
    write_line_sizes(vt, &out);
    write_modes(vt, &out);
    write_pen_sgr(vt, &out);
    const int32_t x = vt->cursor_x < vt->cols ? vt->cursor_x : vt->cols - 1;
    out.addf("\x1b[%d;%dH", vt->cursor_y + 1, x + 1);
    if (!vt->cursor_visible) out.add("\x1b[?25l");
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
