// Reading a daemon's reply line as a JSON document, for the library's own
// requests to the default daemon.
#pragma once

#include <string>

namespace dvmux::ipc {

struct ReplyFields {
    bool parsed = false;  // the reply is a JSON object
    bool ok = false;      // its "status" is "ok"
    bool exists = false;  // its "exists" is true
    std::string data;     // its "data" as JSON text, "" when absent
    std::string error;    // its "error" when a string, else ""
};

// The members of a reply line that the fallbacks look at.
ReplyFields read_reply(const char *reply);

}  // namespace dvmux::ipc
