// Control sequences (ESC [ ... final): parameter parsing and the actions of
// the final bytes. Sums of the cursor and a count are taken in 64 bits, so a
// count of up to INT32_MAX gives what unbounded integers would.
#include "vt/terminal_modes.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

constexpr int k_max_params = 32;
constexpr int64_t k_param_max = INT32_MAX;

int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

int32_t parameter(const dv_vt *vt, int i) { return i < vt->param_count ? vt->params[i] : 0; }

void set_row(dv_vt *vt, int64_t y) { vt->cursor_y = static_cast<int32_t>(y); }
void set_column(dv_vt *vt, int64_t x) { vt->cursor_x = static_cast<int32_t>(x); }

void cursor_up(dv_vt *vt, int64_t n) { set_row(vt, max64(vt->cursor_y - n, 0)); }
void cursor_down(dv_vt *vt, int64_t n) { set_row(vt, min64(vt->cursor_y + n, vt->rows - 1)); }
void cursor_forward(dv_vt *vt, int64_t n) { set_column(vt, min64(vt->cursor_x + n, vt->cols - 1)); }
void cursor_back(dv_vt *vt, int64_t n) { set_column(vt, max64(vt->cursor_x - n, 0)); }
void column_absolute(dv_vt *vt, int64_t n) { set_column(vt, min64(n - 1, vt->cols - 1)); }
void row_absolute(dv_vt *vt, int64_t n) { set_row(vt, min64(n - 1, vt->rows - 1)); }

void cursor_position(dv_vt *vt, int64_t row, int64_t column) {
    set_row(vt, min64(max64(row, 1) - 1, vt->rows - 1));
    set_column(vt, min64(max64(column, 1) - 1, vt->cols - 1));
}

// Blanks columns from..to (inclusive, limited to the row) of row y.
void erase_columns(dv_vt *vt, int32_t y, int64_t from, int64_t to) {
    from = max64(from, 0);
    to = min64(to, vt->cols - 1);
    if (from > to) return;
    clear_cells(vt, active_row(vt, y) + from, static_cast<size_t>(to - from + 1));
    int32_t &extent = row_extent(vt, active_grid(vt), y);
    if (to == vt->cols - 1 && extent > from) extent = static_cast<int32_t>(from);
}

// Blanks rows from..to-1.
void erase_rows(dv_vt *vt, int32_t from, int32_t to) {
    for (int32_t y = from; y < to; ++y) clear_row(vt, active_grid(vt), y);
}

void erase_display(dv_vt *vt, int32_t mode) {
    switch (mode) {
        case 0:
            erase_columns(vt, vt->cursor_y, vt->cursor_x, vt->cols - 1);
            erase_rows(vt, vt->cursor_y + 1, vt->rows);
            break;
        case 1:
            erase_rows(vt, 0, vt->cursor_y);
            erase_columns(vt, vt->cursor_y, 0, vt->cursor_x);
            break;
        case 2:
        case 3:  // the history is left alone
            erase_rows(vt, 0, vt->rows);
            break;
        default:
            break;
    }
}

void erase_line(dv_vt *vt, int32_t mode) {
    switch (mode) {
        case 0:
            erase_columns(vt, vt->cursor_y, vt->cursor_x, vt->cols - 1);
            break;
        case 1:
            erase_columns(vt, vt->cursor_y, 0, vt->cursor_x);
            break;
        case 2:
            erase_columns(vt, vt->cursor_y, 0, vt->cols - 1);
            break;
        default:
            break;
    }
}

void insert_lines(dv_vt *vt, int64_t n) { scroll_down_by(vt, vt->cursor_y, vt->scroll_bottom, n); }

void delete_lines(dv_vt *vt, int64_t n) { scroll_up_by(vt, vt->cursor_y, vt->scroll_bottom, n); }

void select_graphic_rendition(dv_vt *vt) { apply_sgr(screen_pen(vt), vt->params, vt->param_count); }

// A region of one row or none is refused and leaves the cursor alone.
void set_scroll_region(dv_vt *vt, int64_t first, int64_t last) {
    const int64_t top = max64(first, 1) - 1;
    const int64_t bottom = min64(last >= 1 ? last - 1 : vt->rows - 1, vt->rows - 1);
    if (top >= bottom) return;
    vt->scroll_top = static_cast<int32_t>(top);
    vt->scroll_bottom = static_cast<int32_t>(bottom);
    vt->cursor_x = 0;
    vt->cursor_y = vt->scroll_top;
}

// DECSET and DECRST: each listed mode of ESC [ ? ... h or l.
void set_private_modes(dv_vt *vt, uint8_t final_byte) {
    if (final_byte != 'h' && final_byte != 'l') return;
    const uint8_t on = final_byte == 'h';
    for (int i = 0; i < vt->param_count; ++i) {
        switch (vt->params[i]) {
            case 25:  // DECTCEM, cursor shown
                vt->cursor_visible = on;
                break;
            case 47:    // alternate screen
            case 1049:  // alternate screen, the same here
                vt->alt_active = on;
                break;
            case 1000:  // mouse reports
            case 1002:  // mouse reports with motion, the same flag here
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

}  // namespace

void parse_parameters(dv_vt *vt) {
    vt->param_count = 0;
    if (vt->csi_len <= 0) return;
    vt->private_marker = vt->csi_buf[0] == '?';
    // Locals, since stores into params could alias the record's other fields.
    int32_t params[k_max_params];
    int count = 0;
    int64_t value = 0;
    bool have_digits = false;
    for (int32_t i = vt->private_marker; i < vt->csi_len; ++i) {
        const char c = vt->csi_buf[i];
        if (c >= '0' && c <= '9') {
            value = min64(value * 10 + (c - '0'), k_param_max);
            have_digits = true;
        } else if (c == ';') {
            if (count < k_max_params) params[count++] = static_cast<int32_t>(value);
            value = 0;
            have_digits = false;
        }
    }
    if (have_digits && count < k_max_params) params[count++] = static_cast<int32_t>(value);
    std::memcpy(vt->params, params, static_cast<size_t>(count) * sizeof(int32_t));
    vt->param_count = count;
}

void finish_control_sequence(dv_vt *vt, uint8_t final_byte) {
    vt->csi_buf[vt->csi_len] = 0;
    parse_parameters(vt);
    vt->state = STATE_GROUND;
    if (noted_final_byte(final_byte)) note_control_sequence(vt, final_byte);
    vt->ext->profile->control_sequence(vt, final_byte);
}

const uint8_t *run_whole_control_sequence(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    const uint8_t *limit = end - p > k_csi_stored_max ? p + k_csi_stored_max : end;
    int32_t params[k_max_params];
    int count = 0;
    int64_t value = 0;
    bool have_digits = false;
    bool only_numbers = true;  // digits and semicolons, nothing else
    char *stored = vt->csi_buf;
    const uint8_t *q = p;
    for (; q < limit; ++q) {
        const uint8_t c = *q;
        if (static_cast<uint8_t>(c - '0') < 10) {
            value = min64(value * 10 + (c - '0'), k_param_max);
            have_digits = true;
        } else if (c == ';') {
            if (count < k_max_params) params[count++] = static_cast<int32_t>(value);
            value = 0;
            have_digits = false;
        } else if (k_csi_collected.has[c]) {
            only_numbers = false;
        } else {
            break;
        }
        stored[q - p] = static_cast<char>(c);
    }
    // The bytes stored so far are the ones the collector stores again.
    if (q == limit) return p;
    const auto len = static_cast<int32_t>(q - p);
    stored[len] = 0;
    vt->csi_len = len;
    if (len > 0) {
        vt->private_marker = stored[0] == '?';
        if (have_digits && count < k_max_params) params[count++] = static_cast<int32_t>(value);
    }
    // A few values as a plain loop: the empty asm keeps it from becoming a
    // call to memcpy, which costs more than the copy.
    for (int i = 0; i < count; ++i) {
        vt->params[i] = params[i];
        __asm__("");
    }
    vt->param_count = count;
    vt->state = STATE_GROUND;
    // SGR, the commonest sequence, means the same in every profile.
    if (*q == 'm' && only_numbers && !vt->ext->xterm.sequence_special)
        apply_sgr(screen_pen(vt), params, count);
    else {
        if (noted_final_byte(*q)) note_control_sequence(vt, *q);
        vt->ext->profile->control_sequence(vt, *q);
    }
    return q + 1;
}

void dispatch_control_sequence(dv_vt *vt, uint8_t final_byte) {
    if (vt->private_marker) {
        set_private_modes(vt, final_byte);
        return;
    }
    const int32_t p1 = parameter(vt, 0);
    const int32_t p2 = parameter(vt, 1);
    const int64_t n = p1 >= 1 ? p1 : 1;
    switch (final_byte) {
        case 'A':  // CUU, cursor up
            cursor_up(vt, n);
            break;
        case 'B':  // CUD, cursor down
            cursor_down(vt, n);
            break;
        case 'C':  // CUF, cursor forward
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
            column_absolute(vt, n);
            break;
        case 'H':  // CUP, cursor position
        case 'f':  // HVP, the same
            cursor_position(vt, p1, p2);
            break;
        case 'd':  // VPA, row absolute
            row_absolute(vt, n);
            break;
        case 'J':  // ED, erase in display
            erase_display(vt, p1);
            break;
        case 'K':  // EL, erase in line
            erase_line(vt, p1);
            break;
        case 'L':  // IL, insert lines
            insert_lines(vt, n);
            break;
        case 'M':  // DL, delete lines
            delete_lines(vt, n);
            break;
        case 'm':  // SGR, select graphic rendition
            select_graphic_rendition(vt);
            break;
        case 'r':  // DECSTBM, scrolling region
            set_scroll_region(vt, p1, p2);
            break;
        case 's':  // SCOSC, save cursor
            save_cursor(vt);
            break;
        case 'u':  // SCORC, restore cursor
            restore_cursor(vt);
            break;
        default:  // consumed without effect
            break;
    }
}

}  // namespace dvmux::vt
