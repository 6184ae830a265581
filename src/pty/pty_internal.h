// Internals of the pseudo-terminal child shared with the session server: waits
// that a second descriptor can cut short, and stopping many children at once.
#pragma once

#include "dvmux.h"

namespace dvmux::pty {

// A child being stopped gets SIGHUP; if it still runs this long after, SIGTERM;
// and if it still runs kTermGraceMs after the SIGHUP, SIGKILL.
inline constexpr int kHangupGraceMs = 10;
inline constexpr int kTermGraceMs = 50;

// As dv_pty_read, but a readable wake_fd (an eventfd, or -1 for none) ends the
// wait early; the call then returns 0 without reading.
int read_or_wake(dv_pty *pty, char *buf, int size, int timeout_ms, int wake_fd);

// Waits until the child has ended or wake_fd becomes readable, and collects
// the child when it has ended. Nothing happens for a child already collected.
void wait_for_exit(dv_pty *pty, int wake_fd);

// Stops the children of ptys[0..count-1] together: SIGHUP to each one still
// alive, SIGTERM and SIGKILL to those still alive kHangupGraceMs and
// kTermGraceMs later, and every child collected before the call returns. Null entries are skipped.
// Descriptors stay open.
void stop_children(dv_pty *const *ptys, int count);

}  // namespace dvmux::pty
