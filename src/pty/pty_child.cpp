// The child's life after open: whether it runs, collecting its end exactly
// once, and stopping it. A child is only ever signalled while it is known to
// be ours and not yet collected, so a reused process id is never hit.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "pty/pty_internal.h"

namespace dvmux::pty {
namespace {

void record_exit(dv_pty *pty, int status) {
    int code = -1;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = 128 + WTERMSIG(status);
    __atomic_store_n(&pty->exit_status, code, __ATOMIC_RELEASE);
    __atomic_store_n(&pty->running, 0, __ATOMIC_RELEASE);
}

bool collected(const dv_pty *pty) {
    return pty->pid <= 0 || __atomic_load_n(&pty->exit_status, __ATOMIC_ACQUIRE) != -1;
}

// Collects the child if it has ended (or waits for that when block is set).
// True when nothing is left to collect: collected now, before, or elsewhere.
bool reap(dv_pty *pty, bool block) {
    if (collected(pty)) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pty->pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pty->pid) {
        record_exit(pty, status);
        return true;
    }
    return r < 0;  // ECHILD: the host collected it itself
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The children of one batch being stopped, with a pidfd each so that the wait
// ends the moment the last one exits.
struct Batch {
    static constexpr int kMax = 256;
    dv_pty *pty[kMax];
    struct pollfd fds[kMax];
    int count = 0;

    void add(dv_pty *p) {
        pty[count] = p;
        fds[count] = {open_pidfd(p->pid), POLLIN, 0};
        ++count;
    }
    void drop_collected() {
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            if (reap(pty[i], false)) {
                if (fds[i].fd >= 0) close(fds[i].fd);
                continue;
            }
            pty[kept] = pty[i];
            fds[kept] = fds[i];
            ++kept;
        }
        count = kept;
    }
    void wait_until(long long deadline) {
        for (drop_collected(); count > 0; drop_collected()) {
            const long long left = deadline - now_ms();
            if (left <= 0) return;
            bool all_fds = true;
            for (int i = 0; i < count; ++i) all_fds = all_fds && fds[i].fd >= 0;
            // A child without a pidfd (poll skips its entry) is looked at every millisecond.
            poll(fds, count, all_fds ? static_cast<int>(left) : 1);
        }
    }
    void kill_and_collect() {
        for (int i = 0; i < count; ++i) {
            kill(pty[i]->pid, SIGKILL);
            reap(pty[i], true);
            if (fds[i].fd >= 0) close(fds[i].fd);
        }
        count = 0;
    }
};

void stop_batch(dv_pty *const *ptys, int count) {
    Batch batch;
    for (int i = 0; i < count; ++i) {
        if (ptys[i] == nullptr || reap(ptys[i], false)) continue;
        kill(ptys[i]->pid, SIGTERM);
        batch.add(ptys[i]);
    }
    batch.wait_until(now_ms() + kTermGraceMs);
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

void wait_for_exit(dv_pty *pty, int wake_fd) {
    if (pty == nullptr || reap(pty, false)) return;
    const int pidfd = open_pidfd(pty->pid);
    struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (!reap(pty, false)) {
        // Without a pidfd the child is looked at every 10 ms instead.
        const int r = poll(fds, 2, pidfd >= 0 ? -1 : 10);
        if (r > 0 && (fds[1].revents & POLLIN)) break;
    }
    if (pidfd >= 0) close(pidfd);
}

}  // namespace dvmux::pty

extern "C" int dv_pty_is_running(dv_pty *pty) {
    if (pty == nullptr || __atomic_load_n(&pty->running, __ATOMIC_ACQUIRE) == 0) return 0;
    int status = 0;
    if (waitpid(pty->pid, &status, WNOHANG) == pty->pid) {
        dvmux::pty::record_exit(pty, status);
        return 0;
    }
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
    if (pty->pid > 0) dvmux::pty::stop_children(&pty, 1);
    if (pty->master_fd >= 0) {
        close(pty->master_fd);
        pty->master_fd = -1;
    }
    __atomic_store_n(&pty->running, 0, __ATOMIC_RELEASE);
}
