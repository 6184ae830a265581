// The blocks the history's cells are kept in (history.cpp), for the code that
// re-wraps history lines where they lie (history_rewrap.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dvmux.h"

namespace dvmux::vt {

struct history_chunk {
    history_chunk *newer;
    size_t size;    // cells the chunk holds
    size_t used;    // cells handed out
    int64_t lines;  // lines with cells here that are still in the ring
    // Hyperlink ids beside the cells (hyperlink_lines.cpp), or null while
    // no line of the chunk had a link.
    uint8_t *link_ids;
    dv_cell *cells() { return reinterpret_cast<dv_cell *>(this + 1); }
};

// Frees the oldest chunks that no longer hold a line, as a new chunk does.
void history_retire_empty_oldest(dv_vt *vt);

}  // namespace dvmux::vt
