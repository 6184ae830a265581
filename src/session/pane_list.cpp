// The panes of a window as JSON text.
#include <stdlib.h>
#include <string.h>

#include "json/json_text.h"
#include "session/json_list.h"
#include "session/session_internal.h"

namespace dvmux::session {
namespace {

constexpr size_t kInitialCapacity = 2048;

const char *truth(bool value) { return value ? "true" : "false"; }

// One entry of the list, malloc'ed, or null when it cannot be allocated.
char *pane_entry(const dv_window *window, const dv_pane *pane) {
    // The escaped text has no quotes of its own; the format below puts them around it.
    char *cmd = escape_json_str(pane->command);
    if (cmd == nullptr) return nullptr;
    // The pid passes through an unsigned 32-bit type, so a negative one is printed as a large
    // number: -1 becomes 4294967295.
    char *entry = format_text(
        "{\"id\":%d,\"window\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"active\":%s,"
        "\"zoomed\":%s,\"pid\":%lu,\"cmd\":\"%s\"}",
        pane->id, window->index, pane->x, pane->y, pane->width, pane->height,
        truth(pane->id == window->active_pane), truth(pane->id == window->zoomed_pane),
        static_cast<unsigned long>(static_cast<uint32_t>(pane->pty.pid)), cmd);
    free(cmd);
    return entry;
}

}  // namespace
}  // namespace dvmux::session

extern "C" char *dv_window_list_panes_json(dv_window *window) {
    using namespace dvmux::session;
    // The empty list is allocated too, so the caller frees the result in the same way in each
    // case.
    if (window == nullptr) return strdup("[]");
    JsonList list(kInitialCapacity);
    // ok() is asked before each entry, so a list that could not be set up formats nothing.
    for (int i = 0; list.ok() && i < window->pane_count; ++i) {
        const dv_pane *pane = window->panes[i];
        if (pane == nullptr) continue;
        char *entry = pane_entry(window, pane);
        // The list is given the entry's bytes and length, and the entry is freed whether or not it
        // was added.
        const bool added = entry != nullptr && list.append(entry, strlen(entry));
        free(entry);
        if (!added) break;
    }
    return list.take();
}
