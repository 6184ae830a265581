// A screen as bytes: ANSI text that, written to a fresh terminal of the
// screen's size, gives it the same grid, history lines, cursor, alternate
// screen (with the main one behind it), scroll region, modes and title. A
// follower that joins a pane's output late starts from it.
#pragma once

#include <cstdint>
#include <string>

#include "dvmux.h"

namespace dvmux::vt {

struct restore_point {
    std::string ansi;
    // The reader's bytes the screen had taken when the text was made: the
    // output after this offset is what the text does not hold.
    uint64_t fed;
};

// Takes the screen's lock itself. history: lines of history to include
// (cut to what is held). Throws std::bad_alloc when memory runs out.
restore_point restore_sequence(dv_vt *vt, int history);

// Bytes fed by feed_and_take_answers so far (the reader thread's feeds).
uint64_t bytes_fed(dv_vt *vt);

}  // namespace dvmux::vt
