// The glyphs that stand for control characters a cell holds as text (the
// basic profile stores them so), shared by what draws cells in a terminal and
// by the captures, so no control ever reaches a terminal and both show the
// same character for it.
#pragma once

#include <stddef.h>

namespace dvmux::glyph {

// The character standing for the first control in len bytes of text: a C0
// control or DEL as its control picture (U+2400 + byte, U+2421), a C1 control
// (U+0080..U+009F in UTF-8) as U+FFFD; 0 when the text holds no control.
inline unsigned control_glyph(const unsigned char *t, size_t len) {
    for (size_t i = 0; i < len && t[i] != 0; ++i) {
        if (t[i] < 0x20) return 0x2400 + t[i];
        if (t[i] == 0x7F) return 0x2421;
        if (t[i] == 0xC2 && i + 1 < len && t[i + 1] >= 0x80 && t[i + 1] <= 0x9F) return 0xFFFD;
    }
    return 0;
}

// The three UTF-8 bytes of a character from U+0800 to U+FFFF.
inline void encode_three(unsigned glyph, char *out) {
    out[0] = static_cast<char>(0xE0 | (glyph >> 12));
    out[1] = static_cast<char>(0x80 | ((glyph >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (glyph & 0x3F));
}

}  // namespace dvmux::glyph
