// Character widths from utf8proc, and UTF-8 decoding for the xterm profile.
// The widths of the Basic Multilingual Plane are looked up once into a table,
// by the character's UTF-8 form, so the common characters cost one load; the
// others ask utf8proc each time.
#include <utf8proc.h>

#include "vt/xterm_internal.h"

namespace dvmux::vt {
namespace {

// Turns code points into column widths and converts them to and from UTF-8 bytes. char_width reads
// the table behind plane_widths below 0x10000 and calls lookup_width directly above it, so both
// paths follow the same rules. decode_utf8 answers malformed input with U+FFFD, so its callers get
// a code point in every case.
constexpr uint32_t k_replacement = 0xFFFD;

int lookup_width(uint32_t codepoint) {
    if (codepoint < 0x20 || (codepoint >= 0x7F && codepoint < 0xA0)) return k_not_shown;
    const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(codepoint));
    // A negative answer counts as one column and anything wider than two as two; zero stays zero.
    return width < 0 ? 1 : width > 2 ? 2 : width;
}

// Entry c below 0x10000 is for the three-byte form of c, entry 0x10000 + c
// for the two-byte form; the forms a code point cannot take (overlong, the
// surrogates) hold k_malformed.
struct plane_table {
    uint8_t width[k_short_char_entries];
    plane_table() {
        for (uint32_t c = 0; c < 0x10000; ++c) {
            const bool three = c >= 0x800 && (c < 0xD800 || c >= 0xE000);
            width[c] = three ? static_cast<uint8_t>(lookup_width(c)) : k_malformed;
        }
        for (uint32_t c = 0; c < 0x800; ++c)
            width[0x10000 + c] = c >= 0x80 ? static_cast<uint8_t>(lookup_width(c)) : k_malformed;
    }
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

const uint8_t *short_char_widths() {
    static const plane_table s_plane;  // built on first use, once
    return s_plane.width;
}

int char_width(uint32_t codepoint) {
    if (codepoint >= 0x10000) return lookup_width(codepoint);
    const uint8_t width = short_char_widths()[codepoint < 0x800 ? 0x10000 + codepoint : codepoint];
    return width != k_malformed ? width : lookup_width(codepoint);
}

uint32_t decode_utf8(const unsigned char *bytes, int len) {
    // Indexed by len: a smaller result is an overlong form, such as C0 AF, which would give 0x2F.
    static constexpr uint32_t k_lowest[5] = {0, 0, 0x80, 0x800, 0x10000};
    static constexpr unsigned char k_lead_mask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    // A length of 1 is refused too, so ASCII cannot be decoded here.
    if (len < 2 || len > 4) return k_replacement;
    uint32_t codepoint = bytes[0] & k_lead_mask[len];
    for (int i = 1; i < len; ++i) {
        if (!is_continuation(bytes[i])) return k_replacement;
        // E2 82 AC runs 0x2, 0x82, 0x20AC.
        codepoint = codepoint << 6 | (bytes[i] & 0x3F);
    }
    if (codepoint < k_lowest[len] || codepoint > 0x10FFFF ||
        (codepoint >= 0xD800 && codepoint < 0xE000))
        return k_replacement;
    return codepoint;
}

uint64_t encode_utf8(uint32_t codepoint) {
    unsigned char bytes[4];
    int len;
    if (codepoint < 0x80) {
        bytes[0] = static_cast<unsigned char>(codepoint);
        len = 1;
    } else if (codepoint < 0x800) {
        // U+00A3 becomes C2 A3: 0xA3 >> 6 is 2, and its low six bits are 0x23.
        bytes[0] = static_cast<unsigned char>(0xC0 | codepoint >> 6);
        bytes[1] = static_cast<unsigned char>(0x80 | (codepoint & 0x3F));
        len = 2;
    } else if (codepoint < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | codepoint >> 12);
        bytes[1] = static_cast<unsigned char>(0x80 | (codepoint >> 6 & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (codepoint & 0x3F));
        len = 3;
    } else {
        bytes[0] = static_cast<unsigned char>(0xF0 | codepoint >> 18);
        bytes[1] = static_cast<unsigned char>(0x80 | (codepoint >> 12 & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (codepoint >> 6 & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (codepoint & 0x3F));
        len = 4;
    }
    // Only the first len bytes have been set.
    return text_word(bytes, len);
}

}  // namespace dvmux::vt
