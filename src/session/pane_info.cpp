// A pane's status and the window list as JSON text.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <new>
#include <string>

#include "json/json_text.h"
#include "session/json_list.h"
#include "session/lifecycle.h"
#include "session/output_ring.h"
#include "session/pane_ext.h"
#include "session/pane_modes.h"
#include "session/pane_signal.h"
#include "session/pane_watch.h"
#include "session/screen_rows.h"
#include "session/session_internal.h"
#include "vt/screen_text.h"

namespace dvmux::session {
namespace {

const char *truth(bool value) { return value ? "true" : "false"; }

// The child's current directory, while it runs and /proc shows it.
std::string child_directory(const dv_pane *pane, bool running) {
    // The result goes into the reply as it stands, so the bare word null becomes a JSON null,
    // while a path found below is quoted first.
    if (!running || pane->pty.pid <= 0) return "null";
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/cwd", static_cast<int>(pane->pty.pid));
    char dir[PATH_MAX];
    // readlink adds no terminator and cuts a longer path without an error. Asking for one byte
    // less than the buffer holds leaves room for the zero written at dir[len], even when the
    // buffer is filled.
    const ssize_t len = readlink(link, dir, sizeof dir - 1);
    if (len < 0) return "null";
    dir[len] = '\0';
    return json_quoted(dir);
}

// Gives null rather than a number until the child has ended, so a reader cannot take the
// placeholder status -1 for a real exit code.
std::string exit_status_text(const pane_status &status) {
    return status.exited ? std::to_string(status.exit_status) : "null";
}

// format_text's text as a string; throws when it cannot be allocated.
template <typename... Args>
std::string format_owned(const char *fmt, Args... args) {
    char *text = format_text(fmt, args...);
    if (text == nullptr) throw std::bad_alloc();
    std::string copy(text);
    free(text);
    return copy;
}

// The screen's state, with the rows at the version it tells kept, so a wait
// after that version counts exactly the rows that changed since.
vt::screen_state screen_state_noted(pane_watch *watch, dv_vt *vt) {
    if (watch == nullptr || vt == nullptr) return vt::read_screen_state(vt);
    dv_vt_lock(vt);
    anchor_reported(watch, vt);
    const vt::screen_state screen = vt::read_screen_state(vt);
    dv_vt_unlock(vt);
    return screen;
}

// The pane's terminal modes, then how its program ended, go after the
// members above, so those keep their places.
char *with_modes(char *text, dv_vt *vt, const std::string &ended) {
    if (text == nullptr) return nullptr;
    std::string whole(text);
    free(text);
    whole.pop_back();
    whole += modes_members(vt::read_terminal_modes(vt)) + "," + ended + "}";
    char *copy = strdup(whole.c_str());
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

}  // namespace

std::function<char *()> pane_info_later(dv_session *session, int window_index, int pane_id,
                                        const char **error) try {
    dv_pane *pane = target_pane(session, window_index, pane_id, error);
    if (pane == nullptr) return nullptr;
    const dv_window *window = target_window(session, window_index, error);
    const pane_status status = watch_status(pane);
    const PipeStatus pipe = pipe_output_status(pane);
    // What the registry's records tell, copied now; the screen is read
    // later, through the reference.
    const std::string head = format_owned(
        "{\"id\":%d,\"window\":%d,\"active\":%s,\"pid\":%d,\"command\":%s,\"running\":%s,"
        "\"exit_status\":%s,",
        pane->id, window->index, truth(pane->id == window->active_pane),
        static_cast<int>(pane->pty.pid), json_quoted(pane->command).c_str(), truth(!status.exited),
        exit_status_text(status).c_str());
    const std::string cwd = child_directory(pane, !status.exited);
    const std::string ended =
        exit_code_members(status.exited, status.exit_status, status.exit_signal);
    const std::string tail =
        format_owned("\"output_dropped\":%llu,\"pipe\":{\"active\":%s,\"error\":%s}}",
                     static_cast<unsigned long long>(output_dropped(pane)), truth(pipe.active),
                     json_quoted(pipe.error != 0 ? strerror(pipe.error) : nullptr).c_str());
    std::shared_ptr<dv_vt> vt = screen_ref(pane);
    std::shared_ptr<pane_watch> watch = pane_watch_of(pane);
    return [head, cwd, tail, ended, vt, watch]() -> char * {
        const vt::screen_state screen = screen_state_noted(watch.get(), vt.get());
        const std::string title = json_quoted(screen.title);
        char *text = format_text(
            "%s\"title\":%s,\"cwd\":%s,\"cols\":%d,\"rows\":%d,"
            "\"cursor\":{\"x\":%d,\"y\":%d,\"visible\":%s},\"version\":%lld,\"emulation\":\"%s\","
            "\"alternate\":%s,\"input\":{\"cursor_keys\":%s,\"keypad\":%s,\"bracketed_paste\":%s},"
            "\"bells\":%llu,\"reverse_screen\":%s,%s",
            head.c_str(), title.c_str(), cwd.c_str(), screen.cols, screen.rows, screen.cursor_x,
            screen.cursor_y, truth(screen.cursor_visible), static_cast<long long>(screen.version),
            screen.emulation == DV_EMULATION_XTERM ? "xterm" : "basic", truth(screen.alternate),
            truth(screen.input.cursor_keys), truth(screen.input.keypad),
            truth(screen.input.bracketed_paste), static_cast<unsigned long long>(screen.bells),
            truth(screen.reverse_screen), tail.c_str());
        return with_modes(text, vt.get(), ended);
    };
} catch (const std::bad_alloc &) {
    *error = "Out of memory";
    return nullptr;
}

char *pane_info_json(dv_session *session, int window_index, int pane_id, const char **error) try {
    const std::function<char *()> later = pane_info_later(session, window_index, pane_id, error);
    return later ? later() : nullptr;
} catch (const std::bad_alloc &) {
    *error = "Out of memory";
    return nullptr;
}

char *window_list_json(dv_session *session) try {
    JsonList list(1024);
    // The null test comes before window_count is read, so a null session adds no entries.
    for (int w = 0; session != nullptr && list.ok() && w < session->window_count; ++w) {
        const dv_window *window = session->windows[w];
        // A killed window leaves a null slot because indexes never move. With slots 0 and 2 in use
        // the list shows indexes 0 and 2, not 0 and 1.
        if (window == nullptr) continue;
        const std::string name = json_quoted(window->name);
        char *entry = format_text(
            "{\"index\":%d,\"name\":%s,\"cols\":%d,\"rows\":%d,\"panes\":%d,\"active\":%s}",
            window->index, name.c_str(), window->cols, window->rows, window->pane_count,
            truth(window->index == session->active_window));
        // The null test keeps strlen from a missing entry. Either failure ends the loop, after the
        // entry has been freed.
        const bool added = entry != nullptr && list.append(entry, strlen(entry));
        free(entry);
        if (!added) break;
    }
    return list.take();
} catch (const std::bad_alloc &) {
    // There is no error pointer here, so running out of memory reads as an empty list, allocated
    // so that the caller can free it like any other result.
    return strdup("[]");
}

}  // namespace dvmux::session
