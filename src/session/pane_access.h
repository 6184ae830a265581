// Input and output of a pane named by window index and pane id, without
// moving the focus. A negative window stands for the active window and a
// negative pane id for that window's active pane, whose window's
// synchronised mode then applies as it does for the active pane; a pane named
// by id gets the input alone. Every function runs with the registry lock held
// by the caller and, when it fails, sets *error to a fixed message or one
// that stays valid until the thread's next call.
#pragma once

#include <chrono>

#include "dvmux.h"

namespace dvmux::session {

// Longest a write waits for room in a terminal whose child does not read.
inline constexpr std::chrono::milliseconds kInputWait{1000};

// Writes all len bytes into the pane's terminal, waiting for room until the
// deadline. len, or -1 with *error "Pane has exited", "Pane is not reading
// input" or "Pane closed" (some bytes may have gone in by then). While it
// waits the registry lock is let go (once), so other clients are served; the
// pane is found again afterwards, and after a failure the caller uses none of
// the records it looked up before.
// *partial (when given) is set to the bytes that went in, on failure too.
int write_whole(dv_session *session, dv_pane *pane, const char *data, int len,
                std::chrono::steady_clock::time_point deadline, const char **error,
                int *partial = nullptr);

// Writes raw bytes: len (also in synchronised mode, where panes whose child
// has ended are skipped), or -1 at the first pane that fails.
// *partial as in write_whole (for the last pane written in synchronised mode).
int pane_write(dv_session *session, int window, int pane_id, const char *data, int len,
               const char **error, int *partial = nullptr);

// Types key names and quoted texts, or with literal the text as it stands.
// The sum of the tokens' lengths (an empty token counts -1), or -1 when a
// write failed. In synchronised mode each token counts its length once.
int pane_send_keys(dv_session *session, int window, int pane_id, const char *keys, bool literal,
                   const char **error);

// The message naming the first bare token of keys that is no key name
// ("Unknown key name 'Enterr'"), or null when every one is a key or a quoted
// text: strict typing refuses such keys before anything is typed. The text
// is the calling thread's, valid until its next call.
const char *unknown_key_name(const char *keys);

// The pane's raw output since the previous read (see read_output).
int pane_read(dv_session *session, int window, int pane_id, char *buf, int size,
              const char **error);

// The pane's lines as text (see dv_vt_capture_text), or null.
char *pane_capture(dv_session *session, int window, int pane_id, int strip_ws, int start_line,
                   int end_line, const char **error);

// Scrolls the pane's viewport: the new offset, or -1.
int pane_scroll(dv_session *session, int window, int pane_id, int delta, const char **error);

// Starts appending the pane's raw output to path (null or "": stops it). 0 or -1.
int pane_pipe(dv_session *session, int window, int pane_id, const char *path, const char **error);

// Starts an asciicast recording of the pane into path (truncated), with its
// input too when input is set; pane_pipe with no path stops it. 0 or -1.
int pane_record(dv_session *session, int window, int pane_id, const char *path, bool input,
                const char **error);

}  // namespace dvmux::session

namespace dvmux::session {

// dv_session_new_window and dv_window_split_pane that leave the focus where
// it was unless select is set.
int new_window_focus(dv_session *session, const char *name, const char *command, bool select);
int split_pane_focus(dv_window *window, int horizontal, const char *command, const char *start_dir,
                     bool select);

}  // namespace dvmux::session
