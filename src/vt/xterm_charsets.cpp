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

}  // namespace

uint64_t charset_text(const dv_vt *vt, uint8_t byte) {
    const xterm_state &x = vt->ext->xterm;
    switch (x.charsets[x.shift & 3]) {
        case CHARSET_DEC_GRAPHICS:
            if (byte >= 0x5F && byte <= 0x7E) return encode_utf8(k_dec_graphics[byte - 0x5F]);
            break;
        case CHARSET_UK:
            if (byte == '#') return encode_utf8(0x00A3);
            break;
        default:
            break;
    }
    return text_word(&byte, 1);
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
