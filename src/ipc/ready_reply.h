// "ready":1 on the commands that start a pane's child (new-session,
// new-window, split-pane, respawn-pane): the reply waits until the pane is
// ready for input, after the registry lock is let go.
#pragma once

#include <stdint.h>

#include <memory>

#include "ipc/commands.h"

namespace dvmux::ipc {

struct ReadyAsk {
    bool ready;
    int32_t timeout_ms;  // "timeout_ms", 10 s by default
};

// Reads "ready" and "timeout_ms"; call it before the command changes anything.
ReadyAsk ready_ask(const Request &request);

// When ready was asked, the outcome's later waits for the named pane (its
// window index and pane id; -1 for the active one) and then gives the
// outcome unchanged, or the error reply of the wait ("Timed out waiting for
// the pane to be ready"). For a successful outcome without a later of its own.
// A prompt counts only from a mark after after_mark (see wait_pane_ready).
void answer_when_ready(const ReadyAsk &ask, Outcome *outcome, const char *session, int window,
                       int pane_id, uint64_t after_mark = 0);
// The same with the mark known only once this thread has let the registry go
// (read by a change to a screen that was busy); null counts as 0.
void answer_when_ready(const ReadyAsk &ask, Outcome *outcome, const char *session, int window,
                       int pane_id, std::shared_ptr<const uint64_t> after_mark);

}  // namespace dvmux::ipc
