// A growing heap text for captures and replies that never throws: once an
// allocation fails it stays failed and take() gives null.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace dvmux::vt {

class text_builder {
  public:
    text_builder() = default;
    text_builder(const text_builder &) = delete;
    text_builder &operator=(const text_builder &) = delete;
    ~text_builder() { free(data_); }

    void add(const char *text, size_t len) {
        if (!reserve(len)) return;
        memcpy(data_ + len_, text, len);
        len_ += len;
    }
    void add(const char *text) { add(text, strlen(text)); }
    void add(char c) {
        if (len_ + 1 < cap_ || reserve(1)) data_[len_++] = c;
    }
    // Short formatted pieces only: numbers and fixed words.
    __attribute__((format(printf, 2, 3))) void addf(const char *fmt, ...) {
        char buf[128];
        va_list args;
        va_start(args, fmt);
        const int n = vsnprintf(buf, sizeof buf, fmt, args);
        va_end(args);
        if (n > 0)
            add(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    }
    size_t size() const { return len_; }
    bool failed() const { return failed_; }
    // The text, NUL-terminated and handed over to the caller; null after a
    // failed allocation.
    char *take() {
        if (failed_ || !reserve(0)) return nullptr;
        data_[len_] = '\0';
        char *text = data_;
        data_ = nullptr;
        len_ = cap_ = 0;
        return text;
    }

  private:
    char *data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;

    // Room for more bytes and a NUL after them.
    bool reserve(size_t more) {
        if (failed_) return false;
        if (len_ + more + 1 <= cap_) return true;
        size_t cap = cap_ != 0 ? cap_ : 4096;
        while (cap < len_ + more + 1) cap *= 2;
        char *grown = static_cast<char *>(realloc(data_, cap));
        if (grown == nullptr) {
            failed_ = true;
            return false;
        }
        data_ = grown;
        cap_ = cap;
        return true;
    }
};

}  // namespace dvmux::vt
