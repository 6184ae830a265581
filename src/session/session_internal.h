// Internals shared by the files of the session server. Everything here runs
// with the registry lock held by the caller unless it says otherwise.
#pragma once

#include "dvmux.h"

namespace dvmux::session {

// A pane whose child, screen and reader thread are running, or null when the
// child cannot be started. cols and rows of 0 or less become 80 and 24.
dv_pane *pane_create(int id, int window_index, const char *command, const char *start_dir,
                     int cols, int rows);

// Gives a pane a rectangle and resizes its terminal and screen to it.
void pane_set_geometry(dv_pane *pane, int x, int y, int width, int height);

// Stops the reader threads and children of panes[0..count-1] together, then
// frees their screens and the records. Null entries are skipped.
void panes_destroy(dv_pane *const *panes, int count);

}  // namespace dvmux::session
