// Internals shared by the files of the terminal emulator. Every function here
// expects the caller to hold the screen's lock unless it says otherwise.
//
// Inside one dv_vt_feed the rows of a grid are reached through a row map
// (logical row -> stored row), so scrolling a band turns into moving a few
// indexes. restore_row_order puts the grids back in row-major order before the
// feed returns; outside a feed every map is the identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dvmux.h"
#include "vt/xterm_state.h"

namespace dvmux::vt {

struct history_chunk;
struct shell_mark_list;
struct line_moves;
struct mode_store;
struct link_table;

struct long_osc;

// What an emulation profile decides: the meaning of the byte after ESC and of
// a control sequence's final byte. The ground state never consults it.
struct emulation_profile {
    void (*escape)(dv_vt *vt, uint8_t byte);
    void (*control_sequence)(dv_vt *vt, uint8_t final_byte);
    int32_t id;  // DV_EMULATION_*
};

extern const emulation_profile k_default_profile;
extern const emulation_profile k_xterm_profile;

// The cell every cleared position holds.
inline constexpr dv_cell k_blank_cell = {
    {' ', 0, 0, 0, 0, 0, 0, 0}, COLOR_DEFAULT, COLOR_DEFAULT, 0, 1, 0};

// The private bits of a cell (dv_cell.ext) and of the pen. Colours stay RGB
// in the public fields; these say which part of the palette each one was
// chosen from, so a capture can name the entry again.
inline constexpr uint8_t k_fg_basic = 0x01;     // one of the 16 basic colours
inline constexpr uint8_t k_fg_extended = 0x02;  // an entry 16..255 of the palette
inline constexpr uint8_t k_fg_source = 0x03;
inline constexpr int k_bg_shift = 2;  // the same two bits for the background
inline constexpr uint8_t k_bg_source = k_fg_source << k_bg_shift;
// On a line's last non-blank cell: the line wrapped onto the next one.
inline constexpr uint8_t k_wraps = 0x10;
// On the pen and the cells it writes: protected from DECSED and DECSEL (DECSCA).
inline constexpr uint8_t k_protected = 0x20;
// On the last cell of a line a resize re-wrapped: the line wrapped by itself,
// so a narrower screen wraps it again even once it fits in one row. Writing
// the cell again drops the mark.
inline constexpr uint8_t k_rewrapped = 0x40;
inline constexpr uint8_t k_line_marks = k_wraps | k_rewrapped;
// On a cell written while an OSC 8 hyperlink was open: its link id is in the
// screen's plane of ids (hyperlinks.h).
inline constexpr uint8_t k_linked = 0x80;

}  // namespace dvmux::vt

// Private state of one screen, owned by its dv_vt.
namespace dvmux::vt {
// A direct-mapped memo of what the xterm profile's UTF-8 run needs of a
// character of two or three bytes: text uses few characters over and over,
// and a hit spares their decoding. The key is the four bytes read at the
// character with the last one forced to 0xFF, so the zeroed memo holds no key
// that can match. Each entry is one load away from its key: the text, the
// width as it sits in the cell's word after the colours, and the bytes of the
// cells it fills, or k_no_run for a character the run leaves to the general
// path.
struct char_memo {
    static constexpr int k_bits = 9;
    static constexpr uint32_t k_key_mark = 0xFF000000u;
    static constexpr uint32_t k_no_run = 0x40000000u;
    static_assert(k_no_run > DV_MAX_COLS * sizeof(dv_cell), "no row has room for it");
    struct entry {
        uint32_t key;
        uint32_t text;
        uint32_t width_bits;  // width << 16
        uint32_t bytes;       // width * sizeof(dv_cell), or k_no_run
    };
    entry slots[1 << k_bits];
    static uint32_t slot(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - k_bits); }
};
}  // namespace dvmux::vt

struct dv_vt_ext {
    // What a cell past the end of a history line reads as.
    dv_cell blank;
    // Per grid (0 main, 1 alternate): the stored row of each logical row.
    int32_t *row_map[2];
    // Per grid and stored row: every cell from this column on is blank. Kept
    // as a bound, so a line going to the history is trimmed without a scan.
    int32_t *row_extent[2];
    // Set when a grid's row map left the identity during the current feed.
    bool rows_moved[2];
    // One row of scratch space for putting a grid back in order.
    dv_cell *row_spare;
    // One row of blank cells, copied wherever cells are cleared.
    dv_cell *blank_row;
    // Cells held by each history slot; lines are kept without trailing blanks.
    int32_t *sb_len;
    // History cells live in chunks used first-in first-out, oldest first.
    dvmux::vt::history_chunk *chunk_oldest;
    dvmux::vt::history_chunk *chunk_newest;
    // Emptied chunks kept for reuse, so a full history allocates nothing.
    dvmux::vt::history_chunk *chunk_spare;
    int32_t chunk_spare_count;
    // Cells of the chunks in use, kept within DV_HISTORY_MAX_BYTES.
    size_t chunk_cells;
    // The slots of the history lines that hold cells, oldest first: a ring of
    // sb_capacity entries, filled_count of them from filled_head.
    int32_t *filled_slots;
    int32_t filled_head;
    int32_t filled_count;
    // Slots below this one hold a line or the blank line; the others are null.
    int32_t slots_touched;
    const dvmux::vt::emulation_profile *profile;
    // Once an operating-system command's text fills osc_buf: 0 while no byte
    // has been dropped, else 1 when the last dropped byte was ESC, 2 when not.
    uint8_t osc_dropped;
    // The xterm profile's modes, character sets and answers (xterm_*.cpp).
    dvmux::vt::xterm_state xterm;
    // Feeds waiting for the screen's lock; captures let them go first.
    int32_t feeds_waiting;
    // Bumped by every feed, resize and viewport scroll, so a client that
    // polls the screen can tell that nothing changed.
    uint64_t changes;
    // The colour sources of the pen and of the saved pen (k_fg_source and
    // k_bg_source bits), copied into dv_cell.ext with the colours.
    uint8_t pen_ext;
    uint8_t saved_pen_ext;
    // Lines that ever went to the history: the absolute line of row 0.
    int64_t lines_pushed;
    // Prompt marks of the shell (shell_marks.cpp); null until the first one.
    dvmux::vt::shell_mark_list *shell_marks;
    // BEL characters acted on, so a follower of the pane can ring its own.
    uint64_t bells;
    // The history's part of the budget of every screen (history_budget.cpp):
    // bytes of its chunks, spares included (read by others atomically), its
    // neighbours in the list of screens, and the search for room that last
    // passed it over.
    size_t history_bytes;
    dv_vt *budget_prev;
    dv_vt *budget_next;
    uint64_t budget_round;
    // The xterm profile's characters of two or three UTF-8 bytes seen last,
    // by their bytes (xterm_ground.cpp).
    dvmux::vt::char_memo chars;
    // Set when a resize of the xterm profile only cuts or pads rows instead
    // of re-wrapping the lines that wrapped by themselves.
    bool no_reflow;
    // Mouse, focus, cursor shape, directory, link and clipboard
    // (terminal_modes.cpp); null until a program sets one.
    dvmux::vt::mode_store *modes;
    // Bytes of the reader thread's feeds (feed_and_take_answers), so the
    // screen can be matched with an offset of the pane's output.
    uint64_t bytes_fed;
    // The reader's chunk while it is fed (null otherwise), and the output
    // offset just past the last finished operating-system command
    // (UINT64_MAX outside the reader's feeds), so a prompt mark knows its
    // place in the pane's output.
    const uint8_t *feed_begin;
    uint64_t osc_end_offset;
    // The input modes (k_input_* bits) as the screen last let its lock go,
    // read by others atomically without the lock (publish_input_modes).
    uint8_t published_input;
    // The mouse tracking (low four bits) and encoding (high four), published
    // with the input modes for send-mouse.
    uint8_t published_mouse;
    // OSC 8 hyperlinks of the xterm profile (hyperlinks.cpp): the table of
    // URIs and the planes of ids, null until a program opens a link, and the
    // id of the open link (0 while none is), which every write tests.
    dvmux::vt::link_table *links;
    uint8_t link_open;
    // An OSC 52 clipboard write longer than osc_buf, kept whole while it
    // comes (osc.cpp); null otherwise.
    dvmux::vt::long_osc *osc_long;
};

namespace dvmux::vt {

// ---- Input modes readable without the screen's lock ----

inline constexpr uint8_t k_input_cursor_keys = 1, k_input_keypad = 2, k_input_bracketed_paste = 4;

// Publishes the input modes for readers that do not take the lock: called
// with the lock held, just before each release of it (dv_vt_unlock).
void publish_input_modes(dv_vt *vt);

// ---- Bytes (shared by the profiles' dispatch loops) ----

// Bytes a control sequence may store, two fewer than its buffer.
inline constexpr int32_t k_csi_stored_max = sizeof(dv_vt::csi_buf) - 2;

struct byte_set {
    bool has[256];
};

// Bytes that a control sequence collects; every other byte is its final byte.
constexpr byte_set make_csi_collected() {
    byte_set set{};
    for (int c = '0'; c <= '9'; ++c) set.has[c] = true;
    set.has[static_cast<uint8_t>(';')] = true;
    set.has[static_cast<uint8_t>('?')] = true;
    set.has[static_cast<uint8_t>('>')] = true;
    set.has[static_cast<uint8_t>('$')] = true;
    set.has[static_cast<uint8_t>(' ')] = true;
    return set;
}

inline constexpr byte_set k_csi_collected = make_csi_collected();

inline bool is_printable(uint8_t byte) { return static_cast<uint8_t>(byte - 0x20) < 0x5F; }

// ---- Locking (screen.cpp) ----

// Takes the screen's lock for a feed, announcing the wait to readers. With
// go_on, the lock is waited for in short steps that recheck *go_on (an atomic
// flag): once it is clear the wait gives up and false is returned, so a thread
// that holds the lock while it waits for the feeding thread to stop never
// waits for ever.
bool lock_for_feed(dv_vt *vt, const uint8_t *go_on = nullptr);
// The work of dv_vt_feed, with the lock already held (len at least 1).
void feed_locked(dv_vt *vt, const char *data, int len);
// Takes the screen's lock for a capture after any waiting feed has had it:
// a host capturing in a tight loop must not starve the output it waits for.
void lock_after_feeds(dv_vt *vt);

// The change counter; read it under the screen's lock.
inline uint64_t change_count(const dv_vt *vt) { return vt->ext->changes; }

// A BEL outside a control string, during a feed.
inline void ring_bell(dv_vt *vt) { ++vt->ext->bells; }
// The bells rung so far; read it under the screen's lock.
inline uint64_t bell_count(const dv_vt *vt) { return vt->ext->bells; }

// ---- Grids (screen.cpp) ----

// Index of the grid written and shown: 1 while the alternate grid is active.
inline int active_grid(const dv_vt *vt) { return vt->alt_active == 1 ? 1 : 0; }

inline dv_cell *grid_row(const dv_vt *vt, int grid, int32_t y) {
    dv_cell *base = grid ? vt->alternate : vt->primary;
    return base + static_cast<size_t>(vt->ext->row_map[grid][y]) * static_cast<size_t>(vt->cols);
}

inline dv_cell *active_row(const dv_vt *vt, int32_t y) { return grid_row(vt, active_grid(vt), y); }

// Blanks cells one by one; clear_cells is the faster way within a row.
inline void fill_blank(dv_cell *cells, size_t count) {
    for (size_t i = 0; i < count; ++i) cells[i] = k_blank_cell;
}

// Leaves message in a caller's error buffer of size bytes, if it gave one.
inline void set_error(char *error, size_t size, const char *message) {
    if (error != nullptr && size > 0) std::snprintf(error, size, "%s", message);
}

// A cell that shows nothing in the default style (empty or one space).
inline bool is_default_blank(const dv_cell &c) {
    return (c.text[0] == '\0' || (c.text[0] == ' ' && c.text[1] == '\0')) &&
           c.fg == COLOR_DEFAULT && c.bg == COLOR_DEFAULT && c.attrs == 0;
}

// Clears count cells (at most one row) of the screen.
inline void clear_cells(const dv_vt *vt, dv_cell *cells, size_t count) {
    std::memcpy(cells, vt->ext->blank_row, count * sizeof(dv_cell));
}

inline int32_t &row_extent(const dv_vt *vt, int grid, int32_t y) {
    return vt->ext->row_extent[grid][vt->ext->row_map[grid][y]];
}

// Records that row y of a grid may hold content up to column end - 1.
inline void note_written(const dv_vt *vt, int grid, int32_t y, int32_t end) {
    int32_t &extent = row_extent(vt, grid, y);
    if (extent < end) extent = end;
}

inline void clear_row(const dv_vt *vt, int grid, int32_t y) {
    clear_cells(vt, grid_row(vt, grid, y), static_cast<size_t>(vt->cols));
    row_extent(vt, grid, y) = 0;
}

// The text field of a cell as one word: up to 7 bytes, then NULs.
constexpr uint64_t text_word(const unsigned char *bytes, int len) {
    uint64_t word = 0;
    for (int i = 0; i < len && i < 7; ++i) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word |= static_cast<uint64_t>(bytes[i]) << (8 * i);
#else
        word |= static_cast<uint64_t>(bytes[i]) << (56 - 8 * i);
#endif
    }
    return word;
}

// All ones when a lead byte starts a character of three bytes, else 0: a mask
// that picks between two- and three-byte forms without a branch, which mixed
// text would have guessed wrong half the time.
inline uint32_t three_byte_mask(uint8_t lead) { return 0u - static_cast<uint32_t>(lead >= 0xE0); }

// The text word of the character of two or three bytes at p, reading p[0..2].
inline uint64_t short_char_text(const uint8_t *p, uint32_t three) {
    static constexpr unsigned char k_two[2] = {0xFF, 0xFF};
    return text_word(p, 3) & (text_word(k_two, 2) | (uint64_t{0} - (three & 1)));
}

// The pen's fields, read once before a run of cells: stores into the cells
// could otherwise make the compiler read them again for every cell.
struct pen_values {
    int32_t fg;
    int32_t bg;
    uint16_t attrs;
    uint8_t ext;
};

inline pen_values pen_of(const dv_vt *vt) {
    return {vt->pen_fg, vt->pen_bg, vt->pen_attrs, vt->ext->pen_ext};
}

// Stores one cell of a run in three words, its text, its colours and the
// fields after them, each built in a register (see write_cell): the
// compiler keeps the pen's words out of the loop.
inline void store_cell(dv_cell *cell, uint64_t text, const pen_values &pen, uint8_t width) {
    static_assert(offsetof(dv_cell, bg) == offsetof(dv_cell, fg) + 4 &&
                  offsetof(dv_cell, fg) == sizeof cell->text &&
                  offsetof(dv_cell, width) == offsetof(dv_cell, attrs) + 2 &&
                  offsetof(dv_cell, ext) == offsetof(dv_cell, attrs) + 3);
    const uint64_t colours =
        static_cast<uint32_t>(pen.fg) | static_cast<uint64_t>(static_cast<uint32_t>(pen.bg)) << 32;
    const uint32_t tail =
        pen.attrs | static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(pen.ext) << 24;
    std::memcpy(cell->text, &text, sizeof text);
    std::memcpy(&cell->fg, &colours, sizeof colours);
    std::memcpy(&cell->attrs, &tail, sizeof tail);
}

// Stores the printable bytes from p up to stop in the cells from cell on, one
// cell each with the pen; returns where the run ended. The hot loop of both
// profiles' ground states: the fields after the colours (attributes, width 1
// and the private bits) are the same for every cell and go in as one word.
inline const uint8_t *store_ascii_run(const dv_vt *vt, dv_cell *cell, const uint8_t *p,
                                      const uint8_t *stop) {
    static_assert(offsetof(dv_cell, width) == offsetof(dv_cell, attrs) + 2 &&
                  offsetof(dv_cell, ext) == offsetof(dv_cell, attrs) + 3 &&
                  sizeof(dv_cell) == offsetof(dv_cell, attrs) + 4);
    const pen_values pen = pen_of(vt);
    dv_cell model{};
    store_cell(&model, 0, pen, 1);
    uint32_t tail;
    std::memcpy(&tail, &model.attrs, sizeof tail);
    for (; p < stop && is_printable(*p); ++p, ++cell) {
        const uint64_t text = text_word(p, 1);
        std::memcpy(cell->text, &text, sizeof text);
        cell->fg = pen.fg;
        cell->bg = pen.bg;
        std::memcpy(&cell->attrs, &tail, sizeof tail);
    }
    return p;
}

// After a run of UTF-8 characters written at once, leaves the decoder's fields
// as writing its last character (len bytes ending at end; a three-byte one's
// third byte in third) one byte at a time leaves them.
inline void keep_last_utf8(dv_vt *vt, const uint8_t *end, int len, uint8_t third) {
    const uint8_t *last = end - len;
    vt->utf8_bytes[0] = last[0];
    vt->utf8_bytes[1] = last[1];
    vt->utf8_bytes[2] = third;
    vt->utf8_have = len;
    vt->utf8_need = len;
}

// Stores a character with the pen, field by field: a cell built in memory and
// copied whole would be read back before its stores land.
inline void write_cell(dv_cell *cell, uint64_t text, const dv_vt *vt) {
    std::memcpy(cell->text, &text, sizeof text);
    cell->fg = vt->pen_fg;
    cell->bg = vt->pen_bg;
    cell->attrs = vt->pen_attrs;
    cell->width = 1;
    cell->ext = vt->ext->pen_ext;
}

// Cells are written with their text zero-filled, so a blank's text is one word.
inline bool is_blank(const dv_cell &c) {
    constexpr unsigned char space[] = {' '};
    constexpr uint64_t blank_text = text_word(space, 1);
    uint64_t text;
    std::memcpy(&text, c.text, sizeof text);
    return text == blank_text && c.fg == COLOR_DEFAULT && c.bg == COLOR_DEFAULT && c.attrs == 0 &&
           c.width == 1 && (c.ext & k_wraps) == 0;
}

// A blank a wrapped row holds only because the wide character after it did
// not fit: no part of the line's text.
inline bool is_wrap_padding(const dv_cell &cell) {
    dv_cell plain = cell;
    plain.ext &= static_cast<uint8_t>(~k_wraps);
    return is_blank(plain);
}

// Whether a line of len cells ends in a line a resize re-wrapped (k_rewrapped
// on its last cell that is not blank).
inline bool was_rewrapped(const dv_cell *cells, int32_t len) {
    while (len > 0 && is_blank(cells[len - 1])) --len;
    return len > 0 && (cells[len - 1].ext & k_rewrapped) != 0;
}

// Before the cursor wraps from the end of its row: the row's last cell
// records that the line goes on in the next row.
inline void mark_wrapped(const dv_vt *vt) {
    if (vt->cursor_y < 0 || vt->cursor_y >= vt->rows) return;
    active_row(vt, vt->cursor_y)[vt->cols - 1].ext |= k_wraps;
    note_written(vt, active_grid(vt), vt->cursor_y, vt->cols);
}

// Steps taken before a character is written: a pending wrap moves the cursor
// to the next line (scrolling the region when needed), and a row left below
// the screen comes back to the last row.
void prepare_write(dv_vt *vt);
// put_codepoint: writes one character of len bytes (at most 7 kept) at the
// cursor with the pen and advances the cursor.
inline void put_codepoint(dv_vt *vt, const unsigned char *bytes, int len) {
    if (vt->cursor_x >= vt->cols || vt->cursor_y >= vt->rows) prepare_write(vt);
    const int grid = active_grid(vt);
    write_cell(grid_row(vt, grid, vt->cursor_y) + vt->cursor_x, text_word(bytes, len), vt);
    note_written(vt, grid, vt->cursor_y, ++vt->cursor_x);
}
// The rows t..b a scroll of top..bottom moves, cut to the screen; a band of
// one row or none moves nothing.
struct scroll_band {
    int32_t t;
    int32_t b;
    bool moves() const { return t < b; }
    // Rows that n scrolls of the band move out, at most its height.
    int32_t moved_by(int64_t n) const {
        return n < b - t + 1 ? static_cast<int32_t>(n) : b - t + 1;
    }
};
inline scroll_band band_of(const dv_vt *vt, int32_t top, int32_t bottom) {
    return {top < 0 ? 0 : top, bottom >= vt->rows ? vt->rows - 1 : bottom};
}

// scroll_up: moves rows top+1..bottom of the active grid up by one and blanks
// bottom; the departing top row goes to the history when the band is the
// whole main screen.
void scroll_up(dv_vt *vt, int32_t top, int32_t bottom);
// scroll_down: moves rows top..bottom-1 down by one and blanks top.
void scroll_down(dv_vt *vt, int32_t top, int32_t bottom);
// n scroll_up or scroll_down calls on one band, in work bounded by the band
// and the history whatever n is.
void scroll_up_by(dv_vt *vt, int32_t top, int32_t bottom, int64_t n);
void scroll_down_by(dv_vt *vt, int32_t top, int32_t bottom, int64_t n);
// Whether scroll_up(top, bottom) would hand its top row to the history.
bool scroll_feeds_history(const dv_vt *vt, int32_t top, int32_t bottom);
// Puts every grid whose rows moved back in row-major order.
void restore_row_order(dv_vt *vt);

// ---- History ring (history.cpp) ----

// Adds a copy of a row as the newest line, given that every cell from column
// used on is blank; when no memory can be had the line is not saved. The
// oldest lines leave first when the cells would pass DV_HISTORY_MAX_BYTES.
void history_push(dv_vt *vt, const dv_cell *row, int32_t used);
// The same as count pushes of a blank row, in work bounded by the lines with
// cells it pushes out, whatever the count.
void history_push_blanks(dv_vt *vt, int64_t count);
// Drops every line (ED 3).
void history_clear(dv_vt *vt);
// Cells of the chunks the history lines are stored in.
size_t history_chunk_cells(const dv_vt *vt);
// Frees every stored line and chunk.
void history_release(dv_vt *vt);
// Frees at least bytes of the history's memory, spare chunks first, then the
// oldest lines, or all it can; the lines of the newest chunk stay, since
// dropping them frees nothing. Returns the bytes freed.
size_t history_trim(dv_vt *vt, size_t bytes);
// Bytes of the history's chunks, spares included; any thread may read it.
size_t history_bytes(const dv_vt *vt);

// ---- The budget of every screen's history (history_budget.cpp) ----

// A new screen joins the list the budget trims from; a screen leaves it
// before it is freed. The budget's lock comes after any screen's lock.
void budget_join(dv_vt *vt);
void budget_leave(dv_vt *vt);
// Before a chunk of bytes is allocated for vt's history (vt's lock held):
// true once they fit in the budget, after the screens holding the most gave
// way; false when no screen could. budget_release gives them back.
bool budget_reserve(dv_vt *vt, size_t bytes);
void budget_release(dv_vt *vt, size_t bytes);
// Whether bytes more would fit in the budget now.
bool budget_has_room(size_t bytes);

// One line of the screen or the history as a reader sees it: len cells at
// cells, every later column blank. cells is null when there is no line.
struct line_view {
    const dv_cell *cells;
    int32_t len;
};

// The history line in a slot, or no line when the slot is empty.
line_view history_slot(const dv_vt *vt, int64_t slot);

// The newest history line (no line when the history is empty), and taking it
// off: a resize that brings lines back to the screen or re-wraps them. Read
// the line before it is dropped.
line_view history_newest(const dv_vt *vt);
void history_drop_newest(dv_vt *vt);
// Re-wraps history lines first..end-1 (oldest is 0) to cols columns where
// they lie, the lines that wrapped joined and split again; the oldest lines
// leave when there are more than the ring holds. False, with nothing
// changed, when memory is short.
// With moves, each re-wrapped line's rows before and after are added to it.
bool history_rewrap(dv_vt *vt, int64_t first, int64_t end, int32_t cols,
                    line_moves *moves = nullptr);
// The chunks emptied by history_drop_newest are kept for the lines pushed
// next; this frees those beyond the usual few spares.
void history_trim_spares(dv_vt *vt);

// ---- Interpreter (interpreter.cpp, escape_sequences.cpp, control_sequences.cpp, osc.cpp) ----

// LF: one row down, scrolling the region when the cursor leaves its bottom.
void line_feed(dv_vt *vt);
// DECSC and DECRC.
void save_cursor(dv_vt *vt);
void restore_cursor(dv_vt *vt);
// RI: one row up, scrolling the region down on its top row.
void reverse_index(dv_vt *vt);
// ESC [: an empty control sequence begins.
void begin_control_sequence(dv_vt *vt);
// The byte after ESC in the default profile.
void dispatch_escape(dv_vt *vt, uint8_t byte);
// Ends a control sequence at its final byte: parses and acts.
void finish_control_sequence(dv_vt *vt, uint8_t final_byte);
// A control sequence from p (just after ESC [) that ends within the stored
// bytes and before end: collected, parsed and acted on in one pass. Returns
// the byte after its final byte, or p itself when the sequence goes on past
// either bound and is left to the byte-by-byte collector.
const uint8_t *run_whole_control_sequence(dv_vt *vt, const uint8_t *p, const uint8_t *end);
// Fills params and param_count from csi_buf.
void parse_parameters(dv_vt *vt);
// A control sequence's final byte in the default profile: the DEC private
// modes after ?, else the table of final bytes.
void dispatch_control_sequence(dv_vt *vt, uint8_t final_byte);
// Consumes bytes of an operating-system command up to its terminator; returns
// the first byte not consumed.
const uint8_t *run_osc(dv_vt *vt, const uint8_t *p, const uint8_t *end);
// Frees a clipboard write left half received.
void release_long_osc(dv_vt *vt);

// ---- The xterm profile (xterm_*.cpp) ----

// The ground and UTF-8 states of the xterm profile; each feed picks the
// handlers of its profile once, so the default path tests nothing per byte.
const uint8_t *xterm_run_ground(dv_vt *vt, const uint8_t *p, const uint8_t *end);
const uint8_t *xterm_run_utf8(dv_vt *vt, const uint8_t *p, const uint8_t *end);
// Blanks a wide character whose second half a narrower row cut off.
void xterm_cut_wide_edge(dv_cell *row, int32_t cols);
// Frees what the xterm profile allocated for a screen: tab stops, line sizes.
void xterm_release(dv_vt *vt);
// After a resize (the new grids installed): tab stops and line sizes follow.
void xterm_after_resize(dv_vt *vt, int32_t old_rows);
// The xterm profile's resize (xterm_resize.cpp), before the new grids are
// installed: fills grids[g] and extents[g] (blank, cols x rows) from the old
// grids and the history, moves lines between the history and the screen, and
// sets the cursor. *sizes gets the new rows' line sizes (null while all are
// single width) for xterm_install_line_sizes. False, with nothing changed,
// when memory is short.
bool xterm_fill_resized(dv_vt *vt, dv_cell *const grids[2], int32_t *const extents[2], int32_t cols,
                        int32_t rows, uint8_t **sizes);
// After the xterm resize installed the grids: tab stops follow, the line
// sizes become sizes, and double-width rows are cut to their half.
void xterm_after_reflow(dv_vt *vt, uint8_t *sizes);

// ---- Capture (capture.cpp) ----

// Line numbers first..last of a capture, both included; empty when first > last.
struct line_range {
    int64_t first;
    int64_t last;
};

// The range a capture walks, bounded as described at DV_CAPTURE_MAX_LINES.
line_range capture_range(const dv_vt *vt, int start_line, int end_line);
// Line y of a capture: a row of the active grid, a history line, or no line.
line_view capture_line(const dv_vt *vt, int64_t y);

inline const dv_cell &cell_of(const line_view &line, int32_t x) {
    return x < line.len ? line.cells[x] : k_blank_cell;
}

// Writes the cell's text (a space for an empty cell) to out, which has room
// for 8 bytes, and returns its length, 1 to 7.
inline size_t copy_cell_text(const dv_cell &cell, char *out) {
    if (cell.text[0] == 0) {
        out[0] = ' ';
        return 1;
    }
    std::memcpy(out, cell.text, 8);
    if (cell.text[1] == 0) return 1;
    size_t len = 2;
    while (len < 7 && cell.text[len] != 0) ++len;
    return len;
}

// ---- Rendition (rendition.cpp) ----

// The pen fields of a screen record (or of any pen), changed in place; ext
// holds the colour sources (k_fg_source, k_bg_source).
struct pen_ref {
    int32_t &fg;
    int32_t &bg;
    uint16_t &attrs;
    uint8_t &ext;
};

inline pen_ref screen_pen(dv_vt *vt) {
    return {vt->pen_fg, vt->pen_bg, vt->pen_attrs, vt->ext->pen_ext};
}

int32_t color_256_to_rgb(uint32_t index);
void apply_sgr(const pen_ref &pen, const int32_t *params, int count);
// The palette entry (0..255) a cell's colour was chosen as, given its source
// bits (k_fg_source or k_bg_source shifted down), or -1 for a direct or
// default colour.
int palette_entry(int32_t color, unsigned source);

}  // namespace dvmux::vt
