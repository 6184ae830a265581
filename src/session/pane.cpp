// A pane's life: its child, its screen and the reader thread that carries the
// child's output to the screen, and their teardown.
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "pty/pty_internal.h"
#include "session/lifecycle.h"
#include "session/output_ring.h"
#include "session/pane_ext.h"
#include "session/pane_watch.h"
#include "session/session_internal.h"
#include "session/shell_integration.h"
#include "vt/host_queries.h"
#include "vt/screen_size.h"

namespace dvmux::session {
namespace {

constexpr int kReadChunk = 4096;
// After the child has ended, output still in the terminal is read until the
// terminal reports its end or stays silent this long.
constexpr int kDrainWaitMs = 20;

bool reader_should_run(dv_pane *pane) {
    return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0;
}

// Answers the screen queued for the child (the xterm profile answers status
// and attribute requests) go out at once, from this thread, which never holds
// the registry lock. Whatever the terminal does not take is dropped.
void feed(dv_pane *pane, const char *buf, int n) {
    if (pane->vt == nullptr) return tap_output(pane, buf, n);
    char answers[256];
    // The thread tearing the pane down may hold the screen's lock while it
    // waits for this one: a stop ends the wait for the lock, dropping the output.
    const size_t len =
        vt::feed_and_take_answers(pane->vt, buf, n, answers, sizeof answers, &pane->reader_running);
    // The raw copy follows the screen, so what read gives is already shown.
    tap_output(pane, buf, n);
    watch_output(pane);
    for (size_t done = 0; done < len;) {
        const int w = dv_pty_write(&pane->pty, answers + done, static_cast<int>(len - done));
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

// Lossless followers too far behind hold the reader: the terminal is left
// unread, so the program blocks as on a full pipe, until they catch up.
void wait_for_lossless_followers(dv_pane *pane) {
    FlowGate *gate = pane->ext->gate.get();
    if (gate == nullptr) return;
    if (!gate->holds(pane->ext->output.end())) return;
    // Waiting is set before the second look, so a move after it wakes the
    // poll. The reader goes on once the follower has taken half the lag, so
    // it does not stop again after every chunk.
    gate->set_waiting(true);
    while (reader_should_run(pane) && gate->holds(pane->ext->output.end(), kLosslessLag / 2)) {
        struct pollfd fds[2] = {{gate->fd(), POLLIN, 0}, {pane->wake_fd, POLLIN, 0}};
        poll(fds, 2, 100);
        gate->drain();
    }
    gate->set_waiting(false);
}

void drain(dv_pane *pane, char *buf) {
    for (;;) {
        wait_for_lossless_followers(pane);
        const int n = pty::read_or_wake(&pane->pty, buf, kReadChunk, kDrainWaitMs, pane->wake_fd);
        if (n <= 0) return;
        feed(pane, buf, n);
    }
}

void *pane_reader_proc(void *arg) {
    auto *pane = static_cast<dv_pane *>(arg);
    char buf[kReadChunk];
    bool output_ended = false;
    while (reader_should_run(pane)) {
        if (!dv_pty_is_running(&pane->pty)) {
            drain(pane, buf);
            output_ended = true;
            break;
        }
        wait_for_lossless_followers(pane);
        // No timeout: output, the child's end and a stop each end the wait.
        const int n = pty::read_or_wake(&pane->pty, buf, kReadChunk, -1, pane->wake_fd, true);
        if (n > 0) {
            feed(pane, buf, n);
        } else if (n < 0) {
            output_ended = true;
            break;
        }
    }
    // Collect the child as soon as it ends, unless the pane is being torn down.
    if (output_ended) {
        if (reader_should_run(pane)) pty::wait_for_exit(&pane->pty, pane->wake_fd);
        watch_exit(pane);
    }
    __atomic_store_n(&pane->reader_running, 0, __ATOMIC_RELEASE);
    return nullptr;
}

void start_reader(dv_pane *pane) {
    __atomic_store_n(&pane->reader_running, 1, __ATOMIC_RELEASE);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, pane_reader_proc, pane) == 0) {
        pthread_setname_np(thread, "dvmux-pane");  // for ps, debuggers and tests
        pane->reader_thread = thread;
    } else {
        pane->reader_thread = 0;
        __atomic_store_n(&pane->reader_running, 0, __ATOMIC_RELEASE);
    }
}

// The lock order lets the thread that tears a pane down hold its screen's
// lock; those holds end with the screen, so it is never destroyed locked.
void release_own_screen_holds(dv_vt *vt) {
    if (vt == nullptr || vt->lock == nullptr || pthread_mutex_trylock(vt->lock) != 0) return;
#ifdef __GLIBC__
    int holds = vt->lock->__data.__count;  // a recursive mutex's holds, the one just taken included
#else
    int holds = 1;
#endif
    while (holds-- > 0) pthread_mutex_unlock(vt->lock);
}

}  // namespace

int pane_open_child(dv_pane *pane, const char *command, const char *start_dir, int options) {
    note_spawn_error({});
    const pane_spawn &spawn = pane->ext->spawn;
    const bool has_command = command != nullptr && command[0] != '\0';
    const bool plain_shell = spawn.argv.empty() && !has_command;
    pty::shell_start start;
    if (plain_shell && (options & k_no_shell_integration) == 0 &&
        shell_integration_start(pty::user_shell_path(), &start)) {
        pane->ext->shell_integration = true;
        start.env.insert(start.env.end(), spawn.env.begin(), spawn.env.end());
        return pty::open_shell(&pane->pty, start, start_dir, pane->width, pane->height);
    }
    pane->ext->shell_integration = false;
    if (spawn.argv.empty() && spawn.env.empty())
        return dv_pty_open(&pane->pty, command, start_dir, pane->width, pane->height);
    pty::program_start program{spawn.argv, spawn.env};
    if (program.argv.empty())
        program.argv = has_command ? std::vector<std::string>{"/bin/sh", "-c", command}
                                   : std::vector<std::string>{pty::user_shell_path()};
    std::string error;
    const int opened =
        pty::open_program(&pane->pty, program, start_dir, pane->width, pane->height, &error);
    if (opened != 0) note_spawn_error(error);
    return opened;
}

namespace {

void copy_text(char *dst, size_t size, const char *src) {
    if (src == nullptr) return;
    strncpy(dst, src, size - 1);
    dst[size - 1] = '\0';
}

// A program started without a shell is shown as its words joined by spaces.
std::string joined(const std::vector<std::string> &argv) {
    std::string line;
    for (const std::string &word : argv) line += (line.empty() ? "" : " ") + word;
    return line;
}

// The spawn of the creating thread becomes the pane's own, and *line the
// command shown for its program; false when out of memory.
bool take_spawn(dv_pane *pane, std::string *line) {
    const pane_spawn *spawn = current_spawn();
    if (spawn == nullptr) return true;
    try {
        pane->ext->spawn = *spawn;
        *line = joined(spawn->argv);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void pane_start_reader(dv_pane *pane) { start_reader(pane); }

dv_pane *pane_create(int id, int window_index, const char *command, const char *start_dir, int cols,
                     int rows, int emulation) {
    if (!create_size_in_range(cols, rows)) return nullptr;
    auto *pane = static_cast<dv_pane *>(calloc(1, sizeof(dv_pane)));
    if (pane == nullptr) return nullptr;
    pane->id = id;
    pane->window_index = window_index;
    pane->width = cols > 0 ? cols : DV_DEFAULT_COLS;
    pane->height = rows > 0 ? rows : DV_DEFAULT_ROWS;
    pane->ext = new (std::nothrow) dv_pane_ext();
    if (pane->ext == nullptr) {
        free(pane);
        return nullptr;
    }
    std::string line;
    if (!take_spawn(pane, &line)) {
        delete pane->ext;
        free(pane);
        return nullptr;
    }
    if (!line.empty()) command = line.c_str();
    if ((start_dir == nullptr || start_dir[0] == '\0') && !pane->ext->spawn.start_dir.empty())
        start_dir = pane->ext->spawn.start_dir.c_str();
    copy_text(pane->command, sizeof pane->command, command);
    copy_text(pane->start_dir, sizeof pane->start_dir, start_dir);
    // The screen comes first: a pane without one would drop all its output.
    pane->vt = dv_vt_create(pane->width, pane->height, DV_SCROLLBACK_MAX);
    if (pane->vt == nullptr || pane_open_child(pane, command, start_dir, emulation) != 0) {
        dv_vt_destroy(pane->vt);
        delete pane->ext;
        free(pane);
        return nullptr;
    }
    pane->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    dv_vt_set_emulation(pane->vt, profile_of(emulation));
    start_reader(pane);
    return pane;
}

bool pane_set_geometry(dv_pane *pane, int x, int y, int width, int height) {
    if ((width != pane->width || height != pane->height) && size_in_range(width, height))
        pane->ext->pipe.record_resize(width, height);
    pane->x = x;
    pane->y = y;
    pane->width = width;
    pane->height = height;
    dv_pty_resize(&pane->pty, width, height);
    // A leaf squeezed below one cell leaves the screen as it is, as before.
    if (pane->vt == nullptr || !size_in_range(width, height)) return true;
    return vt::resize(pane->vt, width, height);
}

void panes_destroy(dv_pane *const *panes, int count) {
    // Every reader is told to stop and woken first, so the waits overlap
    // instead of adding up pane after pane; waits on the panes end at once.
    for (int i = 0; i < count; ++i) {
        if (panes[i] == nullptr) continue;
        watch_close(panes[i]);
        __atomic_store_n(&panes[i]->reader_running, 0, __ATOMIC_RELEASE);
        if (panes[i]->wake_fd >= 0) eventfd_write(panes[i]->wake_fd, 1);
    }
    // A reader is joined before its terminal closes, so it never waits on a
    // descriptor that has been closed and perhaps reused.
    for (int i = 0; i < count; ++i) {
        if (panes[i] == nullptr || panes[i]->reader_thread == 0) continue;
        pthread_join(panes[i]->reader_thread, nullptr);
        panes[i]->reader_thread = 0;
    }
    constexpr int kMaxPanes = DV_MAX_WINDOWS * DV_MAX_PANES;
    dv_pty *ptys[kMaxPanes];
    for (int start = 0; start < count; start += kMaxPanes) {
        const int n = count - start < kMaxPanes ? count - start : kMaxPanes;
        for (int i = 0; i < n; ++i) ptys[i] = panes[start + i] ? &panes[start + i]->pty : nullptr;
        pty::stop_children(ptys, n);
    }
    for (int i = 0; i < count; ++i) {
        dv_pane *pane = panes[i];
        if (pane == nullptr) continue;
        dv_pty_close(&pane->pty);
        if (pane->wake_fd >= 0) close(pane->wake_fd);
        release_own_screen_holds(pane->vt);
        dv_vt_destroy(pane->vt);
        delete pane->ext;
        free(pane);
    }
}

}  // namespace dvmux::session
