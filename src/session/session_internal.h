// Internals shared by the files of the session server. Everything here runs
// with the registry lock held by the caller unless it says otherwise.
#pragma once

#include "dvmux.h"

namespace dvmux::session {

// The message for a size outside the limits, naming them.
inline constexpr const char kSizeOutOfRange[] = "Size out of range (1..2000 columns, 1..1000 rows)";
static_assert(DV_MAX_COLS == 2000 && DV_MAX_ROWS == 1000, "the message names the limits");

// Why a session could not be created: full is true when the registry holds
// DV_MAX_SESSIONS.
constexpr const char *create_failure(bool full) {
    return full ? "Failed to create session: session limit reached (64 sessions)"
                : "Failed to create session: its pane could not be started";
}
static_assert(DV_MAX_SESSIONS == 64, "the message names the limit");

// A size a window, pane or screen can take.
constexpr bool size_in_range(int cols, int rows) {
    return cols >= 1 && cols <= DV_MAX_COLS && rows >= 1 && rows <= DV_MAX_ROWS;
}

// A size given to a create: 0 or less stands for the default, so only a side
// above its limit is refused.
constexpr bool create_size_in_range(int cols, int rows) {
    return cols <= DV_MAX_COLS && rows <= DV_MAX_ROWS;
}

// The private emulation fields of sessions and windows, and the emulation
// argument below, hold a profile (DV_EMULATION_*) in their low byte and
// options of the panes created there above it.
inline constexpr int k_profile_mask = 0xff;
// The user's shell starts without prompt marks.
inline constexpr int k_no_shell_integration = 0x100;
// The pane's screen only cuts or pads its rows on a resize (dv_vt_set_reflow).
inline constexpr int k_no_reflow = 0x200;

inline int profile_of(int emulation) { return emulation & k_profile_mask; }

// A pane whose child, screen and reader thread are running, or null when the
// child cannot be started, its screen cannot be made or the size is beyond
// the limits. cols and rows of 0 or less become 80 and 24. The screen reads
// the child's output in the given emulation profile from the first byte on.
dv_pane *pane_create(int id, int window_index, const char *command, const char *start_dir, int cols,
                     int rows, int emulation);

// dv_session_create whose panes, the first one included, use the given
// emulation profile. Takes the registry lock itself. An existing session of
// that name is returned unchanged.
dv_session *session_create(const char *name, const char *start_dir, int cols, int rows,
                           int emulation);

// The profile a name stands for ("basic" or "xterm"), or -1.
int emulation_from_name(const char *name);

// The profile of sessions created without one: the one DVMUX_EMULATION names
// in the environment at that moment, else basic.
int default_emulation();

// Gives every pane of the session and every pane created in it later the
// profile; the session's options stay. The caller holds the registry lock.
void session_set_emulation(dv_session *session, int emulation);

// Starts the pane's child on a new terminal of the pane's size: command, or
// the user's shell, which gets its prompt marks unless options (the
// emulation argument's options) hold k_no_shell_integration or the shell has
// no hooks for them. 0 or -1, as dv_pty_open.
int pane_open_child(dv_pane *pane, const char *command, const char *start_dir, int options);

// Gives a pane a rectangle and resizes its terminal and screen to it. False
// when the screen could not allocate that size (it then keeps its old one);
// a side below 1 leaves the screen as it is.
bool pane_set_geometry(dv_pane *pane, int x, int y, int width, int height);

// Stops the reader threads and children of panes[0..count-1] together, then
// frees their screens and the records. Null entries are skipped. The panes
// must be unlinked already: waits on them end at once, and when this thread
// holds the registry lock the rest (joining readers, stopping children,
// freeing screens) waits until it lets the lock go (run_deferred_teardowns),
// so no other client waits behind it.
void panes_destroy(dv_pane *const *panes, int count);

// Tears down the panes this thread's panes_destroy calls left while it held
// the registry lock; called once it holds it no more (dv_server_unlock).
void run_deferred_teardowns();

// A child of fork() has none of the parent's reader threads.
void forget_deferred_teardowns_in_child();

// The window of that index (negative: the active window), or null with
// *error (if given) set to "Session not found" or "Window not found".
dv_window *target_window(dv_session *session, int window_index, const char **error);

// The pane of that id in that window (negative id: the window's active pane;
// negative window: the active window), or null with *error set to what is
// missing ("Session not found", "Window not found", "Pane not found").
dv_pane *target_pane(dv_session *session, int window_index, int pane_id, const char **error);

}  // namespace dvmux::session
