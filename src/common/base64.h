// Standard base64 (RFC 4648, with padding), for bytes that JSON text cannot
// carry: binary input and raw output on the control channel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace dvmux::base64 {

// Appends the encoding of bytes to *out, written in place.
inline void encode_to(std::string_view bytes, std::string *out) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t at = out->size();
    out->resize(at + (bytes.size() + 2) / 3 * 4);
    char *o = out->data() + at;
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v =
            static_cast<uint32_t>(b[i]) << 16 | static_cast<uint32_t>(b[i + 1]) << 8 | b[i + 2];
        *o++ = kDigits[v >> 18];
        *o++ = kDigits[(v >> 12) & 63];
        *o++ = kDigits[(v >> 6) & 63];
        *o++ = kDigits[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v =
            static_cast<uint32_t>(b[i]) << 16 | (two ? static_cast<uint32_t>(b[i + 1]) << 8 : 0);
        *o++ = kDigits[v >> 18];
        *o++ = kDigits[(v >> 12) & 63];
        *o++ = two ? kDigits[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

inline std::string encode(std::string_view bytes) {
    std::string out;
    encode_to(bytes, &out);
    return out;
}

// The bytes of text, or false when it is not base64: a length that is not a
// multiple of 4, a character outside the alphabet, or padding before the end.
inline bool decode(std::string_view text, std::string *out) {
    struct Table {
        int8_t value[256];
        constexpr Table() : value() {
            for (int c = 0; c < 256; ++c) value[c] = -1;
            for (int c = 'A'; c <= 'Z'; ++c) value[c] = static_cast<int8_t>(c - 'A');
            for (int c = 'a'; c <= 'z'; ++c) value[c] = static_cast<int8_t>(c - 'a' + 26);
            for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<int8_t>(c - '0' + 52);
            value[static_cast<int>('+')] = 62;
            value[static_cast<int>('/')] = 63;
        }
    };
    static constexpr Table kTable;
    out->clear();
    if (text.size() % 4 != 0) return false;
    const size_t pad =
        text.empty() ? 0
                     : (text.back() == '=') +
                           (text.size() >= 2 && text[text.size() - 2] == '=' && text.back() == '=');
    out->resize(text.size() / 4 * 3 - pad);
    char *o = out->data();
    const auto *t = reinterpret_cast<const uint8_t *>(text.data());
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int skip = last ? static_cast<int>(pad) : 0;
        uint32_t v = 0;
        for (int k = 0; k < 4 - skip; ++k) {
            const int d = kTable.value[t[i + static_cast<size_t>(k)]];
            if (d < 0) return false;
            v |= static_cast<uint32_t>(d) << (18 - 6 * k);
        }
        *o++ = static_cast<char>(v >> 16);
        if (skip < 2) *o++ = static_cast<char>((v >> 8) & 0xff);
        if (skip < 1) *o++ = static_cast<char>(v & 0xff);
    }
    return true;
}

}  // namespace dvmux::base64
