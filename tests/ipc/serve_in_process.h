// One request served by the daemon's request handling in this process, for
// the tests that link the control channel's static library.
#pragma once

#include <stdlib.h>

#include <string>

#include "ipc/ipc_internal.h"

namespace dvmux::test {

// The reply line, or "" when none could be made.
inline std::string serve(const std::string &request) {
    char *reply = ipc::serve_request(request.c_str());
    std::string text = reply != nullptr ? reply : "";
    free(reply);
    return text;
}

}  // namespace dvmux::test
