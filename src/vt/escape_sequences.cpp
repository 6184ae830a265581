// The byte after ESC: the introducers of control sequences and operating-
// system commands, and the few two-byte escape sequences that act.
#include "vt/vt_internal.h"

namespace dvmux::vt {

void save_cursor(dv_vt *vt) {
    vt->saved_x = vt->cursor_x;
    vt->saved_y = vt->cursor_y;
    vt->saved_fg = vt->pen_fg;
    vt->saved_bg = vt->pen_bg;
    vt->saved_attrs = vt->pen_attrs;
    vt->ext->saved_pen_ext = vt->ext->pen_ext;
}

// A position saved on a larger screen comes back inside this one; a saved
// column just past the last one keeps its pending wrap.
void restore_cursor(dv_vt *vt) {
    vt->cursor_x = vt->saved_x > vt->cols ? vt->cols - 1 : vt->saved_x;
    vt->cursor_y = vt->saved_y >= vt->rows ? vt->rows - 1 : vt->saved_y;
    vt->pen_fg = vt->saved_fg;
    vt->pen_bg = vt->saved_bg;
    vt->pen_attrs = vt->saved_attrs;
    vt->ext->pen_ext = vt->ext->saved_pen_ext;
}

void reverse_index(dv_vt *vt) {
    if (vt->cursor_y == vt->scroll_top)
        scroll_down(vt, vt->scroll_top, vt->scroll_bottom);
    else if (vt->cursor_y > 0)
        --vt->cursor_y;
}

void begin_control_sequence(dv_vt *vt) {
    vt->csi_len = 0;
    vt->private_marker = 0;
    vt->state = STATE_CSI;
}

void dispatch_escape(dv_vt *vt, uint8_t byte) {
    vt->state = STATE_GROUND;
    switch (byte) {
        case '[':  // CSI, control sequence introducer
            begin_control_sequence(vt);
            break;
        case ']':  // OSC, operating system command
            vt->osc_len = 0;
            vt->state = STATE_OSC;
            break;
        case '7':  // DECSC, save cursor
            save_cursor(vt);
            break;
        case '8':  // DECRC, restore cursor
            restore_cursor(vt);
            break;
        case 'M':  // RI, reverse index
            reverse_index(vt);
            break;
        default:  // consumed without effect
            break;
    }
}

}  // namespace dvmux::vt
