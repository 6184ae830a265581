// Starting an ended pane's command again in its place.
#include <stdio.h>
#include <sys/eventfd.h>

#include <string>
#include <utility>
#include <vector>

#include "session/lifecycle.h"
#include "session/pane_ext.h"
#include "session/pane_spawn.h"
#include "session/pane_watch.h"
#include "session/screen_jobs.h"
#include "session/session_internal.h"
#include "vt/shell_marks.h"

namespace dvmux::session {
namespace {

// Leaves the alternate grid, resets the pen, shows the cursor and clears the
// grid, so the new child starts on a blank screen whatever the old one left.
constexpr char kFreshScreen[] = "\x1b[?1049l\x1b[0m\x1b[?25h\x1b[2J\x1b[H";

const char *or_null(const char *text) { return text[0] != '\0' ? text : nullptr; }

bool has_ended(const dv_pane *pane) {
    return watch_status(pane).exited ||
           __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) == 0;
}

void copy_text(char *dst, size_t size, const std::string &src) {
    snprintf(dst, size, "%s", src.c_str());
}

// A spawn given to the respawn takes the place of what it names of the
// pane's own: its program, its environment, its directory; what it leaves
// out the pane keeps.
bool take_new_spawn(dv_pane *pane) {
    const pane_spawn *spawn = current_spawn();
    if (spawn == nullptr) return true;
    try {
        pane_spawn &kept = pane->ext->spawn;
        if (!spawn->argv.empty()) kept.argv = spawn->argv;
        if (!spawn->env.empty()) kept.env = spawn->env;
        if (!spawn->start_dir.empty()) kept.start_dir = spawn->start_dir;
        std::string line;
        for (const std::string &word : spawn->argv) line += (line.empty() ? "" : " ") + word;
        if (!line.empty()) copy_text(pane->command, sizeof pane->command, line);
        if (!spawn->start_dir.empty())
            copy_text(pane->start_dir, sizeof pane->start_dir, spawn->start_dir);
        return true;
    } catch (...) {
        return false;
    }
}

std::string spawn_error_or(const char *fallback) {
    const std::string &noted = noted_spawn_error();
    return !noted.empty() ? noted : fallback;
}

}  // namespace

int respawn_pane(dv_session *session, int window, int pane_id, const char **error,
                 const std::shared_ptr<uint64_t> &ended_mark) {
    dv_pane *pane = target_pane(session, window, pane_id, error);
    if (pane == nullptr) return -1;
    if (!has_ended(pane)) {
        *error = "Pane is running";
        return -1;
    }
    // The old reader has reported the end and only has to return.
    if (pane->reader_thread != 0) {
        pthread_join(pane->reader_thread, nullptr);
        pane->reader_thread = 0;
    }
    dv_pty_close(&pane->pty);
    eventfd_t stale;
    if (pane->wake_fd >= 0) eventfd_read(pane->wake_fd, &stale);
    const int options = pane->ext->shell_integration ? 0 : k_no_shell_integration;
    if (!take_new_spawn(pane)) {
        *error = "Out of memory";
        return -1;
    }
    if (pane_open_child(pane, or_null(pane->command), or_null(pane->start_dir), options) != 0) {
        static thread_local std::string reason;
        reason = spawn_error_or("Failed to start command");
        *error = reason.c_str();
        return -1;
    }
    // The new reader runs this before its first feed when the screen is
    // busy now, so it comes before any new output either way.
    change_screen(pane, [ended_mark](dv_vt *vt) {
        if (ended_mark != nullptr) *ended_mark = vt::newest_shell_mark(vt);
        dv_vt_feed(vt, kFreshScreen, sizeof kFreshScreen - 1);
        return true;
    });
    watch_restart(pane);
    pane_start_reader(pane);
    return 0;
}

}  // namespace dvmux::session
