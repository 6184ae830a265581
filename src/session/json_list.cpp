/*
 * Collects entries in one growing heap buffer that holds the opening bracket from the start. Each
 * append secures room for the whole entry before copying it, and take() adds the closing bracket
 * and gives the buffer away. After a failed growth the list refuses further entries but can still
 * be closed.
 */
#include "session/json_list.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace dvmux::session {

JsonList::JsonList(size_t initial_capacity)
    : buf_(static_cast<char *>(malloc(initial_capacity))), cap_(initial_capacity) {
    if (buf_ != nullptr) {
        buf_[0] = '[';
        len_ = 1;
    }
}

JsonList::~JsonList() { free(buf_); }

bool JsonList::append(const char *entry, size_t len) {
    if (buf_ == nullptr || full_) return false;
    const size_t need = len + (entries_ > 0 ? 1 : 0);
    // Room is kept for the separator, the closing bracket and the NUL.
    if (len_ + need + 4 >= cap_) {
        size_t cap = cap_;
        while (len_ + need + 4 >= cap) cap *= 2;
        char *grown = static_cast<char *>(realloc(buf_, cap));
        if (grown == nullptr) {
            // Latched, so no shorter entry slips in after a missing one; realloc left buf_ valid
            // for take().
            full_ = true;
            return false;
        }
        buf_ = grown;
        cap_ = cap;
    }
    if (entries_ > 0) buf_[len_++] = ',';
    memcpy(buf_ + len_, entry, len);
    len_ += len;
    ++entries_;
    return true;
}

char *JsonList::take() {
    if (buf_ == nullptr) return strdup("[]");
    buf_[len_++] = ']';
    buf_[len_] = '\0';
    char *out = buf_;
    // The caller owns the text now; null keeps the destructor from freeing it.
    buf_ = nullptr;
    return out;
}

char *format_text(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char *out = nullptr;
    // A failed vasprintf leaves out undefined, hence the reset to null.
    if (vasprintf(&out, fmt, args) < 0) out = nullptr;
    va_end(args);
    return out;
}

}  // namespace dvmux::session
