#include "session/key_names.h"

namespace dvmux::session {
namespace {

struct KeyName {
    std::string_view name;
    std::string_view bytes;
};

constexpr KeyName kKeyNames[] = {
    {"Enter", "\r"},      {"Space", " "},          {"Tab", "\t"},        {"BSpace", "\x7f"},
    {"Escape", "\x1b"},   {"Esc", "\x1b"},         {"BTab", "\x1b[Z"},   {"Insert", "\x1b[2~"},
    {"IC", "\x1b[2~"},    {"Delete", "\x1b[3~"},   {"DC", "\x1b[3~"},    {"PageUp", "\x1b[5~"},
    {"PPage", "\x1b[5~"}, {"PageDown", "\x1b[6~"}, {"NPage", "\x1b[6~"}, {"F1", "\x1bOP"},
    {"F2", "\x1bOQ"},     {"F3", "\x1bOR"},        {"F4", "\x1bOS"},     {"F5", "\x1b[15~"},
    {"F6", "\x1b[17~"},   {"F7", "\x1b[18~"},      {"F8", "\x1b[19~"},   {"F9", "\x1b[20~"},
    {"F10", "\x1b[21~"},  {"F11", "\x1b[23~"},     {"F12", "\x1b[24~"},
};

// The keys whose final byte follows CSI or, in cursor-keys mode, SS3, and
// that take modifiers as CSI 1 ; m final.
struct CursorKey {
    std::string_view name;
    char final;
};

constexpr CursorKey kCursorKeys[] = {{"Up", 'A'},   {"Down", 'B'}, {"Right", 'C'},
                                     {"Left", 'D'}, {"Home", 'H'}, {"End", 'F'}};

struct Modifiers {
    bool shift = false;
    bool meta = false;
    bool control = false;
    bool any() const { return shift || meta || control; }
};

// Strips C-, M- and S- prefixes while a key name is left after them.
Modifiers strip_modifiers(std::string_view *name) {
    Modifiers mods;
    // More than two characters are required so that a key remains: "C-" stays plain text, while
    // "M--" is meta with the key "-".
    while (name->size() > 2 && (*name)[1] == '-') {
        bool *flag = (*name)[0] == 'C'   ? &mods.control
                     : (*name)[0] == 'M' ? &mods.meta
                     : (*name)[0] == 'S' ? &mods.shift
                                         : nullptr;
        // An unknown prefix ends the stripping, so "a-b" keeps its full text and sets no modifier.
        if (flag == nullptr) break;
        *flag = true;
        // Only the view's start moves; the caller's token stays whole for the fallback.
        name->remove_prefix(2);
    }
    return mods;
}

const CursorKey *find_cursor_key(std::string_view name) {
    for (const CursorKey &key : kCursorKeys)
        if (key.name == name) return &key;
    return nullptr;
}

// The control character of C-x, or -1 when x has none.
int control_char(std::string_view name) {
    if (name == "Space") return 0;
    if (name.size() != 1) return -1;
    const char c = name[0];
    // Maps a to 1 and z to 26, so C-c gives 3. Capitals have no mapping: C-X returns -1 and is
    // typed as text.
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    if (c == '@' || c == ' ') return 0;
    if (c >= '[' && c <= '_') return c - '@';  // [ \ ] ^ _
    return -1;
}

// The bytes of a plain key name, or false when it is none.
bool plain_key(std::string_view name, KeyModes modes, std::string *out) {
    if (const CursorKey *key = find_cursor_key(name)) {
        *out = modes.cursor_keys ? "\x1bO" : "\x1b[";
        *out += key->final;
        return true;
    }
    if (name == "KPEnter") {
        *out = modes.keypad ? "\x1bOM" : "\r";
        return true;
    }
    for (const KeyName &key : kKeyNames)
        if (key.name == name) {
            *out = key.bytes;
            return true;
        }
    return false;
}

// Whether the text is exactly one UTF-8 character.
bool one_character(std::string_view text) {
    if (text.empty()) return false;
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    const size_t len = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    return len == text.size();
}

}  // namespace

bool is_key_name(std::string_view token) {
    std::string_view name = token;
    const Modifiers mods = strip_modifiers(&name);
    std::string bytes;
    if (find_cursor_key(name) != nullptr) return true;
    if (!mods.any()) return plain_key(name, {}, &bytes) || one_character(name);
    if (mods.shift) return false;
    if (mods.control) return control_char(name) >= 0;
    return plain_key(name, {}, &bytes) || one_character(name);
}

std::string translate_key_token(std::string_view token, KeyModes modes) {
    std::string_view name = token;
    const Modifiers mods = strip_modifiers(&name);
    std::string bytes;
    if (!mods.any()) {
        if (plain_key(name, modes, &bytes)) return bytes;
        return std::string(token);
    }
    if (const CursorKey *key = find_cursor_key(name)) {
        // A bit sum plus one: C-S-Up gives 1 + 1 + 4 = 6 and types ESC [ 1 ; 6 A. At least one
        // modifier is set here, so m runs from 2 to 8 and fits one digit. The cursor-keys mode
        // plays no part in this form.
        const int m = 1 + (mods.shift ? 1 : 0) + (mods.meta ? 2 : 0) + (mods.control ? 4 : 0);
        bytes = "\x1b[1;";
        bytes += static_cast<char>('0' + m);
        bytes += key->final;
        return bytes;
    }
    // Shift is encoded for cursor keys alone, so S-F1 comes back as literal text.
    if (mods.shift) return std::string(token);
    if (mods.control) {
        const int c = control_char(name);
        if (c < 0) return std::string(token);
        // Assigned by count because the byte may be NUL, as for C-Space, which a C string would
        // lose.
        bytes.assign(1, static_cast<char>(c));
    } else if (!plain_key(name, modes, &bytes)) {
        bytes.assign(name);  // M-x: ESC, then x as it stands
    }
    // Meta goes on last, in front of whatever the key gave: C-M-a becomes ESC followed by byte 1.
    if (mods.meta) bytes.insert(0, 1, '\x1b');
    return bytes;
}

}  // namespace dvmux::session
