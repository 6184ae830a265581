// Typing key names and quoted texts into the active pane, or into every pane
// of a window in synchronised mode. The caller holds the registry lock.
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "session/key_names.h"
#include "session/session_internal.h"
#include "vt/host_queries.h"

namespace dvmux::session {
namespace {

// One write of the token's translation, which follows the pane's cursor-keys
// mode; an empty token makes a write of length 0, which fails with -1.
int translate_and_send_token(dv_pane *pane, const char *token) {
    if (pane == nullptr) return 0;
    const std::string_view bytes =
        translate_key_token(token, vt::cursor_keys_application(pane->vt));
    return dv_pty_write(&pane->pty, bytes.data(), static_cast<int>(bytes.size()));
}

// The amount one token adds to the result of send-keys.
int send_token(dv_window *window, const char *token) {
    if (!window->sync_panes)
        return translate_and_send_token(dv_window_active_pane(window), token);
    for (int i = 0; i < window->pane_count; ++i)
        if (window->panes[i] != nullptr) translate_and_send_token(window->panes[i], token);
    return static_cast<int>(translate_key_token(token).size());
}

// Cuts the next token out of the text at *cursor, in place, and moves the
// cursor past it; null when only spaces are left. Only spaces separate
// tokens; a token opened by a double quote runs to the next one, or to the
// end of the text when none follows.
char *next_token(char **cursor) {
    char *p = *cursor;
    while (*p == ' ') ++p;
    if (*p == '\0') return nullptr;
    char *token;
    if (*p == '"') {
        token = ++p;
        char *close = strchr(p, '"');
        if (close != nullptr) {
            *close = '\0';
            p = close + 1;
        } else {
            p += strlen(p);
        }
    } else {
        token = p;
        while (*p != '\0' && *p != ' ') ++p;
        if (*p == ' ') *p++ = '\0';
    }
    *cursor = p;
    return token;
}

}  // namespace
}  // namespace dvmux::session

extern "C" int dv_session_send_keys(dv_session *session, const char *keys) {
    using namespace dvmux::session;
    if (keys == nullptr) return -1;
    dv_window *window = dv_session_active_window(session);
    if (window == nullptr) return -1;
    char *text = strdup(keys);
    if (text == nullptr) return -1;
    int total = 0;
    char *cursor = text;
    while (char *token = next_token(&cursor)) total += send_token(window, token);
    free(text);
    return total;
}
