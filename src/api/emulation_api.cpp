// The public choice of a session's emulation profile.
#include "api/api_state.h"
#include "dvmux.h"
#include "session/session_internal.h"

extern "C" int dvmux_session_set_emulation(const char *name, const char *emulation) {
    using namespace dvmux;
    api::clear_error();
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session *session = dv_session_find(name);
    // Resolved before either failure is reported, and applied just when session and name are both
    // good, so a failed call changes nothing. With both wrong, the missing session is the one
    // reported. After the unlock the session pointer is merely compared with null.
    const int profile = session::emulation_from_name(emulation);
    if (session != nullptr && profile >= 0) session::session_set_emulation(session, profile);
    dv_server_unlock(server);
    if (session == nullptr) {
        api::set_error("Session not found");
        return -1;
    }
    if (profile < 0) {
        api::set_error("Unknown emulation");
        return -1;
    }
    return 0;
}
