// The fields of one control request, as every command handler reads them. A
// request that is a JSON object is read as a document: its top-level members
// only, escapes decoded, true and false taken as 1 and 0. Any other text is
// searched field by field, so lenient clients that write near-JSON by hand
// keep working.
#pragma once

#include <stddef.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dvmux::ipc {

// A field whose value the request cannot carry (an integer outside the int
// range); the request is answered with an error reply naming it.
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

    // The string value of key, at most capacity - 1 bytes (a document's value
    // is cut at a character boundary); empty when absent or not a string.
    std::string text(const char *key, size_t capacity = kUnbounded) const;
    // The same, telling in *found whether key holds a string.
    std::string text(const char *key, size_t capacity, bool *found) const;

    // The integer value of key, or fallback when absent or not a number.
    // Throws RequestError when the value lies outside the int range.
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

    static constexpr size_t kUnbounded = static_cast<size_t>(-1);

  private:
    struct Document;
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
