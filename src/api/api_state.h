// Per-thread state of the public interface: the last-error text and the
// result texts. Each thread has its own, so a thread sees the results and the
// error of its own calls; a text stays valid until that thread calls the same
// function again, and is freed when the thread ends.
#pragma once

#include <stdlib.h>

namespace dvmux::api {

void clear_error();
void set_error(const char *message);
const char *last_error();

// One function's result for one thread: a heap text it owns, or a fixed
// text. Declare it thread_local, one per function, so the result of one
// function is never replaced by a call of another.
class ResultText {
  public:
    explicit ResultText(const char *initial) : view_(initial) {}
    ~ResultText() { free(owned_); }
    ResultText(const ResultText &) = delete;
    ResultText &operator=(const ResultText &) = delete;

    // Takes a heap text and returns it; null keeps the current text.
    const char *keep(char *text) {
        if (text == nullptr) return view_;
        free(owned_);
        owned_ = text;
        view_ = text;
        return view_;
    }
    // Replaces the result by a text that lives as long as the process.
    const char *reset(const char *fixed) {
        free(owned_);
        owned_ = nullptr;
        view_ = fixed;
        return view_;
    }
    const char *view() const { return view_; }

  private:
    char *owned_ = nullptr;
    const char *view_;
};

}  // namespace dvmux::api
