/*
 * Checks JSON with a recursive descent parser that moves one pointer over the text and builds no
 * values, and separately decodes string bodies. The parser chooses a rule by the first character
 * of a value; arrays and objects call back into it one level deeper. The UTF-8 check wraps its
 * text in quotes and reuses the string rule. The reply check runs the parser first and then
 * compares the start of the line byte for byte, so it is stricter than the grammar about spacing
 * and member order.
 */
#include "json_check.h"

#include <stdlib.h>
#include <string.h>

namespace dvmux::test {
namespace {

// Points into the caller's string, which must outlive it. The position is not rewound after a
// failure, so one object serves one whole_value() call.
class Checker {
  public:
    explicit Checker(const std::string &text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool whole_value() {
        // Nesting is bounded so a hostile text cannot exhaust the stack.
        if (!value(0)) return false;
        // Trailing white space is allowed but nothing else: for "1 2" the value ends after 1 and
        // the pointer stops at 2, short of the end.
        skip_space();
        return p_ == end_;
    }

  private:
    // The outermost value has depth 0, so 65 nested arrays pass if the innermost is empty, and 66
    // fail.
    static constexpr int kMaxDepth = 64;

    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // White space is skipped even when c is not found; c itself is consumed only on a match.
    bool take(char c) {
        skip_space();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    // Does not look at what follows the word: in "truex" the x is left for the caller, which then
    // fails to find a comma, a closing bracket or the end.
    bool literal(const char *word) {
        const size_t len = strlen(word);
        if (static_cast<size_t>(end_ - p_) < len || memcmp(p_, word, len) != 0) return false;
        p_ += len;
        return true;
    }

    static bool is_hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    bool string() {
        if (!take('"')) return false;
        while (p_ < end_) {
            // Unsigned, because a signed char would make bytes from 0x80 up negative and the
            // control character test would refuse them.
            const unsigned char c = static_cast<unsigned char>(*p_++);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c >= 0x80 && !utf8_rest(c)) return false;
            if (c != '\\') continue;
            if (p_ >= end_) return false;
            // strchr also matches its own terminator, so an escaped NUL byte needs the separate
            // test below.
            const char e = *p_++;
            if (e == 'u') {
                for (int i = 0; i < 4; ++i)
                    if (p_ >= end_ || !is_hex(*p_++)) return false;
            } else if (strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
                return false;
            }
        }
        return false;
    }

    // The continuation bytes of the UTF-8 character that lead began, checked
    // against the ranges that exclude overlong forms, surrogates and values
    // above U+10FFFF.
    bool utf8_rest(unsigned char lead) {
        int need;
        unsigned char low = 0x80, high = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong forms, so two-byte leads start at 0xC2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // Only the first continuation byte has a narrowed range. For ED A0 80 the limit high is
        // 0x9F, so A0 is refused as a surrogate; after E0 the byte 80 is below low, 0xA0.
        for (int i = 0; i < need; ++i, ++p_) {
            if (p_ >= end_) return false;
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (i == 0 ? (c < low || c > high) : (c & 0xC0) != 0x80) return false;
        }
        return true;
    }

    bool digits() {
        const char *start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ > start;
    }

    bool number() {
        if (p_ < end_ && *p_ == '-') ++p_;
        // A leading zero ends the integer part: "012" stops after 0, and the caller refuses the 1
        // that follows.
        if (p_ < end_ && *p_ == '0')
            ++p_;
        else if (!digits())
            return false;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        return true;
    }

    bool members(int depth, char close, bool keyed) {
        // An empty container is accepted only here. In "[1,]" the comma demands another value, and
        // the bracket fails as a number.
        if (take(close)) return true;
        do {
            if (keyed && (!string() || !take(':'))) return false;
            if (!value(depth + 1)) return false;
        } while (take(','));
        return take(close);
    }

    bool value(int depth) {
        if (depth > kMaxDepth) return false;
        skip_space();
        if (p_ >= end_) return false;
        switch (*p_) {
            case '{':
                ++p_;
                return members(depth, '}', true);
            case '[':
                ++p_;
                return members(depth, ']', false);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                // Any other first character lands here and fails unless it is a digit or a minus
                // sign.
                return number();
        }
    }

    const char *p_;
    const char *end_;
};

bool starts_with(const std::string &text, const char *prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

// On failure out keeps the bytes decoded before the bad escape.
bool decode_json_string(const std::string &body, std::string *out) {
    out->clear();
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            *out += body[i];
            continue;
        }
        if (++i >= body.size()) return false;
        switch (body[i]) {
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'b':
                *out += '\b';
                break;
            case 'f':
                *out += '\f';
                break;
            case '"':
            case '\\':
            case '/':
                *out += body[i];
                break;
            case 'u': {
                if (i + 4 >= body.size()) return false;
                const unsigned long code = strtoul(body.substr(i + 1, 4).c_str(), nullptr, 16);
                if (code > 0xFF) return false;
                *out += static_cast<char>(code);
                i += 4;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

bool is_json(const std::string &text) { return Checker(text).whole_value(); }

bool is_utf8(const std::string &text) {
    // As the body of a string, with every byte below 0x80 taken as a letter.
    std::string letters = text;
    // Quotes, backslashes and control characters would otherwise end or spoil the wrapping string.
    // A letter inside a multi-byte character still breaks it, as the plain byte did.
    for (char &c : letters)
        if (static_cast<unsigned char>(c) < 0x80) c = 'a';
    return is_json("\"" + letters + "\"");
}

bool is_reply_line(const std::string &text) {
    if (text.empty() || text.back() != '\n') return false;
    const std::string object = text.substr(0, text.size() - 1);
    // The parser takes a line feed between tokens as white space, so a reply spread over several
    // lines has to be refused separately.
    if (object.find('\n') != std::string::npos || !is_json(object)) return false;
    static const char kOk[] = "{\"status\":\"ok\",\"rc\":";
    static const char kError[] = "{\"status\":\"error\",\"rc\":";
    const char *rest;
    if (starts_with(object, kOk))
        rest = object.c_str() + strlen(kOk);
    else if (starts_with(object, kError))
        rest = object.c_str() + strlen(kError);
    else
        return false;
    if (*rest == '-') ++rest;
    if (*rest < '0' || *rest > '9') return false;
    while (*rest >= '0' && *rest <= '9') ++rest;
    // The byte after the digits must end the member, which refuses 1.5 and 1e3 although both are
    // valid JSON numbers. The NUL of c_str() stops the digit scan.
    return *rest == ',' || *rest == '}';
}

}  // namespace dvmux::test
