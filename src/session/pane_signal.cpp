#include "session/pane_signal.h"

#include <errno.h>

#include "pty/pty_internal.h"
#include "session/output_ring.h"
#include "session/pane_ext.h"
#include "session/session_internal.h"

namespace dvmux::session {

int signal_pane(dv_session *session, int window, int pane_id, int sig, const char **error) {
    dv_pane *pane = target_pane(session, window, pane_id, error);
    if (pane == nullptr) return -1;
    if (pty::signal_child(&pane->pty, sig) == 0) return 0;
    *error = errno == ESRCH ? "Pane has exited" : "Signal not sent";
    return -1;
}

void signal_before_kill(dv_session *session, int window, int pane_id, int sig, int grace_ms) {
    const char *error = nullptr;
    dv_pane *pane = target_pane(session, window, pane_id, &error);
    if (pane == nullptr || pty::signal_child(&pane->pty, sig) != 0) return;
    pty::wait_for_end(&pane->pty, grace_ms);
}

std::string exit_code_members(bool exited, int32_t exit_status, int32_t signal) {
    const bool coded = exited && exit_status >= 0 && signal == 0;
    std::string out = "\"exit_code\":";
    out += coded ? std::to_string(exit_status) : "null";
    out += ",\"signal\":";
    out += exited && signal != 0 ? "\"" + pty::signal_name(signal) + "\"" : "null";
    return out;
}

std::string exit_members(const dv_pane *, const pane_status &status) {
    if (!status.exited) return {};
    return "\"exit_status\":" + std::to_string(status.exit_status) + "," +
           exit_code_members(true, status.exit_status, status.exit_signal);
}

std::string pane_exit_members(dv_session *session, int window, int pane_id) {
    const char *error = nullptr;
    const dv_pane *pane = target_pane(session, window, pane_id, &error);
    return pane != nullptr ? exit_members(pane, watch_status(pane)) : std::string();
}

uint64_t pane_read_dropped(dv_session *session, int window, int pane_id) {
    const char *error = nullptr;
    dv_pane *pane = target_pane(session, window, pane_id, &error);
    if (pane == nullptr || pane->ext == nullptr) return 0;
    const uint64_t total = output_dropped(pane);
    const uint64_t fresh = total - pane->ext->read_dropped_told;
    pane->ext->read_dropped_told = total;
    return fresh;
}

}  // namespace dvmux::session
