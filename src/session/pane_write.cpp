// Whole writes into panes: a terminal that is full is waited on for a while
// instead of taking part of the input, and a pane whose child has ended
// refuses input instead of swallowing it.
#include <poll.h>

#include <algorithm>

#include "session/pane_access.h"
#include "session/session_internal.h"

namespace dvmux::session {
namespace {

using Clock = std::chrono::steady_clock;

bool child_runs(const dv_pane *pane) {
    return __atomic_load_n(&pane->pty.running, __ATOMIC_ACQUIRE) != 0;
}

enum class Wait { expired, room, quiet };

// Waits until the terminal may take more or the deadline passes. A master can
// report room that its line discipline then refuses, so a wait right after
// such a report is a short pause instead, which keeps it from spinning.
Wait wait_for_room(dv_pane *pane, Clock::time_point deadline, Wait last) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::expired;
    if (last == Wait::room) {
        poll(nullptr, 0, static_cast<int>(std::min<long long>(left, 2)));
        return Wait::quiet;
    }
    struct pollfd pfd = {pane->pty.master_fd, POLLOUT, 0};
    return poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 50))) > 0 ? Wait::room
                                                                              : Wait::quiet;
}

}  // namespace

int write_whole(dv_pane *pane, const char *data, int len, Clock::time_point deadline,
                const char **error) {
    if (!child_runs(pane)) {
        *error = "Pane has exited";
        return -1;
    }
    int done = 0;
    Wait last = Wait::quiet;
    while (done < len) {
        const int n = dv_pty_write(&pane->pty, data + done, len - done);
        if (n > 0) {
            done += n;
            last = Wait::quiet;
            continue;
        }
        if (n < 0 || !child_runs(pane)) {
            *error = child_runs(pane) ? "Write failed" : "Pane has exited";
            return -1;
        }
        last = wait_for_room(pane, deadline, last);
        if (last == Wait::expired) {
            *error = "Pane is not reading input";
            return -1;
        }
    }
    return done;
}

int pane_write(dv_session *session, int window_index, int pane_id, const char *data, int len,
               const char **error) {
    if (data == nullptr || len <= 0) {
        *error = "No data to write";
        return -1;
    }
    dv_window *window = target_window(session, window_index, error);
    if (window == nullptr) return -1;
    const Clock::time_point deadline = Clock::now() + kInputWait;
    if (pane_id >= 0 || !window->sync_panes) {
        dv_pane *pane = target_pane(session, window_index, pane_id, error);
        return pane != nullptr ? write_whole(pane, data, len, deadline, error) : -1;
    }
    int result = len;
    for (int i = 0; i < window->pane_count; ++i) {
        dv_pane *pane = window->panes[i];
        if (pane == nullptr || !child_runs(pane)) continue;
        if (write_whole(pane, data, len, deadline, error) < 0) result = -1;
    }
    return result;
}

}  // namespace dvmux::session
