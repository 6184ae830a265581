// Emulation profiles of sessions: by name, the host's default, and for every
// pane of a session.
#include <stdlib.h>
#include <string.h>

#include "session/screen_jobs.h"
#include "session/session_internal.h"

namespace dvmux::session {

// Matches whole, case-sensitive names; null and an unknown name both give -1.
int emulation_from_name(const char *name) {
    if (name == nullptr) return -1;
    if (strcmp(name, "basic") == 0) return DV_EMULATION_BASIC;
    if (strcmp(name, "xterm") == 0) return DV_EMULATION_XTERM;
    return -1;
}

// An unset variable reaches emulation_from_name as null, so unset and unknown values alike fall
// back to the basic profile.
int default_emulation() {
    const int chosen = emulation_from_name(getenv("DVMUX_EMULATION"));
    return chosen >= 0 ? chosen : DV_EMULATION_BASIC;
}

void session_set_emulation(dv_session *session, int emulation) {
    emulation = profile_of(emulation);
    session->emulation = (session->emulation & ~k_profile_mask) | emulation;
    for (int w = 0; w < session->window_count; ++w) {
        dv_window *window = session->windows[w];
        if (window == nullptr) continue;
        window->emulation = (window->emulation & ~k_profile_mask) | emulation;
        for (int p = 0; p < window->pane_count; ++p)
            if (window->panes[p] != nullptr)
                change_screen(window->panes[p], [emulation](dv_vt *vt) {
                    dv_vt_set_emulation(vt, emulation);
                    return true;
                });
    }
}

}  // namespace dvmux::session
