// Process-wide state of the public interface: the last-error text and the
// static result buffers. They carry no lock: hosts calling from several
// threads serialise those calls themselves.
#pragma once

#include <stddef.h>

namespace dvmux::api {

void clear_error();
// Sets one of the fixed messages (all shorter than the buffer).
void set_error(const char *message);
const char *last_error();

// Copies a heap text into a static buffer (cut to fit), frees it, returns the buffer.
const char *keep_session_list(char *text);
const char *keep_pane_list(char *text);
const char *keep_capture(char *text);
// Sets a buffer to a fixed text and returns it.
const char *reset_session_list(const char *text);
const char *reset_pane_list(const char *text);
const char *reset_capture(const char *text);
// The session list buffer as it is.
const char *session_list();

}  // namespace dvmux::api
