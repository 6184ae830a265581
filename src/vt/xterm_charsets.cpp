// Character sets of the xterm profile: the DEC special graphics set turns
// the bytes 0x5F..0x7E into line-drawing and other symbols, the UK set turns
// # into a pound sign; every other designation reads as ASCII.
#include "vt/xterm_internal.h"

namespace dvmux::vt {
namespace {

// DEC special graphics for 0x5F.._0x7E, as Unicode code points. 0x5F is a
// blank in this set.
constexpr uint32_t k_dec_graphics[32] = {
    0x0020,                                                  // _ blank
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // ` a b c d e f
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514,  // g h i j k l m
    0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,  // n o p q r s t
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0,  // u v w x y z {
    0x2260, 0x00A3, 0x00B7,                                  // | } ~
};

// The cell text of a code point below 0x10000, as encode_utf8 gives it.
constexpr uint64_t utf8_word(uint32_t c) {
    if (c < 0x80) return c;
    if (c < 0x800) return (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8;
    return (0xE0 | c >> 12) | uint64_t{0x80 | (c >> 6 & 0x3F)} << 8 |
           uint64_t{0x80 | (c & 0x3F)} << 16;
}

// The cell text of every byte below 0x80 in one set, indexed by the byte.
struct set_texts {
    uint64_t text[0x80];
};

constexpr set_texts texts_of(uint8_t set) {
    set_texts t{};
    for (uint32_t b = 0; b < 0x80; ++b) {
        uint32_t c = b;
        if (set == CHARSET_DEC_GRAPHICS && b >= 0x5F && b <= 0x7E) c = k_dec_graphics[b - 0x5F];
        if (set == CHARSET_UK && b == '#') c = 0x00A3;
        t.text[b] = utf8_word(c);
    }
    return t;
}

constexpr set_texts k_ascii_texts = texts_of(CHARSET_ASCII);
constexpr set_texts k_dec_texts = texts_of(CHARSET_DEC_GRAPHICS);
constexpr set_texts k_uk_texts = texts_of(CHARSET_UK);

}  // namespace

const uint64_t *charset_texts(const dv_vt *vt) {
    const xterm_state &x = vt->ext->xterm;
    switch (x.charsets[x.shift & 3]) {
        case CHARSET_DEC_GRAPHICS:
            return k_dec_texts.text;
        case CHARSET_UK:
            return k_uk_texts.text;
        default:
            return k_ascii_texts.text;
    }
}

uint8_t charset_named(uint8_t final_byte) {
    switch (final_byte) {
        case '0':
            return CHARSET_DEC_GRAPHICS;
        case 'A':
            return CHARSET_UK;
        default:  // B (ASCII) and every set this profile does not draw
            return CHARSET_ASCII;
    }
}

}  // namespace dvmux::vt
