// Reading what the tests need back from a session through the exported
// functions: the pane list parsed into records, and what a hex_echo child
// has received.
#pragma once

#include <string>
#include <vector>

namespace dvmux::test {

struct PaneInfo {
    int id = -1;
    int window = -1;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool active = false;
    bool zoomed = false;
    unsigned long pid = 0;
    std::string cmd;  // as it stands in the JSON text, still escaped
};

struct Rect {
    int x, y, w, h;
    bool operator==(const Rect &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// The active window's panes, parsed from dvmux_list_panes_json.
std::vector<PaneInfo> list_panes(const char *session);
// The rectangles of the active window's panes, in slot order.
std::vector<Rect> pane_rects(const char *session);

// The hex_echo child's program, built beside the tests.
const char *hex_echo_path();
// The hex digits that the hex_echo child in the active pane has printed since
// READY; empty when it has not started yet.
std::string hex_received(const char *session);
// The same, read from a capture of any pane.
std::string hex_after_ready(const std::string &capture);
// Waits until the active pane's hex_echo child is ready for input.
bool wait_hex_ready(const char *session);
// The hex digits of a byte text.
std::string to_hex(const std::string &bytes);

// Types a command line into the active pane's shell that prints the terminal
// size as TAG:ROWS COLS: and waits for that output; the size as "ROWS COLS",
// or "" when nothing came within the deadline.
std::string child_terminal_size(const char *session);

}  // namespace dvmux::test

std::ostream &operator<<(std::ostream &out, const dvmux::test::Rect &r);
