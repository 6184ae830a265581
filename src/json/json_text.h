// JSON text helpers: the field search for requests that are not JSON objects
// (a field is the first occurrence of its quoted name anywhere in the text),
// and escaping a text for a JSON string.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace dvmux {

// What the field search found for a string field.
enum class FieldText {
    absent,  // no such key, or its value is not a string
    found,
    bad,  // an escape JSON does not define, a short \u escape or a lone surrogate
};

// Reads the string value of "key" whole into *out, its escapes decoded as
// JSON decodes them (\u escapes and surrogate pairs as UTF-8, so \u0000 is a
// NUL inside out). An unterminated string runs to the end of the text.
FieldText json_read_str(const char *text, const char *key, std::string *out);

// Copies the string value of "key" into out (at most capacity - 1 bytes, always
// NUL-terminated, empty when absent or bad). 1 when a string value was found
// and decoded, else 0.
int json_get_str(const char *text, const char *key, char *out, size_t capacity);

// Stores the integer value of "key" in *out_value; leaves it unchanged when absent.
void json_get_int(const char *text, const char *key, int32_t *out_value);

// 1 when the quoted key occurs anywhere in text, else 0.
int json_has_field(const char *text, const char *key);

// A malloc'ed copy of text escaped as a JSON string body; null gives "".
// Bytes that are not well-formed UTF-8 become U+FFFD, so the result always
// reads back with a strict decoder.
char *escape_json_str(const char *text);

// text escaped as escape_json_str does, in its quotes; "null" for a null
// text. Throws std::bad_alloc when memory runs out.
std::string json_quoted(const char *text);
inline std::string json_quoted(const std::string &text) { return json_quoted(text.c_str()); }

}  // namespace dvmux
