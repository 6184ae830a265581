// A JSON array built entry by entry on the heap, for the session and pane
// lists. An entry is appended whole or not at all, so a list that cannot grow
// still ends after complete entries and is closed with "]".
#pragma once

#include <stddef.h>

namespace dvmux::session {

class JsonList {
  public:
    explicit JsonList(size_t initial_capacity);
    ~JsonList();
    JsonList(const JsonList &) = delete;
    JsonList &operator=(const JsonList &) = delete;

    // False when the first allocation failed; take() then gives "[]".
    bool ok() const { return buf_ != nullptr; }
    // Appends one entry, preceded by a comma after the first; false when it did not fit.
    bool append(const char *entry, size_t len);
    // Closes the list and hands the malloc'ed text to the caller.
    char *take();

  private:
    char *buf_;
    size_t len_ = 0;
    size_t cap_;
    bool full_ = false;
    int entries_ = 0;
};

// A malloc'ed printf-formatted text, or null when it cannot be allocated.
char *format_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dvmux::session
