// Where a re-wrap put the lines it changed, so what is pinned to an absolute
// line (the shell's prompt marks) can follow. Lines are absolute (see
// shell_marks.h). The caller holds the screen's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "dvmux.h"

namespace dvmux::vt {

// One line that was re-wrapped: its rows before and after.
struct line_move {
    int64_t old_first;
    int64_t old_count;
    int64_t new_first;
    int64_t new_count;
};

struct line_moves {
    int32_t old_cols = 0;
    int32_t new_cols = 0;
    std::vector<line_move> moves;  // by old_first, rising
};

// Moves every shell mark to the row and column its cell went to; a mark
// after a moved line shifts with the lines before it.
void move_shell_marks(dv_vt *vt, const line_moves &moves);

}  // namespace dvmux::vt
