#include "attach/screen_draw.h"

#include <stdio.h>

#include "dvmux.h"

namespace dvmux::cli {
namespace {

// Colours come as the capture-screen reply gives them with "palette":1: -1
// for the default, -2 - N for palette entry N, which is sent back as that
// entry so it comes out in the user's own palette, else RGB for direct colour.
// base is 30 for the foreground, 40 for the background.
void append_color(std::string *out, int32_t color, int base) {
    if (color == -1 || color < -257) return;
    char text[32];
    const int entry = -2 - color;
    if (color >= 0)
        snprintf(text, sizeof text, ";%d;2;%d;%d;%d", base + 8, color >> 16 & 0xFF,
                 color >> 8 & 0xFF, color & 0xFF);
    else if (entry < 8)
        snprintf(text, sizeof text, ";%d", base + entry);
    else if (entry < 16)
        snprintf(text, sizeof text, ";%d", base + 60 + entry - 8);
    else
        snprintf(text, sizeof text, ";%d;5;%d", base + 8, entry);
    *out += text;
}

bool is_single_column(const ScreenCell &cell) {
    return cell.width == 1 && static_cast<unsigned char>(cell.text[0]) < 0x80 && cell.text[1] == 0;
}

}  // namespace

std::string style_sequence(int32_t fg, int32_t bg, uint16_t attrs) {
    static const struct {
        uint16_t bit;
        const char *code;
    } kAttrs[] = {{ATTR_BOLD, ";1"},      {ATTR_DIM, ";2"},   {ATTR_ITALIC, ";3"},
                  {ATTR_UNDERLINE, ";4"}, {ATTR_BLINK, ";5"}, {ATTR_REVERSE, ";7"},
                  {ATTR_HIDDEN, ";8"},    {ATTR_STRIKE, ";9"}};
    std::string out = "\x1b[0";
    for (const auto &a : kAttrs)
        if (attrs & a.bit) out += a.code;
    append_color(&out, fg, 30);
    append_color(&out, bg, 40);
    out += 'm';
    return out;
}

void Painter::reset(int term_cols, int term_rows) {
    cols_ = term_cols;
    rows_ = term_rows;
    clear_ = true;
    modes_known_ = false;
}

void Painter::set_input_modes(std::string *out, const ScreenFrame &frame) {
    if (!modes_known_ || frame.cursor_keys != shown_cursor_keys_)
        *out += frame.cursor_keys ? "\x1b[?1h" : "\x1b[?1l";  // DECCKM
    if (!modes_known_ || frame.keypad != shown_keypad_)
        *out += frame.keypad ? "\x1b=" : "\x1b>";  // DECKPAM, DECKPNM
    if (!modes_known_ || frame.bracketed_paste != shown_bracketed_paste_)
        *out += frame.bracketed_paste ? "\x1b[?2004h" : "\x1b[?2004l";
    if (!modes_known_ || frame.reverse_screen != shown_reverse_screen_)
        *out += frame.reverse_screen ? "\x1b[?5h" : "\x1b[?5l";  // DECSCNM
    shown_reverse_screen_ = frame.reverse_screen;
    modes_known_ = true;
    shown_cursor_keys_ = frame.cursor_keys;
    shown_keypad_ = frame.keypad;
    shown_bracketed_paste_ = frame.bracketed_paste;
}

void Painter::move_to(std::string *out, int x, int y) {
    if (x == x_ && y == y_) return;
    char text[32];
    snprintf(text, sizeof text, "\x1b[%d;%dH", y + 1, x + 1);
    *out += text;
    x_ = x;
    y_ = y;
}

void Painter::draw_cell(std::string *out, int x, int y, const ScreenCell &cell) {
    shown_[static_cast<size_t>(y) * cols_ + x] = cell;
    // The second half of a wide character was drawn with its first.
    if (cell.width == 0) {
        x_ = -1;
        return;
    }
    move_to(out, x, y);
    if (cell.fg != pen_.fg || cell.bg != pen_.bg || cell.attrs != pen_.attrs) {
        *out += style_sequence(cell.fg, cell.bg, cell.attrs);
        pen_ = {cell.fg, cell.bg, cell.attrs};
    }
    // A wide character cut by the terminal's last column cannot be shown.
    const bool cut = cell.width == 2 && x + 1 >= cols_;
    *out += cell.text[0] != 0 && !cut ? cell.text : " ";
    // A wide character moves the cursor by two, and the last column leaves a
    // wrap pending: in both cases the next cell places the cursor afresh.
    x_ = is_single_column(cell) && x + 1 < cols_ ? x + 1 : -1;
}

std::string Painter::paint(const ScreenFrame &frame) {
    std::string out;
    if (clear_) {
        out = "\x1b[0m\x1b[H\x1b[2J";
        shown_.assign(static_cast<size_t>(cols_) * rows_, ScreenCell());
        pen_ = Pen();
        x_ = y_ = 0;
        shown_cursor_x_ = shown_cursor_y_ = -1;
        clear_ = false;
    }
    set_input_modes(&out, frame);
    const ScreenCell blank;
    const size_t head = out.size();
    for (int y = 0; y < rows_; ++y)
        for (int x = 0; x < cols_; ++x) {
            const ScreenCell &want = x < frame.cols && y < frame.rows ? frame.at(x, y) : blank;
            if (shown_[static_cast<size_t>(y) * cols_ + x] != want) {
                if (out.size() == head && shown_cursor_visible_) out += "\x1b[?25l";
                draw_cell(&out, x, y, want);
            }
        }
    const bool drew = out.size() != head;
    int cx = frame.cursor_x < frame.cols ? frame.cursor_x : frame.cols - 1;
    if (cx >= cols_) cx = cols_ - 1;
    const int cy = frame.cursor_y < rows_ ? frame.cursor_y : rows_ - 1;
    const bool visible = frame.cursor_visible && frame.view_offset == 0;
    if (drew || cx != shown_cursor_x_ || cy != shown_cursor_y_) {
        x_ = y_ = -1;
        move_to(&out, cx < 0 ? 0 : cx, cy < 0 ? 0 : cy);
        shown_cursor_x_ = cx;
        shown_cursor_y_ = cy;
    }
    if (visible && (drew || !shown_cursor_visible_)) out += "\x1b[?25h";
    if (!visible && shown_cursor_visible_ && !drew) out += "\x1b[?25l";
    shown_cursor_visible_ = visible;
    return out;
}

}  // namespace dvmux::cli
