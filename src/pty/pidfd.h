// The child's process descriptor: the one way the library signals, watches
// and collects its children. A process id can be reused once someone (the host
// too, with waitpid(-1)) has collected the child; the descriptor always names
// the child it was opened for.
#pragma once

#include <sys/types.h>

namespace dvmux::pty {

// A descriptor (close-on-exec) for the process pid, or -1 with errno set.
int pidfd_open_child(pid_t pid);

// Sends sig to the child; nothing happens once it has been collected.
void pidfd_signal(int pidfd, int sig);

// Collects the child if it has ended, or waits for its end when block is set.
// 1 with *status set (the exit code, or 128 + the signal) when collected now;
// 0 while it still runs; -1 when there is nothing to collect (collected before,
// by this library or by the host).
// *signal (when given) is the signal that ended it, or 0 when it exited.
int pidfd_collect(int pidfd, bool block, int *status, int *signal = nullptr);

// Sends sig to the child; 0, or -1 with errno set (ESRCH once it has ended).
int pidfd_send(int pidfd, int sig);

}  // namespace dvmux::pty
