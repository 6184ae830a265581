// Modes of the xterm profile (DEC private and ANSI), saving and restoring
// the cursor with its character sets, the resets, and the choice of profile.
#include <cstdlib>

#include "vt/terminal_modes.h"
#include "vt/xterm_internal.h"

namespace dvmux::vt {

const emulation_profile k_xterm_profile = {xterm_dispatch_escape, xterm_dispatch_control_sequence,
                                           DV_EMULATION_XTERM};

namespace {

void clear_alternate_grid(dv_vt *vt) {
    clear_grid(vt, 1);
    reset_grid_line_sizes(vt, 1);
}

// Entering the alternate grid with 1049 saves the cursor and starts on a
// clear grid; leaving it restores the cursor. 47 only switches, and 1047
// clears the alternate grid on the way out.
void switch_grid(dv_vt *vt, int32_t mode, bool on) {
    if ((vt->alt_active == 1) == on) return;
    if (mode == 1049 && on) save_cursor_xterm(vt);
    if (mode == 1047 && !on) clear_alternate_grid(vt);
    vt->alt_active = on ? 1 : 0;
    if (mode == 1049 && on) clear_alternate_grid(vt);
    if (mode == 1049 && !on) restore_cursor_xterm(vt);
}

void home(dv_vt *vt) {
    vt->cursor_x = 0;
    vt->cursor_y = origin_top(vt);
}

void reset_modes(dv_vt *vt) {
    xterm_state &x = vt->ext->xterm;
    std::memset(x.charsets, 0, sizeof x.charsets);
    x.shift = 0;
    x.insert_mode = 0;
    x.origin_mode = 0;
    x.cursor_keys = 0;
    x.keypad = 0;
    x.saved = {};
    vt->autowrap = 1;
    vt->cursor_visible = 1;
    vt->pen_fg = COLOR_DEFAULT;
    vt->pen_bg = COLOR_DEFAULT;
    vt->pen_attrs = 0;
    vt->ext->pen_ext = 0;
    vt->scroll_top = 0;
    vt->scroll_bottom = vt->rows - 1;
}

}  // namespace

void set_private_modes_xterm(dv_vt *vt, bool on) {
    xterm_state &x = vt->ext->xterm;
    for (int i = 0; i < vt->param_count; ++i) {
        switch (vt->params[i]) {
            case 1:  // DECCKM, cursor keys send ESC O
                x.cursor_keys = on;
                break;
            case 5:  // DECSCNM, the screen in reverse video
                x.reverse_screen = on;
                break;
            case 6:  // DECOM, origin mode
                x.origin_mode = on;
                home(vt);
                break;
            case 7:  // DECAWM, autowrap
                vt->autowrap = on;
                if (!on) end_pending_wrap(vt);
                break;
            case 25:  // DECTCEM, cursor shown
                vt->cursor_visible = on;
                break;
            case 47:    // alternate grid
            case 1047:  // alternate grid, cleared when left
            case 1049:  // alternate grid with the cursor saved
                switch_grid(vt, vt->params[i], on);
                break;
            case 1048:  // save or restore the cursor
                on ? save_cursor_xterm(vt) : restore_cursor_xterm(vt);
                break;
            case 1000:  // mouse reports
            case 1002:  // with motion while pressed
            case 1003:  // with all motion
                vt->mouse_tracking = on;
                break;
            case 1006:  // SGR mouse encoding
                vt->mouse_sgr = on;
                break;
            case 2004:  // bracketed paste
                vt->bracketed_paste = on;
                break;
            default:
                break;
        }
    }
}

void set_ansi_modes(dv_vt *vt, bool on) {
    for (int i = 0; i < vt->param_count; ++i)
        if (vt->params[i] == 4) vt->ext->xterm.insert_mode = on;  // IRM, insert mode
}

void save_cursor_xterm(dv_vt *vt) {
    save_cursor(vt);
    xterm_state &x = vt->ext->xterm;
    std::memcpy(x.saved.charsets, x.charsets, sizeof x.charsets);
    x.saved.shift = x.shift;
    x.saved.origin_mode = x.origin_mode;
    x.saved.valid = 1;
}

// With nothing saved the cursor goes home with the default pen and sets.
void restore_cursor_xterm(dv_vt *vt) {
    xterm_state &x = vt->ext->xterm;
    if (!x.saved.valid) {
        std::memset(x.charsets, 0, sizeof x.charsets);
        x.shift = 0;
        x.origin_mode = 0;
        vt->cursor_x = 0;
        vt->cursor_y = 0;
        vt->pen_fg = COLOR_DEFAULT;
        vt->pen_bg = COLOR_DEFAULT;
        vt->pen_attrs = 0;
        vt->ext->pen_ext = 0;
        return;
    }
    restore_cursor(vt);
    std::memcpy(x.charsets, x.saved.charsets, sizeof x.charsets);
    x.shift = x.saved.shift;
    x.origin_mode = x.saved.origin_mode;
}

void soft_reset(dv_vt *vt) {
    reset_modes(vt);
    vt->ext->xterm.last_width = 0;
}

void full_reset(dv_vt *vt) {
    reset_modes(vt);
    reset_terminal_modes(vt);
    xterm_state &x = vt->ext->xterm;
    x.last_text = 0;
    x.last_width = 0;
    x.reverse_screen = 0;
    clear_grid(vt, 0);
    clear_grid(vt, 1);
    xterm_release(vt);  // default tab stops, every line single width
    vt->alt_active = 0;
    vt->cursor_x = 0;
    vt->cursor_y = 0;
    vt->saved_x = vt->saved_y = 0;
    vt->saved_fg = vt->saved_bg = 0;
    vt->saved_attrs = 0;
    vt->ext->saved_pen_ext = 0;
    vt->bracketed_paste = vt->mouse_sgr = vt->mouse_tracking = 0;
}

void xterm_release(dv_vt *vt) {
    xterm_state &x = vt->ext->xterm;
    std::free(x.tab_stops);
    std::free(x.line_sizes);
    x.tab_stops = nullptr;
    x.tab_columns = 0;
    x.line_sizes = nullptr;
}

void xterm_after_resize(dv_vt *vt, int32_t old_rows) {
    xterm_resize_tab_stops(vt);
    xterm_resize_line_sizes(vt, old_rows);
}

void xterm_after_reflow(dv_vt *vt, uint8_t *sizes) {
    xterm_resize_tab_stops(vt);
    install_line_sizes(vt, sizes);
}

}  // namespace dvmux::vt

int dv_vt_set_emulation(dv_vt *vt, int profile) {
    using namespace dvmux::vt;
    if (!vt || (profile != DV_EMULATION_BASIC && profile != DV_EMULATION_XTERM)) return -1;
    dv_vt_lock(vt);
    const emulation_profile *chosen =
        profile == DV_EMULATION_XTERM ? &k_xterm_profile : &k_default_profile;
    if (vt->ext->profile != chosen) {
        vt->ext->profile = chosen;
        // The default profile never changes autowrap and knows none of the
        // xterm modes, so leaving the xterm profile drops them.
        if (profile == DV_EMULATION_BASIC) {
            xterm_release(vt);
            vt->ext->xterm = {};
            vt->autowrap = 1;
        }
    }
    dv_vt_unlock(vt);
    return 0;
}
