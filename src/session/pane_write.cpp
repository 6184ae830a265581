// Whole writes into panes: a terminal that is full is waited on for a while
// instead of taking part of the input, and a pane whose child has ended
// refuses input instead of swallowing it.
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "session/pane_access.h"
#include "session/pane_ext.h"
#include "session/session_internal.h"

namespace dvmux::session {
namespace {

using Clock = std::chrono::steady_clock;

bool child_runs(const dv_pane *pane) {
    return __atomic_load_n(&pane->pty.running, __ATOMIC_ACQUIRE) != 0;
}

enum class Wait { expired, room, quiet, gone };

// Where a pane stands, to find it again after the registry lock was let go.
struct Placement {
    char session[DV_NAME_MAX];
    int32_t window;
    int32_t pane_id;
    const dv_pane *pane;
    int32_t pid;
};

Placement placement_of(const dv_session *session, const dv_pane *pane) {
    Placement at{};
    memcpy(at.session, session->name, sizeof at.session);
    at.window = pane->window_index;
    at.pane_id = pane->id;
    at.pane = pane;
    at.pid = pane->pty.pid;
    return at;
}

// Null when the pane was closed meanwhile, or *error when its child was
// started again.
bool still_there(const Placement &at, const char **error) {
    dv_window *window = target_window(dv_session_find(at.session), at.window, nullptr);
    const dv_pane *pane = dv_window_find_pane(window, at.pane_id);
    if (pane != at.pane) {
        *error = "Pane closed";
        return false;
    }
    if (pane->pty.pid != at.pid || !child_runs(pane)) {
        *error = "Pane has exited";
        return false;
    }
    return true;
}

// Waits until the terminal may take more or the deadline passes. The
// registry lock is let go meanwhile, so other clients are served; a copy of
// the terminal's descriptor keeps the wait safe should the pane be closed.
// A master can report room that its line discipline then refuses, so a wait
// right after such a report is a short pause instead, which keeps it from
// spinning.
Wait wait_for_room(dv_session *session, dv_pane *pane, Clock::time_point deadline, Wait last,
                   const char **error) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::expired;
    const Placement at = placement_of(session, pane);
    const int fd = fcntl(pane->pty.master_fd, F_DUPFD_CLOEXEC, 0);
    dv_server *server = dv_server_instance();
    dv_server_unlock(server);
    Wait result = Wait::quiet;
    if (last == Wait::room || fd < 0) {
        poll(nullptr, 0, static_cast<int>(std::min<long long>(left, 2)));
    } else {
        struct pollfd pfd = {fd, POLLOUT, 0};
        if (poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 50))) > 0) result = Wait::room;
    }
    dv_server_lock(server);
    if (fd >= 0) close(fd);
    return still_there(at, error) ? result : Wait::gone;
}

}  // namespace

int write_whole(dv_session *session, dv_pane *pane, const char *data, int len,
                Clock::time_point deadline, const char **error, int *partial) {
    int unused = 0;
    int &done = partial != nullptr ? *partial : unused;
    done = 0;
    if (!child_runs(pane)) {
        *error = "Pane has exited";
        return -1;
    }
    Wait last = Wait::quiet;
    while (done < len) {
        const int n = dv_pty_write(&pane->pty, data + done, len - done);
        if (n > 0) {
            pane->ext->pipe.record_input(data + done, static_cast<size_t>(n));
            done += n;
            last = Wait::quiet;
            continue;
        }
        if (n < 0 || !child_runs(pane)) {
            *error = child_runs(pane) ? "Write failed" : "Pane has exited";
            return -1;
        }
        last = wait_for_room(session, pane, deadline, last, error);
        if (last == Wait::gone) return -1;
        if (last == Wait::expired) {
            *error = "Pane is not reading input";
            return -1;
        }
    }
    return done;
}

int pane_write(dv_session *session, int window_index, int pane_id, const char *data, int len,
               const char **error, int *partial) {
    if (data == nullptr || len <= 0) {
        *error = "No data to write";
        return -1;
    }
    dv_window *window = target_window(session, window_index, error);
    if (window == nullptr) return -1;
    const Clock::time_point deadline = Clock::now() + kInputWait;
    if (pane_id >= 0 || !window->sync_panes) {
        dv_pane *pane = target_pane(session, window_index, pane_id, error);
        return pane != nullptr ? write_whole(session, pane, data, len, deadline, error, partial)
                               : -1;
    }
    // After a failed write the window may be gone: nothing of it is read again.
    for (int i = 0; i < window->pane_count; ++i) {
        dv_pane *pane = window->panes[i];
        if (pane == nullptr || !child_runs(pane)) continue;
        if (write_whole(session, pane, data, len, deadline, error, partial) < 0) return -1;
    }
    return len;
}

}  // namespace dvmux::session
