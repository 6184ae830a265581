// Resizing a screen with an answer, for the session side: a pane whose screen
// could not take a new size must not report that size as done.
#pragma once

#include "dvmux.h"

namespace dvmux::vt {

// dv_vt_resize that tells whether the screen has the size afterwards: false
// for a null screen, a size outside 1..DV_MAX_COLS x 1..DV_MAX_ROWS, or grids
// that cannot be allocated (the screen then keeps its old size and content).
bool resize(dv_vt *vt, int cols, int rows);

}  // namespace dvmux::vt
