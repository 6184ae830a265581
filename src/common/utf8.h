// Reading UTF-8 as strict decoders do, shared by the screen's captures and
// the control channel's escaping: overlong forms, surrogates and values above
// U+10FFFF are malformed.
#pragma once

#include <stddef.h>

namespace dvmux::utf8 {

// The bytes a lead byte announces, with the range its second byte must fall
// in. A need of 0 marks a byte that cannot begin a character.
struct Lead {
    size_t need;
    unsigned char low, high;
};

constexpr Lead lead_of(unsigned char c) {
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// How many bytes at t (left of them remain, at least 1) start with a valid
// prefix of one character; *whole tells whether that prefix is the complete
// character. A malformed run counts as one replacement per such prefix, at
// least one byte, the way standard decoders count replacements.
inline size_t prefix(const unsigned char *t, size_t left, bool *whole) {
    const Lead lead = lead_of(t[0]);
    *whole = lead.need == 1;
    if (lead.need <= 1) return 1;
    if (left < 2 || t[1] < lead.low || t[1] > lead.high) return 1;
    size_t n = 2;
    while (n < lead.need && n < left && (t[n] & 0xC0) == 0x80) ++n;
    *whole = n == lead.need;
    return n;
}

// Length of the well-formed character at t, of at most left bytes (1 for any
// byte below 0x80), or 0 when it is malformed.
inline size_t char_length(const unsigned char *t, size_t left) {
    if (left == 0) return 0;
    bool whole = false;
    const size_t n = prefix(t, left, &whole);
    return whole ? n : 0;
}

}  // namespace dvmux::utf8
