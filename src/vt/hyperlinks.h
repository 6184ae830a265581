// OSC 8 hyperlinks on the cells of the xterm profile. A screen keeps a small
// table of URIs, each named by an id of one byte; a cell written while a link
// is open carries k_linked, and its id sits at the same place in a plane of
// one byte per cell beside each grid (by stored row, so scrolling through the
// row map moves nothing). A cell without k_linked has no link, whatever the
// plane holds: every write and erase of a cell clears the bit, so only moves
// of cells within rows or between stored rows need the plane to follow.
// Nothing is allocated until a program opens a link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dvmux.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {

struct link_table;
struct screen_copy;

// The longest URI kept, and the most kept at once; beyond either a link is
// not recorded (its text is written without one). A full table first drops
// the URIs no cell holds.
inline constexpr size_t k_link_uri_max = 1000;
inline constexpr int k_links_max = 255;

// ---- Under the screen's lock, from the interpreter ----

// OSC 8: params;URI opens a link (an empty URI closes it). cut says that the
// command's text was cut short, so its URI is not whole.
void note_hyperlink(dv_vt *vt, const char *params_and_uri, bool cut);
// Closes the open link (RIS, leaving the xterm profile).
void close_hyperlink(dv_vt *vt);
// After a character was written at cells x..x+width-1 of the cursor's row
// with a link open: they carry it.
void mark_linked(dv_vt *vt, int grid, int32_t y, int32_t x, int32_t width);
// Cells of a row moved within it (memmove of count cells from..to).
void move_linked(dv_vt *vt, int grid, int32_t y, int32_t to, int32_t from, int32_t count);
// The grid's stored rows are about to be put in logical order (map: the
// stored row of each logical row).
void order_linked_rows(dv_vt *vt, int grid, const int32_t *map);
// After a resize installed new grids: the cells lose their links (the basic
// profile's resize, which keeps none).
void forget_linked_cells(dv_vt *vt);
void release_hyperlinks(dv_vt *vt);

// ---- History lines and the moves of whole lines (hyperlink_lines.cpp) ----

// A row was copied to the history as line (len cells): its linked cells
// keep their ids there. row is where the cells came from, a row of the main
// grid; from anywhere else the line keeps no link.
void link_history_line(dv_vt *vt, const dv_cell *row, dv_cell *line, int32_t len);
// Around the xterm profile's resize, which moves, joins and splits lines
// between the grids and the history: the ids ride in the cells from
// hold_links_in_cells, and take_links_from_cells puts them back beside
// the cells wherever they went (also after a resize that failed).
void hold_links_in_cells(dv_vt *vt);
void take_links_from_cells(dv_vt *vt);
// The link id of cell x of a history line (0: none).
uint8_t history_link(const dv_vt *vt, line_view line, int32_t x);

// ---- Reading, under the screen's lock ----

// Whether any cell may carry a link (a plane exists).
bool has_linked_cells(const dv_vt *vt);
// The link id of cell x of the viewport's row y (0: none).
uint8_t viewport_link(const dv_vt *vt, int32_t x, int32_t y);
// The link id of cell x of row y of a grid, shown or not (0: none).
uint8_t grid_link(const dv_vt *vt, int grid, int32_t y, int32_t x);
// The URI of an id, or null; valid until the lock is let go.
const char *link_uri(const dv_vt *vt, uint8_t id);

// The link id of cell x of line y as a capture numbers lines (negative: the
// history), on the grid in use (0: none).
uint8_t capture_line_link(const dv_vt *vt, int64_t y, int32_t x);
// The id a cell of a copied line holds in its last text byte, which is
// never text (see copy_links_into_cells), or 0.
inline uint8_t copied_link(const dv_cell &cell) {
    return (cell.ext & k_linked) ? static_cast<uint8_t>(cell.text[7]) : 0;
}
// Gives a copy of the screen's lines (copy_screen, same lock held) its links:
// each linked cell's id in its last text byte and the URIs by id.
void copy_links_into_cells(const dv_vt *vt, screen_copy *copy);

}  // namespace dvmux::vt
