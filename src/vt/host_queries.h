// What the session side reads from a screen beyond the public record: the
// answers its child asked for, and the mode that decides what cursor keys
// send. Both take the screen's lock themselves.
#pragma once

#include <cstddef>

#include "dvmux.h"

namespace dvmux::vt {

// Moves up to size queued answer bytes into out, oldest first; returns how
// many. A null screen has none.
size_t take_answers(dv_vt *vt, char *out, size_t size);

// Whether the child set cursor-keys application mode (DECCKM), so that the
// cursor keys are to be sent as ESC O A..D.
bool cursor_keys_application(dv_vt *vt);

}  // namespace dvmux::vt
