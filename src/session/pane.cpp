// A pane's life: its child, its screen and the reader thread that carries the
// child's output to the screen, and their teardown.
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pty/pty_internal.h"
#include "session/lifecycle.h"
#include "session/output_ring.h"
#include "session/pane_ext.h"
#include "session/pane_watch.h"
#include "session/registry_watch.h"
#include "session/screen_jobs.h"
#include "session/session_internal.h"
#include "session/shell_integration.h"
#include "vt/host_queries.h"
#include "vt/screen_size.h"

namespace dvmux::session {
namespace {

// The most one feed takes: what the terminal holds, read in large pieces,
// goes to the screen and its waiters in one go.
constexpr int kReadChunk = 65536;
// After the child has ended, output still in the terminal is read until the
// terminal reports its end or stays silent this long, and for no longer than
// kDrainMaxMs: a process the child left behind may print without end.
constexpr int kDrainWaitMs = 20;
constexpr int64_t kDrainMaxMs = 200;
// While each read finds more, the reader reads on without a wait, and looks
// this often for the child's end, which the wait would have shown it: a
// process the child left behind may keep the terminal busy.
constexpr int64_t kEndLookNs = 250000;

bool reader_should_run(dv_pane *pane) {
    return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0;
}

// Answers the screen queued for the child (the xterm profile answers status
// and attribute requests) go out at once, from this thread, which never holds
// the registry lock. Whatever the terminal does not take is dropped.
void feed(dv_pane *pane, const char *buf, int n) {
    if (pane->vt == nullptr) return tap_output(pane, buf, n);
    // Changes made while the screen was busy come before the output read after them.
    run_queued_screen_jobs(pane, &pane->reader_running);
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
    const OutputLog *log = pane->ext->output.get();
    if (gate == nullptr || log == nullptr) return;
    if (!gate->holds(log->end())) return;
    // Waiting is set before the second look, so a move after it wakes the
    // poll. The reader goes on once the follower has taken half the lag, so
    // it does not stop again after every chunk.
    gate->set_waiting(true);
    while (reader_should_run(pane) && gate->holds(log->end(), kLosslessLag / 2)) {
        struct pollfd fds[2] = {{gate->fd(), POLLIN, 0}, {pane->wake_fd, POLLIN, 0}};
        poll(fds, 2, 100);
        gate->drain();
    }
    gate->set_waiting(false);
}

void drain(dv_pane *pane, char *buf, int size) {
    for (int64_t until = monotonic_ms() + kDrainMaxMs; monotonic_ms() < until;) {
        // A lossless follower's hold is not the child's time: the bound waits it out.
        const int64_t held_from = monotonic_ms();
        wait_for_lossless_followers(pane);
        until += monotonic_ms() - held_from;
        const int n = pty::read_or_wake(&pane->pty, buf, size, kDrainWaitMs, pane->wake_fd);
        if (n <= 0) return;
        feed(pane, buf, n);
    }
}

// The child's end is seen from its process descriptor and from the
// terminal's hang-up, both in the wait for output, so a read costs no other
// system call. The reader waits only once a read finds the terminal empty:
// while the child prints, each read follows the feed of the one before, which
// gives the terminal time to fill, so reads come in large pieces.
void *pane_reader_proc(void *arg) {
    auto *pane = static_cast<dv_pane *>(arg);
    std::unique_ptr<char[]> large(new (std::nothrow) char[kReadChunk]);
    char small[4096];  // when memory runs out, smaller feeds
    char *const buf = large != nullptr ? large.get() : small;
    const int size = large != nullptr ? kReadChunk : static_cast<int>(sizeof small);
    bool output_ended = false;
    bool child_ended = false;
    bool wait_first = true;  // the last read found the terminal empty
    int64_t next_look = 0;   // monotonic ns: while reading on, the next look for the end
    while (!output_ended && reader_should_run(pane)) {
        if (child_ended || !__atomic_load_n(&pane->pty.running, __ATOMIC_ACQUIRE)) {
            dv_pty_is_running(&pane->pty);  // collects the child
            drain(pane, buf, size);
            output_ended = true;
            break;
        }
        wait_for_lossless_followers(pane);
        int n;
        if (wait_first) {
            // No timeout: output, the child's end and a stop each end the wait.
            n = pty::read_or_wake(&pane->pty, buf, size, -1, pane->wake_fd, &child_ended);
            next_look = monotonic_ns() + kEndLookNs;
        } else {
            n = pty::read_now(&pane->pty, buf, size);
            if (n > 0 && monotonic_ns() >= next_look) {
                child_ended = pty::child_end_seen(&pane->pty, pane->wake_fd);
                next_look = monotonic_ns() + kEndLookNs;
            }
        }
        wait_first = n == 0;
        if (n > 0) {
            feed(pane, buf, n);
        } else if (n < 0) {
            output_ended = true;
        }
    }
    // Collect the child as soon as it ends, unless the pane is being torn down.
    if (output_ended) {
        if (reader_should_run(pane)) pty::wait_for_exit(&pane->pty, pane->wake_fd);
        const bool recorded = watch_exit_record(pane);
        __atomic_store_n(&pane->reader_running, 0, __ATOMIC_RELEASE);
        if (recorded) watch_exit_tell(pane);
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
    bool owned = false;
    if (pane->vt != nullptr) {
        try {
            pane->ext->screen = std::shared_ptr<dv_vt>(pane->vt, dv_vt_destroy);
            owned = true;
        } catch (const std::bad_alloc &) {
            pane->vt = nullptr;  // the failed shared_ptr has freed it
        }
    }
    if (!owned || pane_open_child(pane, command, start_dir, emulation) != 0) {
        delete pane->ext;  // frees the screen with the last reference
        free(pane);
        return nullptr;
    }
    pane->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    dv_vt_set_emulation(pane->vt, profile_of(emulation));
    if ((emulation & k_no_reflow) != 0) dv_vt_set_reflow(pane->vt, 0);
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
    // A busy screen takes the size once this thread lets the registry go.
    const bool resized =
        change_screen(pane, [width, height](dv_vt *vt) { return vt::resize(vt, width, height); });
    watch_screen_changed(pane);  // the waits read the rows again
    return resized;
}

namespace {

// Panes unlinked while this thread held the registry lock, torn down once it
// lets the lock go: nothing can reach them any more, and the other clients
// need not wait while their readers are joined, their children stopped and
// their screens freed.
thread_local std::vector<dv_pane *> t_deferred;

void finish_teardown(dv_pane *const *panes, int count);

}  // namespace

void panes_destroy(dv_pane *const *panes, int count) {
    // Every reader is told to stop and woken first, so the waits overlap
    // instead of adding up pane after pane; waits on the panes end at once.
    for (int i = 0; i < count; ++i) {
        if (panes[i] == nullptr) continue;
        watch_close(panes[i]);
        __atomic_store_n(&panes[i]->reader_running, 0, __ATOMIC_RELEASE);
        if (panes[i]->wake_fd >= 0) eventfd_write(panes[i]->wake_fd, 1);
    }
    if (registry_depth() > 0) {
        try {
            t_deferred.insert(t_deferred.end(), panes, panes + count);
            return;
        } catch (const std::bad_alloc &) {
            // Torn down at once, as when the lock is not held.
        }
    }
    finish_teardown(panes, count);
}

void run_deferred_teardowns() {
    if (t_deferred.empty()) return;
    std::vector<dv_pane *> panes;
    panes.swap(t_deferred);
    finish_teardown(panes.data(), static_cast<int>(panes.size()));
}

void forget_deferred_teardowns_in_child() {
    // The panes stand for the parent's threads and children.
    std::vector<dv_pane *>().swap(t_deferred);
}

namespace {

void finish_teardown(dv_pane *const *panes, int count) {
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
        // The screen goes with the pane's reference unless a request still
        // holds one; it then goes with that.
        delete pane->ext;
        free(pane);
    }
}

}  // namespace

}  // namespace dvmux::session
