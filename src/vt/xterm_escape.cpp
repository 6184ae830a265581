// The byte after ESC in the xterm profile. Intermediate bytes (0x20..0x2F)
// wait in the profile's state for their final byte, so a designation such as
// ESC ( B is consumed whole; C0 controls inside an escape sequence act and
// the sequence goes on, as in xterm.
#include "vt/xterm_internal.h"

namespace dvmux::vt {
namespace {

// DCS, SOS, PM and APC strings are consumed up to their terminator like an
// operating-system command; the leading byte keeps them from ever being read
// as a title.
void begin_ignored_string(dv_vt *vt, uint8_t introducer) {
    vt->osc_buf[0] = static_cast<char>(introducer);
    vt->osc_len = 1;
    vt->state = STATE_OSC;
}

// DECALN: every cell of the screen becomes an E (half the row's cells on a
// line of double-width characters); margins reset, cursor home.
// Each row after the first of its width is a copy of that one.
void alignment_pattern(dv_vt *vt) {
    const int grid = active_grid(vt);
    const uint8_t e = 'E';
    const dv_cell *built[2] = {nullptr, nullptr};  // a single-width row, a half one
    const size_t row_bytes = static_cast<size_t>(vt->cols) * sizeof(dv_cell);
    for (int32_t y = 0; y < vt->rows; ++y) {
        dv_cell *row = grid_row(vt, grid, y);
        const int32_t width = row_width(vt, y);
        const dv_cell *&like = built[width == vt->cols ? 0 : 1];
        if (like != nullptr) {
            std::memcpy(row, like, row_bytes);
        } else {
            clear_cells(vt, row, static_cast<size_t>(vt->cols));
            for (int32_t x = 0; x < width; ++x) std::memcpy(row[x].text, &e, 1);
            like = row;
        }
        row_extent(vt, grid, y) = width;
    }
    vt->scroll_top = 0;
    vt->scroll_bottom = vt->rows - 1;
    vt->cursor_x = 0;
    vt->cursor_y = 0;
}

// ESC # and its final byte: the line sizes and DECALN.
void line_attribute(dv_vt *vt, uint8_t final_byte) {
    switch (final_byte) {
        case '3':  // DECDHL, upper half of double-height characters
            set_line_size(vt, LINE_DOUBLE_TOP);
            break;
        case '4':  // DECDHL, lower half
            set_line_size(vt, LINE_DOUBLE_BOTTOM);
            break;
        case '5':  // DECSWL, single width
            set_line_size(vt, LINE_SINGLE);
            break;
        case '6':  // DECDWL, double width
            set_line_size(vt, LINE_DOUBLE_WIDTH);
            break;
        case '8':  // DECALN, screen alignment pattern
            alignment_pattern(vt);
            break;
        default:
            break;
    }
}

void finish_with_intermediate(dv_vt *vt, uint8_t intermediate, uint8_t final_byte) {
    xterm_state &x = vt->ext->xterm;
    switch (intermediate) {
        case '(':  // SCS, designate G0
        case ')':  // G1
        case '*':  // G2
        case '+':  // G3
            x.charsets[intermediate - '('] = charset_named(final_byte);
            break;
        case '#':
            line_attribute(vt, final_byte);
            break;
        default:  // S7C1T, DOCS and the rest: consumed without effect
            break;
    }
}

}  // namespace

void xterm_dispatch_escape(dv_vt *vt, uint8_t byte) {
    xterm_state &x = vt->ext->xterm;
    if (byte < 0x20) {
        if (byte == 0x1B) {  // ESC starts the sequence again
            x.escape_intermediate = 0;
        } else if (byte == 0x18 || byte == 0x1A) {  // CAN, SUB: cancelled
            x.escape_intermediate = 0;
            vt->state = STATE_GROUND;
        } else {
            execute_control(vt, byte);
        }
        return;
    }
    if (byte < 0x30) {  // an intermediate: the first one names the function
        if (x.escape_intermediate == 0) x.escape_intermediate = byte;
        return;
    }
    vt->state = STATE_GROUND;
    if (x.escape_intermediate != 0) {
        const uint8_t intermediate = x.escape_intermediate;
        x.escape_intermediate = 0;
        finish_with_intermediate(vt, intermediate, byte);
        return;
    }
    switch (byte) {
        case '[':  // CSI, control sequence introducer
            begin_control_sequence(vt);
            break;
        case ']':  // OSC, operating system command
            vt->osc_len = 0;
            vt->state = STATE_OSC;
            break;
        case 'P':  // DCS, device control string
        case 'X':  // SOS, start of string
        case '^':  // PM, privacy message
        case '_':  // APC, application program command
            begin_ignored_string(vt, byte);
            break;
        case '7':  // DECSC, save cursor
            save_cursor_xterm(vt);
            break;
        case '8':  // DECRC, restore cursor
            restore_cursor_xterm(vt);
            break;
        case 'D':  // IND, index
            end_pending_wrap(vt);
            index_down(vt);
            break;
        case 'E':  // NEL, next line
            vt->cursor_x = 0;
            index_down(vt);
            break;
        case 'H':  // HTS, tab set
            set_tab_stop(vt);
            break;
        case 'M':  // RI, reverse index
            end_pending_wrap(vt);
            if (vt->cursor_y == vt->scroll_top) {
                scroll_lines_down(vt, vt->scroll_top, vt->scroll_bottom);
                fill_background_rows(vt, vt->scroll_top, vt->scroll_top);
            } else if (vt->cursor_y > 0) {
                --vt->cursor_y;
            }
            break;
        case 'c':  // RIS, reset to initial state
            full_reset(vt);
            break;
        case '=':  // DECKPAM, application keypad
            x.keypad = 1;
            break;
        case '>':  // DECKPNM, numeric keypad
            x.keypad = 0;
            break;
        case 'n':  // LS2, G2 into use
            x.shift = 2;
            break;
        case 'o':  // LS3, G3 into use
            x.shift = 3;
            break;
        default:  // SS2, SS3 and the rest: consumed without effect
            break;
    }
}

}  // namespace dvmux::vt
