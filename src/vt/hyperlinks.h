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

namespace dvmux::vt {

struct link_table;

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
// After a resize installed new grids: the cells lose their links.
void forget_linked_cells(dv_vt *vt);
void release_hyperlinks(dv_vt *vt);

// ---- Reading, under the screen's lock ----

// Whether any cell may carry a link (a plane exists).
bool has_linked_cells(const dv_vt *vt);
// The link id of cell x of the viewport's row y (0: none).
uint8_t viewport_link(const dv_vt *vt, int32_t x, int32_t y);
// The URI of an id, or null; valid until the lock is let go.
const char *link_uri(const dv_vt *vt, uint8_t id);

}  // namespace dvmux::vt
