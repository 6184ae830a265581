// The terminal modes of a pane as JSON members, as pane-info and the
// subscriptions tell them.
#pragma once

#include <string>

#include "vt/terminal_modes.h"

namespace dvmux::session {

// ,"mouse":{"tracking":T,"encoding":E},"focus_events":B,"cursor_shape":S,
// "cursor_blink":B,"directory":D (null until OSC 7 told one).
std::string modes_members(const vt::terminal_modes &modes);

}  // namespace dvmux::session
