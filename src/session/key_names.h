// The key names understood by send-keys and the bytes each one types.
#pragma once

#include <string_view>

namespace dvmux::session {

// The bytes a token types: those of its key name when it is one (names are
// case-sensitive), otherwise the token's own bytes.
std::string_view translate_key_token(std::string_view token);

}  // namespace dvmux::session
