// The bytes attach writes, fed to a screen of the library: after each paint
// the screen holds exactly the frame, with its styles, its wide characters
// and characters with marks, and its cursor.
#include <gtest/gtest.h>

#include <random>

#include "attach/screen_draw.h"
#include "dvmux.h"

namespace dvmux::test {
namespace {

using cli::Painter;
using cli::ScreenCell;
using cli::ScreenFrame;

const int32_t kColors[] = {-1,       0x000000, 0xAA0000, 0xFFFF55, 0xFFFFFF,
                           0x5f87af, 0x080808, 0xeeeeee, 0x010203, 0xFEDCBA};
const char *const kTexts[] = {"a", "Z",        " ", "~", "\"", "\xc3\xa9", "\xe2\x94\x80",
                              "#", "e\xcc\x81"};  // e with a combining acute accent
const char *const kWideTexts[] = {"\xe4\xb8\xad", "\xef\xbc\xa1"};  // CJK, fullwidth A

ScreenCell random_cell(std::mt19937 &rng, bool wide_too) {
    ScreenCell cell;
    const bool wide = wide_too && rng() % 8 == 0;
    const char *text =
        wide ? kWideTexts[rng() % 2] : kTexts[rng() % (sizeof kTexts / sizeof kTexts[0])];
    cell.width = wide ? 2 : 1;
    memset(cell.text, 0, sizeof cell.text);
    memcpy(cell.text, text, strlen(text));
    cell.fg = kColors[rng() % (sizeof kColors / sizeof kColors[0])];
    cell.bg = kColors[rng() % (sizeof kColors / sizeof kColors[0])];
    cell.attrs = static_cast<uint16_t>(rng() % 4 == 0 ? rng() & 0xFF : 0);
    return cell;
}

// Makes a frame what a screen can hold: every wide character followed by its
// second half, no second half without its first, none cut by the last column.
void make_consistent(ScreenFrame *frame) {
    for (int y = 0; y < frame->rows; ++y) {
        ScreenCell *row = &frame->cells[static_cast<size_t>(y) * frame->cols];
        for (int x = 0; x < frame->cols; ++x) {
            if (row[x].width == 0) row[x] = ScreenCell();
            if (row[x].width != 2) continue;
            if (x + 1 == frame->cols) {
                row[x] = ScreenCell();
                continue;
            }
            row[x + 1] = row[x];
            memset(row[x + 1].text, 0, sizeof row[x + 1].text);
            row[x + 1].width = 0;
            ++x;
        }
    }
}

// A screen of the library with the xterm profile, which knows wide characters.
class Screen {
  public:
    Screen(int cols, int rows) : vt_(dv_vt_create(cols, rows, 10)) {
        dv_vt_set_emulation(vt_, DV_EMULATION_XTERM);
    }
    ~Screen() { dv_vt_destroy(vt_); }
    void feed(const std::string &bytes) {
        dv_vt_feed(vt_, bytes.data(), static_cast<int>(bytes.size()));
    }

    // Compares every cell of the screen with the frame (blank beyond it).
    void expect_shows(const ScreenFrame &frame) {
        dv_vt_lock(vt_);
        const ScreenCell blank;
        for (int y = 0; y < vt_->rows; ++y)
            for (int x = 0; x < vt_->cols; ++x) {
                ScreenCell want = x < frame.cols && y < frame.rows ? frame.at(x, y) : blank;
                if (want.width == 2 && x + 1 == vt_->cols) {
                    // A wide character cut by the terminal's edge shows as a blank.
                    memset(want.text, 0, sizeof want.text);
                    want.text[0] = ' ';
                    want.width = 1;
                }
                const dv_cell *got = dv_vt_get_cell(vt_, x, y);
                ASSERT_NE(got, nullptr);
                const char *text = got->text[0] != 0 || got->width == 0 ? got->text : " ";
                EXPECT_STREQ(text, want.text) << x << "," << y;
                EXPECT_EQ(got->width, want.width) << x << "," << y;
                EXPECT_EQ(got->fg, want.fg) << x << "," << y;
                EXPECT_EQ(got->bg, want.bg) << x << "," << y;
                EXPECT_EQ(got->attrs, want.attrs) << x << "," << y;
            }
        if (frame.cursor_x < vt_->cols && frame.cursor_y < vt_->rows) {
            EXPECT_EQ(vt_->cursor_x, frame.cursor_x);
            EXPECT_EQ(vt_->cursor_y, frame.cursor_y);
            EXPECT_EQ(vt_->cursor_visible, frame.cursor_visible ? 1 : 0);
        }
        dv_vt_unlock(vt_);
    }

  private:
    dv_vt *vt_;
};

ScreenFrame random_frame(std::mt19937 &rng, int cols, int rows) {
    ScreenFrame frame;
    frame.cols = cols;
    frame.rows = rows;
    frame.cells.resize(static_cast<size_t>(cols) * rows);
    for (ScreenCell &cell : frame.cells) cell = random_cell(rng, true);
    make_consistent(&frame);
    return frame;
}

TEST(CliDraw, EveryPaintLeavesTheScreenShowingTheFrame) {
    std::mt19937 rng(11);
    Screen screen(40, 10);
    Painter painter;
    painter.reset(40, 10);
    ScreenFrame frame = random_frame(rng, 40, 10);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int changes = round % 5 == 0 ? 0 : static_cast<int>(rng() % 60);
        for (int i = 0; i < changes; ++i)
            frame.cells[rng() % frame.cells.size()] = random_cell(rng, true);
        make_consistent(&frame);
        frame.cursor_x = static_cast<int>(rng() % 40);
        frame.cursor_y = static_cast<int>(rng() % 10);
        frame.cursor_visible = rng() % 3 != 0;
        screen.feed(painter.paint(frame));
        screen.expect_shows(frame);
        if (HasFailure()) return;
    }
}

// The user's terminal is put into the pane's input modes, so that its cursor
// keys, keypad and pastes send what the pane's program expects.
TEST(CliDraw, InputModesFollowTheFrame) {
    std::mt19937 rng(5);
    Painter painter;
    painter.reset(20, 5);
    ScreenFrame frame = random_frame(rng, 20, 5);
    const std::string first = painter.paint(frame);
    for (const char *off : {"\x1b[?1l", "\x1b>", "\x1b[?2004l"})
        EXPECT_NE(first.find(off), std::string::npos) << off;
    frame.cursor_keys = true;
    EXPECT_EQ(painter.paint(frame), "\x1b[?1h");
    frame.keypad = true;
    frame.bracketed_paste = true;
    EXPECT_EQ(painter.paint(frame), "\x1b=\x1b[?2004h");
    EXPECT_EQ(painter.paint(frame), "");
    frame.cursor_keys = false;
    EXPECT_EQ(painter.paint(frame), "\x1b[?1l");
    // After a reset the terminal's modes are unknown, so all of them are set again.
    painter.reset(20, 5);
    const std::string again = painter.paint(frame);
    for (const char *mode : {"\x1b[?1l", "\x1b=", "\x1b[?2004h"})
        EXPECT_NE(again.find(mode), std::string::npos) << mode;
}

// A pane whose program reversed the whole screen (DECSCNM) reverses the
// user's terminal as well.
TEST(CliDraw, ReverseScreenFollowsTheFrame) {
    std::mt19937 rng(6);
    Painter painter;
    painter.reset(20, 5);
    ScreenFrame frame = random_frame(rng, 20, 5);
    EXPECT_NE(painter.paint(frame).find("\x1b[?5l"), std::string::npos);
    frame.reverse_screen = true;
    EXPECT_EQ(painter.paint(frame), "\x1b[?5h");
    EXPECT_EQ(painter.paint(frame), "");
    frame.reverse_screen = false;
    EXPECT_EQ(painter.paint(frame), "\x1b[?5l");
}

TEST(CliDraw, UnchangedFramePaintsNothingAndAChangeOnlyItsCell) {
    std::mt19937 rng(3);
    Painter painter;
    painter.reset(20, 5);
    ScreenFrame frame = random_frame(rng, 20, 5);
    painter.paint(frame);
    EXPECT_EQ(painter.paint(frame), "");
    frame.cells[2 * 20 + 7] = ScreenCell();
    frame.cells[2 * 20 + 7].text[0] = 'Q';
    const std::string update = painter.paint(frame);
    EXPECT_NE(update.find('Q'), std::string::npos);
    EXPECT_LT(update.size(), 40u) << update;
}

TEST(CliDraw, PaneSmallerOrLargerThanTheTerminal) {
    std::mt19937 rng(5);
    for (const auto &size : {std::make_pair(30, 8), std::make_pair(50, 14)}) {
        Screen screen(40, 10);
        Painter painter;
        painter.reset(40, 10);
        // The terminal shows old content first; the pane's paint must clear it.
        screen.feed(painter.paint(random_frame(rng, 40, 10)));
        painter.reset(40, 10);
        ScreenFrame frame = random_frame(rng, size.first, size.second);
        frame.cursor_x = 3;
        frame.cursor_y = 2;
        screen.feed(painter.paint(frame));
        screen.expect_shows(frame);
    }
}

// Palette entries come as -2 - N and go out as that entry; RGB stays RGB,
// also when it equals a palette colour (a program chose it directly).
TEST(CliDraw, StylesUseTheShortestForm) {
    EXPECT_EQ(cli::style_sequence(-1, -1, 0), "\x1b[0m");
    EXPECT_EQ(cli::style_sequence(-2 - 1, -2 - 4, ATTR_BOLD | ATTR_UNDERLINE), "\x1b[0;1;4;31;44m");
    EXPECT_EQ(cli::style_sequence(-2 - 15, -1, 0), "\x1b[0;97m");
    EXPECT_EQ(cli::style_sequence(-2 - 67, -2 - 232, 0), "\x1b[0;38;5;67;48;5;232m");
    EXPECT_EQ(cli::style_sequence(0x010203, -1, ATTR_REVERSE), "\x1b[0;7;38;2;1;2;3m");
    EXPECT_EQ(cli::style_sequence(0xAA0000, -1, 0), "\x1b[0;38;2;170;0;0m");
}

}  // namespace
}  // namespace dvmux::test
