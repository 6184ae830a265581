// Answers of the xterm profile to the child's queries, queued in the screen's
// private state; the pane's reader thread takes them after each feed and
// writes them to the child. Also what the host side reads of the modes.
#include <cstdio>

#include "vt/host_queries.h"
#include "vt/terminal_modes.h"
#include "vt/xterm_internal.h"

namespace dvmux::vt {

void queue_answer(dv_vt *vt, const char *text, size_t len) {
    xterm_state &x = vt->ext->xterm;
    if (x.answers_len < 0 || len > static_cast<size_t>(k_answers_max - x.answers_len)) return;
    std::memcpy(x.answers + x.answers_len, text, len);
    x.answers_len += static_cast<int32_t>(len);
}

// DSR 5 answers "no malfunction"; DSR 6 the cursor's row and column from 1,
// counted from the region's top in origin mode. The DEC form (CSI ? 6 n)
// answers with a ? as well.
void device_status_report(dv_vt *vt, int32_t kind, bool dec) {
    char answer[48];
    int len = 0;
    if (kind == 5 && !dec) {
        len = std::snprintf(answer, sizeof answer, "\x1b[0n");
    } else if (kind == 6) {
        len = std::snprintf(answer, sizeof answer, "\x1b[%s%d;%dR", dec ? "?" : "",
                            vt->cursor_y - origin_top(vt) + 1, cursor_column(vt) + 1);
    }
    if (len > 0) queue_answer(vt, answer, static_cast<size_t>(len));
}

// A VT100 with advanced video, as xterm answers when it is set up as one.
void primary_attributes(dv_vt *vt) {
    static const char k_answer[] = "\x1b[?1;2c";
    queue_answer(vt, k_answer, sizeof k_answer - 1);
}

// Terminal type 0 (VT100), firmware version 276, no cartridge.
void secondary_attributes(dv_vt *vt) {
    static const char k_answer[] = "\x1b[>0;276;0c";
    queue_answer(vt, k_answer, sizeof k_answer - 1);
}

namespace {

size_t move_answers(dv_vt *vt, char *out, size_t size) {
    xterm_state &x = vt->ext->xterm;
    const size_t held = x.answers_len > 0 ? static_cast<size_t>(x.answers_len) : 0;
    const size_t n = held < size ? held : size;
    if (n == 0) return 0;
    std::memcpy(out, x.answers, n);
    std::memmove(x.answers, x.answers + n, held - n);
    x.answers_len = static_cast<int32_t>(held - n);
    return n;
}

}  // namespace

size_t take_answers(dv_vt *vt, char *out, size_t size) {
    if (!vt || !out || size == 0) return 0;
    dv_vt_lock(vt);
    const size_t n = move_answers(vt, out, size);
    dv_vt_unlock(vt);
    return n;
}

size_t feed_and_take_answers(dv_vt *vt, const char *data, int len, char *out, size_t size,
                             const uint8_t *go_on) {
    if (!vt || !data || len < 1) return 0;
    if (!lock_for_feed(vt, go_on)) return 0;
    vt->ext->feed_begin = reinterpret_cast<const uint8_t *>(data);
    feed_locked(vt, data, len);
    vt->ext->feed_begin = nullptr;
    vt->ext->bytes_fed += static_cast<uint64_t>(len);
    const size_t n = out != nullptr ? move_answers(vt, out, size) : 0;
    dv_vt_unlock(vt);
    return n;
}

bool lock_screen_for_reader(dv_vt *vt, const uint8_t *go_on) {
    return vt != nullptr && lock_for_feed(vt, go_on);
}

void publish_input_modes(dv_vt *vt) {
    if (vt->ext == nullptr) return;
    const uint8_t bits = (vt->ext->xterm.cursor_keys ? k_input_cursor_keys : 0) |
                         (vt->ext->xterm.keypad ? k_input_keypad : 0) |
                         (vt->bracketed_paste ? k_input_bracketed_paste : 0);
    __atomic_store_n(&vt->ext->published_input, bits, __ATOMIC_RELEASE);
    const terminal_modes modes = terminal_modes_locked(vt);
    const uint8_t mouse = static_cast<uint8_t>(static_cast<uint8_t>(modes.tracking) |
                                               static_cast<uint8_t>(modes.encoding) << 4);
    __atomic_store_n(&vt->ext->published_mouse, mouse, __ATOMIC_RELEASE);
}

bool reverse_screen(dv_vt *vt) {
    if (!vt) return false;
    dv_vt_lock(vt);
    const bool on = vt->ext->xterm.reverse_screen != 0;
    dv_vt_unlock(vt);
    return on;
}

bool cursor_keys_application(dv_vt *vt) { return current_input_modes(vt).cursor_keys; }

// Reads what the screen published at its last release of the lock, so a
// writer of keys never waits behind a busy pane's feed or capture.
input_modes current_input_modes(dv_vt *vt) {
    if (!vt || !vt->ext) return {};
    const uint8_t bits = __atomic_load_n(&vt->ext->published_input, __ATOMIC_ACQUIRE);
    return {(bits & k_input_cursor_keys) != 0, (bits & k_input_keypad) != 0,
            (bits & k_input_bracketed_paste) != 0};
}

}  // namespace dvmux::vt
