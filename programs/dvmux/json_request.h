// Request texts for the control daemon. The daemon finds a field by the first
// occurrence of its quoted name anywhere in the request and decodes only \"
// \\ \n \r \t (a backslash before any other character stands for that
// character), so texts are escaped for that reader, not for a JSON parser.
#pragma once

#include <stdint.h>

#include <string>

namespace dvmux::cli {

// The body of a JSON string as the daemon reads it back into text exactly.
// Control bytes other than LF, CR and TAB go raw, since the daemon does not
// decode \u escapes; a text that ends the way a quoted field name does gets
// one letter escaped, so it can never be mistaken for a later field.
std::string escape_for_daemon(const std::string &text);

// One request object on one line: {"cmd":"...", fields...}\n.
class Request {
  public:
    explicit Request(const char *cmd);
    Request &text(const char *field, const std::string &value);
    Request &number(const char *field, int64_t value);
    // The finished request, ending in a line feed.
    std::string line() const { return body_ + "}\n"; }

  private:
    std::string body_;
};

}  // namespace dvmux::cli
