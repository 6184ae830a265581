// Per-thread state of the public interface: the last-error text and the
// result texts. Each thread has its own, so a thread sees the results and the
// error of its own calls; a text stays valid until that thread calls the same
// function again (and at the same address while new results fit), and is
// freed when the thread ends.
#pragma once

#include <stdlib.h>

namespace dvmux::api {

void clear_error();
void set_error(const char *message);
const char *last_error();

// One function's result for one thread: a heap buffer it owns, or a fixed
// text. Declare it thread_local, one per function, so the result of one
// function is never replaced by a call of another. A new result that fits in
// the buffer is copied into it, so the address a host kept stays valid (and
// holds the newest result); the buffer grows only when a result needs more.
class ResultText {
  public:
    explicit ResultText(const char *initial) : view_(initial) {}
    ~ResultText() { free(owned_); }
    ResultText(const ResultText &) = delete;
    ResultText &operator=(const ResultText &) = delete;

    // Takes a heap text (freed here) and returns the result; null keeps the
    // current text.
    const char *keep(char *text);
    // Copies len bytes and a NUL; null (and the current text kept) when the
    // buffer cannot grow.
    const char *assign(const char *data, size_t len);
    // Replaces the result by a text that lives as long as the process.
    const char *reset(const char *fixed);
    const char *view() const { return view_; }

  private:
    char *owned_ = nullptr;
    size_t capacity_ = 0;  // bytes of owned_, its NUL included
    const char *view_;
};

}  // namespace dvmux::api
