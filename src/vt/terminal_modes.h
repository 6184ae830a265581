// The modes a program sets that a front end showing its screen must follow:
// mouse tracking and its encoding, focus reports, the cursor's shape, the
// directory it tells with OSC 7, the hyperlink it opens with OSC 8, and the
// clipboard writes it asks for with OSC 52. Both profiles keep them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dvmux.h"

namespace dvmux::vt {

enum class mouse_tracking : uint8_t { none, x10, normal, button, any };
enum class mouse_encoding : uint8_t { normal, utf8, sgr, urxvt };

// The most base64 data one OSC 52 clipboard write carries: a longer write
// is dropped whole, never cut.
inline constexpr size_t k_clipboard_data_max = 1024 * 1024;

// An OSC 52 write: the selections named ("c", "p", "s0"...) and the data as
// sent, base64 (empty asks to clear).
struct clipboard_write {
    uint64_t seq;
    std::string selection;
    std::string data;
};

struct terminal_modes {
    mouse_tracking tracking = mouse_tracking::none;
    mouse_encoding encoding = mouse_encoding::normal;
    bool focus_events = false;
    int cursor_style = 0;        // DECSCUSR's parameter, 0..6
    std::string directory;       // from OSC 7, empty until one came
    std::string link;            // the URI of the OSC 8 hyperlink open now, or empty
    uint64_t clipboard_seq = 0;  // of the newest clipboard write, 0 before any
};

// The interpreter's hooks, under the screen's lock: each control sequence
// (with its parameters parsed) and each finished OSC text.
void note_control_sequence(dv_vt *vt, uint8_t final_byte);
void note_osc(dv_vt *vt, const char *text);
// Whether note_control_sequence acts on a sequence with this final byte: it
// notes only DEC private modes (h, l) and the cursor style (q), so the hot
// path skips the call for every other sequence.
inline bool noted_final_byte(uint8_t final_byte) {
    return final_byte == 'h' || final_byte == 'l' || final_byte == 'q';
}
// RIS: every mode back to its default; the directory stays.
void reset_terminal_modes(dv_vt *vt);
void release_terminal_modes(dv_vt *vt);

// Take the screen's lock themselves.
terminal_modes read_terminal_modes(dv_vt *vt);
// Takes no lock: the mouse tracking and encoding as the screen last let its
// lock go (published with the input modes); the other members are defaults.
terminal_modes current_mouse_modes(dv_vt *vt);
// Clipboard writes after seq, oldest first (the newest 16 are kept).
std::vector<clipboard_write> clipboard_since(dv_vt *vt, uint64_t seq);

// The caller holds the screen's lock.
terminal_modes terminal_modes_locked(const dv_vt *vt);

const char *tracking_name(mouse_tracking t);  // "none", "x10", "normal", "button", "any"
const char *encoding_name(mouse_encoding e);  // "default", "utf8", "sgr", "urxvt"
const char *cursor_shape_name(int style);     // "block", "underline", "bar"
bool cursor_blinks(int style);

}  // namespace dvmux::vt
