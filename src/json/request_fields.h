// The fields of one control request, as every command handler reads them. A
// request that is a JSON object is read as a document: its top-level members
// only, escapes decoded, true and false taken as 1 and 0, a value of another
// type than the field's an error, null the same as absent. Any other text is
// searched field by field, so lenient clients that write near-JSON by hand
// keep working; its strings are decoded as JSON decodes them, and an escape
// JSON does not define is an error there too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dvmux::ipc {

// A field whose value the request cannot carry (an integer outside the int
// range, a string where a number belongs, a bad escape, a text too long for
// its field); the request is answered with an error reply naming it.
class RequestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Request {
  public:
    // text must stay valid, NUL-terminated, for the life of the request.
    explicit Request(const char *text);
    ~Request();
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    // True when the text is a JSON object read as a document.
    bool is_document() const { return document_ != nullptr; }

    // Whether key is present, whatever its value.
    bool has(const char *key) const;
    // Whether key's value is a string (a field that takes a name or a number).
    bool holds_string(const char *key) const;

    // The string value of key, empty when absent. Throws RequestError when
    // the value is longer than capacity - 1 bytes, holds U+0000, is badly
    // escaped, or (in a document) is not a string.
    std::string text(const char *key, size_t capacity = kUnbounded) const;
    // The same, telling in *found whether key holds a string.
    std::string text(const char *key, size_t capacity, bool *found) const;
    // As text, unbounded, with U+0000 kept as a byte of the value: for data
    // that is written as it is.
    std::string bytes(const char *key) const;

    // The integer value of key, or fallback when absent (in a text that is not
    // a document, also when it is not a number). Throws RequestError when the
    // value lies outside the int range or (in a document) is not a number or
    // a boolean.
    int integer(const char *key, int fallback) const;

    // The strings of key's array value, in order. Absent: none, *found false.
    // Throws RequestError when the value is not an array of strings, or the
    // request is not a JSON object.
    std::vector<std::string> strings(const char *key, bool *found) const;
    // The members of key's object value as NAME=value entries, by name.
    // Absent: none. Throws RequestError when a value is not a string, or a
    // name is empty or holds '=' or a NUL.
    std::vector<std::string> environment(const char *key) const;

    // The request as received.
    const char *raw() const { return raw_; }

    // A 64-bit integer (output offsets), or fallback when absent or not a
    // number; a document's value outside the int64 range throws RequestError.
    int64_t integer64(const char *key, int64_t fallback) const;
    // The strings of an array of strings (each at most capacity - 1 bytes);
    // a lone string gives one. Throws RequestError when key holds anything
    // else but null. Only documents carry arrays: a text searched field by
    // field gives at most the one string.
    std::vector<std::string> strings(const char *key, size_t capacity = kUnbounded) const;

    static constexpr size_t kUnbounded = static_cast<size_t>(-1);

  private:
    struct Document;
    std::string read_text(const char *key, size_t capacity, bool keep_nul, bool *found) const;
    const char *raw_;
    std::unique_ptr<Document> document_;
};

// While one lives, every key the requests of its thread look up (has, text,
// integer) is noted in it, so a test can tell which fields a command reads.
class KeyLog {
  public:
    KeyLog();
    ~KeyLog();
    KeyLog(const KeyLog &) = delete;
    KeyLog &operator=(const KeyLog &) = delete;

    const std::vector<std::string> &keys() const { return keys_; }
    static void note(const char *key);

  private:
    std::vector<std::string> keys_;
    KeyLog *outer_;
};

}  // namespace dvmux::ipc
