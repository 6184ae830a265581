// Typing key names and quoted texts into a pane, or into every pane of a
// window in synchronised mode. The caller holds the registry lock.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "session/key_names.h"
#include "session/pane_access.h"
#include "session/session_internal.h"
#include "vt/host_queries.h"

namespace dvmux::session {
namespace {

KeyModes key_modes(dv_pane *pane) {
    const vt::input_modes modes = vt::current_input_modes(pane->vt);
    return {modes.cursor_keys, modes.keypad};
}

// How typed bytes reach a pane: one write that takes what fits, or a whole
// write that waits for room until the deadline.
struct Typist {
    dv_session *session;  // null: one write that takes what fits
    std::chrono::steady_clock::time_point deadline;
    const char *error = nullptr;

    int put(dv_pane *pane, const std::string &bytes) {
        const int len = static_cast<int>(bytes.size());
        if (session == nullptr || len == 0) return dv_pty_write(&pane->pty, bytes.data(), len);
        return write_whole(session, pane, bytes.data(), len, deadline, &error);
    }
};

// One write of the token's translation, which follows the pane's input
// modes; an empty token makes a write of length 0, which fails with -1.
int translate_and_send_token(Typist *typist, dv_pane *pane, const char *token) {
    if (pane == nullptr) return 0;
    return typist->put(pane, translate_key_token(token, key_modes(pane)));
}

// The amount one token adds to the result. In synchronised mode the panes
// whose child has ended are passed over by whole writes, and the first
// failure of one of the others, kept in the typist, ends the round.
int send_token(Typist *typist, dv_window *window, dv_pane *only, const char *token) {
    if (only != nullptr || !window->sync_panes)
        return translate_and_send_token(
            typist, only != nullptr ? only : dv_window_active_pane(window), token);
    for (int i = 0; i < window->pane_count; ++i) {
        dv_pane *pane = window->panes[i];
        if (pane == nullptr) continue;
        if (typist->session != nullptr &&
            __atomic_load_n(&pane->pty.running, __ATOMIC_ACQUIRE) == 0)
            continue;
        // After a failed whole write the window may be gone.
        if (translate_and_send_token(typist, pane, token) < 0 && typist->error != nullptr) break;
    }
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

// Sends every token of keys; with a whole-writing typist the first failed
// write ends the typing with -1.
int send_tokens(Typist *typist, dv_window *window, dv_pane *only, const char *keys) {
    char *text = strdup(keys);
    if (text == nullptr) {
        typist->error = "Out of memory";
        return -1;
    }
    int total = 0;
    char *cursor = text;
    while (char *token = next_token(&cursor)) {
        const int n = send_token(typist, window, only, token);
        if (typist->error != nullptr) {
            total = -1;
            break;
        }
        total += n;
    }
    free(text);
    return total;
}

}  // namespace

const char *unknown_key_name(const char *keys) {
    if (keys == nullptr) return nullptr;
    std::string text(keys);
    char *cursor = text.data();
    while (char *token = next_token(&cursor)) {
        // A quoted text is typed as it stands; next_token leaves its opening quote.
        const bool quoted = token > text.data() && token[-1] == '"';
        if (quoted || is_key_name(token)) continue;
        thread_local std::string message;
        message = std::string("Unknown key name '") + token + "'";
        return message.c_str();
    }
    return nullptr;
}

int pane_send_keys(dv_session *session, int window_index, int pane_id, const char *keys,
                   bool literal, const char **error) {
    if (keys == nullptr) {
        *error = "No keys to send";
        return -1;
    }
    dv_window *window = target_window(session, window_index, error);
    if (window == nullptr) return -1;
    dv_pane *only = nullptr;
    if (pane_id >= 0 && (only = target_pane(session, window_index, pane_id, error)) == nullptr)
        return -1;
    if (literal) {
        const int len = static_cast<int>(strlen(keys));
        return len > 0 ? pane_write(session, window_index, pane_id, keys, len, error) : 0;
    }
    Typist typist{session, std::chrono::steady_clock::now() + kInputWait};
    const int result = send_tokens(&typist, window, only, keys);
    if (typist.error != nullptr) *error = typist.error;
    return result;
}

}  // namespace dvmux::session

extern "C" int dv_session_send_keys(dv_session *session, const char *keys) {
    using namespace dvmux::session;
    if (keys == nullptr) return -1;
    dv_window *window = dv_session_active_window(session);
    if (window == nullptr) return -1;
    Typist typist{nullptr, {}};
    return send_tokens(&typist, window, nullptr, keys);
}
