// What waits and status queries read from a screen: the rows of the grid in
// use as text with the column of every byte, and the state a host reports
// about a pane (size, cursor, profile, grid, title, change counter).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dvmux.h"
#include "vt/host_queries.h"

namespace dvmux::vt {

// One row as UTF-8 text without trailing blanks; column[i] is the cell of
// byte i. The second half of a wide character adds no byte.
struct screen_line {
    std::string text;
    std::vector<int32_t> column;
};

// Row y (0 at the top) of the grid in use, whatever the viewport shows. The
// caller holds the screen's lock.
void read_screen_line(const dv_vt *vt, int32_t y, screen_line *out);

// Row y as a person reads it: like read_screen_line, but the blanks before
// cell keep_to (the cursor's column on the cursor's row, else 0) are kept.
void read_screen_row(const dv_vt *vt, int32_t y, int32_t keep_to, screen_line *out);
// The same, of a row of cols cells copied from a screen.
void read_cells_row(const dv_cell *row, int32_t cols, int32_t keep_to, screen_line *out);
// The cells of the grid in use, rows x cols, top down, into *out (resized),
// so its rows are read once the lock is let go. The caller holds the
// screen's lock; throws std::bad_alloc.
void copy_grid_rows(const dv_vt *vt, std::vector<dv_cell> *out);

// A 64-bit hash of the text read_screen_row gives for row y, taken a cell
// at a time without building the text, so the rows a reply tells are kept
// cheaply: rows of the same text (as their cells hold it) hash alike. The
// caller holds the screen's lock.
uint64_t screen_row_hash(const dv_vt *vt, int32_t y, int32_t keep_to);
// The same hash of a row of cols cells copied from a screen.
uint64_t cells_row_hash(const dv_cell *row, int32_t cols, int32_t keep_to);

// The change counter as the clients see it: 31 bits, so it fits every
// integer field of the control protocol. The caller holds the screen's lock.
int64_t change_version(const dv_vt *vt);

struct screen_state {
    int32_t cols;
    int32_t rows;
    int32_t cursor_x;
    int32_t cursor_y;
    bool cursor_visible;
    bool alternate;     // the alternate grid is in use
    int32_t emulation;  // DV_EMULATION_*
    int64_t version;
    input_modes input;
    bool reverse_screen;  // DECSCNM
    uint64_t bells;       // BEL characters acted on
    char title[256];
};

// Takes the screen's lock itself.
screen_state read_screen_state(dv_vt *vt);

}  // namespace dvmux::vt
