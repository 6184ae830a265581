#include "json_reply.h"

#include <stdlib.h>
#include <string.h>

namespace dvmux::cli {
namespace {

// Deep enough for any reply; a bound keeps a hostile reply from exhausting the stack.
constexpr int kMaxDepth = 64;

class Parser {
  public:
    explicit Parser(const std::string &text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool parse_document(JsonValue *out) {
        if (!value(out, 0)) return false;
        skip_space();
        return p_ == end_;
    }

  private:
    const char *p_;
    const char *end_;

    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(const char *word) {
        const size_t len = strlen(word);
        if (static_cast<size_t>(end_ - p_) < len || memcmp(p_, word, len) != 0) return false;
        p_ += len;
        return true;
    }

    bool value(JsonValue *out, int depth) {
        if (depth > kMaxDepth) return false;
        skip_space();
        if (p_ >= end_) return false;
        switch (*p_) {
            case '{':
                return object(out, depth);
            case '[':
                return array(out, depth);
            case '"':
                out->kind = JsonValue::Kind::string;
                return string(&out->text);
            case 't':
                out->kind = JsonValue::Kind::boolean;
                out->truth = true;
                return literal("true");
            case 'f':
                out->kind = JsonValue::Kind::boolean;
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number(out);
        }
    }

    bool number(JsonValue *out) {
        const char *start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        while (p_ < end_ && *p_ != '\0' && strchr("0123456789.eE+-", *p_) != nullptr) ++p_;
        if (p_ == start) return false;
        const std::string digits(start, p_);
        char *stop = nullptr;
        out->kind = JsonValue::Kind::number;
        out->number = strtod(digits.c_str(), &stop);
        return stop != nullptr && *stop == '\0';
    }

    static void append_utf8(std::string *out, uint32_t cp) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | cp >> 6);
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | cp >> 12);
            *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | cp >> 18);
            *out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool hex4(uint32_t *out) {
        if (end_ - p_ < 4) return false;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        *out = v;
        return true;
    }

    // \uXXXX, with a following low surrogate joined to a high one.
    bool unicode_escape(std::string *out) {
        uint32_t cp = 0;
        if (!hex4(&cp)) return false;
        if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const char *back = p_;
            p_ += 2;
            uint32_t low = 0;
            if (hex4(&low) && low >= 0xDC00 && low < 0xE000)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
                p_ = back;
        }
        append_utf8(out, cp);
        return true;
    }

    bool string(std::string *out) {
        ++p_;  // the opening quote
        for (;;) {
            const char *run = p_;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
            out->append(run, p_);
            if (p_ >= end_) return false;
            if (*p_++ == '"') return true;
            if (p_ >= end_) return false;
            const char c = *p_++;
            switch (c) {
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
                case 'u':
                    if (!unicode_escape(out)) return false;
                    break;
                default:
                    *out += c;  // \" \\ \/
            }
        }
    }

    bool array(JsonValue *out, int depth) {
        out->kind = JsonValue::Kind::array;
        ++p_;
        skip_space();
        if (p_ < end_ && *p_ == ']') return ++p_, true;
        for (;;) {
            out->items.emplace_back();
            if (!value(&out->items.back(), depth + 1)) return false;
            skip_space();
            if (p_ >= end_) return false;
            if (*p_ == ']') return ++p_, true;
            if (*p_++ != ',') return false;
        }
    }

    bool object(JsonValue *out, int depth) {
        out->kind = JsonValue::Kind::object;
        ++p_;
        skip_space();
        if (p_ < end_ && *p_ == '}') return ++p_, true;
        for (;;) {
            skip_space();
            if (p_ >= end_ || *p_ != '"') return false;
            out->members.emplace_back();
            if (!string(&out->members.back().name)) return false;
            skip_space();
            if (p_ >= end_ || *p_++ != ':') return false;
            if (!value(&out->members.back().value, depth + 1)) return false;
            skip_space();
            if (p_ >= end_) return false;
            if (*p_ == '}') return ++p_, true;
            if (*p_++ != ',') return false;
        }
    }
};

}  // namespace

const JsonValue *JsonValue::get(const char *name) const {
    if (kind != Kind::object) return nullptr;
    for (const JsonMember &member : members)
        if (member.name == name) return &member.value;
    return nullptr;
}

int64_t JsonValue::int_of(const char *name, int64_t fallback) const {
    const JsonValue *v = get(name);
    return v != nullptr && v->is_number() ? static_cast<int64_t>(v->number) : fallback;
}

std::string JsonValue::text_of(const char *name, const char *fallback) const {
    const JsonValue *v = get(name);
    return v != nullptr && v->is_string() ? v->text : std::string(fallback);
}

bool JsonValue::bool_of(const char *name, bool fallback) const {
    const JsonValue *v = get(name);
    return v != nullptr && v->kind == Kind::boolean ? v->truth : fallback;
}

bool parse_json(const std::string &text, JsonValue *out) {
    *out = JsonValue();
    return Parser(text).parse_document(out);
}

}  // namespace dvmux::cli
