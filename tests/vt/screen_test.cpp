// Screen state: creation, the write and scroll primitives, the history ring,
// resizing and the viewport.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vt/screen_text.h"
#include "vt/vt_internal.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

using dvmux::vt::history_push;
using dvmux::vt::put_codepoint;
using dvmux::vt::scroll_down;
using dvmux::vt::scroll_up;

// Drives screens through feed and through the write, scroll and history primitives, then compares
// the grids, cursor, margins and history counters in dv_vt with expected values. A blank cell is
// one space of width 1 with default colours and no attributes. Scrolling reorders a row map and
// not the cells, so a test that calls a scroll primitive itself must call restore_row_order before
// it reads rows, while a feed leaves the rows in place when it returns. History lines are numbered
// backwards from -1, the newest.
bool is_blank_cell(const dv_cell &c) {
    return c.text[0] == ' ' && c.text[1] == 0 && c.fg == -1 && c.bg == -1 && c.attrs == 0 &&
           c.width == 1;
}

// Writes one letter per row, so rows can be told apart after scrolling.
void label_rows(dv_vt *vt) {
    for (int y = 0; y < vt->rows; ++y) {
        // The cursor is set for every row because put_codepoint moves it one column to the right
        // and does not go to the next row here.
        vt->cursor_x = 0;
        vt->cursor_y = y;
        const unsigned char letter = static_cast<unsigned char>('a' + y);
        put_codepoint(vt, &letter, 1);
    }
}

// A row's hash follows its text as waits read it, in both profiles: rows of
// one text hash alike wherever they are, a blank or a character more or
// another does not, nor do blanks the cursor's row keeps; trailing blanks
// beyond them count for nothing.
TEST(VtScreen, RowHashesFollowTheRowsText) {
    for (const int emulation : {DV_EMULATION_BASIC, DV_EMULATION_XTERM}) {
        SCOPED_TRACE(emulation);
        screen_ptr screen = make_screen(20, 8, 0);
        ASSERT_EQ(dv_vt_set_emulation(screen.get(), emulation), 0);
        feed(screen.get(),
             "a  b\r\na  b      \r\n\x1b[31ma  b\x1b[m\r\na b\r\na  c\r\n"
             "\xe4\xb8\xad x\xcc\x81\r\n\xe4\xb8\xad x\xcc\x81\r\n\xe4\xb8\xad x");
        dv_vt *vt = screen.get();
        const auto hash = [&](int32_t y, int32_t keep_to = 0) {
            return vt::screen_row_hash(vt, y, keep_to);
        };
        EXPECT_EQ(hash(0), hash(1));  // trailing blanks
        EXPECT_EQ(hash(0), hash(2));  // colours are no text
        EXPECT_NE(hash(0), hash(3));
        EXPECT_NE(hash(0), hash(4));
        EXPECT_EQ(hash(5), hash(6));  // wide and combining characters
        EXPECT_NE(hash(6), hash(7));
        EXPECT_NE(hash(0, 6), hash(0));  // the blanks kept up to the cursor
        EXPECT_EQ(hash(0, 6), hash(1, 6));
        EXPECT_EQ(hash(0, 2), hash(0));  // blanks inside the text are kept anyway
    }
}

TEST(VtScreen, CreateAppliesDefaultsAndLimits) {
    // Zero and negative arguments choose the defaults, 80 columns, 24 rows and 50000 history
    // lines. A larger history is cut to 50000, while a positive size as small as 1 is kept.
    struct {
        int cols, rows, history;
        int want_cols, want_rows, want_capacity;
        // clang-format off
    } cases[] = {
        {0, 0, 0, 80, 24, 50000},        {-5, -1, -1, 80, 24, 50000},
        {10, 3, 100000, 10, 3, 50000},   {1, 1, 1, 1, 1, 1},
        {132, 50, 50000, 132, 50, 50000},
    };
    // clang-format on
    for (const auto &c : cases) {
        screen_ptr vt = make_screen(c.cols, c.rows, c.history);
        ASSERT_TRUE(vt);
        EXPECT_EQ(vt->cols, c.want_cols);
        EXPECT_EQ(vt->rows, c.want_rows);
        EXPECT_EQ(vt->sb_capacity, c.want_capacity);
    }
}

TEST(VtScreen, NewScreenIsBlankWithCursorHomeAndDefaultPen) {
    screen_ptr vt = make_screen(7, 4);
    for (const dv_cell *grid : {vt->primary, vt->alternate})
        for (int i = 0; i < 7 * 4; ++i) EXPECT_TRUE(is_blank_cell(grid[i])) << i;
    EXPECT_EQ(vt->cursor_x, 0);
    EXPECT_EQ(vt->cursor_y, 0);
    EXPECT_EQ(vt->cursor_visible, 1);
    EXPECT_EQ(vt->pen_fg, -1);
    EXPECT_EQ(vt->pen_bg, -1);
    EXPECT_EQ(vt->pen_attrs, 0);
    EXPECT_EQ(vt->saved_fg, 0);  // black, not the default colour
    EXPECT_EQ(vt->saved_bg, 0);
    EXPECT_EQ(vt->scroll_top, 0);
    // The bottom margin is inclusive, so a screen of 4 rows has 3 here.
    EXPECT_EQ(vt->scroll_bottom, 3);
    EXPECT_EQ(vt->autowrap, 1);
    EXPECT_EQ(vt->alt_active, 0);
    EXPECT_EQ(vt->state, STATE_GROUND);
    EXPECT_EQ(vt->sb_count, 0);
    EXPECT_EQ(vt->sb_head, 0);
    EXPECT_NE(vt->lock, nullptr);
}

TEST(VtScreen, NullScreenIsIgnored) {
    dv_vt_destroy(nullptr);
    dv_vt_resize(nullptr, 10, 10);
    dv_vt_lock(nullptr);
    dv_vt_unlock(nullptr);
    dv_vt_feed(nullptr, "x", 1);
    EXPECT_EQ(dv_vt_scroll(nullptr, 5), 0);
    // From here the screen is real and the input is not: null bytes, a zero length and a negative
    // length must all leave row 0 blank.
    screen_ptr vt = make_screen(5, 2);
    dv_vt_feed(vt.get(), nullptr, 1);
    dv_vt_feed(vt.get(), "x", 0);
    dv_vt_feed(vt.get(), "x", -1);
    EXPECT_EQ(row_text(vt.get(), 0), "");
}

TEST(VtScreen, WritingTheLastColumnLeavesAPendingWrap) {
    screen_ptr vt = make_screen(5, 3);
    feed(vt.get(), "abcde");
    // Column 5 is one past the last column of a 5-column screen. This is how a pending wrap is
    // stored: the cursor stays on row 0 until another character arrives.
    EXPECT_EQ(vt->cursor_x, 5);
    EXPECT_EQ(vt->cursor_y, 0);
    feed(vt.get(), "f");
    EXPECT_EQ(row_texts(vt.get()), (std::vector<std::string>{"abcde", "f", ""}));
    EXPECT_EQ(vt->cursor_x, 1);
    EXPECT_EQ(vt->cursor_y, 1);
}

TEST(VtScreen, WrapPastTheBottomScrollsIntoHistoryOnTheMainGridOnly) {
    for (int alt = 0; alt < 2; ++alt) {
        screen_ptr vt = make_screen(3, 2);
        // The flag is set directly, so both rounds run the same input on a blank grid without a
        // mode switch. The wrap before "g" happens on the last row and pushes "abc" off the top,
        // and that row reaches the history only from the main grid.
        vt->alt_active = static_cast<uint8_t>(alt);
        feed(vt.get(), "abcdefg");
        EXPECT_EQ(row_texts(vt.get()), (std::vector<std::string>{"def", "g"})) << alt;
        EXPECT_EQ(vt->cursor_x, 1);
        EXPECT_EQ(vt->cursor_y, 1);
        EXPECT_EQ(vt->sb_count, alt ? 0 : 1);
        if (!alt) {
            EXPECT_EQ(history_texts(vt.get()), std::vector<std::string>{"abc"});
        }
    }
}

TEST(VtScreen, WithoutAutowrapThePendingCharacterReplacesTheLastColumn) {
    screen_ptr vt = make_screen(3, 2);
    vt->autowrap = 0;
    feed(vt.get(), "abcde");
    // After "c" the cursor is at column 3. With autowrap off, "d" goes into column 2 in place of
    // "c", and "e" then replaces "d".
    EXPECT_EQ(row_texts(vt.get()), (std::vector<std::string>{"abe", ""}));
    EXPECT_EQ(vt->cursor_x, 3);
    EXPECT_EQ(vt->cursor_y, 0);
}

TEST(VtScreen, ScrollingABandMovesOnlyItsRows) {
    // Both limits are inclusive and are clamped to the screen, so -3 to 99 acts as 0 to 5. The top
    // row goes to the history only when the band covers the whole screen: 0 to 4 of 6 rows drops
    // "a" without storing it. A band of one row or less is left as it was, not blanked.
    struct {
        const char *name;
        bool up;
        int top, bottom;
        std::vector<std::string> rows;
        int history;
        // clang-format off
    } cases[] = {
        {"region up", true, 2, 4, {"a", "b", "d", "e", "", "f"}, 0},
        {"region down", false, 2, 4, {"a", "b", "", "c", "d", "f"}, 0},
        {"whole screen up", true, 0, 5, {"b", "c", "d", "e", "f", ""}, 1},
        {"limits beyond the screen", true, -3, 99, {"b", "c", "d", "e", "f", ""}, 1},
        {"band ending above the last row", true, 0, 4, {"b", "c", "d", "e", "", "f"}, 0},
        {"one-row band up", true, 3, 3, {"a", "b", "c", "d", "e", "f"}, 0},
        {"one-row band down", false, 3, 3, {"a", "b", "c", "d", "e", "f"}, 0},
        {"empty band", true, 4, 2, {"a", "b", "c", "d", "e", "f"}, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        screen_ptr vt = make_screen(4, 6);
        label_rows(vt.get());
        if (c.up)
            scroll_up(vt.get(), c.top, c.bottom);
        else
            scroll_down(vt.get(), c.top, c.bottom);
        // The scroll primitives were called outside a feed, so the rows must be put back in grid
        // order before row_texts reads them.
        dvmux::vt::restore_row_order(vt.get());
        EXPECT_EQ(row_texts(vt.get()), c.rows) << c.name;
        EXPECT_EQ(vt->sb_count, c.history) << c.name;
    }
}

TEST(VtScreen, HistoryRingEvictsTheOldestLine) {
    screen_ptr vt = make_screen(4, 1, 3);
    for (const char *line : {"A", "B", "C", "D"}) {
        // The carriage return makes each letter overwrite the one before. The single row never
        // scrolls, so the history gets lines only from the explicit history_push below.
        feed(vt.get(), std::string("\r") + line);
        history_push(vt.get(), vt->primary, vt->cols);
    }
    EXPECT_EQ(vt->sb_count, 3);
    // The ring has 3 slots: "D" took slot 0 from "A", so the oldest line, "B", is now in slot 1.
    EXPECT_EQ(vt->sb_head, 1);
    EXPECT_EQ(history_texts(vt.get()), (std::vector<std::string>{"B", "C", "D"}));
}

TEST(VtScreen, HistoryLinesDropTrailingBlanksButStayStored) {
    screen_ptr vt = make_screen(6, 2, 10);
    feed(vt.get(), "ab  \x1b[41m \x1b[m\r\n\r\n\x1b[4m \x1b[m\r\n\r\n");
    // The first of the four line feeds only moves the cursor to the bottom row. The other three
    // each scroll one row into the history: the text, the blank row and the underlined space.
    ASSERT_EQ(vt->sb_count, 3);
    // "ab  " then a space with a background: that space is content.
    EXPECT_EQ(vt->ext->sb_len[0], 5);
    // A blank row is a stored line that holds no cells.
    EXPECT_EQ(vt->ext->sb_len[1], 0);
    EXPECT_NE(vt->scrollback[1], nullptr);
    // An underlined space is not blank.
    EXPECT_EQ(vt->ext->sb_len[2], 1);
    // The cells that were dropped come back as spaces when the line is captured at full width, so
    // each result has 6 characters.
    EXPECT_EQ(capture_lines(vt.get(), 0, -3, -1),
              (std::vector<std::string>{"ab    ", "      ", "      "}));
}

TEST(VtScreen, AFullHistoryKeepsTheNewestLinesInOrder) {
    // Lines of varied length through many evictions exercise the reuse of
    // history storage.
    screen_ptr vt = make_screen(40, 2, 7);
    std::vector<std::string> sent;
    for (int i = 0; i < 500; ++i) {
        // The fill runs through lengths 0 to 40, since 7 and 41 have no common factor. The number
        // put in front makes every line distinct.
        std::string line(static_cast<size_t>(i * 7 % 41), static_cast<char>('a' + i % 26));
        line = std::to_string(i) + line;
        // A longer line would wrap and take two rows, and the expected history below counts one
        // row per line.
        if (line.size() > 40) line.resize(40);
        sent.push_back(line);
        feed(vt.get(), line + "\r\n");
    }
    // The last line sent is still on the screen, with the cursor row below it.
    const std::vector<std::string> expected(sent.end() - 8, sent.end() - 1);
    EXPECT_EQ(history_texts(vt.get()), expected);
    EXPECT_EQ(row_text(vt.get(), 0), sent.back());
}

// A wide screen fills its history up to the byte bound, not the line bound:
// past it the oldest lines go, the newest stay in order, and the viewport
// stays within what is left. Narrow lines then fill every slot again.
TEST(VtScreen, HistoryCellsStayWithinTheByteBound) {
    constexpr int k_wide = 2000;
    screen_ptr vt = make_screen(k_wide, 3, DV_SCROLLBACK_MAX);
    // Each line holds a number at column 0 and an X at the last column, so
    // it keeps all its cells.
    auto wide_line = [](int i) {
        // The column in this sequence counts from 1, so 2000 is the last column. The X leaves a
        // pending wrap, which the carriage return ends, so each line takes exactly one row.
        return std::to_string(i) + "\x1b[" + std::to_string(k_wide) + "GX\r\n";
    };
    const size_t line_bytes = k_wide * sizeof(dv_cell);
    // A quarter more lines than the byte bound can hold at full width, so that eviction by size
    // must take place.
    const int lines = static_cast<int>(DV_HISTORY_MAX_BYTES / line_bytes) * 5 / 4;
    for (int i = 0; i < lines; ++i) {
        feed(vt.get(), wide_line(i));
        // Moves the viewport to the oldest line halfway through, so that later evictions remove
        // lines it was showing and view_offset has to follow.
        if (i == lines / 2) dv_vt_scroll(vt.get(), DV_SCROLLBACK_MAX);
    }
    EXPECT_LE(dvmux::vt::history_chunk_cells(vt.get()) * sizeof(dv_cell), DV_HISTORY_MAX_BYTES);
    const int pushed = lines - 2;  // the last two are on the screen
    EXPECT_LT(vt->sb_count, pushed);
    // Eviction must not go too far either: the lines kept still fill more than nine tenths of the
    // bound.
    EXPECT_GT(static_cast<size_t>(vt->sb_count) * line_bytes, DV_HISTORY_MAX_BYTES * 9 / 10);
    EXPECT_LE(vt->view_offset, vt->sb_count);
    auto number_at = [&](int line) {
        const std::vector<std::string> text = capture_lines(vt.get(), 1, line, line);
        // stoi stops at the first character that is not a digit, so the blanks and the X after the
        // number do not matter.
        return text.empty() ? -1 : std::stoi(text[0]);
    };
    EXPECT_EQ(number_at(-1), pushed - 1);
    // Lines count from 0, so the newest stored one is pushed - 1 and the oldest is sb_count - 1
    // before it. Together with the check above this shows that lines were lost only from the old
    // end.
    EXPECT_EQ(number_at(-vt->sb_count), pushed - vt->sb_count);
    for (int i = 0; i < DV_SCROLLBACK_MAX; ++i) feed(vt.get(), std::to_string(i) + "\r\n");
    EXPECT_EQ(vt->sb_count, DV_SCROLLBACK_MAX);
    // Each line fed here pushes one row. The first two pushed are wide lines still on the screen,
    // and the last two narrow ones stay there, so the newest in the history is DV_SCROLLBACK_MAX -
    // 3.
    EXPECT_EQ(number_at(-1), DV_SCROLLBACK_MAX - 3);
    // Storage must follow the length of the lines and not the 2000 columns: fewer than 8 cells per
    // slot on average.
    EXPECT_LT(dvmux::vt::history_chunk_cells(vt.get()), static_cast<size_t>(DV_SCROLLBACK_MAX) * 8);
}

TEST(VtScreen, CharacterLongerThanSevenBytesIsCut) {
    screen_ptr vt = make_screen(4, 1);
    const unsigned char bytes[] = "123456789";
    // The nine bytes are passed as one character, so they go into one cell. Its text has 8 bytes,
    // and the last is kept for the terminating zero.
    put_codepoint(vt.get(), bytes, 9);
    EXPECT_EQ(cell_text(vt->primary[0]), "1234567");
    EXPECT_EQ(vt->primary[0].text[7], 0);
}

TEST(VtScreen, ResizeToTheSameSizeChangesNothing) {
    screen_ptr vt = make_screen(10, 8);
    // Sets margins at rows 2 to 5, counted from 0, and leaves the cursor at column 7 of row 4
    // after the x. A real size change would reset the margins, as the next test shows, so they
    // reveal whether the call returned early.
    feed(vt.get(), "\x1b[3;6r\x1b[5;7Hx");
    dv_vt_resize(vt.get(), 10, 8);
    EXPECT_EQ(vt->scroll_top, 2);
    EXPECT_EQ(vt->scroll_bottom, 5);
    EXPECT_EQ(vt->cursor_x, 7);
    EXPECT_EQ(vt->cursor_y, 4);
}

TEST(VtScreen, ResizeKeepsTheTopLeftOfBothGrids) {
    screen_ptr vt = make_screen(6, 24);
    feed(vt.get(), "main\x1b[21;1Hrow20\x1b[?1049h\x1b[Halt\x1b[?1049l");
    feed(vt.get(), "\x1b[2;20r\x1b[21;3H");
    dv_vt_resize(vt.get(), 3, 10);
    EXPECT_EQ(vt->cols, 3);
    EXPECT_EQ(vt->rows, 10);
    EXPECT_EQ(row_text(vt.get(), 0), "mai");
    // The cursor was on row 20 and is clamped to the new last row. Its column, 2, still fits in 3
    // columns and stays.
    EXPECT_EQ(vt->cursor_y, 9);
    EXPECT_EQ(vt->cursor_x, 2);
    EXPECT_EQ(vt->scroll_top, 0);
    EXPECT_EQ(vt->scroll_bottom, 9);
    EXPECT_EQ(vt->sb_count, 0);  // dropped rows do not go to the history
    // Setting the flag only selects the grid that row_text reads. No mode sequence runs, so the
    // alternate grid is seen just as the resize left it.
    vt->alt_active = 1;
    EXPECT_EQ(row_text(vt.get(), 0), "alt");
    vt->alt_active = 0;
    dv_vt_resize(vt.get(), 8, 12);
    // Growing does not bring back the "n" that the narrower size cut off; the added cells are
    // blank.
    EXPECT_EQ(row_texts(vt.get())[0], "mai");
    EXPECT_TRUE(is_blank_cell(grid_cell(vt.get(), 7, 11)));
}

TEST(VtScreen, ResizeEndsAPendingWrap) {
    screen_ptr vt = make_screen(4, 2);
    feed(vt.get(), "abcd");
    ASSERT_EQ(vt->cursor_x, 4);
    dv_vt_resize(vt.get(), 4, 3);
    // Only the height changed, yet the column is brought back from 4 to the last one, 3.
    EXPECT_EQ(vt->cursor_x, 3);
}

TEST(VtScreen, ResizeBelowOneDoesNothing) {
    screen_ptr vt = make_screen(5, 5);
    dv_vt_resize(vt.get(), 0, 3);
    dv_vt_resize(vt.get(), 3, -1);
    EXPECT_EQ(vt->cols, 5);
    EXPECT_EQ(vt->rows, 5);
}

TEST(VtScreen, ViewportStaysWithinTheHistory) {
    screen_ptr vt = make_screen(4, 2);
    feed(vt.get(), "a\r\nb\r\nc\r\nd\r\n");
    ASSERT_EQ(vt->sb_count, 3);
    // The return value is the new offset after clamping to between 0 and sb_count, not the
    // distance moved. The calls build on each other: 3, then 2, then 0.
    EXPECT_EQ(dv_vt_scroll(vt.get(), 10), 3);
    EXPECT_EQ(vt->view_offset, 3);
    EXPECT_EQ(dv_vt_scroll(vt.get(), -1), 2);
    EXPECT_EQ(dv_vt_scroll(vt.get(), -100), 0);
    EXPECT_EQ(dv_vt_scroll(vt.get(), INT32_MAX), 3);
    EXPECT_EQ(dv_vt_scroll(vt.get(), INT32_MIN), 0);
}

TEST(VtScreen, GridsAreRowMajorAfterEveryFeed) {
    // Scrolling inside a feed moves rows through the row map; the cells must
    // be back in place, row y at y * cols, when the feed returns.
    screen_ptr vt = make_screen(3, 4);
    // The six lines leave 3, 4, 5, 6 on the screen. Inserting a line at row 1, with margins at
    // rows 1 and 2, blanks that row, moves "4" down and drops "5". The reverse index at row 0 is
    // above the margins and moves nothing.
    feed(vt.get(), "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[2;3r\x1b[2;1H\x1b[L\x1b[H\x1bM");
    EXPECT_EQ(row_texts(vt.get()), (std::vector<std::string>{"3", "", "4", "6"}));
    for (int y = 0; y < vt->rows; ++y) EXPECT_EQ(vt->ext->row_map[0][y], y);
}

TEST(VtScreen, LockIsRecursiveSoAHostMayFeedWhileHoldingIt) {
    screen_ptr vt = make_screen(5, 2);
    dv_vt_lock(vt.get());
    // This feed runs on the thread that already holds the lock; if feed takes the lock again, a
    // lock that is not recursive would hang here.
    feed(vt.get(), "ab\r\ncd\r\nef");
    EXPECT_EQ(row_texts(vt.get()), (std::vector<std::string>{"cd", "ef"}));
    char *text = dv_vt_capture_text(vt.get(), 1, 0, 0);
    EXPECT_STREQ(text, "cd\nef\n");
    // The caller owns the captured text and releases it with free.
    std::free(text);
    dv_vt_unlock(vt.get());
}

}  // namespace
}  // namespace dvmux::test
