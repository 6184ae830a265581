// Control sequences in the xterm profile. The shared collector ends a
// sequence at any byte it does not keep; here only a byte 0x40..0x7E ends it:
// other parameter and intermediate bytes are added and collection goes on, C0
// controls act in passing, ESC starts a new sequence and CAN or SUB cancel.
// Sequences with a leader other than ? or with intermediates are consumed
// unless listed.
#include "vt/xterm_internal.h"

namespace dvmux::vt {
namespace {

constexpr int k_max_params = 32;

int32_t parameter(const dv_vt *vt, int i) { return i < vt->param_count ? vt->params[i] : 0; }

// A row of double-width characters holds half the columns: the cursor
// stops at its last one.
void set_row(dv_vt *vt, int64_t y) {
    vt->cursor_y = static_cast<int32_t>(y);
    end_pending_wrap(vt);
}
// Inlined into the dispatch, which calls it for most cursor motions.
__attribute__((always_inline)) inline void set_column(dv_vt *vt, int64_t x) {
    vt->cursor_x = static_cast<int32_t>(min64(x, row_width(vt, vt->cursor_y) - 1));
}

// CUU and CUD stop at the region's edge when they start inside it.
void cursor_up(dv_vt *vt, int64_t n) {
    const int32_t limit = vt->cursor_y >= vt->scroll_top ? vt->scroll_top : 0;
    set_row(vt, max64(vt->cursor_y - n, limit));
}
void cursor_down(dv_vt *vt, int64_t n) {
    const int32_t limit = vt->cursor_y <= vt->scroll_bottom ? vt->scroll_bottom : vt->rows - 1;
    set_row(vt, min64(vt->cursor_y + n, limit));
}
void cursor_forward(dv_vt *vt, int64_t n) {
    set_column(vt, min64(cursor_column(vt) + n, vt->cols - 1));
}
void cursor_back(dv_vt *vt, int64_t n) { set_column(vt, max64(cursor_column(vt) - n, 0)); }
void column_absolute(dv_vt *vt, int64_t n) { set_column(vt, min64(n - 1, vt->cols - 1)); }

// Rows count from the region's top in origin mode and stay inside it.
void row_absolute(dv_vt *vt, int64_t n) {
    set_row(vt, min64(origin_top(vt) + max64(n, 1) - 1, origin_bottom(vt)));
}

// row_absolute, then column_absolute: the row's width bounds the column.
__attribute__((always_inline)) inline void cursor_position(dv_vt *vt, int64_t row, int64_t column) {
    vt->cursor_y =
        static_cast<int32_t>(min64(origin_top(vt) + max64(row, 1) - 1, origin_bottom(vt)));
    set_column(vt, max64(column, 1) - 1);
}

// CHT and CBT.
void tab_forward(dv_vt *vt, int64_t n) {
    set_column(vt, tab_stop_forward(vt, cursor_column(vt), n, row_width(vt, vt->cursor_y)));
}
void tab_back(dv_vt *vt, int64_t n) { set_column(vt, tab_stop_back(vt, cursor_column(vt), n)); }

// DECSTBM: a region of one row or none is refused; otherwise the cursor goes home.
void set_scroll_region(dv_vt *vt, int64_t first, int64_t last) {
    const int64_t top = max64(first, 1) - 1;
    const int64_t bottom = min64(last >= 1 ? last - 1 : vt->rows - 1, vt->rows - 1);
    if (top >= bottom) return;
    vt->scroll_top = static_cast<int32_t>(top);
    vt->scroll_bottom = static_cast<int32_t>(bottom);
    vt->cursor_x = 0;
    vt->cursor_y = origin_top(vt);
}

// SGR whose parameters carry colon sub-parameters (38:2::r:g:b, 38:5:n, 4:3):
// each group becomes the semicolon form it stands for.
void rendition_with_subparameters(dv_vt *vt) {
    int32_t out[k_max_params];
    int count = 0;
    auto push = [&](int32_t v) {
        if (count < k_max_params) out[count++] = v;
    };
    const char *p = vt->csi_buf;
    while (*p) {
        int32_t group[8];
        int parts = 0;
        int64_t value = 0;
        for (;; ++p) {
            if (*p >= '0' && *p <= '9') {
                value = min64(value * 10 + (*p - '0'), INT32_MAX);
                continue;
            }
            if (*p == ':' || *p == ';' || *p == 0) {
                if (parts < 8) group[parts++] = static_cast<int32_t>(value);
                value = 0;
                if (*p != ':') break;
            }
        }
        if (*p == ';') ++p;
        if (parts == 1) {
            push(group[0]);
        } else if ((group[0] == 38 || group[0] == 48) && group[1] == 5 && parts >= 3) {
            push(group[0]), push(5), push(group[2]);
        } else if ((group[0] == 38 || group[0] == 48) && group[1] == 2 && parts >= 5) {
            const int first = parts >= 6 ? 3 : 2;  // a colour-space id may stand before r
            push(group[0]), push(2), push(group[first]), push(group[first + 1]);
            push(group[first + 2]);
        } else if (group[0] == 4) {
            push(group[1] == 0 ? 24 : 4);  // underline styles all read as underline
        }
    }
    apply_sgr(screen_pen(vt), out, count);
}

// A byte below 0x40 or above 0x7E reached the final-byte dispatch.
void continue_sequence(dv_vt *vt, uint8_t byte) {
    if (byte >= 0x20 && byte <= 0x3F) {
        if (vt->csi_len < k_csi_stored_max) vt->csi_buf[vt->csi_len++] = static_cast<char>(byte);
        vt->ext->xterm.sequence_special = 1;
        vt->state = STATE_CSI;
    } else if (byte == 0x1B) {
        vt->ext->xterm.escape_intermediate = 0;
        vt->ext->xterm.sequence_special = 0;
        vt->state = STATE_ESC;
    } else if (byte == 0x7F) {
        vt->state = STATE_CSI;  // DEL is ignored
    } else if (byte < 0x20 && byte != 0x18 && byte != 0x1A) {
        execute_control(vt, byte);
        vt->state = STATE_CSI;
    } else {  // CAN, SUB and bytes from 0x80 up cancel the sequence
        vt->ext->xterm.sequence_special = 0;
    }
}

// Sequences led by ? : the DEC private modes and their reports.
void dispatch_private(dv_vt *vt, uint8_t final_byte) {
    switch (final_byte) {
        case 'h':  // DECSET
            set_private_modes_xterm(vt, true);
            break;
        case 'l':  // DECRST
            set_private_modes_xterm(vt, false);
            break;
        case 'n':  // DECDSR
            device_status_report(vt, parameter(vt, 0), true);
            break;
        case 'J':  // DECSED, keeping protected cells
            selective_erase_in_display(vt, parameter(vt, 0));
            break;
        case 'K':  // DECSEL, the same within the line
            selective_erase_in_line(vt, parameter(vt, 0));
            break;
        default:
            break;
    }
}

// Whether the sequence has a leader, intermediates or sub-parameters. Bytes
// the shared collector does not keep were marked as they came; of those it
// keeps, a leader stands first and an intermediate ($, space) last.
bool has_special_byte(const dv_vt *vt) {
    if (vt->ext->xterm.sequence_special) return true;
    if (vt->csi_len <= 0) return false;
    const auto first = static_cast<uint8_t>(vt->csi_buf[0]);
    const char last = vt->csi_buf[vt->csi_len - 1];
    // The leaders < = > ? are 0x3C..0x3F.
    return static_cast<uint8_t>(first - '<') < 4 || last == ' ' || last == '$';
}

char first_intermediate(const dv_vt *vt) {
    for (int32_t i = 0; i < vt->csi_len; ++i)
        if (vt->csi_buf[i] >= 0x20 && vt->csi_buf[i] <= 0x2F) return vt->csi_buf[i];
    return 0;
}

// A sequence with a leader, intermediates or sub-parameters.
void dispatch_special(dv_vt *vt, uint8_t final_byte) {
    const char leader = vt->csi_buf[0];
    if (const char intermediate = first_intermediate(vt)) {
        if (intermediate == '!' && final_byte == 'p') soft_reset(vt);  // DECSTR
        if (intermediate == '"' && final_byte == 'q') select_protection(vt, parameter(vt, 0));
    } else if (leader == '?') {
        dispatch_private(vt, final_byte);
    } else if (leader == '>') {
        if (final_byte == 'c' && parameter(vt, 0) == 0) secondary_attributes(vt);  // DA2
    } else if (leader != '<' && leader != '=' && final_byte == 'm') {
        rendition_with_subparameters(vt);
    }
}

}  // namespace

void xterm_dispatch_control_sequence(dv_vt *vt, uint8_t final_byte) {
    if (final_byte < 0x40 || final_byte > 0x7E) {
        continue_sequence(vt, final_byte);
        return;
    }
    if (has_special_byte(vt)) {
        vt->ext->xterm.sequence_special = 0;
        dispatch_special(vt, final_byte);
        return;
    }
    const int32_t p1 = parameter(vt, 0);
    const int32_t p2 = parameter(vt, 1);
    const int64_t n = p1 >= 1 ? p1 : 1;
    switch (final_byte) {
        case '@':  // ICH, insert characters
            insert_blanks(vt, n);
            break;
        case 'A':  // CUU, cursor up
            cursor_up(vt, n);
            break;
        case 'B':  // CUD, cursor down
        case 'e':  // VPR, the same
            cursor_down(vt, n);
            break;
        case 'C':  // CUF, cursor forward
        case 'a':  // HPR, the same
            cursor_forward(vt, n);
            break;
        case 'D':  // CUB, cursor back
            cursor_back(vt, n);
            break;
        case 'E':  // CNL, next line
            cursor_down(vt, n);
            vt->cursor_x = 0;
            break;
        case 'F':  // CPL, previous line
            cursor_up(vt, n);
            vt->cursor_x = 0;
            break;
        case 'G':  // CHA, column absolute
        case '`':  // HPA, the same
            column_absolute(vt, n);
            break;
        case 'H':  // CUP, cursor position
        case 'f':  // HVP, the same
            cursor_position(vt, p1, p2);
            break;
        case 'I':  // CHT, forward tabulation
            tab_forward(vt, n);
            break;
        case 'J':  // ED, erase in display
            erase_in_display(vt, p1);
            break;
        case 'K':  // EL, erase in line
            erase_in_line(vt, p1);
            break;
        case 'L':  // IL, insert lines
            insert_rows(vt, n);
            break;
        case 'M':  // DL, delete lines
            delete_rows(vt, n);
            break;
        case 'P':  // DCH, delete characters
            delete_chars(vt, n);
            break;
        case 'S':  // SU, scroll up
            scroll_region_up(vt, n);
            break;
        case 'T':  // SD, scroll down; with more parameters it is a mouse request
            if (vt->param_count <= 1) scroll_region_down(vt, n);
            break;
        case 'X':  // ECH, erase characters
            erase_chars(vt, n);
            break;
        case 'Z':  // CBT, backward tabulation
            tab_back(vt, n);
            break;
        case 'b':  // REP, repeat the last character
            repeat_last_char(vt, n);
            break;
        case 'c':  // DA1, primary device attributes
            if (p1 == 0) primary_attributes(vt);
            break;
        case 'g':  // TBC, tab clear
            clear_tab_stops(vt, p1);
            break;
        case 'd':  // VPA, row absolute
            row_absolute(vt, n);
            break;
        case 'h':  // SM, set mode
            set_ansi_modes(vt, true);
            break;
        case 'l':  // RM, reset mode
            set_ansi_modes(vt, false);
            break;
        case 'm':  // SGR, select graphic rendition
            apply_sgr(screen_pen(vt), vt->params, vt->param_count);
            break;
        case 'n':  // DSR, device status report
            device_status_report(vt, p1, false);
            break;
        case 'r':  // DECSTBM, scrolling region
            set_scroll_region(vt, p1, p2);
            break;
        case 's':  // SCOSC, save cursor
            save_cursor_xterm(vt);
            break;
        case 'u':  // SCORC, restore cursor
            restore_cursor_xterm(vt);
            break;
        default:  // consumed without effect
            break;
    }
}

}  // namespace dvmux::vt
