// The session list as JSON text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "json/json_text.h"
#include "session/json_list.h"
#include "session/lifecycle.h"
#include "session/session_internal.h"

namespace dvmux::session {
namespace {

// Windows that were killed leave null slots, which are passed over.
int pane_total(const dv_session *session) {
    int total = 0;
    for (int w = 0; w < session->window_count; ++w)
        if (session->windows[w] != nullptr) total += session->windows[w]->pane_count;
    return total;
}

}  // namespace
}  // namespace dvmux::session

// The whole list is built under one hold of the lock, so its entries describe the same moment. The
// first entry that cannot be built or appended ends the loop.
extern "C" char *dv_session_list_json(void) {
    using namespace dvmux::session;
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    JsonList list(4096);
    for (int i = 0; list.ok() && i < server->session_count; ++i) {
        const dv_session *s = server->sessions[i];
        // Escaping keeps a quote in a session name from ending the JSON string early.
        char *name = dvmux::escape_json_str(s->name);
        char *entry = format_text(
            "{\"name\":\"%s\",\"windows\":%d,\"panes\":%d,\"created\":%lld,\"active_window\":%d,"
            "\"attached\":%d}",
            name != nullptr ? name : "", live_window_count(s), pane_total(s),
            static_cast<long long>(s->created), s->active_window, s->attached);
        const bool added = entry != nullptr && list.append(entry, strlen(entry));
        // Both texts are freed before the check, so leaving the loop leaks neither; free accepts
        // null.
        free(entry);
        free(name);
        if (!added) break;
    }
    dv_server_unlock(server);
    return list.take();
}
