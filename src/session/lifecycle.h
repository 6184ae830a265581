// Panes and windows coming and going, and what a host asks about them: pane
// status, the window list, killing panes and windows, starting an ended
// pane's command again. The caller holds the registry lock; a failure leaves
// *error naming what is missing and changes nothing.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>

#include "dvmux.h"

namespace dvmux::session {

// What a kill took down beyond the pane or window named.
enum class closed_too { nothing = 0, window = 1, session = 2 };

// Kills the pane; the layout gives its space to its neighbour, which becomes
// active if the pane was, and the window closes with its last pane. -1, or
// the closed_too value.
int kill_pane(dv_session *session, int window, int pane_id, const char **error);

// Kills the window and its panes; the session closes with its last window.
// Indexes of the other windows stay; the active window moves to the nearest
// lower one, else the nearest higher one. -1, or the closed_too value.
int kill_window(dv_session *session, int window, const char **error);

// Starts an ended pane's command again on a fresh terminal of the pane's
// size; the screen keeps its history, its grid is cleared. 0 or -1 ("Pane is
// running", "Failed to start command").
// ended_mark, if given, receives the ended child's newest shell mark, read
// just before the grid is cleared; it is written by the time this thread has
// let the registry go, and before any of the new child's output is on the screen.
int respawn_pane(dv_session *session, int window, int pane_id, const char **error,
                 const std::shared_ptr<uint64_t> &ended_mark = nullptr);

// The pane's status as a malloc'ed JSON object, or null with *error.
char *pane_info_json(dv_session *session, int window, int pane_id, const char **error);

// The same in two steps: what the records tell is copied now, under the
// registry lock; the function returned reads the screen (through a reference
// that keeps it alive) and makes the text, and is called once the lock is
// let go. Null, with *error, when the pane is not found.
std::function<char *()> pane_info_later(dv_session *session, int window, int pane_id,
                                        const char **error);

// The session's windows as a malloc'ed JSON array.
char *window_list_json(dv_session *session);

// The windows of the session that exist (indexes may have holes).
int live_window_count(const dv_session *session);

// Gives the window's panes the rectangles of its layout again, keeping a
// zoomed pane on the whole window (window_ops.cpp).
void window_refit(dv_window *window);

// Starts the pane's reader thread (pane.cpp).
void pane_start_reader(dv_pane *pane);

}  // namespace dvmux::session
