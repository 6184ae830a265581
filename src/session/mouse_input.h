// Mouse events as a terminal sends them to its program: the bytes xterm
// writes for a press, release, motion or wheel step in the tracking mode
// and encoding the program asked for (X10, normal, button and any-event
// tracking; the default, UTF-8, SGR and urxvt encodings).
#pragma once

#include <string>

#include "dvmux.h"
#include "vt/terminal_modes.h"

namespace dvmux::session {

enum class mouse_action { press, release, click, move, drag, wheel_up, wheel_down };

struct mouse_event {
    mouse_action action = mouse_action::click;
    int button = 1;  // 1 left, 2 middle, 3 right
    int x = 0;       // cells, 0-based
    int y = 0;
    bool shift = false, alt = false, ctrl = false;
};

// The action a name stands for ("press", "wheel-up", ...); false for none.
bool mouse_action_named(const std::string &name, mouse_action *out);

// The bytes for the event, or empty with *error saying why none can be
// sent: "Pane does not accept mouse input" (no tracking), "Pane's mouse mode
// does not report this action", "Position beyond what the encoding carries".
std::string encode_mouse(const vt::terminal_modes &modes, const mouse_event &event,
                         const char **error);

// Encodes the event for the pane's current modes and writes it whole. The
// bytes written, or -1 with *error. The caller holds the registry lock.
int pane_send_mouse(dv_session *session, int window, int pane_id, const mouse_event &event,
                    const char **error);

}  // namespace dvmux::session
