// The byte dispatch of the interpreter: each state's handler takes as many
// bytes as it can in one loop. The run of printable ASCII in the ground state
// is the hot path and writes cells directly while the row has room.
#include "vt/vt_internal.h"

namespace dvmux::vt {

const emulation_profile k_default_profile = {dispatch_escape, dispatch_control_sequence};

namespace {

// HT: to the next multiple of 8, at most the last column; no cell changes.
void horizontal_tab(dv_vt *vt) {
    const int64_t x = (static_cast<int64_t>(vt->cursor_x) + 8) / 8 * 8;
    vt->cursor_x = x >= vt->cols ? vt->cols - 1 : static_cast<int32_t>(x);
}

const uint8_t *write_ascii_run(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    do {
        if (vt->cursor_x >= vt->cols || vt->cursor_y >= vt->rows) {
            put_codepoint(vt, p, 1);  // wraps, or clamps a row left below the screen
            ++p;
            continue;
        }
        const int64_t room = vt->cols - vt->cursor_x;
        const uint8_t *stop = end - p < room ? end : p + room;
        dv_cell *cell = active_row(vt, vt->cursor_y) + vt->cursor_x;
        const uint8_t *start = p;
        p = store_ascii_run(vt, cell, p, stop);
        vt->cursor_x += static_cast<int32_t>(p - start);
        note_written(vt, active_grid(vt), vt->cursor_y, vt->cursor_x);
    } while (p < end && is_printable(*p));
    return p;
}

// A lead byte and the bytes after it: when the whole character is at hand it
// is written at once, otherwise collection goes on in STATE_UTF8. The fields
// end up as the byte-by-byte collection leaves them.
const uint8_t *start_utf8(dv_vt *vt, const uint8_t *lead, const uint8_t *end) {
    const uint8_t byte = *lead;
    const int32_t need = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : byte < 0xF8 ? 4 : 1;
    // One byte always follows the lead, since the length is tested after appending.
    const int32_t total = need < 2 ? 2 : need;
    vt->utf8_need = need;
    if (end - lead >= total) {
        std::memcpy(vt->utf8_bytes, lead, static_cast<size_t>(total));
        vt->utf8_have = total;
        put_codepoint(vt, vt->utf8_bytes, total);
        return lead + total;
    }
    vt->utf8_bytes[0] = byte;
    vt->utf8_have = 1;
    vt->state = STATE_UTF8;
    return lead + 1;
}

// A run of characters of two or three bytes, each whole within the chunk,
// while the row has room: written straight into the row, one cell each, the
// row's extent noted once. Returns p itself when the first character needs
// start_utf8 (a wrap, a four-byte or cut-off character). The fields end up as
// start_utf8 leaves them after the run's last character.
const uint8_t *write_utf8_run(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    if (vt->cursor_x >= vt->cols || vt->cursor_y >= vt->rows) return p;
    const int grid = active_grid(vt);
    dv_cell *const first = grid_row(vt, grid, vt->cursor_y) + vt->cursor_x;
    dv_cell *const stop = first + (vt->cols - vt->cursor_x);
    const pen_values pen = pen_of(vt);
    uint8_t third = vt->utf8_bytes[2];  // only a three-byte character sets it
    int len = 0;                        // of the last character written
    dv_cell *cell = first;
    // Three bytes at hand for each: a two-byte character ending the chunk
    // goes through start_utf8.
    for (; cell < stop && end - p >= 3; ++cell) {
        const uint8_t lead = *p;
        if (lead < 0xC0 || lead >= 0xF0) break;
        const uint32_t three = three_byte_mask(lead);
        store_cell(cell, short_char_text(p, three), pen, 1);
        third = static_cast<uint8_t>((p[2] & three) | (third & ~three));
        len = 2 + static_cast<int>(three & 1);
        p += len;
    }
    if (cell == first) return p;
    vt->cursor_x += static_cast<int32_t>(cell - first);
    note_written(vt, grid, vt->cursor_y, vt->cursor_x);
    keep_last_utf8(vt, p, len, third);
    return p;
}

const uint8_t *run_ground(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    while (p < end) {
        const uint8_t byte = *p;
        if (is_printable(byte)) {
            p = write_ascii_run(vt, p, end);
            continue;
        }
        if (byte >= 0xC0) {
            const uint8_t *after = write_utf8_run(vt, p, end);
            if (after != p) {
                p = after;
                continue;
            }
            p = start_utf8(vt, p, end);
            if (vt->state != STATE_GROUND) return p;
            continue;
        }
        ++p;
        switch (byte) {
            case 0x1B:  // ESC; ESC [ means the same in every profile
                if (p < end && *p == '[') {
                    // Acted on here when it ends within the chunk, sparing
                    // the way back through the state dispatch.
                    begin_control_sequence(vt);
                    p = run_whole_control_sequence(vt, p + 1, end);
                    if (vt->state != STATE_GROUND) return p;
                    break;
                }
                vt->state = STATE_ESC;
                return p;
            case '\r':  // CR, carriage return
                vt->cursor_x = 0;
                break;
            case '\n':  // LF, line feed
                line_feed(vt);
                break;
            case '\b':  // BS, backspace
                if (vt->cursor_x > 0) --vt->cursor_x;
                break;
            case '\t':  // HT, horizontal tab
                horizontal_tab(vt);
                break;
            case 0x07:  // BEL
                ring_bell(vt);
                break;
            default:  // other C0 controls, DEL, C1 and stray continuation bytes
                break;
        }
    }
    return p;
}

// Every byte joins the character, whatever its value.
const uint8_t *run_utf8(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    while (p < end) {
        const uint8_t byte = *p++;
        if (vt->utf8_have < 0 || vt->utf8_have >= static_cast<int32_t>(sizeof vt->utf8_bytes)) {
            vt->state = STATE_GROUND;  // a count no collection can reach
            return p;
        }
        vt->utf8_bytes[vt->utf8_have++] = byte;
        if (vt->utf8_have >= vt->utf8_need) {
            vt->state = STATE_GROUND;
            put_codepoint(vt, vt->utf8_bytes, vt->utf8_have);
            return p;
        }
    }
    return p;
}

// A sequence that starts and ends within the chunk is taken in one pass;
// otherwise the bytes are collected one by one, the length kept
// in a local since stores into csi_buf could alias csi_len. Forced inline into
// the dispatch loop of each profile: a call per sequence costs measurably.
__attribute__((always_inline)) inline const uint8_t *run_control_sequence(dv_vt *vt,
                                                                          const uint8_t *p,
                                                                          const uint8_t *end) {
    int32_t len = vt->csi_len < 0 || vt->csi_len > k_csi_stored_max ? 0 : vt->csi_len;
    if (len == 0) {
        const uint8_t *after = run_whole_control_sequence(vt, p, end);
        if (after != p) return after;
    }
    while (p < end) {
        const uint8_t byte = *p++;
        if (!k_csi_collected.has[byte]) {
            vt->csi_len = len;
            finish_control_sequence(vt, byte);
            return p;
        }
        // Past the cap bytes are dropped and the sequence goes on.
        if (len < k_csi_stored_max) vt->csi_buf[len++] = static_cast<char>(byte);
    }
    vt->csi_len = len;
    return p;
}

template <bool xterm>
void interpret_as(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    while (p < end) {
        switch (vt->state) {
            case STATE_GROUND:
                p = xterm ? xterm_run_ground(vt, p, end) : run_ground(vt, p, end);
                break;
            case STATE_ESC:
                vt->ext->profile->escape(vt, *p++);
                break;
            case STATE_CSI:
                p = run_control_sequence(vt, p, end);
                break;
            case STATE_OSC:
                p = run_osc(vt, p, end);
                break;
            case STATE_UTF8:
                p = xterm ? xterm_run_utf8(vt, p, end) : run_utf8(vt, p, end);
                break;
            default:  // no such state: the byte is dropped
                vt->state = STATE_GROUND;
                ++p;
                break;
        }
    }
}

void interpret(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    if (vt->ext->profile->id == DV_EMULATION_XTERM)
        interpret_as<true>(vt, p, end);
    else
        interpret_as<false>(vt, p, end);
}

}  // namespace

void line_feed(dv_vt *vt) {
    if (++vt->cursor_y > vt->scroll_bottom) {
        scroll_up(vt, vt->scroll_top, vt->scroll_bottom);
        vt->cursor_y = vt->scroll_bottom;
    }
}

}  // namespace dvmux::vt

namespace dvmux::vt {

void feed_locked(dv_vt *vt, const char *data, int len) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    interpret(vt, bytes, bytes + len);
    restore_row_order(vt);
    ++vt->ext->changes;
}

}  // namespace dvmux::vt

void dv_vt_feed(dv_vt *vt, const char *data, int len) {
    if (!vt || !data || len < 1) return;
    dvmux::vt::lock_for_feed(vt);
    dvmux::vt::feed_locked(vt, data, len);
    dv_vt_unlock(vt);
}
