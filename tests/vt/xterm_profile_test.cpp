// The xterm profile: a table of each control function it adds (tab stops and
// line sizes among them), fed whole and byte by byte; the same inputs in the default profile, where
// they keep the effect (or the lack of one) that profile gives them; wide characters and marks; the
// answers queued for the child.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "vt/host_queries.h"
#include "vt/xterm_internal.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

using namespace std::string_literals;

// Row y as a person sees it: second halves of wide characters add nothing.
std::string visible_row(const dv_vt *vt, int y) {
    // A wide character takes two cells, of widths 2 and 0. Skipping width 0 keeps the empty second
    // half from reading as a space, which is what row_text would give: a wide character followed
    // by x comes out as two characters, not three.
    std::string text;
    for (int x = 0; x < vt->cols; ++x) {
        const dv_cell &c = grid_cell(vt, x, y);
        if (c.width != 0) text += cell_text(c);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::vector<std::string> visible_rows(const dv_vt *vt) {
    std::vector<std::string> rows;
    for (int y = 0; y < vt->rows; ++y) rows.push_back(visible_row(vt, y));
    return rows;
}

// One digit per column shows how pairs lie in a row: a wide character followed by x in a
// three-column row gives "201". A 2 without a 0 after it, or a 0 without a 2 before it, would be
// half a pair.
std::string widths(const dv_vt *vt, int y) {
    std::string out;
    for (int x = 0; x < vt->cols; ++x) out += static_cast<char>('0' + grid_cell(vt, x, y).width);
    return out;
}

// Takes the queued answers off the screen, so a second call returns an empty string until new
// queries are fed. The 512 bytes are more than the longest answer expected here, 253 bytes.
std::string answers(dv_vt *vt) {
    char buf[512];
    return std::string(buf, vt::take_answers(vt, buf, sizeof buf));
}

// One line of a test table: input for a fresh xterm screen and the state it must leave. The rows
// must list the full height of the grid, since they are compared as a whole vector; a table for
// four rows needs four strings even when they are empty.
struct xterm_case {
    const char *name;
    std::string input;
    std::vector<std::string> rows;  // every row of the grid in use, as a person sees it
    int x, y;                       // expected cursor
    // Runs after the comparisons of rows and cursor, for what those cannot show, such as pen
    // colours, modes or history. Left null, nothing more is checked.
    std::function<void(dv_vt *)> check = nullptr;
};

// Runs each case twice, on a new screen both times, so no case sees modes or text left by another.
// The first run passes the input in one call; the second passes it byte by byte, which fails if a
// sequence or a UTF-8 character is only understood when it arrives whole.
void expect_xterm_cases(const std::vector<xterm_case> &cases, int cols, int rows) {
    for (const auto &c : cases) {
        for (bool bytewise : {false, true}) {
            // Names the case and the way it was fed in the failure messages, which would otherwise
            // point at the same few lines for the whole table.
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : " (one call)"));
            screen_ptr vt = make_xterm(cols, rows);
            bytewise ? feed_bytewise(vt.get(), c.input) : feed(vt.get(), c.input);
            EXPECT_EQ(visible_rows(vt.get()), c.rows);
            EXPECT_EQ(vt->cursor_x, c.x);
            EXPECT_EQ(vt->cursor_y, c.y);
            if (c.check) c.check(vt.get());
        }
    }
}

// The expected rows of a blank screen; fits only tables that run with four rows.
const std::vector<std::string> k_blank4 = {"", "", "", ""};
// Fills four rows with one letter each and leaves the cursor behind the d at 1,3. On a four-row
// screen the next line feed therefore scrolls and pushes a into the history.
const std::string k_abcd = "a\r\nb\r\nc\r\nd";

// ESC ( ) * + load a set into G0 to G3, and SI, SO, LS2 and LS3 choose which of them draws. In the
// G2 and G3 case, q is plain from G0, becomes a line after ESC n, # becomes a pound sign after ESC
// o, and SI returns to G0. Literals are split where a hex digit follows \x1b, because C++ takes as
// many hex digits as it finds: "\x1b" "7" is ESC and 7, while joined they would be one escape.
TEST(VtXterm, CharacterSets) {
    // clang-format off
    expect_xterm_cases(
        {
            {"ESC ( B is consumed whole", "a\x1b(Bb", {"ab", "", "", ""}, 2, 0},
            {"DEC graphics in G0", "\x1b(0lqqk\x1b(Bq", {"\u250c\u2500\u2500\u2510q", "", "", ""}, 5, 0},
            {"SO draws from G1, SI from G0 again", "\x1b)0x\x0ex\x0fx", {"x\u2502x", "", "", ""}, 3, 0},
            {"G2 and G3 with LS2 and LS3", "\x1b*0\x1b+Aq\x1bnq\x1bo#\x0f#", {"q\u2500\u00a3#", "", "", ""},
             4, 0},
            {"the UK set", "\x1b(A#\x1b(B#", {"\u00a3#", "", "", ""}, 2, 0},
            {"unknown sets read as ASCII", "\x1b(5q\x1b(%5q", {"qq", "", "", ""}, 2, 0},
            {"DECSC keeps the sets", "\x1b(0\x1b" "7\x1b(Bq\x1b" "8q", {"\u2500", "", "", ""}, 1, 0},
            {"a control inside a designation acts", "ab\x1b(\rB", {"ab", "", "", ""}, 0, 0},
        },
        10, 4);
    // clang-format on
}

// Feeds the characters from ^ to ~ in one run. The ^ stays as it is, the underscore becomes a
// blank, and from the backquote on each one turns into a drawing character. 40 columns keep the
// run on one row.
TEST(VtXterm, EveryDecGraphicsCharacter) {
    screen_ptr vt = make_xterm(40, 2);
    feed(vt.get(), "\x1b(0^_`abcdefghijklmnopqrstuvwxyz{|}~");
    EXPECT_EQ(visible_row(vt.get(), 0),
              "^ \u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b\u2518\u2510\u250c"
              "\u2514\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c\u2524\u2534\u252c\u2502\u2264\u2265"
              "\u03c0\u2260\u00a3\u00b7");
    // 33 characters go in: ^, underscore and backquote, 26 letters, and the four from { to ~. Each
    // must take one column.
    EXPECT_EQ(vt->cursor_x, 33);
}

// The ten letters fill the row and leave the cursor at x 10, a pending wrap, so most cases first
// move back with CUP. Two cases stay there on purpose: EL erases the j yet leaves x at 10, and BS
// counts from column 9, so X lands in column 8. In the insert mode case abc becomes aXYbc, and
// after the mode is reset Z overwrites the b. REP 12 after one x makes 13 characters, ten on the
// first row and three on the next.
TEST(VtXterm, CharacterEditing) {
    const std::string line = "abcdefghij";
    // clang-format off
    expect_xterm_cases(
        {
            {"ICH", line + "\x1b[1;3H\x1b[2@", {"ab  cdefgh", "", "", ""}, 2, 0},
            {"ICH past the row", line + "\x1b[1;3H\x1b[99@", {"ab", "", "", ""}, 2, 0},
            {"DCH", line + "\x1b[1;2H\x1b[2P", {"adefghij", "", "", ""}, 1, 0},
            {"DCH past the row", line + "\x1b[1;2H\x1b[2147483647P", {"a", "", "", ""}, 1, 0},
            {"ECH keeps the cursor", line + "\x1b[1;2H\x1b[3X", {"a   efghij", "", "", ""}, 1, 0},
            {"ECH 0 erases one", line + "\x1b[1;2H\x1b[0X", {"a cdefghij", "", "", ""}, 1, 0},
            {"IRM inserts while set", "abc\x1b[1;2H\x1b[4hXY\x1b[4lZ", {"aXYZc", "", "", ""}, 4, 0},
            {"IRM pushes cells off the row", line + "\x1b[1;1H\x1b[4hXY", {"XYabcdefgh", "", "", ""}, 2, 0},
            {"REP", "ab\x1b[3b", {"abbbb", "", "", ""}, 5, 0},
            {"REP wraps", "x\x1b[12b", {"xxxxxxxxxx", "xxx", "", ""}, 3, 1},
            {"REP with nothing written", "\x1b[3b", k_blank4, 0, 0},
            {"REP of a drawn character", "\x1b(0q\x1b[2b", {"\u2500\u2500\u2500", "", "", ""}, 3, 0},
            {"EL at a pending wrap erases the last column", line + "\x1b[K", {"abcdefghi", "", "", ""},
             10, 0},
            {"BS at a pending wrap", line + "\bX", {"abcdefghXj", "", "", ""}, 9, 0},
        },
        10, 4);
    // clang-format on
}

// Lines enter the history when the whole screen scrolls, not when a smaller region does: SU 2
// stores a and b, while SU in rows 2 to 3 loses b. Setting a region also sends the cursor home,
// which is why that case ends at 0,0. In the ED 3 case two line feeds at the bottom push out a and
// b, and ED 3 then empties the history but leaves the four rows alone. IND keeps the column and
// NEL returns to 0, so c lands in column 2 and d in column 0.
TEST(VtXterm, ScrollingAndRows) {
    // Builds a check for the table. The returned function holds its own copy of the lines, because
    // it runs long after the argument is gone. history({}) states that nothing was stored.
    auto history = [](std::vector<std::string> lines) {
        return [lines](dv_vt *vt) { EXPECT_EQ(history_texts(vt), lines); };
    };
    // clang-format off
    expect_xterm_cases(
        {
            {"SU feeds the history", k_abcd + "\x1b[2S", {"c", "d", "", ""}, 1, 3, history({"a", "b"})},
            {"SU inside a region", k_abcd + "\x1b[2;3r\x1b[S", {"a", "c", "", "d"}, 0, 0, history({})},
            {"SD", k_abcd + "\x1b[T", {"", "a", "b", "c"}, 1, 3},
            {"SD with five parameters is a mouse request", k_abcd + "\x1b[1;2;3;4;5T",
             {"a", "b", "c", "d"}, 1, 3},
            {"IL moves to column 0", k_abcd + "\x1b[2;2H\x1b[L", {"a", "", "b", "c"}, 0, 1},
            {"IL outside the region does nothing", k_abcd + "\x1b[1;2r\x1b[3;1H\x1b[L",
             {"a", "b", "c", "d"}, 0, 2},
            {"DL", k_abcd + "\x1b[2H\x1b[M", {"a", "c", "d", ""}, 0, 1},
            {"LF below the region stops at the last row", "\x1b[1;2r\x1b[4;1Hx\n\ny",
             {"", "", "", "xy"}, 2, 3, history({})},
            {"VT and FF are line feeds", "a\vb\fc", {"a", " b", "  c", ""}, 3, 2},
            {"IND and NEL", "ab\x1b" "Dc\x1b" "Ed", {"ab", "  c", "d", ""}, 1, 2},
            {"ED 3 drops the history", k_abcd + "\r\n\r\ne\x1b[3J", {"c", "d", "", "e"}, 1, 3,
             history({})},
        },
        10, 4);
    // clang-format on
}

// Rows and columns are counted from 1 in the sequences and from 0 in the expected cursor. With
// DECAWM off the 23 letters a to w leave w in column 19, and x stays at 19 rather than 20 because
// no wrap is pending. In origin mode with region 2 to 3, position 2;5 is the region's second row,
// so the cursor is at 4,2; position 9;1 is held at the region's last row. CUU after 20 letters
// drops the pending wrap, so X replaces the t.
TEST(VtXterm, CursorMotionAndModes) {
    // clang-format off
    expect_xterm_cases(
        {
            {"CHT", "\x1b[2I", k_blank4, 16, 0},
            {"CHT stops at the last column", "\x1b[9I", k_blank4, 19, 0},
            {"CBT", "\x1b[1;12H\x1b[Z", k_blank4, 8, 0},
            {"CBT twice", "\x1b[1;12H\x1b[2Z", k_blank4, 0, 0},
            {"CBT on a stop", "\x1b[1;9H\x1b[Z", k_blank4, 0, 0},
            {"DECAWM off keeps writing the last column", "\x1b[?7labcdefghijklmnopqrstuvw",
             {"abcdefghijklmnopqrsw", "", "", ""}, 19, 0,
             [](dv_vt *vt) { EXPECT_EQ(vt->autowrap, 0); }},
            {"DECAWM on again wraps", "\x1b[?7l\x1b[?7habcdefghijklmnopqrstu",
             {"abcdefghijklmnopqrst", "u", "", ""}, 1, 1},
            {"DECAWM off, the bottom-right cell does not scroll", "\x1b[?7l\x1b[4;20HZ",
             {"", "", "", "                   Z"}, 19, 3,
             [](dv_vt *vt) { EXPECT_EQ(vt->sb_count, 0); }},
            {"DECOM: positions from the region's top", "\x1b[2;3r\x1b[?6h\x1b[2;5H", k_blank4, 4, 2},
            {"DECOM: positions stay inside the region", "\x1b[2;3r\x1b[?6h\x1b[9;1H", k_blank4, 0, 2},
            {"DECOM set goes home", "\x1b[2;3r\x1b[4;4H\x1b[?6h", k_blank4, 0, 1},
            {"DECOM reset goes home", "\x1b[2;3r\x1b[?6h\x1b[?6l", k_blank4, 0, 0},
            {"DECSTBM goes home", "\x1b[3;3H\x1b[2;4r", k_blank4, 0, 0},
            {"CUU stops at the region's top", "\x1b[2;3r\x1b[3;1H\x1b[9A", k_blank4, 0, 1},
            {"CUD stops at the region's bottom", "\x1b[2;3r\x1b[2;1H\x1b[9B", k_blank4, 0, 2},
            {"CUD below the region goes on", "\x1b[1;2r\x1b[3;1H\x1b[9B", k_blank4, 0, 3},
            {"VPA and HPA", "\x1b[3d\x1b[5`", k_blank4, 4, 2},
            {"CUU ends a pending wrap", "abcdefghijklmnopqrst\x1b[AX", {"abcdefghijklmnopqrsX", "", "", ""},
             20, 0},
            {"DECSC and DECRC without a save go home with the default pen",
             "\x1b[3;3H\x1b[31m\x1b" "8", k_blank4, 0, 0,
             [](dv_vt *vt) { EXPECT_EQ(vt->pen_fg, -1); }},
            {"RIS", "ab\x1b[31m\x1b[2;3r\x1b[?7l\x1b[4h\x1b" "c", k_blank4, 0, 0,
             [](dv_vt *vt) {
                 // The input sets a red pen, a region, DECAWM off and insert mode before the
                 // reset. A scroll_bottom of 3 is the last of four rows; the region had put it at
                 // 2.
                 EXPECT_EQ(vt->pen_fg, -1);
                 EXPECT_EQ(vt->scroll_bottom, 3);
                 EXPECT_EQ(vt->autowrap, 1);
             }},
            {"DECSTR", "\x1b[31m\x1b[?7l\x1b[4h\x1b[!pab", {"ab", "", "", ""}, 2, 0,
             [](dv_vt *vt) {
                 // The sequence ends at the p, so the ab behind it is text, written with the pen
                 // and wrapping that DECSTR put back.
                 EXPECT_EQ(vt->pen_fg, -1);
                 EXPECT_EQ(vt->autowrap, 1);
             }},
            {"DECALN", "\x1b[2;3r\x1b#8", {"EEEEEEEEEEEEEEEEEEEE", "EEEEEEEEEEEEEEEEEEEE",
             "EEEEEEEEEEEEEEEEEEEE", "EEEEEEEEEEEEEEEEEEEE"}, 0, 0},
        },
        20, 4);
    // clang-format on
}

// The size of every row of the grid in use, as digits: 0 single width, 1
// double width, 2 and 3 the halves of double height.
std::string line_sizes(const dv_vt *vt) {
    std::string out;
    // Counts rows in the grid itself, whereas dv_vt_line_size counts them from the top of the
    // viewport. The two agree as long as the view is not scrolled back.
    for (int y = 0; y < vt->rows; ++y) out += static_cast<char>('0' + vt::line_size_of(vt, y));
    return out;
}

// Returns a check for the table that keeps its own copy of the digits. "2300" means the halves of
// a double-height line on the first two rows and single width below.
auto sizes_are(const std::string &expected) {
    return [expected](dv_vt *vt) { EXPECT_EQ(line_sizes(vt), expected); };
}

// HT, CHT and CBT walk the same set of stops, which HTS and TBC change. When no stop is left on
// the way, forward moves end on the last column, 19, and backward moves in column 0. After 20
// characters the cursor is at a pending wrap, x 20, and HT brings it to 19 without wrapping. RIS
// restores a stop at every eighth column, DECSTR leaves the stops as they were.
TEST(VtXterm, TabStops) {
    // Clears the default stops, then sets one in column 3 and one in column 6 and returns to
    // column 0. From there two tabs reach 6 and a third step reaches 19; from column 11 CBT 2
    // gives 3 and CBT 3 gives 0.
    const std::string only_3_and_6 = "\x1b[3g\x1b[1;4H\x1bH\x1b[1;7H\x1bH\r";
    // clang-format off
    expect_xterm_cases(
        {
            {"the default: every 8 columns", "\t\tX", {"                X", "", "", ""}, 17, 0},
            {"HTS sets a stop at the cursor", "\x1b[1;4H\x1bH\r\tX", {"   X", "", "", ""}, 4, 0},
            {"TBC 0 clears the stop under the cursor", "\x1b[1;9H\x1b[g\r\tX",
             {"                X", "", "", ""}, 17, 0},
            {"TBC 3 clears every stop: HT goes to the last column", "\x1b[3g\tX",
             {"                   X", "", "", ""}, 20, 0},
            {"TBC 1 and 2 change nothing", "\x1b[1;9H\x1b[1g\x1b[2g\r\tX", {"        X", "", "", ""}, 9,
             0},
            {"HT moves on from the stop it stands on", only_3_and_6 + "\t\tX",
             {"      X", "", "", ""}, 7, 0},
            {"CHT counts stops", only_3_and_6 + "\x1b[2IX", {"      X", "", "", ""}, 7, 0},
            {"CHT past the last stop", only_3_and_6 + "\x1b[3IX", {"                   X", "", "", ""},
             20, 0},
            {"CBT counts stops", only_3_and_6 + "\x1b[1;12H\x1b[2ZX", {"   X", "", "", ""}, 4, 0},
            {"CBT past the first stop goes to column 0", only_3_and_6 + "\x1b[1;12H\x1b[3ZX",
             {"X", "", "", ""}, 1, 0},
            {"HT at a pending wrap stays on the last column", "\x1b[3g" + std::string(20, 'a') + "\t",
             {std::string(20, 'a'), "", "", ""}, 19, 0},
            {"RIS brings back the default", "\x1b[3g\x1b" "c\tX", {"        X", "", "", ""}, 9, 0},
            {"DECSTR keeps the stops", "\x1b[3g\x1b[!p\tX", {"                   X", "", "", ""}, 20,
             0},
        },
        20, 4);
    // clang-format on
}

// The stops are part of a screen's state and not shared: clearing them on a must leave b with its
// default ones. Both screens exist before the clearing, so a shared table would show.
TEST(VtXterm, TabStopsBelongToTheirScreen) {
    screen_ptr a = make_xterm(20, 2);
    screen_ptr b = make_xterm(20, 2);
    feed(a.get(), "\x1b[3g");
    feed(a.get(), "\tA");
    feed(b.get(), "\tB");
    // Without stops the tab goes to column 19, while b stops at column 8.
    EXPECT_EQ(visible_row(a.get(), 0), "                   A");
    EXPECT_EQ(visible_row(b.get(), 0), "        B");
}

// A resize keeps the stops that fit and gives new columns the default.
TEST(VtXterm, TabStopsAcrossResizes) {
    // Lists where eight tabs in a row stop, starting at column 0. Once the last column is reached
    // further tabs stay on it, so the list ends in repeats of that column. The helper moves the
    // cursor but writes no text.
    auto stops_from_column_0 = [](dv_vt *vt) {
        std::vector<int> columns;
        feed(vt, "\r");
        for (int i = 0; i < 8; ++i) {
            feed(vt, "\t");
            columns.push_back(vt->cursor_x);
        }
        return columns;
    };
    screen_ptr vt = make_xterm(20, 2);
    // HTS acts at the cursor, so CUP must come first; position 1;4 is column 3.
    feed(vt.get(), "\x1b[3g\x1b[1;4H\x1bH");  // one stop, column 3
    // Columns 0 to 19 keep their single stop, and the new columns 20 to 29 get the default one at
    // 24. Column 16 stays clear because it existed when TBC 3 ran.
    dv_vt_resize(vt.get(), 30, 2);
    EXPECT_EQ(stops_from_column_0(vt.get()), (std::vector<int>{3, 24, 29, 29, 29, 29, 29, 29}));
    // Shrinking to 10 forgets columns 10 to 29, so growing again gives 16 and 24 their default
    // stops. Column 8 was kept through both steps and stays clear, as 3 stays set.
    dv_vt_resize(vt.get(), 10, 2);
    dv_vt_resize(vt.get(), 30, 2);
    EXPECT_EQ(stops_from_column_0(vt.get()), (std::vector<int>{3, 16, 24, 29, 29, 29, 29, 29}));
}

// A double-width row of this 20-column screen holds ten characters, so its last usable column is
// 9, and writing, wrapping, tabs and cursor moves must stop there. The half counts cells, not
// characters: the UTF-8 case fits four narrow and three wide characters, 4 + 6 = 10 cells, and the
// next wide one wraps. Sizes belong to rows and travel with them when they scroll or when lines
// are inserted or deleted. Erasing whole rows with ED resets their size, except that ED 0 and 1
// leave the cursor's own row alone; EL never changes it.
TEST(VtXterm, LineSizes) {
    // Exactly fills the half of a 20-column row, so whatever is written next shows whether the row
    // wraps there.
    const std::string ten = "abcdefghij";
    // clang-format off
    expect_xterm_cases(
        {
            {"ESC # 6: the line holds half the columns", "\x1b#6" + ten + "klm",
             {ten, "klm", "", ""}, 3, 1, sizes_are("1000")},
            {"ESC # 3 and 4: double height, double width too", "\x1b#3ab\r\n\x1b#4" + ten + "k",
             {"ab", ten, "k", ""}, 1, 2, sizes_are("2300")},
            {"ESC # 5: single width again, the characters kept", "\x1b#6abc\x1b#5" + ten + "klmnopq",
             {"abc" + ten + "klmnopq", "", "", ""}, 20, 0, sizes_are("0000")},
            {"becoming double width drops the right half", std::string(20, 'a') + "\x1b[1;1H\x1b#6",
             {std::string(10, 'a'), "", "", ""}, 0, 0, sizes_are("1000")},
            {"a wrap from such a row does not join it to the next", "\x1b#6" + ten + "k" + ten + ten + "k",
             {ten, "kabcdefghijabcdefghi", "jk", ""}, 2, 2,
             [](dv_vt *vt) {
                 // k_wraps in the last column marks a row that goes on in the next one. The 32
                 // characters fall 10, 20 and 2 to a row: the double-width row 0 must not carry
                 // the mark, the full single-width row 1 must.
                 EXPECT_EQ(grid_cell(vt, 19, 0).ext & vt::k_wraps, 0);
                 EXPECT_NE(grid_cell(vt, 19, 1).ext & vt::k_wraps, 0);
             }},
            {"a run wrapping into a double-width row stops at its half",
             "\x1b[2;1H\x1b#6\x1b[1;1H" + ten + ten + ten + "klmnopq",
             {ten + ten, ten, "klmnopq", ""}, 7, 2, sizes_are("0100")},
            {"and so does a run of UTF-8", "\x1b[2;1H\x1b#6\x1b[1;1H" + ten + ten + "\u00e9\u4e2d\u00e9\u4e2d\u00e9\u4e2d\u00e9\u4e2dx",
             {ten + ten, "\u00e9\u4e2d\u00e9\u4e2d\u00e9\u4e2d\u00e9", "\u4e2dx", ""}, 3, 2, sizes_are("0100")},
            {"the cursor stops at half the width", "\x1b#6\x1b[1;20HX", {"         X", "", "", ""}, 10,
             0},
            {"CUF stops there too", "\x1b#6\x1b[99CX", {"         X", "", "", ""}, 10, 0},
            {"HT stops there", "\x1b#6\t\tX", {"         X", "", "", ""}, 10, 0},
            {"a wide character at the half's last column wraps", "\x1b#6abcdefghi\u4e2d",
             {"abcdefghi", "\u4e2d", "", ""}, 2, 1},
            {"without DECAWM writes stay on the half's last column", "\x1b[?7l\x1b#6" + ten + "klm",
             {"abcdefghim", "", "", ""}, 9, 0},
            {"ICH pushes cells off the half", "\x1b#6" + ten + "\x1b[1;1H\x1b[2@",
             {"  abcdefgh", "", "", ""}, 0, 0},
            {"DCH pulls cells within the half", "\x1b#6" + ten + "\x1b[1;1H\x1b[2P",
             {"cdefghij", "", "", ""}, 0, 0},
            {"insert mode pushes within the half", "\x1b#6" + ten + "\x1b[1;1H\x1b[4hX",
             {"Xabcdefghi", "", "", ""}, 1, 0},
            {"sizes move with scrolled rows", "a\r\n\x1b#6b\r\nc\r\nd\n", {"b", "c", "d", ""}, 1, 3,
             sizes_are("1000")},
            {"RI moves them down", "\x1b#6a\x1bM", {"", "a", "", ""}, 1, 0, sizes_are("0100")},
            {"IL and DL move them", "\x1b#6a\r\nb\x1b[1;1H\x1b[L\x1b[3;1H\x1b[M",
             {"", "a", "", ""}, 0, 2, sizes_are("0100")},
            {"ED 2 makes every row single width", "\x1b#6a\r\n\x1b#6b\x1b[2J", {"", "", "", ""}, 1, 1,
             sizes_are("0000")},
            {"ED 0 resets the rows below, not the cursor's", "\x1b#6abc\r\n\x1b#6d\x1b[1;2H\x1b[J",
             {"a", "", "", ""}, 1, 0, sizes_are("1000")},
            {"ED 1 resets the rows above", "\x1b#6a\r\n\x1b#6b\x1b[1J", {"", "", "", ""}, 1, 1,
             sizes_are("0100")},
            {"EL keeps the size", "\x1b#6abc\x1b[2K", {"", "", "", ""}, 3, 0, sizes_are("1000")},
            {"DECALN fills half of such a row", "\x1b[2;1H\x1b#6\x1b#8",
             {std::string(20, 'E'), std::string(10, 'E'), std::string(20, 'E'), std::string(20, 'E')},
             0, 0, sizes_are("0100")},
            {"RIS makes every row single width", "\x1b#6\x1b" "c", {"", "", "", ""}, 0, 0,
             sizes_are("0000")},
            {"the alternate grid has its own sizes", "\x1b#6a\x1b[?1049h\x1b[2;1H\x1b#3",
             {"", "", "", ""}, 0, 1, sizes_are("0200")},
            {"and starts single width", "\x1b[?1049h\x1b#6\x1b[?1049l\x1b#4\x1b[?1049h",
             {"", "", "", ""}, 0, 0, sizes_are("0000")},
            {"the main grid keeps its sizes meanwhile", "\x1b#6a\x1b[?1049h\x1b#3\x1b[?1049l",
             {"a", "", "", ""}, 1, 0, sizes_are("1000")},
        },
        20, 4);
    // clang-format on
}

// DECSCA protects what is written while it is on from DECSED and DECSEL only.
TEST(VtXterm, SelectiveErase) {
    // clang-format off
    expect_xterm_cases(
        {
            {"DECSED 2 keeps protected cells", "ab\x1b[1\"qCD\x1b[0\"qef\x1b[?2J", {"  CD", "", ""}, 6, 0},
            {"DECSED 0 from the cursor", "ab\x1b[1\"qC\x1b[2\"q\r\nxy\x1b[1;2H\x1b[?J", {"a C", "", ""}, 1, 0},
            {"DECSED 1 up to the cursor", "abcd\x1b[1;3H\x1b[1\"qX\x1b[\"q\x1b[?1J", {"  X", "", ""}, 3, 0},
            {"DECSEL 2 keeps them in the line", "ab\x1b[1\"qCD\x1b[0\"qef\x1b[?2K", {"  CD", "", ""}, 6, 0},
            {"a protected wide character stays whole", "\x1b[1\"q\u4e2d\x1b[0\"q\u6587\x1b[?2K",
             {"\u4e2d", "", ""}, 4, 0},
            {"ED still erases them", "\x1b[1\"qCD\x1b[2J", {"", "", ""}, 2, 0},
            {"EL too", "\x1b[1\"qCD\x1b[2K", {"", "", ""}, 2, 0},
            {"SGR 0 leaves the protection on", "\x1b[1\"q\x1b[0mCD\x1b[?2J", {"CD", "", ""}, 2, 0},
            {"DECSTR turns it off", "\x1b[1\"q\x1b[!pCD\x1b[?2J", {"", "", ""}, 2, 0},
        },
        10, 3);
    // clang-format on
}

// DECSCNM is a mode the host reads, and the styled captures show it.
TEST(VtXterm, ReverseScreen) {
    screen_ptr vt = make_xterm(10, 2);
    // Takes a capture in the named format and frees the buffer after copying it. A null result
    // becomes an empty string, so the searches below fail as ordinary expectations instead of
    // reading through null.
    auto capture = [&](const char *format) {
        char *text = dv_vt_capture_as(vt.get(), format, 0, 0, 0, nullptr, 0);
        std::string out = text != nullptr ? text : "";
        std::free(text);
        return out;
    };
    feed(vt.get(), "ab");
    EXPECT_FALSE(vt::reverse_screen(vt.get()));
    EXPECT_EQ(capture("ansi").find("\x1b[?5h"), std::string::npos);
    // Taken before the mode is set, to compare with the same text in reverse further down.
    const std::string plain_svg = capture("svg");
    feed(vt.get(), "\x1b[?5h");
    EXPECT_TRUE(vt::reverse_screen(vt.get()));
    // rfind from position 0 can match at the very start and nowhere else, so this asks whether the
    // capture begins with the mode sequence.
    EXPECT_EQ(capture("ansi").rfind("\x1b[?5h", 0), 0u);
    const std::string html = capture("html");
    // The page and the text are looked for separately: the body takes the light grey as its
    // background, and the text turns black on the same grey.
    EXPECT_NE(html.find("body{margin:0;background:#aaaaaa}"), std::string::npos);
    EXPECT_NE(html.find("color:#000000;background:#aaaaaa"), std::string::npos);
    const std::string svg = capture("svg");
    EXPECT_NE(svg, plain_svg);
    EXPECT_NE(svg.find("fill=\"#aaaaaa\"/>"), std::string::npos);
    feed(vt.get(), "\x1b[?5l");
    EXPECT_FALSE(vt::reverse_screen(vt.get()));
    // The literal is split before the c because c is a hex digit and would otherwise become part
    // of the escape.
    feed(vt.get(),
         "\x1b[?5h\x1b"
         "c");  // RIS ends it
    EXPECT_FALSE(vt::reverse_screen(vt.get()));
}

// One screen runs through the whole test, so each step depends on the rows, sizes and history left
// by the one before.
TEST(VtXterm, LineSizesInReportsCapturesAndResizes) {
    screen_ptr vt = make_xterm(20, 3);
    // The ten letters fill the half and leave a wrap pending, and the report has to name column
    // 10, counted from 1, not 11 and not 20.
    feed(vt.get(), "\x1b#6abcdefghij\x1b[6n");
    EXPECT_EQ(answers(vt.get()), "\x1b[1;10R");  // the half's last column
    // A text capture gives the characters once.
    EXPECT_EQ(capture_lines(vt.get(), 1, 0, 0), (std::vector<std::string>{"abcdefghij", "", ""}));
    // The public reading of the sizes follows the viewport.
    EXPECT_EQ(dv_vt_line_size(vt.get(), 0), DV_LINE_DOUBLE_WIDTH);
    EXPECT_EQ(dv_vt_line_size(vt.get(), 1), DV_LINE_SINGLE);
    // Rows 0 to 2 exist here. One past the end, a negative row and a null screen give -1, which
    // differs from the sizes.
    EXPECT_EQ(dv_vt_line_size(vt.get(), 3), -1);
    EXPECT_EQ(dv_vt_line_size(vt.get(), -1), -1);
    EXPECT_EQ(dv_vt_line_size(nullptr, 0), -1);
    // The first two line feeds reach the bottom row and the third scrolls, which moves the
    // double-width row out of the grid. ESC # 3 then marks the new top row.
    feed(vt.get(), "\r\n\r\n\r\n\x1b[1;1H\x1b#3");  // the double-width row went to the history
    EXPECT_EQ(dv_vt_line_size(vt.get(), 0), DV_LINE_DOUBLE_TOP);
    dv_vt_scroll(vt.get(), 1);
    // The view is one line back, so row 0 is the history line, reported as single width although
    // it was double width on the screen. The grid's top row has moved to row 1 of the view.
    EXPECT_EQ(dv_vt_line_size(vt.get(), 0), DV_LINE_SINGLE);
    EXPECT_EQ(dv_vt_line_size(vt.get(), 1), DV_LINE_DOUBLE_TOP);
    dv_vt_scroll(vt.get(), -1);
    // Back to one double-width row of abcdefghij on top, by way of DL.
    feed(vt.get(), "\x1b#5\x1b[2;1H\x1b#6\x1b[1;1H\x1b[M\r\x1b#6abcdefghij");
    // Narrower: the row keeps what its new half holds, and its size.
    dv_vt_resize(vt.get(), 10, 2);
    // Ten columns leave a half of five, so the letters from f on are cut off.
    EXPECT_EQ(visible_row(vt.get(), 0), "abcde");
    EXPECT_EQ(line_sizes(vt.get()), "10");
    // Taller: two history lines come back above it.
    dv_vt_resize(vt.get(), 10, 4);
    // The size has to move with its text from row 0 to row 2, and the lines from the history come
    // back single width.
    EXPECT_EQ(line_sizes(vt.get()), "0010");
    // Back in the default profile every line is single width.
    ASSERT_EQ(dv_vt_set_emulation(vt.get(), DV_EMULATION_BASIC), 0);
    EXPECT_EQ(line_sizes(vt.get()), "0000");
}

// The three modes differ in what they save and clear. 1049 restores the cursor to 4,0 behind
// "main" and enters on a blank grid. 47 switches grids only, so "old" is still there on the second
// visit. 1047 clears the alternate grid when it is left, but the cursor is not restored and stays
// in column 3.
TEST(VtXterm, AlternateGrid) {
    // clang-format off
    expect_xterm_cases(
        {
            {"1049 saves the cursor, clears and restores",
             "main\x1b[?1049h\x1b[3;3Halt\x1b[?1049l", {"main", "", "", ""}, 4, 0},
            {"1049 starts on a clear grid", "\x1b[?1049hold\x1b[?1049l\x1b[?1049h", k_blank4, 0, 0},
            {"47 keeps the alternate content", "\x1b[?47hold\x1b[?47l\x1b[?47h", {"old", "", "", ""}, 3,
             0},
            {"1047 clears it on the way out", "\x1b[?1047hold\x1b[?1047l\x1b[?1047h", k_blank4, 3, 0},
        },
        10, 4);
    // clang-format on
}

// Most inputs end in an x, which must appear alone: any other character on the row is part of a
// sequence that leaked out as text. A control such as CR acts at once and the sequence goes on
// after it, so "ab", ESC [ 1, CR, ;3H and x leave abx. CAN drops the sequence, and the A behind it
// is text. ESC drops it too and starts the next, so ESC [ 2 J still clears the screen while the
// cursor stays at column 2.
TEST(VtXterm, SequencesThatAreConsumed) {
    // Read as SGR, the parameters 4;2 would underline and dim the text, so a pen without
    // attributes shows that the > marker was respected.
    auto plain_pen = [](dv_vt *vt) {
        EXPECT_EQ(vt->pen_attrs, 0);
        EXPECT_EQ(vt->pen_fg, -1);
    };
    // clang-format off
    expect_xterm_cases(
        {
            {"modifyOtherKeys is no rendition", "\x1b[>4;2mx", {"x", "", "", ""}, 1, 0, plain_pen},
            {"DCS up to ST", "\x1bP$qq\x1b\\x", {"x", "", "", ""}, 1, 0},
            {"a DCS starting with 2 sets no title", "\x1bP2;x\x1b\\", k_blank4, 0, 0,
             [](dv_vt *vt) { EXPECT_EQ(std::string(vt->title), ""); }},
            {"APC, PM and SOS", "\x1b_a\x1b\\\x1b^b\x1b\\\x1bXc\x1b\\x", {"x", "", "", ""}, 1, 0},
            {"cursor style", "\x1b[2 qx", {"x", "", "", ""}, 1, 0},
            {"DECRQM", "\x1b[?12$px", {"x", "", "", ""}, 1, 0},
            {"window operations", "\x1b[22;0;0tx\x1b[23;0;0t", {"x", "", "", ""}, 1, 0},
            {"ESC inside a sequence starts a new one", "ab\x1b[1;\x1b[2J", k_blank4, 2, 0},
            {"CAN cancels a sequence", "\x1b[3\x18" "A", {"A", "", "", ""}, 1, 0},
            {"a control inside a sequence acts", "ab\x1b[1\r;3Hx", {"abx", "", "", ""}, 3, 0},
            {"a control after a colon keeps the sub-parameters", "\x1b[38:5\r:196mx", {"x", "", "", ""}, 1,
             0, [](dv_vt *vt) { EXPECT_EQ(vt->pen_fg, 0xFF0000); }},
            {"a sequence after a cancelled colon one is plain", "\x1b[4:\x18\x1b[1mx", {"x", "", "", ""}, 1,
             0, [](dv_vt *vt) { EXPECT_EQ(vt->pen_attrs, ATTR_BOLD); }},
            {"colon sub-parameters", "\x1b[38:2::1:2:3;4:3mx", {"x", "", "", ""}, 1, 0,
             [](dv_vt *vt) {
                 // The field between the two colons is left empty and skipped, so 1, 2 and 3 are
                 // red, green and blue. 4:3 asks for a style of underline and is kept as a plain
                 // underline.
                 EXPECT_EQ(vt->pen_fg, 0x010203);
                 EXPECT_EQ(vt->pen_attrs, ATTR_UNDERLINE);
             }},
            {"colon 256-colour form and underline off", "\x1b[4m\x1b[48:5:196;4:0m", k_blank4, 0, 0,
             [](dv_vt *vt) {
                 // In the 256-colour cube 196 is 16 + 36 * 5, full red without green or blue. The
                 // 4:0 removes the underline that the first sequence set, where a plain 4 would
                 // set it.
                 EXPECT_EQ(vt->pen_bg, 0xFF0000);
                 EXPECT_EQ(vt->pen_attrs, 0);
             }},
            {"keypad modes", "\x1b=x\x1b>", {"x", "", "", ""}, 1, 0},
        },
        10, 4);
    // clang-format on
}

// A pair of cells must stay whole or go whole: overwriting, erasing or shifting one half blanks
// the other. ICH shows it at the edge, where the pair from columns 8 and 9 would keep just its
// first half in column 9 and becomes a blank. Marks join the cell before them while its text has
// room: three bytes for the wide character and two for each of two marks make seven, so the third
// mark is dropped. An ill-formed UTF-8 sequence shows one U+FFFD for the whole sequence, so C0 80
// gives one and not two.
TEST(VtXterm, WideCharactersAndMarks) {
    // clang-format off
    expect_xterm_cases(
        {
            {"a wide character fills two cells", "\u4e2dx", {"\u4e2dx", "", "", ""}, 3, 0,
             [](dv_vt *vt) {
                 // The second cell has width 0 and no text of its own; the eight cells behind x
                 // are blank but still one column wide.
                 EXPECT_EQ(widths(vt, 0), "2011111111");
                 EXPECT_EQ(grid_cell(vt, 1, 0).text[0], 0);
             }},
            {"emoji", "\U0001F600!", {"\U0001F600!", "", "", ""}, 3, 0},
            {"a wide character does not fit the last column", "123456789\u4e2d",
             {"123456789", "\u4e2d", "", ""}, 2, 1},
            {"a wide character ends on the last column", "12345678\u4e2d", {"12345678\u4e2d", "", "", ""},
             10, 0},
            {"writing over a second half blanks the first", "\u4e2d\u6587\x1b[1;2Hx",
             {" x\u6587", "", "", ""}, 2, 0},
            {"writing over a first half blanks the second", "\u4e2d\u6587\x1b[1;3Hx",
             {"\u4e2dx", "", "", ""}, 3, 0,
             [](dv_vt *vt) { EXPECT_EQ(widths(vt, 0), "2011111111"); }},
            {"a wide character over a pair's halves", "\u4e2d\u6587\x1b[1;2H\u5b57",
             {" \u5b57", "", "", ""}, 3, 0},
            {"a combining mark joins its character", "e\u0301x", {"e\u0301x", "", "", ""}, 2, 0},
            {"a mark after a wide character", "\u4e2d\u0301", {"\u4e2d\u0301", "", "", ""}, 2, 0},
            {"a mark that does not fit is dropped", "\u4e2d\u0301\u0302\u0303", {"\u4e2d\u0301\u0302", "",
             "", ""}, 2, 0},
            {"a mark at a pending wrap", "abcdefghij\u0301", {"abcdefghij\u0301", "", "", ""}, 10, 0},
            {"a mark in column 0 is dropped", "\u0301", k_blank4, 0, 0},
            {"EL cuts no pair in half", "\u4e2d\u6587\x1b[1;4H\x1b[1K", {"", "", "", ""}, 3, 0},
            {"ECH on a first half", "a\u4e2d\x1b[1;2H\x1b[X", {"a", "", "", ""}, 1, 0},
            {"ICH in the middle of a pair", "\u4e2dx\x1b[1;2H\x1b[@", {"   x", "", "", ""}, 1, 0},
            {"ICH pushes a first half onto the last column", "12345678\u4e2d\x1b[1;1H\x1b[@",
             {" 12345678", "", "", ""}, 0, 0},
            {"DCH leaves no second half alone", "a\u4e2dx\x1b[1;2H\x1b[P", {"a x", "", "", ""}, 1, 0},
            {"REP of a wide character", "\u4e2d\x1b[2b", {"\u4e2d\u4e2d\u4e2d", "", "", ""}, 6, 0},
            {"malformed UTF-8 shows U+FFFD", "\xe4\xb8x\xff\xc0\x80", {"\ufffdx\ufffd\ufffd", "", "", ""},
             4, 0},
            {"an overlong form and a surrogate", "\xe0\x80\x80\xed\xa0\x80", {"\ufffd\ufffd", "", "", ""}, 2,
             0},
            {"UTF-8 C1 controls show nothing", "a\xc2\x85" "b", {"ab", "", "", ""}, 2, 0},
            {"the first and last characters of two and three bytes around the surrogates",
             "\u00a0\u07fa\u0800\ud7fb\ue000\ufffd", {"\u00a0\u07fa\u0800\ud7fb\ue000\ufffd", "", "", ""}, 6,
             0},
        },
        10, 4);
    // clang-format on
}

// Cells that come free take the pen's colours (BCE); their text and
// attributes stay those of a blank cell.
TEST(VtXterm, FreedCellsTakeThePensBackground) {
    // The sequences run in order with the pen as it is at that moment. In the IL and SU case IL
    // makes row 1 red, ESC [ m returns to the default, and SU moves the red row to the top and
    // adds a plain one below. With the red pen back, SD adds another red row on top, which gives
    // two red rows and a plain one. G in the expected rows stands for a green foreground on the
    // default background.
    struct {
        const char *name;
        std::string input;
        std::vector<std::string> backgrounds;  // per row: R for red, . for default
        // clang-format off
    } cases[] = {
        {"ED 2", "ab\x1b[41;1m\x1b[2J", {"RRRRR", "RRRRR", "RRRRR"}},
        {"the foreground too", "\x1b[32m\x1b[2;1H\x1b[K", {".....", "GGGGG", "....."}},
        {"ED 0 and EL 1", "\x1b[41m\x1b[2;3H\x1b[J\x1b[1K", {".....", "RRRRR", "RRRRR"}},
        {"ECH", "\x1b[41m\x1b[1;2H\x1b[2X", {".RR..", ".....", "....."}},
        {"ICH and DCH", "\x1b[41m\x1b[1;2H\x1b[@\x1b[2;1H\x1b[2P", {".R...", "...RR", "....."}},
        {"a line feed that scrolls", "\x1b[41m\x1b[3;1H\n", {".....", ".....", "RRRRR"}},
        {"RI that scrolls", "\x1b[41m\x1bM", {"RRRRR", ".....", "....."}},
        {"IL, DL, SU and SD", "\x1b[41m\x1b[2;1H\x1b[L\x1b[m\x1b[S\x1b[41m\x1b[T",
         {"RRRRR", "RRRRR", "....."}},
        {"default background, default cells", "x\x1b[41m\x1b[m\x1b[2J", {".....", ".....", "....."}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen_ptr vt = make_xterm(5, 3);
        feed(vt.get(), c.input);
        std::vector<std::string> got;
        for (int y = 0; y < 3; ++y) {
            std::string row;
            for (int x = 0; x < 5; ++x) {
                const dv_cell &cell = grid_cell(vt.get(), x, y);
                // -1 is the default colour. Both colours are compared, so a cell that took the
                // right background with a wrong foreground does not pass as red.
                const bool red = cell.bg == 0xAA0000 && cell.fg == -1;
                const bool green = cell.fg == 0x00AA00 && cell.bg == -1;
                const bool plain = cell.fg == -1 && cell.bg == -1;
                // A cell that fits none of the three patterns becomes ?, which matches no expected
                // row and shows its column in the failure message.
                row += red ? 'R' : green ? 'G' : plain ? '.' : '?';
                EXPECT_EQ(cell_text(cell), " ");
                // The pen of the first case is bold as well, and the freed cells must not take
                // that over.
                EXPECT_EQ(cell.attrs, 0);
            }
            got.push_back(row);
        }
        EXPECT_EQ(got, c.backgrounds);
    }
}

TEST(VtXterm, WideCharactersInCaptures) {
    // Two wide characters and two letters fill the six columns exactly.
    screen_ptr vt = make_xterm(6, 2);
    feed(vt.get(), "\u4e2d\u6587ab");
    // strip_ws is 0, so the blank second row keeps its six spaces, while the second halves on the
    // first row add none.
    EXPECT_EQ(capture_lines(vt.get(), 0, 0, 0),
              (std::vector<std::string>{"\u4e2d\u6587ab", "      "}));
    char *json = dv_vt_capture_json(vt.get(), 0, 0);
    // The JSON goes into the failure message, so it can only be freed after this line.
    EXPECT_NE(std::string(json).find("\"text\":\"\u4e2d\u6587ab\""), std::string::npos) << json;
    std::free(json);
    // Lines keep their pairs in the history too.
    feed(vt.get(), "\r\n\r\n");
    // The first line feed reaches the bottom row and the second scrolls the text into the history.
    EXPECT_EQ(history_texts(vt.get()), std::vector<std::string>{"\u4e2d\u6587ab"});
}

TEST(VtXterm, ResizeCutsNoPairInHalf) {
    screen_ptr vt = make_xterm(6, 2);
    // The wide character takes columns 2 and 3, so the cut to three columns below goes between its
    // halves.
    feed(vt.get(), "ab\u4e2dcd");
    dv_vt_resize(vt.get(), 3, 2);
    // Column 2 would hold a first half without its second, so it must be a blank of width 1, not a
    // 2.
    EXPECT_EQ(widths(vt.get(), 0), "111");
    EXPECT_EQ(visible_row(vt.get(), 0), "ab");
}

TEST(VtXterm, Answers) {
    // Each query is fed to a fresh 10 by 4 screen. At a pending wrap x is 10 and the report says
    // column 10, the last one. In origin mode the row is counted from the region's top, so the
    // position given as 2;2 is reported as 2;2 although it is row 3 of the screen.
    struct {
        const char *name;
        std::string input;
        std::string answer;
        // clang-format off
    } cases[] = {
        {"DSR 5", "\x1b[5n", "\x1b[0n"},
        {"DSR 6", "\x1b[3;5H\x1b[6n", "\x1b[3;5R"},
        {"DSR 6 at a pending wrap", "\x1b[2;1Habcdefghij\x1b[6n", "\x1b[2;10R"},
        {"DSR 6 in origin mode", "\x1b[2;4r\x1b[?6h\x1b[2;2H\x1b[6n", "\x1b[2;2R"},
        {"DECXCPR", "\x1b[?6n", "\x1b[?1;1R"},
        {"DA1", "\x1b[c\x1b[0c", "\x1b[?1;2c\x1b[?1;2c"},
        {"DA2", "\x1b[>c\x1b[>0c", "\x1b[>0;276;0c\x1b[>0;276;0c"},
        {"other reports and DA with a parameter stay unanswered", "\x1b[1c\x1b[7n\x1b[?5n\x1b[=c", ""},
        {"answers beyond the queue are dropped whole", std::string(40, 0) + [] {
             // The 30 queries ask for 330 bytes, more than the queue takes.
             std::string s;
             for (int i = 0; i < 30; ++i) s += "\x1b[>c";
             return s;
         }(), [] {
             // An answer is 11 bytes long. 23 of them make 253 bytes; the 24th would bring the
             // queue to 264 and is left out whole, so the child does not read half a sequence.
             std::string s;
             for (int i = 0; i < 23; ++i) s += "\x1b[>0;276;0c";
             return s;
         }()},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen_ptr vt = make_xterm(10, 4);
        feed(vt.get(), c.input);
        EXPECT_EQ(answers(vt.get()), c.answer);
        // Reading the answers must also remove them, or the child would get them twice.
        EXPECT_EQ(answers(vt.get()), "");
    }
    // A small buffer takes the oldest bytes first and leaves the rest queued.
    screen_ptr vt = make_xterm(10, 4);
    feed(vt.get(), "\x1b[5n");
    char part[2];
    // ASSERT, because the next line reads two bytes of part, which nothing else has filled.
    ASSERT_EQ(vt::take_answers(vt.get(), part, sizeof part), 2u);
    EXPECT_EQ(std::string(part, 2), "\x1b[");
    // The four-byte answer was ESC [ 0 n, so its last two bytes must still be waiting in order.
    EXPECT_EQ(answers(vt.get()), "0n");
    EXPECT_EQ(vt::take_answers(nullptr, part, sizeof part), 0u);
}

TEST(VtXterm, CursorKeysMode) {
    screen_ptr vt = make_xterm(10, 4);
    // The mode is off on a new screen; the two sequences below switch it on and off, and a null
    // screen reads as off.
    EXPECT_FALSE(vt::cursor_keys_application(vt.get()));
    feed(vt.get(), "\x1b[?1h");
    EXPECT_TRUE(vt::cursor_keys_application(vt.get()));
    feed(vt.get(), "\x1b[?1l");
    EXPECT_FALSE(vt::cursor_keys_application(vt.get()));
    EXPECT_FALSE(vt::cursor_keys_application(nullptr));
}

TEST(VtXterm, ChoosingTheProfile) {
    screen_ptr vt = make_screen(10, 4);
    // Numbers that are not a profile are refused, and so is a null screen. The screen must stay as
    // it was, which the next input checks.
    EXPECT_EQ(dv_vt_set_emulation(vt.get(), 2), -1);
    EXPECT_EQ(dv_vt_set_emulation(vt.get(), -1), -1);
    EXPECT_EQ(dv_vt_set_emulation(nullptr, DV_EMULATION_XTERM), -1);
    feed(vt.get(), "\x1b(B");  // still the default profile: the B shows
    EXPECT_EQ(row_text(vt.get(), 0), "B");
    ASSERT_EQ(dv_vt_set_emulation(vt.get(), DV_EMULATION_XTERM), 0);
    // Sets three things that belong to the xterm profile, DECAWM off, application cursor keys and
    // the graphics set, so that the switch back has something to undo.
    feed(vt.get(), "\x1b[?7l\x1b[?1h\x1b(0q");
    EXPECT_EQ(visible_row(vt.get(), 0), "B\u2500");
    // Back in the default profile the xterm modes are gone.
    ASSERT_EQ(dv_vt_set_emulation(vt.get(), DV_EMULATION_BASIC), 0);
    // Wrapping has to be put back to 1 by the switch itself, since the default profile ignores the
    // sequence that would turn it on.
    EXPECT_EQ(vt->autowrap, 1);
    EXPECT_FALSE(vt::cursor_keys_application(vt.get()));
    feed(vt.get(), "q\x1b[c");
    // The text survives both switches, and the q comes out plain because the graphics set is no
    // longer in use.
    EXPECT_EQ(visible_row(vt.get(), 0), "B\u2500q");
    EXPECT_EQ(answers(vt.get()), "");
}

// Each function the xterm profile adds, fed to a screen in the default
// profile: it keeps the effect that profile gives it, which is none for the
// sequences it does not list.
TEST(VtXterm, DefaultProfileKeepsItsOwnMeaning) {
    // What shows here is how the default profile splits unknown sequences. It takes ESC and one
    // byte, so in ESC ( B the B is left over as text, and ESC # 6 leaves a 6. An ESC inside a
    // control sequence ends it and is used up, so the following [2J is printed. HTS and TBC are
    // ignored: the tab after the 6 still goes to column 8, where the x lands. Mode 1049 switches
    // grids but leaves the cursor where it was, so cd starts in column 2.
    struct {
        const char *name;
        std::string input;
        std::vector<std::string> rows;
        int x, y;
        // clang-format off
    } cases[] = {
        {"designations print their final byte", "a\x1b(Bb\x1b)0c\x1b*Ad\x1b+Be", {"aBb0cAdBe", "", "", ""}, 9, 0},
        {"SI and SO", "\x1b(0\x0eq\x0fq", {"0qq", "", "", ""}, 3, 0},
        {"ICH DCH ECH", "abcdef\x1b[1;2H\x1b[2@\x1b[2P\x1b[3X", {"abcdef", "", "", ""}, 1, 0},
        {"insert mode", "abc\x1b[1;2H\x1b[4hX", {"aXc", "", "", ""}, 2, 0},
        {"SU SD REP CHT CBT", k_abcd + "\x1b[S\x1b[T\x1b[3b\x1b[I\x1b[Z", {"a", "b", "c", "d"}, 1, 3},
        {"DECAWM stays on", "\x1b[?7labcdefghijk", {"abcdefghij", "k", "", ""}, 1, 1},
        {"no origin mode", "\x1b[2;3r\x1b[?6h\x1b[1;1H", k_blank4, 0, 0},
        {"DECSTBM puts the cursor on the region's top", "\x1b[2;3r", k_blank4, 0, 1},
        {"1049 neither saves nor clears", "ab\x1b[?1049hcd\x1b[?1049l\x1b[?1049h", {"  cd", "", "", ""}, 4,
         0},
        {"ESC ends a control sequence", "\x1b[1;\x1b[2J", {"[2J", "", "", ""}, 3, 0},
        {"BS at a pending wrap", "abcdefghij\bX", {"abcdefghiX", "", "", ""}, 10, 0},
        {"wide characters take one cell", "\u4e2d\u6587", {"\u4e2d\u6587", "", "", ""}, 2, 0},
        {"marks take a cell", "e\u0301", {"e\u0301", "", "", ""}, 2, 0},
        {"VT, FF, IND, NEL, RIS, DECALN", "a\v\f\x1b" "D\x1b" "E\x1b" "c\x1b#8", {"a8", "", "", ""}, 2, 0},
        {"HTS, TBC and line sizes", "\x1bH\x1b[3g\x1b#6\tx", {"6       x", "", "", ""}, 9, 0},
        {"DCS text shows", "\x1bPqx\x1b\\", {"qx", "", "", ""}, 2, 0},
        {">4;2m is SGR 4;2", "\x1b[>4;2m", k_blank4, 0, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen_ptr vt = make_screen(10, 4);
        feed(vt.get(), c.input);
        // row_texts will do here, as this profile gives each character one cell of width 1, which
        // the loop below checks.
        EXPECT_EQ(row_texts(vt.get()), c.rows);
        EXPECT_EQ(vt->cursor_x, c.x);
        EXPECT_EQ(vt->cursor_y, c.y);
        for (int y = 0; y < vt->rows; ++y)
            for (int x = 0; x < vt->cols; ++x) EXPECT_EQ(grid_cell(vt.get(), x, y).width, 1);
        EXPECT_EQ(vt->autowrap, 1);
        EXPECT_EQ(answers(vt.get()), "");
        EXPECT_FALSE(vt::cursor_keys_application(vt.get()));
    }
    screen_ptr vt = make_screen(10, 4);
    feed(vt.get(), "\x1b[>4;2m\x1b[5n\x1b[6n\x1b[c\x1b[>c\x1b[?1h");
    // The > marker has no effect in this profile, so 4 and 2 set underline and dim. The queries
    // fed after it must leave the queue empty.
    EXPECT_EQ(vt->pen_attrs, ATTR_UNDERLINE | ATTR_DIM);
    EXPECT_EQ(answers(vt.get()), "");
    EXPECT_FALSE(vt::cursor_keys_application(vt.get()));
}

// What a host sees of a screen apart from its history: every cell of both
// grids, the line sizes, the cursor and the pending wrap.
std::string grids_and_cursor(dv_vt *vt) {
    std::string out;
    // Takes both grids in a fixed order, whichever is in use, so a repeat that wrote to the wrong
    // one would show.
    for (int g = 0; g < 2; ++g) {
        const dv_cell *grid = g ? vt->alternate : vt->primary;
        for (int i = 0; i < vt->cols * vt->rows; ++i) {
            const dv_cell &c = grid[i];
            // width and ext go in beside the text, so rows that look alike but differ in their
            // pairs or in the wrap mark do not compare equal.
            out += cell_text(c) + "/" + std::to_string(c.fg) + "/" + std::to_string(c.bg) + "/" +
                   std::to_string(c.attrs) + "/" + std::to_string(c.width) + "/" +
                   std::to_string(c.ext) + " ";
        }
        out += "\n";
    }
    for (int y = 0; y < vt->rows; ++y) out += std::to_string(dv_vt_line_size(vt, y));
    return out + " cursor " + std::to_string(vt->cursor_x) + "," + std::to_string(vt->cursor_y);
}

// REP of any count leaves the screen that many copies of the character
// written one by one leave, with wrapping, scrolling regions, rows below the
// region, wide characters, insert mode, coloured erases, double-width rows
// and DECAWM off; a count of INT32_MAX is written as the count it repeats
// with (the screen repeats with every row of the character, at most 10 here).
TEST(XtermProfile, RepeatOfAnyCountLeavesTheScreenOfItsCopies) {
    // A screen size and the input that prepares it. REP repeats the character written last, so
    // nothing may follow that character in the input.
    struct setup {
        const char *name;
        int cols, rows;
        std::string before;  // the repeated character comes last
    };
    // The setups differ in how many characters fit a row, which decides where the copies wrap: ten
    // as a rule, five on a double-width row of ten columns, four wide ones in nine columns with
    // one column left over, seven and one on the narrow screens.
    const setup setups[] = {
        {"from the home position", 10, 4, "x"},
        {"after text", 10, 4, "abc\r\ndef\x1b[1;5Hx"},
        {"in a region", 10, 5, "0\r\n1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;4Hx"},
        {"below the region", 10, 5, "0\r\n1\r\n2\r\n3\r\n4\x1b[1;2r\x1b[4;3Hx"},
        {"a wide character in odd columns", 9, 3, "ab\xe4\xb8\xad"},
        {"over wide characters", 10, 3,
         "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\r\n\xe4\xb8\xad\x1b[1;2Hx"},
        {"insert mode", 10, 3, "abcdefghij\x1b[4h\x1b[1;3Hx"},
        {"coloured erases", 10, 3, "\x1b[41;32mx"},
        {"a double-width row", 10, 3, "\x1b#6x"},
        {"below the region on a double-width row", 10, 3, "\x1b[1;2r\x1b[3;1H\x1b#6x"},
        {"DECAWM off", 10, 3, "\x1b[?7lx"},
        {"one row", 7, 1, "x"},
        {"one column", 1, 3, "x"},
        {"the alternate screen", 10, 3, "\x1b[?1049hx"},
    };
    // 2520 is the least common multiple of 1 to 10. Adding that many copies moves the end by whole
    // rows, for example 360 rows of seven or 504 rows of five.
    constexpr int64_t k_period = 2520;  // a multiple of every row's count of characters
    const int64_t counts[] = {1, 2, 9, 10, 11, 31, 99, 101, 517, 2049, 5000, INT32_MAX};
    for (const setup &s : setups) {
        for (const int64_t n : counts) {
            SCOPED_TRACE(std::string(s.name) + ", REP " + std::to_string(n));
            // Counts up to 5040 are written in full, which covers all but INT32_MAX. That one has
            // remainder 127 when divided by 2520, so 2520 + 127 = 2647 copies stand in for it. The
            // extra period makes sure the screen has scrolled as it would after the full count.
            const int64_t copies = n <= 2 * k_period ? n : k_period + (n - k_period) % k_period;
            // The last byte of a UTF-8 character beyond ASCII has its top bit set. Such a
            // character is taken to be three bytes long, which holds for the one used in these
            // setups; a new setup with a longer or shorter one would need another length.
            const std::string last =
                s.before.substr(s.before.back() & 0x80 ? s.before.size() - 3 : s.before.size() - 1);
            std::string written = s.before;
            // The input already holds the character once and REP adds n more, so the loop appends
            // copies rather than copies - 1.
            for (int64_t i = 0; i < copies; ++i) written += last;
            screen_ptr by_hand = make_xterm(s.cols, s.rows);
            feed(by_hand.get(), written);
            screen_ptr repeated = make_xterm(s.cols, s.rows);
            // Starts from the same input on a second fresh screen and sends the full count n, not
            // the reduced one. The two screens must then agree cell by cell, pending wrap
            // included.
            feed(repeated.get(), s.before + "\x1b[" + std::to_string(n) + "b");
            EXPECT_EQ(grids_and_cursor(repeated.get()), grids_and_cursor(by_hand.get()));
        }
    }
}

}  // namespace
}  // namespace dvmux::test
