// The daemon's replies as a tree the program walks: one JSON value, read by
// the project's JSON library (strict: the daemon writes valid UTF-8).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace dvmux::cli {

struct JsonMember;

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool truth = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;     // array
    std::vector<JsonMember> members;  // object, in order

    // The member of that name of an object, or null.
    const JsonValue *get(const char *name) const;
    bool is_string() const { return kind == Kind::string; }
    bool is_number() const { return kind == Kind::number; }
    // The member as an integer or text, or fallback when it is missing or of another kind.
    int64_t int_of(const char *name, int64_t fallback) const;
    std::string text_of(const char *name, const char *fallback) const;
    bool bool_of(const char *name, bool fallback) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// Parses one JSON value (white space around it allowed). False when text is
// not one well-formed value.
bool parse_json(const std::string &text, JsonValue *out);

}  // namespace dvmux::cli
