// "subscribe": a connection that stays open while the daemon pushes the
// changes of one pane, or of the session's active pane as the focus moves,
// and takes input lines for it. Runs on the daemon thread that accepted it.
#pragma once

#include <string_view>

#include "ipc/daemon_state.h"

namespace dvmux::ipc {

// Most subscriptions served at once; the next one is refused.
constexpr int kMaxSubscribers = 64;

// Serves the subscription asked for by request on fd until the peer leaves,
// the session or the pane ends, or the daemon stops. input is what the peer
// sent after the request's line feed, served as its first input.
void serve_subscription(DaemonState &state, int fd, const char *request, std::string_view input);

}  // namespace dvmux::ipc
