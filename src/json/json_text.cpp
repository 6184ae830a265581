// Reading request fields and escaping reply texts. The readers trust no
// structure: the first occurrence of the quoted key wins, even inside another
// value.
#include "json/json_text.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <new>

#include "common/utf8.h"

namespace dvmux {
namespace {

// The byte after the first occurrence of "key" (quotes included), or null.
const char *after_quoted_key(const char *text, const char *key) {
    const size_t key_len = strlen(key);
    for (const char *p = strchr(text, '"'); p != nullptr; p = strchr(p + 1, '"')) {
        if (strncmp(p + 1, key, key_len) == 0 && p[1 + key_len] == '"') return p + key_len + 2;
    }
    return nullptr;
}

// The start of the field's value, or null when the field is absent. Only tabs,
// spaces and colons sit between a key and its value; a line break ends the field.
const char *find_value(const char *text, const char *key) {
    if (text == nullptr || key == nullptr) return nullptr;
    const char *p = after_quoted_key(text, key);
    if (p == nullptr) return nullptr;
    while (*p == '\t' || *p == ' ' || *p == ':') ++p;
    return *p != '\0' ? p : nullptr;
}

// The character of a one-letter escape, or -1 when JSON defines none.
int short_unescaped(char c) {
    switch (c) {
        case '"':
        case '\\':
        case '/':
            return c;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return -1;
    }
}

// The code unit of the four hex digits at p, or -1.
long hex4(const char *p) {
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;  // a NUL ends the text before four digits too
        unit = unit * 16 + digit;
    }
    return unit;
}

void put_utf8(std::string *out, unsigned long code) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Decodes the \u escape at p (its backslash) into out; the byte after it, or
// null for a short escape or a lone surrogate.
const char *unicode_escape(const char *p, std::string *out) {
    const long unit = hex4(p + 2);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return nullptr;
    if (unit < 0xD800 || unit > 0xDBFF) {
        put_utf8(out, static_cast<unsigned long>(unit));
        return p + 6;
    }
    const long low = p[6] == '\\' && p[7] == 'u' ? hex4(p + 8) : -1;
    if (low < 0xDC00 || low > 0xDFFF) return nullptr;
    put_utf8(out, 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                      (static_cast<unsigned long>(low) - 0xDC00));
    return p + 12;
}

// White space as the C locale's isspace sees it, whatever locale the host set.
bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Parses like strtoll in base 10, saturating at the 64-bit limits, so a long
// digit string stays defined. False when no digit follows the optional sign.
bool parse_decimal(const char *p, int64_t *out) {
    while (is_c_space(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

char *empty_text() {
    char *text = static_cast<char *>(malloc(1));
    if (text != nullptr) text[0] = '\0';
    return text;
}

// The letter that follows the backslash in a two-character escape, or 0.
char short_escape(unsigned char c) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return 0;
    }
}

char *put_escaped(char *out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    if (const char letter = short_escape(c)) {
        out[0] = '\\';
        out[1] = letter;
        return out + 2;
    }
    if (c >= 0x20) {
        out[0] = static_cast<char>(c);
        return out + 1;
    }
    memcpy(out, "\\u00", 4);
    out[4] = kHex[c >> 4];
    out[5] = kHex[c & 0xF];
    return out + 6;
}

}  // namespace

FieldText json_read_str(const char *text, const char *key, std::string *out) {
    out->clear();
    const char *p = find_value(text, key);
    if (p == nullptr || *p != '"') return FieldText::absent;
    for (++p; *p != '\0' && *p != '"';) {
        if (*p != '\\') {
            const char *run = p;
            while (*p != '\0' && *p != '"' && *p != '\\') ++p;
            out->append(run, static_cast<size_t>(p - run));
        } else if (p[1] == '\0') {
            out->push_back(*p++);  // a backslash at the very end of the text stands for itself
        } else if (p[1] == 'u') {
            p = unicode_escape(p, out);
            if (p == nullptr) return FieldText::bad;
        } else {
            const int c = short_unescaped(p[1]);
            if (c < 0) return FieldText::bad;
            out->push_back(static_cast<char>(c));
            p += 2;
        }
    }
    return FieldText::found;
}

int json_get_str(const char *text, const char *key, char *out, size_t capacity) {
    if (out == nullptr || capacity == 0) return 0;
    out[0] = '\0';
    std::string value;
    if (key == nullptr || json_read_str(text, key, &value) != FieldText::found) return 0;
    const size_t len = std::min(strlen(value.c_str()), capacity - 1);
    memcpy(out, value.data(), len);
    out[len] = '\0';
    return 1;
}

void json_get_int(const char *text, const char *key, int32_t *out_value) {
    if (out_value == nullptr) return;
    const char *p = find_value(text, key);
    int64_t value = 0;
    if (p == nullptr || !parse_decimal(p, &value)) return;
    *out_value = static_cast<int32_t>(static_cast<uint32_t>(value));
}

int json_has_field(const char *text, const char *key) {
    return text != nullptr && key != nullptr && after_quoted_key(text, key) != nullptr ? 1 : 0;
}

namespace {

// The bytes a JSON string holds as they are: printable ASCII but the quote
// and the backslash.
constexpr std::array<bool, 256> kPlainAscii = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

}  // namespace

char *escape_json_str(const char *text) {
    if (text == nullptr) return empty_text();
    const size_t len = strlen(text);
    // Six output bytes per input byte at worst, so one allocation always fits.
    if (len > (SIZE_MAX - 1) / 6) return empty_text();
    char *escaped = static_cast<char *>(malloc(6 * len + 1));
    if (escaped == nullptr) return empty_text();
    char *out = escaped;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len;) {
        // Printable ASCII other than the quote and the backslash goes as it
        // is, a run at a time: most of a capture is such runs.
        size_t run = i;
        while (run < len && kPlainAscii[bytes[run]]) ++run;
        if (run > i) {
            memcpy(out, bytes + i, run - i);
            out += run - i;
            i = run;
            continue;
        }
        bool whole = false;
        const size_t n = utf8::prefix(bytes + i, len - i, &whole);
        if (whole && n == 1) {
            out = put_escaped(out, bytes[i]);
        } else if (whole) {
            memcpy(out, bytes + i, n);
            out += n;
        } else {
            memcpy(out, "\xEF\xBF\xBD", 3);
            out += 3;
        }
        i += n;
    }
    *out = '\0';
    return escaped;
}

std::string json_quoted(const char *text) {
    if (text == nullptr) return "null";
    char *escaped = escape_json_str(text);
    if (escaped == nullptr) throw std::bad_alloc();
    std::string out;
    out.reserve(strlen(escaped) + 2);
    out.append(1, '"').append(escaped).append(1, '"');
    free(escaped);
    return out;
}

}  // namespace dvmux
