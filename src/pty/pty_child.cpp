// The child's life after open: whether it runs, collecting its end exactly
// once, and stopping it. Every signal and every wait goes through the child's
// process descriptor, so a child the host has collected itself, and any
// process that has since got its id, is never hit.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "pty/pidfd.h"
#include "pty/pty_internal.h"

namespace dvmux::pty {
namespace {

// The signal that ended each collected child, kept beside the public record,
// whose exit status cannot tell "exit 130" from SIGINT.
std::mutex g_signals_mutex;
std::map<const dv_pty *, int> *g_exit_signals = new std::map<const dv_pty *, int>();

void note_exit_signal(const dv_pty *pty, int sig) {
    std::lock_guard<std::mutex> hold(g_signals_mutex);
    try {
        if (sig != 0)
            (*g_exit_signals)[pty] = sig;
        else
            g_exit_signals->erase(pty);
    } catch (...) {
        // Without the entry the end reads as an exit code.
    }
}

void record_exit(dv_pty *pty, int code, int sig) {
    note_exit_signal(pty, sig);
    __atomic_store_n(&pty->exit_status, code, __ATOMIC_RELEASE);
    __atomic_store_n(&pty->running, 0, __ATOMIC_RELEASE);
}

bool collected(const dv_pty *pty) {
    return pty->pid <= 0 || pty->pidfd < 0 ||
           __atomic_load_n(&pty->exit_status, __ATOMIC_ACQUIRE) != -1;
}

// Collects the child if it has ended (or waits for that when block is set).
// True when nothing is left to collect: collected now, before, or by the host.
bool reap(dv_pty *pty, bool block) {
    if (collected(pty)) return true;
    int code = -1;
    int sig = 0;
    const int r = pidfd_collect(pty->pidfd, block, &code, &sig);
    if (r == 1) record_exit(pty, code, sig);
    if (r < 0) __atomic_store_n(&pty->running, 0, __ATOMIC_RELEASE);
    return r != 0;
}

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The children of one batch being stopped; their process descriptors make
// each wait end the moment the last one exits.
struct Batch {
    static constexpr int kMax = DV_MAX_WINDOWS * DV_MAX_PANES;
    dv_pty *pty[kMax];
    struct pollfd fds[kMax];
    int count = 0;

    void add(dv_pty *p) {
        pty[count] = p;
        fds[count] = {p->pidfd, POLLIN, 0};
        ++count;
    }
    void drop_collected() {
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            if (reap(pty[i], false)) continue;
            pty[kept] = pty[i];
            fds[kept] = fds[i];
            ++kept;
        }
        count = kept;
    }
    void signal(int sig) {
        for (int i = 0; i < count; ++i) pidfd_signal(pty[i]->pidfd, sig);
    }
    void wait_until(long long deadline) {
        for (drop_collected(); count > 0; drop_collected()) {
            const long long left = deadline - now_ms();
            if (left <= 0) return;
            poll(fds, count, static_cast<int>(left));
        }
    }
    void kill_and_collect() {
        signal(SIGKILL);
        for (int i = 0; i < count; ++i) reap(pty[i], true);
        count = 0;
    }
};

void stop_batch(dv_pty *const *ptys, int count) {
    Batch batch;
    for (int i = 0; i < count; ++i)
        if (ptys[i] != nullptr && !reap(ptys[i], false)) batch.add(ptys[i]);
    const long long start = now_ms();
    // As a terminal that closes: a shell saves its history and ends on SIGHUP.
    batch.signal(SIGHUP);
    batch.wait_until(start + kHangupGraceMs);
    batch.signal(SIGTERM);
    batch.wait_until(start + kTermGraceMs);
    batch.kill_and_collect();
}

}  // namespace

void stop_children(dv_pty *const *ptys, int count) {
    for (int start = 0; start < count; start += Batch::kMax) {
        const int n = count - start < Batch::kMax ? count - start : Batch::kMax;
        stop_batch(ptys + start, n);
    }
    for (int i = 0; i < count; ++i)
        if (ptys[i] != nullptr) __atomic_store_n(&ptys[i]->running, 0, __ATOMIC_RELEASE);
}

int exit_signal(const dv_pty *pty) {
    std::lock_guard<std::mutex> hold(g_signals_mutex);
    const auto found = g_exit_signals->find(pty);
    return found != g_exit_signals->end() ? found->second : 0;
}

int signal_child(dv_pty *pty, int sig) {
    if (pty == nullptr || pty->pid <= 0 || collected(pty)) {
        errno = ESRCH;
        return -1;
    }
    return pidfd_send(pty->pidfd, sig);
}

// Only watches: the reader thread collects the child, as for any other end.
bool wait_for_end(dv_pty *pty, int timeout_ms) {
    if (collected(pty)) return true;
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        const long long left = deadline - now_ms();
        struct pollfd fd = {pty->pidfd, POLLIN, 0};
        const int r = poll(&fd, 1, static_cast<int>(left > 0 ? left : 0));
        if (r > 0) return true;
        if (left <= 0 || (r < 0 && errno != EINTR)) return false;
    }
}

void wait_for_exit(dv_pty *pty, int wake_fd) {
    if (pty == nullptr || reap(pty, false)) return;
    struct pollfd fds[2] = {{pty->pidfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (!reap(pty, false)) {
        const int r = poll(fds, 2, -1);
        if (r > 0 && (fds[1].revents & POLLIN)) break;
    }
}

}  // namespace dvmux::pty

extern "C" int dv_pty_is_running(dv_pty *pty) {
    if (pty == nullptr || __atomic_load_n(&pty->running, __ATOMIC_ACQUIRE) == 0) return 0;
    dvmux::pty::reap(pty, false);
    return __atomic_load_n(&pty->running, __ATOMIC_ACQUIRE);
}

extern "C" void dv_pty_kill(dv_pty *pty) {
    if (pty == nullptr || pty->pid <= 0) return;
    dvmux::pty::stop_children(&pty, 1);
}

extern "C" void dv_pty_close(dv_pty *pty) {
    if (pty == nullptr) return;
    // A child whose end was seen by a read, but not yet collected, is stopped
    // and collected too, so no zombie and no orphan outlives the terminal.
    if (pty->pid > 0) {
        dvmux::pty::stop_children(&pty, 1);
        if (pty->pidfd >= 0) close(pty->pidfd);
        pty->pidfd = -1;
    }
    dvmux::pty::note_exit_signal(pty, 0);
    if (pty->master_fd >= 0) {
        close(pty->master_fd);
        pty->master_fd = -1;
    }
    __atomic_store_n(&pty->running, 0, __ATOMIC_RELEASE);
}
