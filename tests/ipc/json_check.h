// A strict checker of JSON text for the replies of the control daemon: the
// JSON grammar, with strings of well-formed UTF-8 only.
#pragma once

#include <string>

namespace dvmux::test {

// True when text is well-formed UTF-8 throughout.
bool is_utf8(const std::string &text);

// True when text is exactly one JSON value, with nothing before or after it.
bool is_json(const std::string &text);

// True when text is one reply line: a JSON object whose first member is
// "status" ("ok" or "error") and second "rc" (an integer), then one line feed.
bool is_reply_line(const std::string &text);

// Decodes the body of a JSON string (the text between its quotes) into bytes;
// false when it holds an invalid escape. \uXXXX escapes must stay below 0x100.
bool decode_json_string(const std::string &body, std::string *out);

}  // namespace dvmux::test
