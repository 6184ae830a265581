/*
 * Turns the --detach-key text into one byte value and cuts typed input at that byte; both go
 * through unsigned char, so bytes above 0x7F still match.
 */
#include "attach/input.h"

namespace dvmux::cli {
namespace {

int control_of(char c) {
    if (c == '?') return 0x7F;
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    // Backslash (0x5C) less '@' (0x40) gives 0x1C; 'A' gives 1, the same as 'a' above.
    if (c >= '@' && c <= '_') return c - '@';
    return -1;
}

}  // namespace

int parse_detach_key(const std::string &text) {
    if (text.size() == 3 && (text[0] == 'C' || text[0] == 'c') && text[1] == '-')
        return control_of(text[2]);
    if (text.size() == 2 && text[0] == '^') return control_of(text[1]);
    if (text.size() == 1) return static_cast<unsigned char>(text[0]);
    return -1;
}

TypedInput split_typed(const char *data, size_t len, int detach_key) {
    TypedInput typed;
    for (size_t i = 0; i < len; ++i) {
        const int byte = static_cast<unsigned char>(data[i]);
        if (byte == detach_key) {
            typed.detach = true;
            break;
        }
        if (byte != 0) typed.to_pane += data[i];
    }
    return typed;
}

}  // namespace dvmux::cli
