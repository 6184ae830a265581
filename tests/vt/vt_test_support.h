// Helpers for the terminal emulator tests: an owned screen, feeding text, and
// reading rows straight from the grids (which must be row-major between feeds).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dvmux.h"

namespace dvmux::test {

struct vt_deleter {
    void operator()(dv_vt *vt) const { dv_vt_destroy(vt); }
};
using screen_ptr = std::unique_ptr<dv_vt, vt_deleter>;

screen_ptr make_screen(int cols, int rows, int history = 100);
// The same in the xterm profile.
screen_ptr make_xterm(int cols, int rows, int history = 100);

void feed(dv_vt *vt, const std::string &bytes);
// Feeds one byte per call.
void feed_bytewise(dv_vt *vt, const std::string &bytes);

// The text of a cell: its bytes up to the NUL, a space when empty.
std::string cell_text(const dv_cell &cell);
// Cell x of row y of the grid in use, read as grid[y * cols + x].
const dv_cell &grid_cell(const dv_vt *vt, int x, int y);
// Row y of the grid in use, trailing spaces removed.
std::string row_text(const dv_vt *vt, int y);
// Rows 0.. of the grid in use, trailing spaces removed.
std::vector<std::string> row_texts(const dv_vt *vt);
// History lines oldest first, trailing spaces removed.
std::vector<std::string> history_texts(dv_vt *vt);
// A text capture cut into its lines (each line feed ends one).
std::vector<std::string> capture_lines(dv_vt *vt, int strip_ws, int start, int end);

// Everything a screen holds that a host can see: fields, both grids and the
// history (through the capture and slot by slot), and with parser_state the
// parser's fields and buffers too. Equal snapshots mean equal screens.
std::string snapshot(dv_vt *vt, bool parser_state = true);

}  // namespace dvmux::test
