#include "json/flat_object.h"

#include <stdint.h>

#include <string>

namespace dvmux::ipc {
namespace {

// Integers of at most this many digits fit in 64 bits whatever their digits.
constexpr int kMaxDigits = 18;

class FlatReader {
  public:
    explicit FlatReader(const char *text) : p_(text) {}

    bool read(nlohmann::json *object) {
        nlohmann::json members = nlohmann::json::object();
        blanks();
        if (*p_++ != '{') return false;
        blanks();
        if (*p_ == '}') {
            ++p_;
        } else {
            for (;;) {
                std::string key;
                if (!plain_string(&key)) return false;
                blanks();
                if (*p_++ != ':') return false;
                blanks();
                // As the library does, a key given twice keeps its last value.
                if (!value(&members[key])) return false;
                blanks();
                const char next = *p_++;
                if (next == '}') break;
                if (next != ',') return false;
                blanks();
            }
        }
        blanks();
        if (*p_ != '\0') return false;
        *object = std::move(members);
        return true;
    }

  private:
    const char *p_;

    void blanks() {
        while (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n') ++p_;
    }

    // A string of printable ASCII without escapes.
    bool plain_string(std::string *out) {
        if (*p_ != '"') return false;
        const char *start = ++p_;
        for (; *p_ != '"'; ++p_) {
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c < 0x20 || c >= 0x7f || c == '\\') return false;
        }
        out->assign(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
    }

    // A plain string, or an integer as the library types it: unsigned when
    // it has no sign, signed when negative.
    bool value(nlohmann::json *out) {
        if (*p_ == '"') {
            std::string text;
            if (!plain_string(&text)) return false;
            *out = std::move(text);
            return true;
        }
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        // No leading zero, and no -0, whose type the library decides.
        if (*p_ < '1' || *p_ > '9') return *p_ == '0' && !negative && zero(out);
        uint64_t magnitude = 0;
        int digits = 0;
        for (; *p_ >= '0' && *p_ <= '9'; ++p_, ++digits) {
            if (digits == kMaxDigits) return false;
            magnitude = magnitude * 10 + static_cast<uint64_t>(*p_ - '0');
        }
        if (!ends_number()) return false;
        if (negative)
            *out = -static_cast<int64_t>(magnitude);
        else
            *out = magnitude;
        return true;
    }

    bool zero(nlohmann::json *out) {
        ++p_;
        if (!ends_number()) return false;
        *out = static_cast<uint64_t>(0);
        return true;
    }

    // A fraction or an exponent is left to the library.
    bool ends_number() const {
        return *p_ != '.' && *p_ != 'e' && *p_ != 'E' && !(*p_ >= '0' && *p_ <= '9');
    }
};

}  // namespace

bool read_flat_object(const char *text, nlohmann::json *object) {
    return FlatReader(text).read(object);
}

}  // namespace dvmux::ipc
