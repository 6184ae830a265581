// One pane's screen as the "capture-screen" reply describes it: the pane it
// belongs to, its size, cursor and change counter, and its cells.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "json_reply.h"

namespace dvmux::cli {

struct ScreenCell {
    char text[8] = {' ', 0, 0, 0, 0, 0, 0, 0};  // a character and its marks, NUL-terminated
    int32_t fg = -1;
    int32_t bg = -1;
    uint16_t attrs = 0;
    uint8_t width = 1;  // 2: a wide character, which fills the next cell; 0: that next cell

    bool operator==(const ScreenCell &o) const {
        return fg == o.fg && bg == o.bg && attrs == o.attrs && width == o.width &&
               memcmp(text, o.text, 8) == 0;
    }
    bool operator!=(const ScreenCell &o) const { return !(*this == o); }
};

struct ScreenFrame {
    int window = -1;
    int pane_id = -1;
    int64_t version = -1;
    bool alive = true;   // the pane's child still runs
    int live_panes = 1;  // panes of the session whose child still runs
    int cols = 0;
    int rows = 0;
    int cursor_x = 0;
    int cursor_y = 0;
    bool cursor_visible = true;
    int view_offset = 0;  // lines the view is scrolled back into the history
    // The pane's input modes, which the user's terminal is put into so that its
    // keys send what the pane's program expects.
    bool cursor_keys = false;       // cursor keys as ESC O A..D
    bool keypad = false;            // the keypad in application mode
    bool bracketed_paste = false;   // pastes marked with ESC [ 200 ~ and ESC [ 201 ~
    bool reverse_screen = false;    // DECSCNM: the whole screen in reverse video
    std::vector<ScreenCell> cells;  // rows x cols, row-major

    const ScreenCell &at(int x, int y) const { return cells[static_cast<size_t>(y) * cols + x]; }
};

enum class ScreenUpdate {
    cells,      // the reply carried the whole screen
    unchanged,  // only the header: the screen is as it was at the version asked about
    malformed,
};

// Reads a "capture-screen" reply into frame: the header always, the cells
// when the reply has them.
ScreenUpdate read_screen_reply(const JsonValue &reply, ScreenFrame *frame);

// Applies one update line of a subscription to frame: a "full" one sets its
// size and blanks it first; the rows it names are replaced. Cells never hold
// control characters: those stored in a pane are given as glyphs.
ScreenUpdate read_update(const JsonValue &update, ScreenFrame *frame);

}  // namespace dvmux::cli
