/*
 * Keeps the calling thread's last error and the text results handed to API callers. Errors are cut
 * to 1023 bytes, while results grow their buffer. In ResultText, view_ points either into owned_
 * or at a fixed text, and owned_ and capacity_ must change together.
 */
#include "api/api_state.h"

#include <stdio.h>
#include <string.h>

namespace dvmux::api {
namespace {

// Messages are short; a fixed buffer needs no allocation and nothing at exit.
thread_local char t_last_error[1024] = "";

}  // namespace

void clear_error() { t_last_error[0] = '\0'; }
void set_error(const char *message) { snprintf(t_last_error, sizeof t_last_error, "%s", message); }
const char *last_error() { return t_last_error; }

const char *ResultText::keep(char *text) {
    if (text == nullptr) return view_;
    const size_t size = strlen(text) + 1;
    if (owned_ != nullptr && size <= capacity_) {
        memcpy(owned_, text, size);
        free(text);
    } else {
        free(owned_);
        owned_ = text;
        capacity_ = size;
    }
    view_ = owned_;
    return view_;
}

const char *ResultText::assign(const char *data, size_t len) {
    // The NUL needs a byte too: a capacity of 8 holds 7 bytes, and len 8 grows it to 9. Allocating
    // before freeing keeps the old text when malloc fails.
    if (owned_ == nullptr || len >= capacity_) {
        char *grown = static_cast<char *>(malloc(len + 1));
        if (grown == nullptr) return nullptr;
        free(owned_);
        owned_ = grown;
        capacity_ = len + 1;
    }
    memcpy(owned_, data, len);
    owned_[len] = '\0';
    view_ = owned_;
    return view_;
}

const char *ResultText::reset(const char *fixed) {
    const size_t size = strlen(fixed) + 1;
    if (owned_ != nullptr && size <= capacity_) {
        memcpy(owned_, fixed, size);
        view_ = owned_;
    } else {
        view_ = fixed;
    }
    return view_;
}

}  // namespace dvmux::api
