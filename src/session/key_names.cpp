#include "session/key_names.h"

namespace dvmux::session {
namespace {

struct KeyName {
    std::string_view name;
    std::string_view bytes;
};

constexpr KeyName kKeyNames[] = {
    {"Enter", "\r"},       {"KPEnter", "\r"},     {"C-c", "\x03"},       {"C-d", "\x04"},
    {"C-z", "\x1a"},       {"Space", " "},        {"Tab", "\t"},         {"BSpace", "\x7f"},
    {"Up", "\x1b[A"},      {"Down", "\x1b[B"},    {"Right", "\x1b[C"},   {"Left", "\x1b[D"},
    {"Escape", "\x1b"},    {"Esc", "\x1b"},
};

constexpr KeyName kApplicationCursorKeys[] = {
    {"Up", "\x1bOA"}, {"Down", "\x1bOB"}, {"Right", "\x1bOC"}, {"Left", "\x1bOD"}};

}  // namespace

std::string_view translate_key_token(std::string_view token, bool application_cursor) {
    if (application_cursor)
        for (const KeyName &key : kApplicationCursorKeys)
            if (key.name == token) return key.bytes;
    for (const KeyName &key : kKeyNames)
        if (key.name == token) return key.bytes;
    return token;
}

}  // namespace dvmux::session
