// What attach does with the bytes typed at the terminal.
#pragma once

#include <stddef.h>

#include <string>

namespace dvmux::cli {

// Ctrl-\, which raw mode hands over as a byte instead of a signal.
constexpr int kDefaultDetachKey = 0x1C;

// The byte of a --detach-key text: "C-x" or "^x" for a control key (C-\,
// C-a, C-], C-? for DEL ...), or one character standing for itself. -1 when
// the text names no single byte.
int parse_detach_key(const std::string &text);

struct TypedInput {
    std::string to_pane;  // the bytes before the detach key, NULs left out
    bool detach = false;
};

// Splits what was typed at the first detach key. A NUL cannot travel in a
// request, so Ctrl-@ and Ctrl-Space are dropped.
TypedInput split_typed(const char *data, size_t len, int detach_key);

}  // namespace dvmux::cli
