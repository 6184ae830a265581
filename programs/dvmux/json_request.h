// Request texts for the control daemon. A request whose texts are all UTF-8
// goes as a JSON document. Bytes JSON cannot carry (a --data or --keys value
// that is not UTF-8) go in the daemon's field-search form instead, where
// they arrive raw.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace dvmux::cli {

// The body of a string in the field-search form, as the daemon reads it back
// into text exactly: \" \\ \n \r \t are escaped and other bytes go raw, and
// a text that ends the way a quoted field name does gets one letter written
// as a \u escape, so it can never be mistaken for a later field.
std::string escape_for_daemon(const std::string &text);

// One request object on one line: {"cmd":"...", fields...}\n.
class Request {
  public:
    explicit Request(const char *cmd);
    Request &text(const char *field, const std::string &value);
    Request &number(const char *field, int64_t value);
    // A list of texts (sent as a JSON array; the texts must be UTF-8).
    Request &texts(const char *field, const std::vector<std::string> &values);
    // A member whose value is JSON text as it stands (an array or object).
    Request &json(const char *field, const std::string &value);
    // The finished request, ending in a line feed.
    std::string line() const;

  private:
    struct Field {
        std::string name;
        bool is_text;
        std::string text;
        int64_t number;
        std::string json;  // set: the value as it stands
    };
    std::vector<Field> fields_;
};

}  // namespace dvmux::cli
