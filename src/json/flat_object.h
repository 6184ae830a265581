// The request texts most clients send, one flat JSON object of plain strings
// and integers, read without the JSON library's lexer, which allocates as it
// goes and costs a short request more than the rest of its serving. Only a
// strict part of JSON is taken, and it makes the very document the library
// makes of it; any other text (escapes, bytes outside printable ASCII,
// nesting, fractions, true, false, null) is left to the library.
#pragma once

#include <nlohmann/json.hpp>

namespace dvmux::ipc {

// True with *object the document of text when text is such an object.
bool read_flat_object(const char *text, nlohmann::json *object);

}  // namespace dvmux::ipc
