// A pane's status and the window list as JSON text.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "ipc/json_text.h"
#include "session/json_list.h"
#include "session/lifecycle.h"
#include "session/output_ring.h"
#include "session/pane_modes.h"
#include "session/pane_watch.h"
#include "session/session_internal.h"
#include "vt/screen_text.h"

namespace dvmux::session {
namespace {

const char *truth(bool value) { return value ? "true" : "false"; }

// The child's current directory, while it runs and /proc shows it.
std::string child_directory(const dv_pane *pane, bool running) {
    if (!running || pane->pty.pid <= 0) return "null";
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/cwd", static_cast<int>(pane->pty.pid));
    char dir[PATH_MAX];
    const ssize_t len = readlink(link, dir, sizeof dir - 1);
    if (len < 0) return "null";
    dir[len] = '\0';
    return json_quoted(dir);
}

std::string exit_status_text(const pane_status &status) {
    return status.exited ? std::to_string(status.exit_status) : "null";
}

// The pane's terminal modes go after the members above, so those keep their places.
char *with_modes(char *text, dv_pane *pane) {
    if (text == nullptr) return nullptr;
    std::string whole(text);
    free(text);
    whole.pop_back();
    whole += modes_members(vt::read_terminal_modes(pane->vt)) + "}";
    char *copy = strdup(whole.c_str());
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

}  // namespace

char *pane_info_json(dv_session *session, int window_index, int pane_id, const char **error) try {
    dv_pane *pane = target_pane(session, window_index, pane_id, error);
    if (pane == nullptr) return nullptr;
    const dv_window *window = target_window(session, window_index, error);
    const pane_status status = watch_status(pane);
    const vt::screen_state screen = vt::read_screen_state(pane->vt);
    const std::string title = json_quoted(screen.title);
    const std::string command = json_quoted(pane->command);
    const std::string cwd = child_directory(pane, !status.exited);
    const PipeStatus pipe = pipe_output_status(pane);
    const std::string pipe_error = json_quoted(pipe.error != 0 ? strerror(pipe.error) : nullptr);
    char *text = format_text(
        "{\"id\":%d,\"window\":%d,\"active\":%s,\"pid\":%d,\"command\":%s,\"running\":%s,"
        "\"exit_status\":%s,\"title\":%s,\"cwd\":%s,\"cols\":%d,\"rows\":%d,"
        "\"cursor\":{\"x\":%d,\"y\":%d,\"visible\":%s},\"version\":%lld,\"emulation\":\"%s\","
        "\"alternate\":%s,\"input\":{\"cursor_keys\":%s,\"keypad\":%s,\"bracketed_paste\":%s},"
        "\"bells\":%llu,\"output_dropped\":%llu,\"pipe\":{\"active\":%s,\"error\":%s}}",
        pane->id, window->index, truth(pane->id == window->active_pane),
        static_cast<int>(pane->pty.pid), command.c_str(), truth(!status.exited),
        exit_status_text(status).c_str(), title.c_str(), cwd.c_str(), screen.cols, screen.rows,
        screen.cursor_x, screen.cursor_y, truth(screen.cursor_visible),
        static_cast<long long>(screen.version),
        screen.emulation == DV_EMULATION_XTERM ? "xterm" : "basic", truth(screen.alternate),
        truth(screen.input.cursor_keys), truth(screen.input.keypad),
        truth(screen.input.bracketed_paste), static_cast<unsigned long long>(screen.bells),
        static_cast<unsigned long long>(output_dropped(pane)),
        truth(pipe.active), pipe_error.c_str());
    return with_modes(text, pane);
} catch (const std::bad_alloc &) {
    *error = "Out of memory";
    return nullptr;
}

char *window_list_json(dv_session *session) try {
    JsonList list(1024);
    for (int w = 0; session != nullptr && list.ok() && w < session->window_count; ++w) {
        const dv_window *window = session->windows[w];
        if (window == nullptr) continue;
        const std::string name = json_quoted(window->name);
        char *entry = format_text(
            "{\"index\":%d,\"name\":%s,\"cols\":%d,\"rows\":%d,\"panes\":%d,\"active\":%s}",
            window->index, name.c_str(), window->cols, window->rows, window->pane_count,
            truth(window->index == session->active_window));
        const bool added = entry != nullptr && list.append(entry, strlen(entry));
        free(entry);
        if (!added) break;
    }
    return list.take();
} catch (const std::bad_alloc &) {
    return strdup("[]");
}

}  // namespace dvmux::session
