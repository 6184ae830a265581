// The wait behind "ready":1, run once the registry lock is released so that
// other requests go on while a shell starts.
#include "ipc/ready_reply.h"

#include <stdlib.h>

#include <string>

#include "ipc/request_interrupt.h"
#include "session/pane_wait.h"

namespace dvmux::ipc {

namespace {
constexpr int32_t kReadyDefaultMs = 10000;
}  // namespace

ReadyAsk ready_ask(const Request &request) {
    return {request.integer("ready", 0) != 0, request.integer("timeout_ms", kReadyDefaultMs)};
}

void answer_when_ready(const ReadyAsk &ask, Outcome *outcome, const char *session, int window,
                       int pane_id, uint64_t after_mark) {
    answer_when_ready(ask, outcome, session, window, pane_id,
                      std::make_shared<const uint64_t>(after_mark));
}

void answer_when_ready(const ReadyAsk &ask, Outcome *outcome, const char *session, int window,
                       int pane_id, std::shared_ptr<const uint64_t> after_mark) {
    if (!ask.ready) return;
    Outcome done = *outcome;
    outcome->text = nullptr;  // the reply's text now belongs to the wait
    outcome->later = [done, name = std::string(session), window, pane_id, ms = ask.timeout_ms,
                      after_mark]() {
        std::string error;
        if (session::wait_pane_ready(name.c_str(), window, pane_id, ms, &error, request_interrupt(),
                                     after_mark != nullptr ? *after_mark : 0) != 0) {
            free(done.text);
            return Outcome{ReplyShape::ready, 0, error_reply(error.c_str())};
        }
        return done;
    };
}

}  // namespace dvmux::ipc
