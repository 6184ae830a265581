// "keep-alive": a connection that carries any number of requests, one line
// each, served in turn. A peer sending many requests (the ssh bridge) saves a
// connection, its accept and a daemon thread's wake-up on each of them.
// Runs on the daemon thread that accepted it.
#pragma once

#include <string_view>

#include "ipc/daemon_state.h"

namespace dvmux::ipc {

// Answers ok, then serves each line the peer sends as a request on a
// connection of its own would be served, its reply sent before the next line
// is read, until the peer ends its sending side, a line passes the request
// limit, or the daemon stops. input is what the peer sent after the
// keep-alive request's line feed.
void serve_kept_connection(DaemonState &state, int fd, std::string_view input);

}  // namespace dvmux::ipc
