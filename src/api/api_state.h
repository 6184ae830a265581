// Per-thread state of the public interface: the last-error text and the
// result texts. Each thread has its own, so a thread sees the results and the
// error of its own calls; a text stays valid until that thread calls the same
// function again, and is freed when the thread ends.
#pragma once

#include <stddef.h>

namespace dvmux::api {

void clear_error();
void set_error(const char *message);
const char *last_error();

// Takes a heap text (null keeps the current one) and returns it; it is freed
// by the thread's next call of the same function or at thread exit.
const char *keep_session_list(char *text);
const char *keep_pane_list(char *text);
const char *keep_capture(char *text);
// Replaces a result by a fixed text and returns it.
const char *reset_session_list(const char *text);
const char *reset_pane_list(const char *text);
const char *reset_capture(const char *text);
// The thread's session list as it is.
const char *session_list();

}  // namespace dvmux::api
