// The key names understood by send-keys and the bytes each one types.
#pragma once

#include <string>
#include <string_view>

namespace dvmux::session {

// The input modes of the pane's child that change what keys type.
struct KeyModes {
    bool cursor_keys = false;  // DECCKM: cursor keys, Home and End as ESC O x
    bool keypad = false;       // DECKPAM: KPEnter as ESC O M
};

// The bytes a token types: those of its key name when it is one (names are
// case-sensitive), otherwise the token's own bytes. A name may carry the
// prefixes C- (control), M- (ESC before the key) and, on arrows, Home and
// End, S-: modified arrows, Home and End type CSI 1 ; m x.
std::string translate_key_token(std::string_view token, KeyModes modes = {});

// Whether translate_key_token reads the token as a key: a key name, with the
// prefixes it takes, or a single character (C-x and M-x included), rather than
// typing it as it stands.
bool is_key_name(std::string_view token);

}  // namespace dvmux::session
