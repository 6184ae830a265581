// Resizes in the xterm profile: tables of height and width changes, each
// checked on the screen, the history, the wrap marks and the cursor. Where
// xterm.js (@xterm/headless 5) agrees with the rules in dvmux.h its screens
// were recorded here; the others follow those rules (xterm.js adds blank
// rows on a grow unless the cursor is on the last row, and wraps lines ended
// by a line feed). The basic profile keeps its top-left anchoring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "vt/history_chunk.h"
#include "vt/shell_marks.h"
#include "vt/xterm_internal.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

using namespace std::string_literals;

// A line as a person sees it, with a "\" after it when it goes on in the
// next one (its last cell carries the wrap mark).
std::string marked(const dv_cell *cells, int len) {
    std::string text;
    for (int x = 0; x < len; ++x)
        if (cells[x].width != 0) text += cell_text(cells[x]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (len > 0 && (cells[len - 1].ext & vt::k_wraps) != 0) text += '\\';
    return text;
}

std::vector<std::string> screen_rows(const dv_vt *vt) {
    std::vector<std::string> rows;
    for (int y = 0; y < vt->rows; ++y) rows.push_back(marked(&grid_cell(vt, 0, y), vt->cols));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

std::vector<std::string> history_rows(const dv_vt *vt) {
    std::vector<std::string> lines;
    for (int i = 0; i < vt->sb_count; ++i) {
        const int slot = (vt->sb_head + i) % vt->sb_capacity;
        lines.push_back(marked(vt->scrollback[slot], vt->ext->sb_len[slot]));
    }
    return lines;
}

struct resize_case {
    const char *name;
    int cols, rows;
    std::string input;
    std::vector<std::pair<int, int>> sizes;  // the resizes, in order
    std::vector<std::string> history;        // oldest first
    std::vector<std::string> screen;  // rows of the grid in use, trailing empty rows left off
    int x, y;                         // the cursor afterwards
};

const char k_six_lines[] = "L1\r\nL2\r\nL3\r\nL4\r\nL5\r\nL6";

// clang-format off
const resize_case k_cases[] = {
    // Height.
    {"ShrinkCursorOnTopKeepsTheTopRows", 10, 6, k_six_lines + "\x1b[1;1H"s, {{10, 3}},
     {}, {"L1", "L2", "L3"}, 0, 0},
    {"ShrinkCursorInTheMiddleDropsRowsBelowItFirst", 10, 6, k_six_lines + "\x1b[4;1H"s, {{10, 3}},
     {"L1"}, {"L2", "L3", "L4"}, 0, 2},
    {"ShrinkCursorAtTheBottomMovesTopRowsToTheHistory", 10, 6, k_six_lines, {{10, 3}},
     {"L1", "L2", "L3"}, {"L4", "L5", "L6"}, 2, 2},
    {"GrowBringsHistoryLinesBack", 10, 3, k_six_lines, {{10, 5}},
     {"L1"}, {"L2", "L3", "L4", "L5", "L6"}, 2, 4},
    {"GrowWithTheCursorOnTopBringsThemBackToo", 10, 3, k_six_lines + "\x1b[1;1H"s, {{10, 5}},
     {"L1"}, {"L2", "L3", "L4", "L5", "L6"}, 0, 2},
    {"GrowPastTheHistoryAddsBlankRows", 10, 3, k_six_lines, {{10, 9}},
     {}, {"L1", "L2", "L3", "L4", "L5", "L6"}, 2, 5},
    {"ShrinkThenGrowGivesTheScreenBack", 10, 6, k_six_lines, {{10, 2}, {10, 6}},
     {}, {"L1", "L2", "L3", "L4", "L5", "L6"}, 2, 5},
    // Width.
    {"NarrowerReWrapsAWrappedLine", 10, 4, "abcdefghijklmnopq\r\n$ ", {{5, 4}},
     {"abcde\\"}, {"fghij\\", "klmno\\", "pq", "$"}, 2, 3},
    {"WiderJoinsItAgain", 10, 4, "abcdefghijklmnopq\r\n$ ", {{5, 4}, {10, 4}},
     {}, {"abcdefghij\\", "klmnopq", "$"}, 2, 2},
    {"WiderStillMakesOneRow", 10, 4, "abcdefghijklmnopq\r\n$ ", {{20, 4}},
     {}, {"abcdefghijklmnopq", "$"}, 2, 1},
    {"ALineThatOnceWrappedWrapsAgainWhenNarrower", 10, 4, "abcdefghijklmnopq\r\n$ ",
     {{20, 4}, {5, 4}}, {"abcde\\"}, {"fghij\\", "klmno\\", "pq", "$"}, 2, 3},
    {"ALineEndedByALineFeedIsCut", 10, 3, "0123456789\r\nab", {{5, 3}, {10, 3}},
     {}, {"01234", "ab"}, 2, 1},
    {"AWideCharacterThatNoLongerFitsMovesToTheNextRow", 10, 3, "abcdefgh中文\r\n$ ", {{9, 3}},
     {}, {"abcdefgh\\", "中文", "$"}, 2, 2},
    {"AndComesBackWhenThereIsRoom", 10, 3, "abcdefgh中文\r\n$ ", {{9, 3}, {10, 3}},
     {}, {"abcdefgh中\\", "文", "$"}, 2, 2},
    {"TheCursorStaysOnItsCharacterInsideAWrappedLine", 10, 4, "abcdefghijklmno\x1b[2;3H",
     {{5, 4}}, {}, {"abcde\\", "fghij\\", "klmno"}, 2, 2},
    {"APendingWrapStaysPendingAtTheLineEnd", 10, 4, "abcdefghijklmnopqrst", {{5, 4}},
     {}, {"abcde\\", "fghij\\", "klmno\\", "pqrst"}, 5, 3},
    {"TheHistoryIsReWrappedToo", 6, 2, "abcdefghij\r\nk\r\nl\r\nm", {{3, 2}},
     {"abc\\", "def\\", "ghi\\", "j", "k"}, {"l", "m"}, 1, 1},
    {"AndJoinedAgain", 6, 2, "abcdefghij\r\nk\r\nl\r\nm", {{3, 2}, {12, 2}},
     {"abcdefghij", "k"}, {"l", "m"}, 1, 1},
    {"TheCursorBeyondTheTextKeepsItsDistance", 10, 3, "abcdefghijkl\x1b[6C", {{5, 3}},
     {"abcde\\"}, {"fghij\\", "kl"}, 3, 2},
    // The alternate grid: rows cut and dropped, never re-wrapped or saved.
    {"AlternateGridRowsAreCut", 10, 4, "main\x1b[?1049h\x1b[Habcdefghijklmno\x1b[1;1H", {{5, 3}},
     {}, {"abcde", "klmno"}, 0, 0},
    {"AlternateGridDropsTopRowsLeavingTheTop", 10, 4, "main\x1b[?1049h\x1b[H1\r\n2\r\n3\r\n4", {{10, 2}},
     {}, {"3", "4"}, 1, 1},
};
// clang-format on

void PrintTo(const resize_case &c, std::ostream *out) { *out << c.name; }

class XtermResize : public testing::TestWithParam<resize_case> {};

TEST_P(XtermResize, ScreenHistoryAndCursor) {
    const resize_case &c = GetParam();
    screen_ptr vt = make_xterm(c.cols, c.rows);
    feed(vt.get(), c.input);
    for (const auto &[cols, rows] : c.sizes) dv_vt_resize(vt.get(), cols, rows);
    EXPECT_EQ(history_rows(vt.get()), c.history);
    EXPECT_EQ(screen_rows(vt.get()), c.screen);
    EXPECT_EQ(vt->cursor_x, c.x);
    EXPECT_EQ(vt->cursor_y, c.y);
}

INSTANTIATE_TEST_SUITE_P(Cases, XtermResize, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<resize_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(XtermResizeMore, LeavingTheAlternateGridShowsTheMainGridResized) {
    screen_ptr vt = make_xterm(10, 4);
    feed(vt.get(), "abcdefghijklmnopq\r\n$ \x1b[?1049hfull screen\x1b[1;1H");
    dv_vt_resize(vt.get(), 5, 4);
    feed(vt.get(), "\x1b[?1049l");
    EXPECT_EQ(history_rows(vt.get()), (std::vector<std::string>{"abcde\\"}));
    EXPECT_EQ(screen_rows(vt.get()), (std::vector<std::string>{"fghij\\", "klmno\\", "pq", "$"}));
    EXPECT_EQ(vt->cursor_x, 2);
    EXPECT_EQ(vt->cursor_y, 3);
}

TEST(XtermResizeMore, ReflowTurnedOffOnlyCutsAndPads) {
    screen_ptr vt = make_xterm(10, 4);
    ASSERT_EQ(dv_vt_set_reflow(vt.get(), 0), 0);
    feed(vt.get(), "abcdefghijklmnopq\r\n$ ");
    dv_vt_resize(vt.get(), 5, 4);
    EXPECT_EQ(screen_rows(vt.get()), (std::vector<std::string>{"abcde", "klmno", "$"}));
    dv_vt_resize(vt.get(), 10, 2);  // the height rules stay
    EXPECT_EQ(history_rows(vt.get()), (std::vector<std::string>{"abcde"}));
    EXPECT_EQ(screen_rows(vt.get()), (std::vector<std::string>{"klmno", "$"}));
    EXPECT_EQ(vt->cursor_y, 1);
    EXPECT_EQ(dv_vt_set_reflow(nullptr, 0), -1);
}

// The basic profile keeps the rows on top and clamps the cursor.
TEST(XtermResizeMore, TheBasicProfileKeepsTopLeftAnchoring) {
    screen_ptr vt = make_screen(10, 6);
    feed(vt.get(), "L1\r\nL2\r\nL3\r\nL4\r\nabcdefghijkl");
    dv_vt_resize(vt.get(), 5, 3);
    EXPECT_EQ(row_texts(vt.get()), (std::vector<std::string>{"L1", "L2", "L3"}));
    EXPECT_EQ(vt->sb_count, 0);
    EXPECT_EQ(vt->cursor_y, 2);
}

// A resize is one change, however many rows it moves.
TEST(XtermResizeMore, OneChangePerResize) {
    screen_ptr vt = make_xterm(10, 6);
    feed(vt.get(), k_six_lines);
    const uint64_t before = vt->ext->changes;
    dv_vt_resize(vt.get(), 4, 2);
    EXPECT_EQ(vt->ext->changes, before + 1);
}

// Lines taken back from the history and given again keep the history's
// storage whole: a long run of resizes over a full ring stays consistent.
TEST(XtermResizeMore, ManyResizesOverAFullHistory) {
    screen_ptr vt = make_xterm(20, 5, 50);
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " with some words\r\n";
    feed(vt.get(), text);
    for (int i = 0; i < 60; ++i) {
        dv_vt_resize(vt.get(), 7 + i % 17, 2 + i % 9);
        feed(vt.get(), "more text that wraps around\r\n");
    }
    dv_vt_resize(vt.get(), 80, 5);
    const std::vector<std::string> history = history_rows(vt.get());
    ASSERT_FALSE(history.empty());
    EXPECT_LE(vt->sb_count, 50);
    EXPECT_EQ(screen_rows(vt.get()).back(), "more text that wraps around");
}

// The shell's prompt marks stay on their characters when lines re-wrap, in
// the history and on the screen.
TEST(XtermResizeMore, ShellMarksFollowTheirLines) {
    screen_ptr vt = make_xterm(10, 4);
    // A mark inside a wrapped line (on "m"), then one at a prompt.
    feed(vt.get(), "abcdefghijkl\x1b]133;C\x07mnopq\r\n\x1b]133;A\x07$ x");
    for (const int cols : {5, 4, 20}) {
        SCOPED_TRACE(cols);
        dv_vt_resize(vt.get(), cols, 4);
        const std::vector<vt::shell_mark> marks = vt::shell_marks_since(vt.get(), 0);
        ASSERT_EQ(marks.size(), 2u);
        // The text from each mark to the cursor (rows are given one a line).
        const int64_t cursor_line = vt::first_screen_line(vt.get()) + vt->cursor_y;
        std::string from_first =
            vt::text_between(vt.get(), marks[0].line, marks[0].col, cursor_line, vt->cursor_x);
        std::erase(from_first, '\n');
        EXPECT_EQ(from_first, "mnopq$ x");
        EXPECT_EQ(
            vt::text_between(vt.get(), marks[1].line, marks[1].col, cursor_line, vt->cursor_x),
            "$ x");
    }
}

// The lines of the history and the screen with their wrapped rows joined.
std::vector<std::string> logical_lines(const dv_vt *vt) {
    std::vector<std::string> rows = history_rows(vt);
    const std::vector<std::string> screen = screen_rows(vt);
    rows.insert(rows.end(), screen.begin(), screen.end());
    std::vector<std::string> lines;
    bool goes_on = false;
    for (const std::string &row : rows) {
        const bool wraps = !row.empty() && row.back() == '\\';
        const std::string text = wraps ? row.substr(0, row.size() - 1) : row;
        if (goes_on)
            lines.back() += text;
        else
            lines.push_back(text);
        goes_on = wraps;
    }
    return lines;
}

// Lines that wrapped keep their text through any run of widths, wide
// characters at the edges and rows that lie across the history's chunks
// among them; lines short enough for every width stay as they are.
TEST(XtermResizeMore, WrappedLinesKeepTheirTextThroughManyWidths) {
    screen_ptr vt = make_xterm(40, 10, DV_SCROLLBACK_MAX);
    uint64_t seed = 12345;
    auto below = [&](uint64_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % n;
    };
    std::vector<std::string> expected;
    std::string input;
    for (int i = 0; i < 1000; ++i) {
        const bool long_line = below(2) == 0;
        const uint64_t columns = long_line ? 41 + below(160) : below(3);
        std::string line;
        for (uint64_t c = 0; c < columns; ++c) {
            if (below(6) == 0 && c + 1 < columns) {
                line += "\u4e2d";
                ++c;
            } else {
                line += static_cast<char>('a' + below(26));
            }
        }
        expected.push_back(line);
        input += line + "\r\n";
    }
    expected.push_back("");  // the cursor's row
    feed(vt.get(), input);
    ASSERT_GT(vt->ext->chunk_cells, 8192u);  // more than one chunk of history
    for (const int cols : {17, 73, 7, 40, 120, 2, 40, 39, 41}) {
        SCOPED_TRACE(cols);
        dv_vt_resize(vt.get(), cols, 10);
        std::vector<std::string> lines = logical_lines(vt.get());
        while (lines.size() < expected.size()) lines.push_back("");
        // The first line that differs, rather than two thousand lines of output.
        const auto differs =
            std::mismatch(lines.begin(), lines.end(), expected.begin(), expected.end());
        EXPECT_TRUE(differs.first == lines.end() && differs.second == expected.end())
            << "line " << differs.first - lines.begin() << ": "
            << (differs.first != lines.end() ? *differs.first : "(none)");
    }
}

// Each history chunk counts the lines with cells it holds: eviction frees a
// chunk when its count comes to zero, so the counts must add up to the lines.
void expect_chunk_counts_add_up(const dv_vt *vt) {
    int64_t counted = 0;
    for (const vt::history_chunk *c = vt->ext->chunk_oldest; c; c = c->newer) {
        EXPECT_GE(c->lines, 0);
        counted += c->lines;
    }
    EXPECT_EQ(counted, vt->ext->filled_count);
}

// A widening resize that re-wraps rows of spaces into blank lines empties the
// chunk they were in while an older chunk still holds a line; the lines that
// leave the history later are counted off their own chunks all the same.
TEST(XtermResizeMore, AChunkEmptiedByARewrapBetweenOthers) {
    const struct {
        const char *name;
        std::string evict;
    } cases[] = {
        {"the ring turns", std::string(40, '\n')},
        {"the history is erased", "\x1b[3J"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen_ptr vt = make_xterm(1, 2, 16);
        feed(vt.get(), "a\r\n\r\n");  // the oldest chunk, a screen's width of cells per line
        dv_vt_resize(vt.get(), 4, 2);
        // Rows of four spaces that wrap, from the first chunk into a second one.
        for (int i = 0; i < 7; ++i) feed(vt.get(), "     \r\n");
        feed(vt.get(), "\r\n");
        dv_vt_resize(vt.get(), 49, 2);  // the spaces fit in one row: blank lines
        feed(vt.get(), std::string(49, 'c') + "\r\n\r\n");  // too long for the second chunk
        ASSERT_EQ(history_rows(vt.get()).back(), std::string(49, 'c'));
        expect_chunk_counts_add_up(vt.get());
        feed(vt.get(), c.evict);
        expect_chunk_counts_add_up(vt.get());
        feed(vt.get(), "after\r\n\r\n");
        EXPECT_EQ(history_rows(vt.get()).back(), "after");
        expect_chunk_counts_add_up(vt.get());
    }
}

}  // namespace
}  // namespace dvmux::test
