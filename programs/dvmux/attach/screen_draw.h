// Drawing a pane's screen on the user's terminal: only the cells that differ
// from what the terminal already shows are written.
#pragma once

#include <string>
#include <vector>

#include "attach/screen_frame.h"

namespace dvmux::cli {

class Painter {
  public:
    // Forgets what the terminal shows, for a terminal of that size: the next
    // paint clears it and draws every cell.
    void reset(int term_cols, int term_rows);
    // The bytes that turn the terminal from what it shows into frame, at
    // the top left; empty when nothing changed. Cells beyond the pane are blank.
    std::string paint(const ScreenFrame &frame);

  private:
    struct Pen {
        int32_t fg = -1;
        int32_t bg = -1;
        uint16_t attrs = 0;
    };

    int cols_ = 0;
    int rows_ = 0;
    bool clear_ = true;
    std::vector<ScreenCell> shown_;
    // The terminal's cursor while painting: -1 when it is not known.
    int x_ = -1;
    int y_ = -1;
    Pen pen_;
    int shown_cursor_x_ = -1;
    int shown_cursor_y_ = -1;
    bool shown_cursor_visible_ = true;
    // The input modes the terminal was last put into; unknown after a reset.
    bool modes_known_ = false;
    bool shown_cursor_keys_ = false;
    bool shown_keypad_ = false;
    bool shown_bracketed_paste_ = false;
    bool shown_reverse_screen_ = false;

    void draw_cell(std::string *out, int x, int y, const ScreenCell &cell);
    void move_to(std::string *out, int x, int y);
    void set_input_modes(std::string *out, const ScreenFrame &frame);
};

// The SGR sequence that sets exactly this style, starting from a reset.
std::string style_sequence(int32_t fg, int32_t bg, uint16_t attrs);

}  // namespace dvmux::cli
