// What the xterm profile keeps beside the screen record. A zeroed record is
// the state after a reset, so a screen created zeroed starts out right; the
// default profile never reads or writes any of it.
#pragma once

#include <cstdint>

namespace dvmux::vt {

// The character sets a G0..G3 designation can select.
enum charset : uint8_t { CHARSET_ASCII = 0, CHARSET_DEC_GRAPHICS = 1, CHARSET_UK = 2 };

// The size a line's characters are drawn in (ESC # 3, 4, 5, 6). On every size
// but the first a character takes two columns, so the line holds half as many.
enum line_size : uint8_t {
    LINE_SINGLE = 0,
    LINE_DOUBLE_WIDTH = 1,
    LINE_DOUBLE_TOP = 2,     // the upper half of double-height characters
    LINE_DOUBLE_BOTTOM = 3,  // the lower half
};

// What DECSC keeps besides the cursor and pen of the screen record.
struct xterm_saved {
    uint8_t charsets[4];
    uint8_t shift;  // the set in use: 0..3 for G0..G3
    uint8_t origin_mode;
    uint8_t valid;  // 0 until the first save: a restore then gives the reset values
};

inline constexpr int k_answers_max = 256;

struct xterm_state {
    uint8_t charsets[4];  // G0..G3
    uint8_t shift;        // SI, SO, LS2, LS3: the set printable bytes are drawn from
    uint8_t insert_mode;  // IRM
    uint8_t origin_mode;  // DECOM: positions count from the scrolling region's top
    uint8_t cursor_keys;  // DECCKM: cursor keys send ESC O A..D
    uint8_t keypad;       // DECKPAM: the keypad sends application sequences
    // The intermediate byte (0x20..0x2F) of an escape sequence still waiting
    // for its final byte, or 0.
    uint8_t escape_intermediate;
    // Set while the control sequence being collected holds a byte that only
    // this profile collects (a colon, an intermediate other than $ and space).
    uint8_t sequence_special;
    xterm_saved saved;
    // The last graphic character written, for REP: its text and width.
    uint64_t last_text;
    uint8_t last_width;
    // Tab stops, one byte per column (1 for a stop), or null while they are
    // the default of one every 8 columns. tab_columns is the array's length.
    uint8_t *tab_stops;
    int32_t tab_columns;
    // The line_size of every row of both grids (main grid's rows first), or
    // null while every line is single width: writes test only the pointer.
    uint8_t *line_sizes;
    // DECSCNM: the whole screen is shown in reverse video (light background).
    uint8_t reverse_screen;
    // Answers to the child's queries, taken by the reader thread after a feed.
    int32_t answers_len;
    char answers[k_answers_max];
};

}  // namespace dvmux::vt
