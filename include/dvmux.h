/*
 * dvmux.h - the public interface of libdravik-multiplexer.so.
 *
 * The library keeps terminal sessions inside the host process: a session holds
 * windows, a window holds panes tiled by a layout tree, and every pane runs a
 * shell or a command on its own pseudo-terminal whose output a reader thread
 * feeds into a screen emulator with history. Other processes of the same user
 * reach the sessions through a JSON control protocol on a Unix-domain socket.
 *
 * Conventions:
 *  1. Results are 0 for success and -1 for failure, or a non-negative index or
 *     id. Lookups return NULL when nothing is found. Nothing ever throws and
 *     the host is never called back.
 *  2. Every function accepts a NULL record and then does nothing or returns
 *     its failure value.
 *  3. Texts returned by dv_* functions are heap copies the caller releases
 *     with free(); they are never NULL ("", "[]" or "{}" stand for nothing).
 *     Texts returned by dvmux_* functions belong to the library and the
 *     calling thread: the caller never frees them, and each stays valid until
 *     the same thread calls the same function again (it is freed when the
 *     thread ends). They grow to the whole result; nothing is cut. A new
 *     result that fits where the previous one lies is written there, so an
 *     address kept from an earlier call stays readable (it then holds the
 *     newest result); the text moves only when a result needs more room.
 *  4. Locks: the registry has one recursive lock (dv_server_lock). The
 *     dvmux_* functions take it themselves. Of the dv_session_*, dv_window_*
 *     functions only create, kill, exists, list, new_window and
 *     select_window take it; every other one expects the caller to hold it,
 *     and the records it returns may only be used while it is held. Each
 *     screen has its own recursive lock (dv_vt_lock), always taken after the
 *     registry lock, never before. A kill (of a session, window or pane)
 *     never waits for a screen lock, so its caller may hold the registry lock
 *     and screen locks; the holds of a screen the kill frees end with it.
 *     The order, outermost first: the daemon's start/stop lock, the registry
 *     lock, a pane's watch (the waits' news), a screen's lock; the daemon's
 *     own counts and a pane's output ring and pipe are leaves, held for a few
 *     instructions. The daemon's requests never wait for a screen lock while
 *     they hold the registry lock: they find the pane under it, keep a
 *     reference to its screen (which stays alive while referenced, even if
 *     the pane is killed), let the registry go, and then lock the screen.
 *     A capture holds a screen's lock only to copy the lines it needs; it
 *     formats the copy with the lock let go. The input modes send-keys
 *     follows and the mouse modes send-mouse follows are read without the
 *     screen's lock (the screen publishes them whenever it lets the lock
 *     go). A change to a screen made under the registry lock (a resize by
 *     set-size, a split, a zoom, a layout or a kill that refits the window; a
 *     new profile; the cleared grid of a respawn) runs at once when the
 *     screen's lock is free or this thread holds it; when another thread
 *     holds it, the change is queued and runs once this thread holds the
 *     registry lock no more (in dv_server_unlock; or sooner, by the pane's
 *     reader before its next feed), so a caller that holds the registry lock
 *     meanwhile may find such a screen still at its old size. Changes to one
 *     screen run in the order they were made.
 *     A kill unlinks the records under the registry lock and ends the waits
 *     on them at once; it joins their readers, stops their children and
 *     frees their screens once the killing thread holds the registry lock no
 *     more (on return, when the caller held none), so other clients never
 *     wait for a teardown.
 *  5. The last-error text and the result texts are per thread: each thread
 *     reads the results and the error of its own last calls, whatever other
 *     threads do meanwhile, so threads need not serialise their calls. Every
 *     dvmux_* function but dvmux_version, dvmux_last_error and
 *     dvmux_session_exists clears the last error on entry and, when it fails,
 *     leaves a message saying what failed ("Session not found", "Window not
 *     found", "Pane not found", a size out of range, ...).
 *  6. Records are plain C structs allocated zeroed and owned by exactly one
 *     parent. Fields marked private are the library's own and may change.
 *  7. Children of the host's fork() start with an empty registry: the
 *     parent's sessions, threads and children stay the parent's alone. A
 *     fork waits until no other thread is inside the registry.
 */
#ifndef DVMUX_H
#define DVMUX_H

#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define DVMUX_API __attribute__((visibility("default")))

/* The version of this header. dvmux_version() gives the loaded library's,
 * which a host built against an older header may compare with these. */
#define DVMUX_VERSION_MAJOR 1
#define DVMUX_VERSION_MINOR 1
#define DVMUX_VERSION_PATCH 0
#define DVMUX_VERSION_STRING "1.1.0"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Limits                                                              */
/* ------------------------------------------------------------------ */

#define DV_MAX_SESSIONS 64
#define DV_MAX_WINDOWS 32
#define DV_MAX_PANES 32
#define DV_NAME_MAX 64        /* name fields: 63 characters and a NUL */
#define DV_TEXT_MAX 512       /* command and directory fields */
#define DV_LAYOUT_NAME_MAX 32 /* layout name field: 31 characters */
#define DV_DEFAULT_COLS 80
#define DV_DEFAULT_ROWS 24
/* Sizes of sessions, windows, panes and screens: 1..DV_MAX_COLS columns and
 * 1..DV_MAX_ROWS rows. A size beyond is refused, never cut or wrapped. */
#define DV_MAX_COLS 2000
#define DV_MAX_ROWS 1000
#define DV_SCROLLBACK_MAX 50000
/*
 * Bytes of cells one screen's history holds at most. Lines are kept without
 * their trailing blanks; when a new line would pass this bound the oldest
 * lines are dropped (sb_count falls and sb_head moves on), so a wide screen
 * keeps fewer than DV_SCROLLBACK_MAX lines.
 */
#define DV_HISTORY_MAX_BYTES (256u * 1024u * 1024u)

/*
 * Line numbers one capture covers at most: this many, or the screen's history
 * size plus its rows when that is more. A longer range is first narrowed to
 * the lines that can hold content (minus the history size up to the last row)
 * and, if still longer, cut after that many lines; a range within the limit is
 * captured whole, lines without content included.
 */
#define DV_CAPTURE_MAX_LINES 200000

/* ------------------------------------------------------------------ */
/* Colours and attributes                                              */
/* ------------------------------------------------------------------ */

/* A colour is -1 for the terminal's default or an RGB value 0x00RRGGBB. */
#define COLOR_DEFAULT (-1)

#define ATTR_BOLD 0x01
#define ATTR_DIM 0x02
#define ATTR_ITALIC 0x04
#define ATTR_UNDERLINE 0x08
#define ATTR_BLINK 0x10
#define ATTR_REVERSE 0x20
#define ATTR_STRIKE 0x40
#define ATTR_HIDDEN 0x80

/* ------------------------------------------------------------------ */
/* Screen                                                              */
/* ------------------------------------------------------------------ */

/* Parser states of the interpreter (dv_vt.state). */
#define STATE_GROUND 0u
#define STATE_ESC 1u
#define STATE_CSI 2u
#define STATE_OSC 3u
#define STATE_UTF8 5u

/* One character position. A cell whose first text byte is NUL reads as a space. */
typedef struct dv_cell {
    char text[8];   /* UTF-8 bytes and a NUL; at most 7 bytes of text */
    int32_t fg;     /* foreground colour */
    int32_t bg;     /* background colour */
    uint16_t attrs; /* ATTR_* bits */
    uint8_t width;  /* columns the character takes */
    uint8_t ext;    /* private: set by the screen (it sits in what would be padding) */
} dv_cell;

struct dv_vt_ext; /* private */

/*
 * The screen of one pane. Grids are row-major arrays of rows x cols cells
 * whenever the screen lock is free. Read it under dv_vt_lock.
 */
typedef struct dv_vt {
    int32_t cols;
    int32_t rows;
    dv_cell *primary;
    dv_cell *alternate;
    uint8_t alt_active;
    int32_t cursor_x; /* 0..cols; cols means a wrap is pending */
    int32_t cursor_y;
    uint8_t cursor_visible;
    int32_t pen_fg;
    int32_t pen_bg;
    uint16_t pen_attrs;
    int32_t saved_x;
    int32_t saved_y;
    int32_t saved_fg;
    int32_t saved_bg;
    uint16_t saved_attrs;
    int32_t scroll_top;
    int32_t scroll_bottom; /* inclusive */
    uint8_t autowrap;
    uint8_t bracketed_paste;
    uint8_t mouse_sgr;
    uint8_t mouse_tracking;
    dv_cell **scrollback; /* ring of sb_capacity slots, each NULL or one line */
    int32_t sb_capacity;
    int32_t sb_count;
    int32_t sb_head; /* slot of the oldest line */
    int32_t view_offset;
    /* interpreter state */
    uint32_t state;
    char csi_buf[256];
    int32_t csi_len;
    int32_t params[32];
    int32_t param_count;
    uint8_t private_marker;
    char osc_buf[1024];
    int32_t osc_len;
    unsigned char utf8_bytes[8];
    int32_t utf8_have;
    int32_t utf8_need;
    char title[256];
    pthread_mutex_t *lock; /* recursive */
    struct dv_vt_ext *ext; /* private */
} dv_vt;

/* Creates a screen (sizes below 1 become 80 x 24; history 1..50000 lines). NULL on failure,
 * also for a size above DV_MAX_COLS x DV_MAX_ROWS. */
DVMUX_API dv_vt *dv_vt_create(int cols, int rows, int scrollback_lines);
/* Frees a screen; no other thread may use it any more. */
DVMUX_API void dv_vt_destroy(dv_vt *vt);
/* Resizes both grids by the profile's rules (see dv_vt_set_reflow); sizes outside
 * 1..DV_MAX_COLS x 1..DV_MAX_ROWS do nothing, and so does a failed allocation. */
DVMUX_API void dv_vt_resize(dv_vt *vt, int cols, int rows);
/* Takes and releases the screen's recursive lock. */
DVMUX_API void dv_vt_lock(dv_vt *vt);
DVMUX_API void dv_vt_unlock(dv_vt *vt);
/* Moves the viewport delta lines back into the history; returns the new offset. */
DVMUX_API int dv_vt_scroll(dv_vt *vt, int delta);
/* Interprets len bytes of a child's output under the screen lock. */
DVMUX_API void dv_vt_feed(dv_vt *vt, const char *data, int len);
/*
 * The cell at column x, row y of the viewport, or NULL outside the screen.
 * Takes no lock: the pointer is valid only while the caller holds dv_vt_lock.
 */
DVMUX_API dv_cell *dv_vt_get_cell(dv_vt *vt, int x, int y);
/* Lines start..end (0 and 0: the whole screen; negative: history) as text, each ending in LF. */
DVMUX_API char *dv_vt_capture_text(dv_vt *vt, int strip_ws, int start_line, int end_line);
/* The same lines as a JSON object with the size, cursor and grid in use. */
DVMUX_API char *dv_vt_capture_json(dv_vt *vt, int start_line, int end_line);

/*
 * Emulation profiles: how a screen reads its child's output.
 * Sessions created without a profile take the one the environment variable
 * DVMUX_EMULATION names ("basic" or "xterm") when they are created; without
 * it, or for any other value, DV_EMULATION_BASIC.
 *  - DV_EMULATION_BASIC (the default) keeps to a fixed set of control
 *    functions: cursor motion, erasing, lines inserted and deleted, the
 *    scrolling region, SGR, a few DEC private modes and the title. Every
 *    other sequence is consumed without effect (ESC ( B among them leaves the
 *    B on the screen), every character takes one cell and nothing is ever
 *    answered.
 *  - DV_EMULATION_XTERM adds what programs told TERM=xterm-256color use:
 *    G0..G3 designations with DEC line drawing, SI and SO; ICH, DCH, ECH,
 *    insert mode, SU, SD, REP, CHT, CBT; DECAWM, DECOM, cursor-keys and
 *    keypad modes; 1049 saving the cursor and clearing the alternate grid;
 *    and answers to DSR (CSI 5 n, CSI 6 n), DA1 (CSI c: ESC [ ? 1 ; 2 c) and
 *    DA2 (CSI > c: ESC [ > 0 ; 276 ; 0 c), which a pane writes back to its
 *    child; tab stops set and cleared (HTS, TBC; every 8 columns until
 *    then); DECALN; line sizes (ESC # 3, 4, 5, 6, see dv_vt_line_size).
 *    Characters take the width Unicode gives them: a wide character
 *    fills its cell (width 2) and the next (width 0, empty text), which the
 *    captures write as one character; a combining mark joins the text of the
 *    cell before it while that fits in 7 bytes.
 */
#define DV_EMULATION_BASIC 0
#define DV_EMULATION_XTERM 1

/* Selects a screen's profile (locks the screen). 0, or -1 for a NULL screen or an unknown profile.
 */
DVMUX_API int dv_vt_set_emulation(dv_vt *vt, int profile);

/*
 * Resizing (dv_vt_resize):
 *  - DV_EMULATION_BASIC keeps the top-left anchoring: rows and columns that
 *    fit are kept, the others are cut off or added blank; nothing moves
 *    between the screen and the history, and the cursor is clamped.
 *  - DV_EMULATION_XTERM resizes as the terminals users know do. A shrink of
 *    the height first drops rows below the cursor, then moves the rows that
 *    leave the top into the history (the alternate grid drops them), so the
 *    cursor keeps its row; a grow takes history lines back onto the top
 *    before it adds blank rows at the bottom. When the width changes, the
 *    main grid's lines that wrapped by themselves are re-wrapped (reflowed) to
 *    the new width, on the screen and in the history, and the cursor stays
 *    on the same character; a row ended by a line feed, and every row of the
 *    alternate grid, is cut or padded. A wide character cut in half by the
 *    new width is blanked; one that no longer fits at a wrap moves to the
 *    next row. The saved cursor moves with its rows.
 * dv_vt_set_reflow(vt, 0) turns the re-wrapping off for one screen (the
 * height rules stay): rows are then only cut or padded. 1 turns it back on.
 * 0, or -1 for a NULL screen.
 */
DVMUX_API int dv_vt_set_reflow(dv_vt *vt, int on);

/* ------------------------------------------------------------------ */
/* Line sizes (xterm profile)                                          */
/* ------------------------------------------------------------------ */

#define DV_LINE_SINGLE 0        /* characters one column wide */
#define DV_LINE_DOUBLE_WIDTH 1  /* ESC # 6: characters two columns wide */
#define DV_LINE_DOUBLE_TOP 2    /* ESC # 3: upper half of double-height, double-width characters */
#define DV_LINE_DOUBLE_BOTTOM 3 /* ESC # 4: their lower half */

/*
 * The size of row y of the viewport (locks the screen), or -1 for a NULL
 * screen or a row outside it. On a row of any size but DV_LINE_SINGLE each
 * character is drawn two columns wide, so the row holds cols / 2 of them:
 * they are in its first cols / 2 cells (as dv_vt_get_cell and the captures
 * read them), the rest are blank. Lines of the history and every line of a
 * screen in the basic profile are single width.
 */
DVMUX_API int dv_vt_line_size(dv_vt *vt, int y);

/* ------------------------------------------------------------------ */
/* The budget of every screen's history                                */
/* ------------------------------------------------------------------ */

/*
 * The history of every screen of the process (each pane's, and any screen
 * made with dv_vt_create) holds at most this many bytes together, on top of
 * each screen's own DV_HISTORY_MAX_BYTES and line count. Before a screen's
 * history takes more memory beyond the budget, the screens that hold the
 * most drop their oldest history lines first (their sb_count falls, their
 * change counter moves on); the screens themselves, their rows and every
 * other part of them are never dropped. A screen whose lock another thread
 * holds at that moment is passed over until its next chance. History is
 * held in blocks of up to 8192 cells (160 KiB): a screen's newest block keeps its lines
 * unless its own new lines need the room, and a screen that holds no block
 * and finds no other that can give way saves no line (so a budget below a
 * block per screen leaves some screens without history). The default is a
 * quarter of the machine's physical memory, at most
 * 8 GiB (dvmux serve --history-budget sets it for a server).
 * Lock order: the budget has its own lock, taken after any screen's lock;
 * its holder only tries other screens' locks, never waits for them.
 */
/* Sets the budget in bytes (0: the default) and trims the histories down to
 * it now, as far as they can give way, retrying for up to about 0.2 s the
 * screens whose lock is busy.
 * Returns the budget now in effect. Never fails. */
DVMUX_API size_t dvmux_set_history_budget(size_t bytes);
/* The budget in effect, in bytes. */
DVMUX_API size_t dvmux_history_budget(void);
/* Bytes the histories of every screen of the process hold now. */
DVMUX_API size_t dvmux_history_bytes(void);

/* ------------------------------------------------------------------ */
/* Pseudo-terminal child                                               */
/* ------------------------------------------------------------------ */

/* One child process on a pseudo-terminal; embedded in its owner. No lock. */
typedef struct dv_pty {
    int32_t pid;         /* 0 when no child was started */
    uint8_t running;     /* 1 until the child is seen to end, is killed or closed */
    int32_t exit_status; /* -1 until collected; exit code, or 128 + signal */
    int32_t cols;
    int32_t rows;
    int32_t master_fd; /* non-blocking, close-on-exec; -1 when none */
    int32_t pidfd;     /* private: the child's process descriptor; -1 when none */
} dv_pty;

/* Always 1; nothing needs initialising. */
DVMUX_API int dv_pty_init_subsystem(void);
/* Starts command through /bin/sh -c (NULL or "": the user's shell) on a new terminal. 0 or -1
 * (also for a size above DV_MAX_COLS x DV_MAX_ROWS, and where the kernel gives no process
 * descriptor: Linux before 5.3; sizes below 1 become 80 x 24). */
DVMUX_API int dv_pty_open(dv_pty *pty, const char *command, const char *start_dir, int cols,
                          int rows);
/* Reads up to size bytes, waiting at most timeout_ms (negative: no limit). >0, 0 or -1 at the end.
 */
DVMUX_API int dv_pty_read(dv_pty *pty, char *buf, int size, int timeout_ms);
/* One non-blocking write: bytes taken, 0 when the terminal is full, -1 on error. */
DVMUX_API int dv_pty_write(dv_pty *pty, const char *data, int len);
/* Sets the terminal's window size; the child gets SIGWINCH. 0 or -1 (also for a side below 0
 * or above DV_MAX_COLS x DV_MAX_ROWS). */
DVMUX_API int dv_pty_resize(dv_pty *pty, int cols, int rows);
/* 1 while the child runs; collects it without blocking once it has ended. 0 once the host has
 * collected the child itself (exit_status then stays -1). */
DVMUX_API int dv_pty_is_running(dv_pty *pty);
/* SIGHUP, as a closing terminal sends; SIGTERM if the child still runs 10 ms later and SIGKILL
 * if it still runs 50 ms after the SIGHUP; the child is collected. Signals and waits go through
 * the child's process descriptor: a child the host collected itself, and a process that has
 * since got its id, are never touched. */
DVMUX_API void dv_pty_kill(dv_pty *pty);
/* Stops the child if it runs and closes the terminal. Harmless twice. */
DVMUX_API void dv_pty_close(dv_pty *pty);

/* ------------------------------------------------------------------ */
/* Layout tree                                                         */
/* ------------------------------------------------------------------ */

#define DV_LAYOUT_LEAF 0
#define DV_LAYOUT_STACKED 1      /* height divided: first above second */
#define DV_LAYOUT_SIDE_BY_SIDE 2 /* width divided: first left of second */

typedef struct dv_layout {
    int32_t kind;
    int32_t pane_id; /* leaf: the pane shown; inner node: -1 */
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    float ratio; /* inner node: the first child's share, used clamped to 0.1..0.9 */
    struct dv_layout *first;
    struct dv_layout *second;
    struct dv_layout *parent;
} dv_layout;

/* A one-leaf tree for pane_id at (0, 0); sizes below 1 become 80 x 24. */
DVMUX_API dv_layout *dv_layout_create_root(int pane_id, int width, int height);
/* Frees a node and everything below it. */
DVMUX_API void dv_layout_free(dv_layout *node);
/* The first leaf below node (depth-first) showing pane_id, or NULL. */
DVMUX_API dv_layout *dv_layout_find(dv_layout *node, int pane_id);
/* Gives node the rectangle and divides it down the tree. */
DVMUX_API void dv_layout_recalculate(dv_layout *node, int x, int y, int width, int height);
/* Splits target's leaf: target keeps the top or left half. Returns the new leaf or NULL. */
DVMUX_API dv_layout *dv_layout_split(dv_layout *root, int target_pane_id, int new_pane_id,
                                     bool horizontal);
/* Removes pane_id's leaf; returns the root afterwards (NULL when the tree is empty). */
DVMUX_API dv_layout *dv_layout_remove(dv_layout *root, int pane_id);
/* Builds a new tree for the named preset over count pane ids; NULL for no name or count < 1. */
DVMUX_API dv_layout *dv_layout_apply_preset(const char *layout, const int32_t *pane_ids, int count,
                                            int cols, int rows);

/* ------------------------------------------------------------------ */
/* Registry, sessions, windows and panes                               */
/* ------------------------------------------------------------------ */

struct dv_session;
struct dv_pane_ext; /* private */

typedef struct dv_server {
    struct dv_session *sessions[DV_MAX_SESSIONS]; /* slots 0..session_count-1, no holes */
    int32_t session_count;
    pthread_mutex_t lock; /* the registry lock, recursive */
} dv_server;

typedef struct dv_pane {
    int32_t id; /* unique in its window, never reused */
    int32_t window_index;
    char command[DV_TEXT_MAX];   /* empty when the pane runs the user's shell */
    char start_dir[DV_TEXT_MAX]; /* empty when none was given */
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    dv_pty pty;
    dv_vt *vt;               /* NULL when the screen could not be created */
    uint8_t reader_running;  /* atomic flag: the reader thread goes on while set */
    pthread_t reader_thread; /* 0 when no reader thread was started */
    int32_t wake_fd;         /* private: wakes the reader thread at once */
    struct dv_pane_ext *ext; /* private */
} dv_pane;

typedef struct dv_window {
    int32_t index;
    char name[DV_NAME_MAX];
    int32_t cols;
    int32_t rows;
    dv_pane *panes[DV_MAX_PANES]; /* slots 0..pane_count-1, in creation order */
    int32_t pane_count;
    int32_t next_pane_id;
    int32_t active_pane; /* an id, not a slot */
    int32_t zoomed_pane; /* an id, -1 when none */
    dv_layout *layout;   /* may be NULL */
    char layout_name[DV_LAYOUT_NAME_MAX];
    bool sync_panes;   /* input goes to every pane of the window */
    int32_t emulation; /* private: the profile of panes created here */
} dv_window;

typedef struct dv_session {
    char name[DV_NAME_MAX];
    int64_t created; /* seconds since the epoch */
    int32_t cols;
    int32_t rows;
    dv_window *windows[DV_MAX_WINDOWS]; /* a window's slot is its index */
    int32_t window_count;
    int32_t active_window;
    int32_t attached;  /* reported in the session list; always 0 */
    int32_t emulation; /* private: the profile of panes created here */
} dv_session;

/* The process-wide registry, set up on first use. */
DVMUX_API dv_server *dv_server_instance(void);
DVMUX_API void dv_server_lock(dv_server *server);
DVMUX_API void dv_server_unlock(dv_server *server);

/* Locks itself. Creates a session (or returns the live one of that name); NULL on failure: no
 * room, a size above DV_MAX_COLS x DV_MAX_ROWS (below 1: 80 x 24), or a first pane whose child
 * or screen cannot be made. */
DVMUX_API dv_session *dv_session_create(const char *name, const char *start_dir, int cols,
                                        int rows);
/* Locks itself. Destroys the session and everything it owns. 0 or -1. */
DVMUX_API int dv_session_kill(const char *name);
/* Caller holds the lock. The live session of that name, or NULL. */
DVMUX_API dv_session *dv_session_find(const char *name);
/* Locks itself. 1 when the session exists, else 0. */
DVMUX_API int dv_session_exists(const char *name);
/* Locks itself. The sessions as a JSON array; the caller frees it. */
DVMUX_API char *dv_session_list_json(void);
/* Locks itself. Appends a window running command (NULL: the shell), makes it active; its index or
 * -1. */
DVMUX_API int dv_session_new_window(dv_session *session, const char *name, const char *command);
/* Locks itself. Makes window index active. 0 or -1. */
DVMUX_API int dv_session_select_window(dv_session *session, int index);
/* Caller holds the lock. The active window, or NULL. */
DVMUX_API dv_window *dv_session_active_window(dv_session *session);
/* Caller holds the lock. The pane with that id, or NULL. */
DVMUX_API dv_pane *dv_window_find_pane(dv_window *window, int pane_id);
/* Caller holds the lock. The active pane, or NULL. */
DVMUX_API dv_pane *dv_window_active_pane(dv_window *window);

/* Window and pane operations: the caller holds the registry lock. */

/* Splits the active pane (horizontal: new pane below) and starts command there; the new id or -1.
 */
DVMUX_API int dv_window_split_pane(dv_window *window, int horizontal, const char *command,
                                   const char *start_dir);
DVMUX_API int dv_window_select_pane(dv_window *window, int pane_id);
/* Gives one pane an explicit size (0 keeps a side); the layout is not changed. 0 or -1 (also for
 * a side above DV_MAX_COLS or DV_MAX_ROWS, or a screen that cannot take the size). */
DVMUX_API int dv_window_resize_pane(dv_window *window, int pane_id, int cols, int rows);
/* Zooms a pane (negative: the active one) to the whole window, or unzooms: 1, 0 or -1. */
DVMUX_API int dv_window_toggle_zoom(dv_window *window, int pane_id);
/* Replaces the layout by a preset ("even-horizontal", "even-vertical", "main-horizontal",
 * "main-vertical", "tiled"; any other name arranges as "even-vertical"). 0 or -1. */
DVMUX_API int dv_window_set_layout(dv_window *window, const char *layout);
DVMUX_API int dv_window_set_sync_panes(dv_window *window, int on);
/* The window's panes as a JSON array; the caller frees it. */
DVMUX_API char *dv_window_list_panes_json(dv_window *window);
/* Gives the session and each window a new size (1..DV_MAX_COLS x 1..DV_MAX_ROWS). 0 or -1,
 * also when a pane's screen could not take its new size. */
DVMUX_API int dv_session_set_size(dv_session *session, int cols, int rows);

/* Pane input and output on the active window: the caller holds the registry lock. */

/* Types space-separated key names and quoted texts into the active pane (or every pane). */
DVMUX_API int dv_session_send_keys(dv_session *session, const char *keys);
/* Writes raw bytes: bytes taken, or len in synchronised mode; -1 on failure. */
DVMUX_API int dv_session_write(dv_session *session, const char *data, int len);
/* Reads the active pane's raw output without waiting; bytes are not NUL-terminated. */
DVMUX_API int dv_session_read(dv_session *session, char *buf, int size);
/* The active pane's lines as text (see dv_vt_capture_text); the caller frees it. */
DVMUX_API char *dv_session_capture_pane(dv_session *session, int strip_ws, int start_line,
                                        int end_line);
/* Scrolls a pane's viewport (negative id: the active pane); the new offset, 0 when none. */
DVMUX_API int dv_session_scroll_viewport(dv_session *session, int pane_id, int delta);

/* ------------------------------------------------------------------ */
/* Control channel                                                     */
/* ------------------------------------------------------------------ */

/*
 * Starts this process's control daemon on the socket named by name (NULL or
 * "": the default daemon; a text starting with '/': that path; otherwise
 * "/tmp/dvmux-$USER-NAME.sock"). 0, also when one already runs; -1 on failure:
 * a path longer than the 107 bytes a socket address holds, a user part (USER)
 * or a name not starting with '/' that holds a '/' (the socket would leave
 * /tmp), a file at the path that is not a socket, or a daemon that answers
 * there ("Daemon already running at PATH": a live daemon is never displaced;
 * only a socket on which connect is refused is replaced, whether or not its
 * server is too busy to answer). The socket file has mode 0600
 * and only peers running as this user are served.
 *
 * Connections are served at once, each on a thread of the daemon, so a silent
 * or slow peer or a long command never delays another: at most 256 reading
 * their request or serving a short one, and besides them at most 1024 serving
 * a long one (wait-for, run, subscribe), so parked waits never keep short
 * requests out. A connection beyond either limit is answered "Too many
 * connections" at once. A request is a JSON object (read as a
 * document: top-level members, escapes decoded, true and false as 1 and 0; an
 * integer outside the int range gets an error reply) or, for any other text,
 * read by field search. It ends at its first line feed, when the peer shuts
 * down its sending side, or once no byte has come for 20 ms; a text that
 * starts a JSON document ('{') ends so only once the document has closed its
 * brace, and one still open when the peer ends or its 2 seconds are up is
 * answered "Incomplete request" without acting; it may hold up to
 * 1 MiB (1048576 bytes), and a longer one is answered "Request too large". A
 * peer has 2 seconds to deliver its request and 2 seconds without progress to
 * take in its reply; after that it is dropped without a reply. Replies are
 * valid UTF-8: bytes that are not become U+FFFD. The registry lock is taken
 * per request, never while waiting on a peer. A "subscribe" request keeps its
 * connection (and its thread) while the daemon pushes a pane's changes; at
 * most 64 subscriptions are served at once and the next is refused with "Too
 * many subscribers". Stop ends every subscription.
 */
DVMUX_API int dv_ipc_daemon_start(const char *name);
/*
 * Stops the daemon and removes its socket. Always 0. Waits for the daemon's
 * threads that are not running a command; a command that waits for the
 * registry lock (which the caller may hold) finishes on its own once it is
 * free, and its reply may be lost. In a child created by fork() the parent's
 * daemon is not this process's: stop leaves its socket alone.
 */
DVMUX_API int dv_ipc_daemon_stop(void);
/* Writes the socket path of daemon name into out, cut at size - 1 bytes. */
DVMUX_API void dv_ipc_get_endpoint(const char *name, char *out, size_t size);
/*
 * Sends one request to a daemon. 0 when it was written (then *reply_out, if
 * given, receives the whole heap reply text, possibly empty, to free);
 * -1 otherwise: no daemon, a name or USER holding a '/' (as for start), or a
 * reply longer than 256 MiB. timeout_ms bounds the connect, the writes and
 * each wait for more of the reply.
 */
DVMUX_API int dv_ipc_client_send(const char *name, const char *request, char **reply_out,
                                 int timeout_ms);
/* 1 when the daemon answers a ping, else 0. */
DVMUX_API int dv_ipc_daemon_is_alive(const char *name);

/* ------------------------------------------------------------------ */
/* Public interface                                                    */
/* ------------------------------------------------------------------ */

/* The library's version, "MAJOR.MINOR.PATCH" (DVMUX_VERSION_STRING of the header it was built
 * with). */
DVMUX_API const char *dvmux_version(void);
/* The calling thread's last failure message; empty after a successful call that clears it.
 * Never NULL. */
DVMUX_API const char *dvmux_last_error(void);
/* dv_ipc_daemon_start; on failure the last error says why. */
DVMUX_API int dvmux_daemon_start(const char *name);
DVMUX_API int dvmux_daemon_stop(void);
/* Creates a session (an existing name is success) and starts the default daemon. 0 or -1.
 * When the daemon cannot start (another process's daemon answers at its path,
 * say) the session is still created here and 0 returned, with the reason in
 * the last error. Sizes below 1 become 80 x 24; above DV_MAX_COLS x DV_MAX_ROWS
 * they are refused before the daemon starts. reserved is never read. */
DVMUX_API int dvmux_session_new(const char *name, const char *start_dir, void *reserved, int cols,
                                int rows);
/* Kills a session of this process, or else asks the default daemon. 0 or -1. */
DVMUX_API int dvmux_session_kill(const char *name);
/* 1 when this process or the default daemon holds the session, else 0. */
DVMUX_API int dvmux_session_exists(const char *name);
/* The session list as JSON (the thread's result text). */
DVMUX_API const char *dvmux_session_list_json(void);
DVMUX_API int dvmux_new_window(const char *name, const char *window_name, const char *command);
DVMUX_API int dvmux_select_window(const char *name, int index);
DVMUX_API int dvmux_split_pane(const char *name, int horizontal, const char *command);
DVMUX_API int dvmux_resize_pane(const char *name, int pane_id, int cols, int rows);
DVMUX_API int dvmux_select_pane(const char *name, int pane_id);
DVMUX_API int dvmux_toggle_zoom(const char *name, int pane_id);
/* A name that is no preset arranges as "even-vertical" and succeeds (see dv_window_set_layout). */
DVMUX_API int dvmux_set_layout(const char *name, const char *layout);
DVMUX_API int dvmux_set_sync_panes(const char *name, int enable);
/* The active window's panes as JSON (the thread's result text); "[]" and a message on failure. */
DVMUX_API const char *dvmux_list_panes_json(const char *name);
DVMUX_API int dvmux_send_keys(const char *name, const char *keys);
DVMUX_API int dvmux_write(const char *name, const char *data, int len);
DVMUX_API int dvmux_read(const char *name, char *buf, int size);
/* The active pane's capture, whole (the thread's result text); "" and a message on failure. */
DVMUX_API const char *dvmux_capture_pane(const char *name, int strip_ws, int start_line,
                                         int end_line);
/* The viewport's new offset; 0 and a message when the session or the pane is missing. */
DVMUX_API int dvmux_scroll_viewport(const char *name, int pane_id, int delta);
DVMUX_API int dvmux_set_size(const char *name, int cols, int rows);
/* Gives every pane of the session, and every pane created in it later, the emulation
 * "basic" or "xterm" (see DV_EMULATION_BASIC). 0, or -1 ("Session not found", "Unknown emulation").
 */
DVMUX_API int dvmux_session_set_emulation(const char *name, const char *emulation);

/* ------------------------------------------------------------------ */
/* Automation: pane status, lifecycle and waits                        */
/* ------------------------------------------------------------------ */

/*
 * These functions name a pane by session, window index and pane id without
 * moving the focus: a negative window means the active window, a negative
 * pane id that window's active pane. They take the registry lock themselves
 * and fail with -1 (or NULL) and "Session not found", "Window not found" or
 * "Pane not found" in dvmux_last_error() when the target is missing; a
 * failure changes nothing.
 *
 * Every pane's screen counts its changes (each chunk of output fed, resize
 * and viewport scroll adds one): the "version" of pane-info, capture-screen
 * and the wait result. It only grows, within 31 bits (0..2147483647; after
 * that it starts again at 0), so "has it changed since V" is "is it no
 * longer V".
 *
 * Exit statuses are the child's exit code, or 128 + the signal that ended
 * it (kill -9 gives 137); -1 (null in JSON) while it runs. The JSON results
 * that tell a status also tell "exit_code" (the code, null while it runs or
 * after a signal) and "signal" (the signal's name as kill -l gives it,
 * "INT", "KILL", null while it runs or after an exit); dvmux_pane_exit gives
 * the same for the record-based results.
 */

/*
 * The pane's status as a JSON object (the thread's result text), or NULL:
 * {"id","window","active","pid","command","running","exit_status" (null while
 * running),"title","cwd" (the child's current directory from /proc, null
 * when unknown or ended),"cols","rows","cursor":{"x","y","visible"},
 * "version","emulation" ("basic" or "xterm"),"alternate" (the alternate grid
 * is in use),"input":{"cursor_keys","keypad","bracketed_paste"},
 * "bells" (BEL characters the pane's program wrote outside a control string),
 * "output_dropped" (raw output bytes the read ring dropped unread),
 * "pipe":{"active","error" (why a failed write stopped it, or null)},
 * "reverse_screen", the terminal modes (docs/protocol.md), and last
 * "exit_code","signal" (how the child ended, above)}.
 */
DVMUX_API const char *dvmux_pane_info_json(const char *name, int window, int pane_id);
/* The session's windows as a JSON array (the thread's result text), or NULL when the
 * session is missing: [{"index","name","cols","rows","panes","active"}]. A
 * killed window leaves its index unused and the others keep theirs; a new
 * window takes the index after the highest one in use. */
DVMUX_API const char *dvmux_list_windows_json(const char *name);
/* The panes of a window (negative: the active one) as dvmux_list_panes_json
 * gives them (per-thread buffer), or NULL; the focus stays. */
DVMUX_API const char *dvmux_list_window_panes_json(const char *name, int window);
/*
 * Kills a pane and its child: the layout gives its space to its neighbour in
 * the layout, which becomes the active pane if the killed one was. Killing a
 * window's last pane kills the window; killing a session's last window kills
 * the session. Waits on a killed pane end at once with "Pane closed".
 * Returns 0, 1 when the window closed with it, 2 when the session did; -1.
 */
DVMUX_API int dvmux_kill_pane(const char *name, int window, int pane_id);
/* Kills a window (negative: the active one) and its panes; the focus moves
 * to the nearest lower window, else the nearest higher one. 0, 2 when the
 * session closed with it, or -1. */
DVMUX_API int dvmux_kill_window(const char *name, int window);
/* Starts an ended pane's command (or shell) again in its place, on a fresh
 * terminal of the pane's size; the grid is cleared, the history kept. 0, or
 * -1 ("Pane is running", "Failed to start command"). */
DVMUX_API int dvmux_respawn_pane(const char *name, int window, int pane_id);

/* What ended a wait (dvmux_wait_result.condition, the return value). */
#define DVMUX_WAIT_TIMEOUT 0
#define DVMUX_WAIT_TEXT 1   /* the text is on the screen */
#define DVMUX_WAIT_REGEX 2  /* the pattern matches a screen row */
#define DVMUX_WAIT_CHANGE 3 /* the change counter is no longer since */
#define DVMUX_WAIT_EXIT 4   /* the child has ended */
#define DVMUX_WAIT_QUIET 5  /* no output for quiet_ms */

/*
 * The conditions of a wait; it ends when any of them holds. When several
 * hold at once the first in this order wins: text, regex, change, exit,
 * quiet. A zeroed record with since set to -1 has none.
 */
typedef struct dvmux_wait_conditions {
    const char *text;  /* NULL or "": none; found within one screen row */
    const char *regex; /* PCRE2 pattern (UTF-8), NULL or "": none; matched
                          against each screen row, trailing blanks removed */
    int32_t quiet_ms;  /* 0: none; no output for this long, counted from the
                          later of the wait's start and the last output */
    int32_t exit;      /* nonzero: the child has ended (also before the wait) */
    int64_t since;     /* negative: none; the change counter differs from it */
} dvmux_wait_conditions;

typedef struct dvmux_wait_result {
    int32_t condition;   /* DVMUX_WAIT_* */
    int64_t version;     /* the change counter when the wait ended */
    int32_t line;        /* text and regex: the screen row (0 at the top), else -1 */
    int32_t column;      /* the cell where the match starts, else -1 */
    int32_t exit_status; /* once the child has ended, else -1 */
    char match[256];     /* the matched text, cut at 255 bytes; else "" */
} dvmux_wait_result;

/*
 * Blocks the calling thread until one of the conditions holds on the pane, or
 * timeout_ms (0: look once) has passed. The screen is searched as the grid
 * in use shows it (not the history, whatever the viewport shows). The wait
 * costs nothing while the pane is silent: the pane's reader thread wakes it
 * after each chunk of output. No lock is held while waiting, so other
 * threads go on using the registry.
 * Returns the DVMUX_WAIT_* condition that held, DVMUX_WAIT_TIMEOUT (0), or
 * -1: the target is missing, conditions is NULL or has no condition, timeout_ms or
 * quiet_ms is negative, the regex does not compile ("Bad regex at offset N:
 * ..."), or the pane was killed during the wait ("Pane closed"). result may
 * be NULL; it is filled for 0 and above.
 */
DVMUX_API int dvmux_wait_for(const char *name, int window, int pane_id,
                             const dvmux_wait_conditions *conditions, int timeout_ms,
                             dvmux_wait_result *result);

/*
 * The wait-for request of the control protocol (docs/protocol.md), served in
 * this process, with every field it takes: "window", "pane_id", "text",
 * "regex", "patterns" (an array), "after", "stream", "from", "quiet_ms",
 * "exit", "since", "timeout_ms". request is a JSON object text. The reply
 * line, as the server sends it (the thread's result text), also when the
 * wait fails ("status":"error"; the last error is then "Wait failed"); NULL
 * when request is NULL, a field is out of range (the last error says which)
 * or memory runs out. Blocks as dvmux_wait_for does.
 */
DVMUX_API const char *dvmux_wait_for_json(const char *name, const char *request);

/*
 * How the pane's program ended, which an exit status of 128 + N cannot tell
 * (exit 130 or SIGINT): 1 once it has ended, with *exit_code its code (-1
 * when a signal ended it) and *signal the signal's number (0 when it exited
 * by itself); 0 while it runs (both set to -1 and 0); -1 when the target is
 * missing. exit_code and signal may be NULL. A command run in the pane's
 * shell is not told here: dvmux_run's status is the shell's, which reports
 * a signal as 128 + N.
 */
DVMUX_API int dvmux_pane_exit(const char *name, int window, int pane_id, int32_t *exit_code,
                              int32_t *signal);

/* ------------------------------------------------------------------ */
/* Any pane by window and id; raw output and pipes                     */
/* ------------------------------------------------------------------ */

/*
 * These name a pane by session, window index and pane id and never move the
 * focus. A negative window stands for the active window, a negative pane_id
 * for that window's active pane; then the window's synchronised mode applies
 * to input as it does for dvmux_send_keys and dvmux_write. A pane named by id
 * gets the input alone. They take the registry lock themselves; on failure
 * they return -1 (dvmux_pane_capture: "") and leave a message in the last
 * error: "Session not found", "Window not found", "Pane not found", or the
 * one of the operation.
 *
 * Input is written whole: a terminal that is full is waited on for up to
 * 1 s, then the call fails with "Pane is not reading input" (part of the
 * input may have gone in). The registry lock is released during that wait
 * (once: a host holding it around the call keeps it held), so other threads
 * and clients go on; a pane closed meanwhile ends the call with "Pane
 * closed". Input to a pane whose child has ended fails with
 * "Pane has exited". In synchronised mode panes whose child has ended are
 * passed over. dvmux_send_keys and dvmux_write behave the same way on the
 * active pane.
 *
 * Every pane keeps the raw output of its child in a ring of 1 MiB
 * (DVMUX_OUTPUT_RING_BYTES) that its reader thread fills as it feeds the
 * screen. Reads take from the ring, oldest bytes first, never from the
 * terminal, so the screen sees every byte. When the ring is full the oldest
 * unread bytes are dropped, and counted (pane-info reports the count).
 */
#define DVMUX_OUTPUT_RING_BYTES (1024 * 1024)

/* Types key names and quoted texts (see the key names below). The bytes
 * typed, counting -1 for an empty token as dvmux_send_keys does; -1 when a
 * write fails.
 *
 * Key names: Enter, Space, Tab, BSpace, Escape (Esc), BTab, Up, Down, Left,
 * Right, Home, End, PageUp (PPage), PageDown (NPage), Insert (IC), Delete
 * (DC), F1 to F12, KPEnter; C-a to C-z, C-@, C-[, C-\, C-], C-^, C-_ and
 * C-Space type control characters; M-KEY types ESC and then KEY (a name or
 * text); S-, C- and M- before Up, Down, Left, Right, Home and End, in any
 * combination, type CSI 1 ; m A (m = 1 + 1 for S, + 2 for M, + 4 for C).
 * Unmodified cursor keys, Home and End type ESC O x while the child has set
 * cursor-keys mode, and KPEnter ESC O M while it has set keypad mode. Names
 * are case-sensitive; any other token is typed as it stands. */
DVMUX_API int dvmux_pane_send_keys(const char *name, int window, int pane_id, const char *keys);
/* Types text as it stands, without reading key names: its length, 0 for "", or -1. */
DVMUX_API int dvmux_pane_send_literal(const char *name, int window, int pane_id, const char *text);
/* Writes len raw bytes: len, or -1 ("No data to write" for none). */
DVMUX_API int dvmux_pane_write(const char *name, int window, int pane_id, const char *data,
                               int len);
/* Moves up to size bytes of the output that arrived since the previous read
 * into buf, without waiting: the count (0 when none is waiting), or -1,
 * "Pane has exited" when none is waiting and the child's output has ended.
 * dvmux_read does the same on the active pane. */
DVMUX_API int dvmux_pane_read(const char *name, int window, int pane_id, char *buf, int size);
/* The pane's lines as text (see dv_vt_capture_text), whole (the thread's result text). */
DVMUX_API const char *dvmux_pane_capture(const char *name, int window, int pane_id, int strip_ws,
                                         int start_line, int end_line);
/* Moves the pane's viewport delta lines back into its history: the new offset, or -1. */
DVMUX_API int dvmux_pane_scroll_viewport(const char *name, int window, int pane_id, int delta);
/* Appends the pane's raw output from now on to the file at path (created with
 * mode 0600, opened O_APPEND and close-on-exec), in place of an earlier pipe
 * of that pane; NULL or "" stops the pipe. A write that fails or would block
 * (a FIFO nobody reads) stops the pipe; the reader thread never waits on it.
 * 0, or -1 ("Cannot open pipe file: REASON", nothing changed). */
DVMUX_API int dvmux_pipe_pane(const char *name, int window, int pane_id, const char *path);
/* dvmux_new_window and dvmux_split_pane (which splits the active window's
 * active pane) that make the new window or pane the active one only when
 * select is non-zero. The new index or id, or -1. */
DVMUX_API int dvmux_new_window_select(const char *name, const char *window_name,
                                      const char *command, int select);
DVMUX_API int dvmux_split_pane_select(const char *name, int horizontal, const char *command,
                                      int select);

/* ------------------------------------------------------------------ */
/* Styled captures, history search and clearing                        */
/* ------------------------------------------------------------------ */

/*
 * Formats of a styled capture, by name:
 *  - "text": the lines' text, each ending in LF (trailing blanks kept unless
 *    DV_CAPTURE_STRIP is given).
 *  - "ansi": the text with SGR sequences that give every cell's colours and
 *    attributes: colours chosen from the palette as 30-37, 90-97 or 38;5;N
 *    (40-47, 100-107, 48;5;N), others as 38;2;R;G;B. Lines are separated by
 *    CR LF, the last one has no break, and a capture that ends with the
 *    screen's last row ends by placing the cursor (and hiding it when it is
 *    hidden). Fed to a fresh screen of the same size it gives the same cells.
 *  - "html": a self-contained UTF-8 page, the lines in a pre element of
 *    styled spans, the cursor shown as a reversed cell.
 *  - "svg": a picture of the lines, 10 x 20 pixels a cell, monospace text,
 *    colours, attributes and the cursor.
 *  - "json": {"cols":C,"rows":R,"cursor":[X,Y,VISIBLE],"alt":B,"lines":[
 *    {"y":Y,"wrapped":B,"runs":ROW},...]}, each ROW a list of runs of cells
 *    in one style as in the capture-screen reply (a hyperlink's cells as
 *    runs of their own ending in the URI); "wrapped" tells that the
 *    line's last row went on in the next row, which the capture left out.
 * Default colours are drawn light grey (#aaaaaa) on black in html and svg.
 * Every format writes U+FFFD for a cell whose text is a control character or
 * not well-formed UTF-8, and html and svg quote & < > " ' as entities; but
 * "ansi" writes a control as the glyph attach draws for it (the control
 * picture for C0 and DEL, U+FFFD for C1), so it replays to the cells attach
 * shows and is safe to print, and html and svg also write U+FFFD for the
 * noncharacters (U+FFFE and U+FFFF, which XML refuses, and the others, which
 * HTML refuses).
 */
#define DV_CAPTURE_JOIN_WRAPPED 1 /* a line that wrapped and its rest as one line */
#define DV_CAPTURE_STRIP 2        /* "text": no trailing blanks */

/* Most matches one search reports. */
#define DV_SEARCH_MAX_MATCHES 10000

/*
 * Lines start_line..end_line of a screen (as dv_vt_capture_text: 0 and 0 are
 * the screen, negative lines the history, the ends in any order), cut to the
 * lines the history and the screen hold, in a format named above (NULL or ""
 * is "text"). Returns a heap text to free, or NULL with a message in error
 * (cut to error_size; error may be NULL): "Unknown format", "Line range
 * outside the history and the screen" when nothing of the range is held,
 * "No screen", "Out of memory". Takes the screen's lock.
 */
DVMUX_API char *dv_vt_capture_as(dv_vt *vt, const char *format, int start_line, int end_line,
                                 int flags, char *error, size_t error_size);
/*
 * Searches the screen and the history with a PCRE2 pattern (UTF-8), newest
 * line first: the screen from its last row up, then the history from its
 * newest line back. Each line is searched as its text without trailing
 * blanks, every match of a line from left to right. At most max_matches are
 * reported (0 or less: 100; more than DV_SEARCH_MAX_MATCHES: that many).
 * Returns a heap text to free, {"matches":[{"line":Y,"column":X,"text":T,
 * "match":M},...],"count":N,"more":B} with Y negative in the history, X the
 * match's first cell and "more" true when matches were left out; or NULL with
 * a message in error ("Regex does not compile at offset N: ...", "Regex too
 * costly: it ran out of its match limit on a line" when the pattern backtracks
 * past 200,000 steps on one line, "Search stopped after 2 seconds", "No
 * screen", "Out of memory"). The pattern is compiled before the screen's lock
 * is taken; the search holds the lock, which those two limits bound.
 */
DVMUX_API char *dv_vt_search(dv_vt *vt, const char *regex, int max_matches, char *error,
                             size_t error_size);
/* Empties a screen's history and brings its viewport back to the live screen. Takes the lock. */
DVMUX_API void dv_vt_clear_history(dv_vt *vt);

/*
 * The same for a pane of a session held by this process: window is a window
 * index and pane_id a pane id, each negative for the active one. 0 or -1 with
 * a message in dvmux_last_error ("Session not found", "Window not found",
 * "Pane not found", or one of the messages above). dvmux_capture and
 * dvmux_search leave the text in *text, a text of the library that the
 * calling thread's next call of the same function replaces; dvmux_search returns the number of
 * matches reported.
 */
DVMUX_API int dvmux_capture(const char *name, int window, int pane_id, const char *format,
                            int start_line, int end_line, int flags, const char **text);
DVMUX_API int dvmux_search(const char *name, int window, int pane_id, const char *regex,
                           int max_matches, const char **text);
DVMUX_API int dvmux_clear_history(const char *name, int window, int pane_id);

/* ------------------------------------------------------------------ */
/* Commands in a live shell                                            */
/* ------------------------------------------------------------------ */

/*
 * A pane started with the user's shell (no command) whose shell is bash or
 * zsh gets prompt marks: the shell starts with an init file that reads the
 * user's usual startup file first (bash: ~/.bashrc; zsh: each of its files
 * from the user's ZDOTDIR or HOME) and then chains hooks around the user's
 * own (bash: PROMPT_COMMAND and PS0; zsh: precmd and preexec) that report,
 * without changing how the prompt looks, where each prompt starts (OSC 133
 * A), where the command line starts (B), where the command's output starts
 * (C), that it ended and with what status (D;STATUS), and the directory
 * (OSC 7). The init files live in one private directory (mode 0700) per user
 * and build, dvmux-shell-UID-HASH in XDG_RUNTIME_DIR when that is private,
 * else in /tmp, shared by every process and kept, so a host killed outright
 * leaves nothing of its own behind; only when that directory is not the
 * user's own does a process make one of its own, removed at its exit. Both
 * emulation profiles record these marks at their lines
 * (the last 1000 per pane); they draw nothing. Other shells get none.
 */

/* dvmux_session_new_flags: the session's shells start without prompt marks. */
#define DVMUX_SESSION_NO_SHELL_INTEGRATION 0x1
/* dvmux_session_new_flags: the session's panes only cut or pad their rows when the width
 * changes, never re-wrap them (dv_vt_set_reflow). */
#define DVMUX_SESSION_NO_REFLOW 0x2

/* dvmux_session_new with flags (DVMUX_SESSION_*): 0, or -1. */
DVMUX_API int dvmux_session_new_flags(const char *name, const char *start_dir, int cols, int rows,
                                      int flags);

typedef struct dvmux_run_result {
    int32_t exit_status; /* the command's exit status; -1 when it timed out */
    int32_t timed_out;   /* 1: the command goes on running in the pane */
    int64_t duration_ms; /* from typing the command to its end (or the timeout) */
} dvmux_run_result;

/*
 * Runs one command line in the shell of a pane (named as above: negative
 * window and pane_id are the active ones): waits until the shell shows its
 * prompt, types command and Enter, and waits for the command's end, all
 * within timeout_ms. Returns the command's output (the text between its
 * output and end marks, history included, trailing blanks stripped) in a
 * per-thread buffer valid until this thread's next dvmux_run, and fills
 * result (which may be NULL). A timeout also returns the output so far, with
 * timed_out set; the command goes on running (send C-c with send-keys to stop
 * it). Input left typed on the prompt line is dropped first; a tab is typed
 * as part of the line, never as a completion. NULL on failure: an empty
 * command, one holding a line break or another control character, a missing
 * pane, a pane without prompt marks or showing the alternate grid, a prompt
 * that did not come within the timeout, a second run in the same pane, or a
 * shell that ended ("Pane has exited", result->exit_status set).
 */
DVMUX_API const char *dvmux_run(const char *name, int window, int pane_id, const char *command,
                                int timeout_ms, dvmux_run_result *result);

/*
 * The pane's last commands (at most max, negative: all the marks hold),
 * oldest first, as a JSON array in a per-thread buffer, or NULL:
 * [{"command","first_line","last_line","exit_status" (null while it
 * runs),"directory","exit_code" (the shell's status, null while it runs),
 * "signal" (always null: a shell reports a signal as 128 + N)}], from the
 * prompt marks.
 */
DVMUX_API const char *dvmux_commands_json(const char *name, int window, int pane_id, int max);

/* ------------------------------------------------------------------ */
/* Requests that can be called off                                     */
/* ------------------------------------------------------------------ */

/*
 * Sends one request to a daemon, as dv_ipc_client_send does, for a front end
 * that serves several requests at once and must be able to stop waiting for
 * one. While the reply is awaited, cancel_fd (a descriptor the caller makes
 * readable, such as an eventfd or a pipe; -1 for none) becoming readable ends
 * the exchange: the connection is closed, which makes the daemon stop the
 * request's wait or run, and -2 is returned. 0 when a reply came (then
 * *reply_out, which must not be NULL to receive one, holds the heap text to
 * free, possibly empty); -1 on failure. Any other result leaves *reply_out
 * NULL and the reason in the last error ("Request cancelled" for -2).
 */
DVMUX_API int dvmux_client_send(const char *name, const char *request, char **reply_out,
                                int timeout_ms, int cancel_fd);
/* Control requests in this process                                    */
/* ------------------------------------------------------------------ */

/* dvmux_daemon_set_log levels: each takes in the ones before it. */
#define DVMUX_LOG_OFF 0
#define DVMUX_LOG_ERROR 1 /* failed requests, refused peers, accept faults */
#define DVMUX_LOG_INFO \
    2 /* every request: time, peer pid, cmd, session, status, ms, error; starts, stops */
#define DVMUX_LOG_DEBUG 3 /* and the request's and the reply's sizes */

/*
 * Sends the daemon's log lines, from level on, to fd, which the caller keeps
 * open until the level is set back to DVMUX_LOG_OFF (the default: nothing is
 * formatted then). Each line is one write of "TIME LEVEL WHAT key=value...".
 * 0, or -1 for a level outside DVMUX_LOG_OFF..DVMUX_LOG_DEBUG or a negative
 * fd with a level above off.
 */
DVMUX_API int dvmux_daemon_set_log(int fd, int level);

/*
 * Serves one control request (a JSON object of docs/protocol.md, or the
 * lenient near-JSON text the socket takes) through the same dispatch as the
 * daemon, in this process and on the calling thread, without a socket or a
 * running daemon. Returns the reply line exactly as a connection would
 * receive it (a JSON object and a line feed) in a per-thread buffer, or NULL
 * for a NULL request or when memory runs out. Like a connection, only the
 * text up to the first line feed is the request, and one longer than 1 MiB is
 * answered "Request too large". An error reply also leaves its "error" text
 * as the last error. "new-session" first starts the host's default daemon
 * when none runs, as dvmux_session_new does, so other processes reach the
 * session. Commands that keep a connection do not: "subscribe" is
 * answered "subscribe needs a connection of its own"; "wait-for" and "run"
 * block the calling thread for up to their timeout_ms (no peer can hang up
 * to end them early).
 */
DVMUX_API const char *dvmux_request(const char *request_json);

#ifdef __cplusplus
}
#endif

#endif /* DVMUX_H */
