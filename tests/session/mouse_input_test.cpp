// Mouse events encoded as xterm sends them (its "Mouse Tracking" section of
// the control sequences): each tracking mode and encoding, buttons,
// modifiers, wheel steps, motion, and the events a mode does not report.
#include "session/mouse_input.h"

#include <gtest/gtest.h>

#include <string>

namespace dvmux::session {
namespace {

using vt::mouse_encoding;
using vt::mouse_tracking;

struct MouseCase {
    mouse_tracking tracking;
    mouse_encoding encoding;
    mouse_action action;
    int button, x, y;
    bool shift, alt, ctrl;
    const char *bytes;  // null: refused with error
    const char *error;
};

constexpr auto N = mouse_tracking::normal;
constexpr auto Def = mouse_encoding::normal;
constexpr auto Sgr = mouse_encoding::sgr;
constexpr auto Utf8 = mouse_encoding::utf8;
constexpr auto Urxvt = mouse_encoding::urxvt;

const MouseCase kCases[] = {
    // Default encoding: ESC [ M, then button, column and row, each plus 32.
    {N, Def, mouse_action::click, 1, 0, 0, 0, 0, 0, "\x1b[M !!\x1b[M#!!", nullptr},
    {N, Def, mouse_action::press, 3, 9, 4, 0, 0, 0, "\x1b[M\"*%", nullptr},
    {N, Def, mouse_action::release, 2, 9, 4, 0, 0, 0, "\x1b[M#*%", nullptr},
    {N, Def, mouse_action::wheel_down, 1, 0, 0, 0, 0, 0, "\x1b[Ma!!", nullptr},
    {N, Def, mouse_action::press, 1, 222, 0, 0, 0, 0, "\x1b[M \xff!", nullptr},
    {N, Def, mouse_action::press, 1, 223, 0, 0, 0, 0, nullptr,
     "Position beyond what the encoding carries"},
    {N, Def, mouse_action::press, 1, 0, 0, 1, 1, 1, "\x1b[M<!!", nullptr},
    // UTF-8: positions past 95 as two-byte characters.
    {N, Utf8, mouse_action::click, 1, 200, 0, 0, 0, 0, "\x1b[M \xc3\xa9!\x1b[M#\xc3\xa9!", nullptr},
    {N, Utf8, mouse_action::press, 1, 2014, 0, 0, 0, 0, "\x1b[M \xdf\xbf!", nullptr},
    {N, Utf8, mouse_action::press, 1, 2015, 0, 0, 0, 0, nullptr,
     "Position beyond what the encoding carries"},
    // SGR: decimal, the release keeps its button and ends in m.
    {N, Sgr, mouse_action::click, 1, 4, 2, 0, 0, 0, "\x1b[<0;5;3M\x1b[<0;5;3m", nullptr},
    {N, Sgr, mouse_action::click, 1, 0, 0, 0, 1, 1, "\x1b[<24;1;1M\x1b[<24;1;1m", nullptr},
    {N, Sgr, mouse_action::press, 2, 299, 99, 1, 0, 0, "\x1b[<5;300;100M", nullptr},
    {N, Sgr, mouse_action::wheel_up, 1, 0, 0, 0, 0, 0, "\x1b[<64;1;1M", nullptr},
    // urxvt: decimal, the button plus 32, a release as button 3.
    {N, Urxvt, mouse_action::click, 3, 9, 4, 0, 0, 0, "\x1b[34;10;5M\x1b[35;10;5M", nullptr},
    // X10: presses only, no modifiers.
    {mouse_tracking::x10, Def, mouse_action::click, 1, 0, 0, 1, 0, 0, "\x1b[M !!", nullptr},
    {mouse_tracking::x10, Def, mouse_action::release, 1, 0, 0, 0, 0, 0, nullptr,
     "Pane's mouse mode does not report this action"},
    // Motion: drags from button tracking on, moves with any-event tracking.
    {mouse_tracking::button, Def, mouse_action::drag, 1, 1, 1, 0, 0, 0, "\x1b[M@\"\"", nullptr},
    {mouse_tracking::button, Sgr, mouse_action::move, 1, 2, 3, 0, 0, 0, nullptr,
     "Pane's mouse mode does not report this action"},
    {mouse_tracking::any, Sgr, mouse_action::move, 1, 2, 3, 0, 0, 0, "\x1b[<35;3;4M", nullptr},
    {N, Sgr, mouse_action::drag, 1, 2, 3, 0, 0, 0, nullptr,
     "Pane's mouse mode does not report this action"},
    {mouse_tracking::none, Sgr, mouse_action::click, 1, 0, 0, 0, 0, 0, nullptr,
     "Pane does not accept mouse input"},
};

TEST(MouseInput, EncodingsAsXtermSendsThem) {
    for (const MouseCase &c : kCases) {
        vt::terminal_modes modes;
        modes.tracking = c.tracking;
        modes.encoding = c.encoding;
        mouse_event e;
        e.action = c.action;
        e.button = c.button;
        e.x = c.x;
        e.y = c.y;
        e.shift = c.shift;
        e.alt = c.alt;
        e.ctrl = c.ctrl;
        const char *error = nullptr;
        const std::string bytes = encode_mouse(modes, e, &error);
        SCOPED_TRACE(std::string(vt::tracking_name(c.tracking)) + "/" +
                     vt::encoding_name(c.encoding) + " x=" + std::to_string(c.x));
        if (c.bytes != nullptr) {
            EXPECT_EQ(bytes, c.bytes);
        } else {
            EXPECT_EQ(bytes, "");
            EXPECT_STREQ(error, c.error);
        }
    }
}

TEST(MouseInput, ActionNames) {
    mouse_action a;
    for (const char *name : {"press", "release", "click", "move", "drag", "wheel-up", "wheel-down"})
        EXPECT_TRUE(mouse_action_named(name, &a)) << name;
    EXPECT_FALSE(mouse_action_named("tap", &a));
}

}  // namespace
}  // namespace dvmux::session
