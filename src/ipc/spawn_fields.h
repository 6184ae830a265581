// The fields of a request that starts a pane's program: "argv" (run
// directly, no shell), "env" (entries added to its environment) and
// "start_dir".
#pragma once

#include <string>

#include "json/request_fields.h"
#include "session/pane_spawn.h"

namespace dvmux::ipc {

// The spawn the request asks for; start_dir, when the request has none, is
// default_dir. Throws RequestError for an "argv" that is not a non-empty
// array of strings without NULs, or an "env" with a bad name or value.
session::pane_spawn spawn_of(const Request &request, const std::string &default_dir = {});

// The reason the last pane created under a spawn could not start, or fallback.
const char *spawn_failure(const char *fallback);

}  // namespace dvmux::ipc
