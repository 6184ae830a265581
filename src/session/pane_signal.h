// Signals for a pane's program, and how its end is told. The caller holds
// the registry lock.
#pragma once

#include <stdint.h>

#include <string>

#include "dvmux.h"
#include "session/pane_watch.h"

namespace dvmux::session {

// Sends sig to the program of the pane through its process descriptor. 0,
// or -1 with *error "Pane has exited" (or what is missing).
int signal_pane(dv_session *session, int window, int pane_id, int sig, const char **error);

// Sends sig to the pane's program and gives it up to grace_ms to end, as the
// first step of a kill; the kill's own signals follow for what still runs.
void signal_before_kill(dv_session *session, int window, int pane_id, int sig, int grace_ms);

// "exit_code":C,"signal":"NAME" for a status: exit_code is the code (null
// while it runs or after a signal), signal the name of the signal that
// ended it (null while it runs or after an exit). No comma before or after.
std::string exit_code_members(bool exited, int32_t exit_status, int32_t signal);

// The members telling how an ended program ended, after a comma:
// "exit_status":N,"exit_code":C,"signal":"NAME" (exit_code null after a
// signal, signal null after an exit); empty while the program runs.
std::string exit_members(const dv_pane *pane, const pane_status &status);

// exit_members of the named pane ("" when it is missing or runs).
std::string pane_exit_members(dv_session *session, int window, int pane_id);

// Bytes of the named pane's output that read lost since the previous call
// (0 when it is missing). The read command calls it once per read.
uint64_t pane_read_dropped(dv_session *session, int window, int pane_id);

}  // namespace dvmux::session
