// The key names understood by send-keys and the bytes each one types.
#pragma once

#include <string_view>

namespace dvmux::session {

// The bytes a token types: those of its key name when it is one (names are
// case-sensitive), otherwise the token's own bytes. In cursor-keys
// application mode Up, Down, Right and Left type ESC O A..D.
std::string_view translate_key_token(std::string_view token, bool application_cursor = false);

}  // namespace dvmux::session
