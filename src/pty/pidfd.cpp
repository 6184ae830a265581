#include "pty/pidfd.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace dvmux::pty {

int pidfd_open_child(pid_t pid) {
#ifdef SYS_pidfd_open
    // pidfd_open's descriptors are close-on-exec already.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void pidfd_signal(int pidfd, int sig) {
    if (pidfd < 0) return;
    syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
}

int pidfd_send(int pidfd, int sig) {
    if (pidfd < 0) {
        errno = ESRCH;
        return -1;
    }
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

int pidfd_collect(int pidfd, bool block, int *status, int *signal) {
    if (pidfd < 0) return -1;
    siginfo_t info;
    int r;
    do {
        memset(&info, 0, sizeof info);
        r = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                   WEXITED | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;  // ECHILD: collected already
    if (info.si_pid == 0) return 0;
    *status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    if (signal != nullptr) *signal = info.si_code == CLD_EXITED ? 0 : info.si_status;
    return 1;
}

}  // namespace dvmux::pty
