// The escape-sequence interpreter: tables of input bytes and the screen they
// leave, each fed in one call and again one byte per call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "vt/vt_internal.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

using namespace std::string_literals;

// Feeds escape sequences to fresh screens and compares the rows, the cursor and the parser's own
// fields with what is expected. Most tests hand a table of these cases to expect_cases, which runs
// each one twice, in one call and split into single bytes, and then calls the optional check for
// state that the rows and cursor can't show. Tests that need a resize, a second feed, another
// profile or a history of a given size build their screens themselves. Expected positions count
// from 0, while the parameters inside the sequences count from 1.
struct screen_case {
    const char *name;
    std::string input;
    std::vector<std::string> rows;  // every row of the grid in use, trailing spaces removed
    // x can equal the number of columns: after a character in the last column the cursor rests one
    // past it, and the next character wraps first. On 10 columns that is x = 10.
    int x, y;                       // expected cursor
    // Runs after the rows and the cursor have been compared, once for each way of feeding, so it
    // must not depend on how the bytes were split.
    std::function<void(const dv_vt *)> check = nullptr;
};

void expect_cases(const std::vector<screen_case> &cases, int cols, int rows) {
    for (const auto &c : cases) {
        // Splitting the input after every byte proves that a half-read sequence or character is
        // kept in the screen between calls. Each pass needs its own screen, or the second would
        // start from what the first left.
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : " (one call)"));
            screen_ptr vt = make_screen(cols, rows);
            if (bytewise)
                feed_bytewise(vt.get(), c.input);
            else
                feed(vt.get(), c.input);
            EXPECT_EQ(row_texts(vt.get()), c.rows);
            EXPECT_EQ(vt->cursor_x, c.x);
            EXPECT_EQ(vt->cursor_y, c.y);
            if (c.check) c.check(vt.get());
        }
    }
}

// The rows of a blank four-row screen, for cases that just move the cursor or erase everything.
const std::vector<std::string> k_empty4 = {"", "", "", ""};

// A count of zero or less gives an empty string.
std::string repeat(const std::string &one, int64_t times) {
    std::string s;
    for (int64_t i = 0; i < times; ++i) s += one;
    return s;
}

// Looks just at cells showing a space, since letters that survived an erase may keep their
// colours. A space written with a coloured pen would fail too, so the inputs must not contain one.
bool every_cell_default_coloured(const dv_vt *vt) {
    for (int y = 0; y < vt->rows; ++y)
        for (int x = 0; x < vt->cols; ++x) {
            const dv_cell &c = grid_cell(vt, x, y);
            if (cell_text(c) == " " && (c.fg != -1 || c.bg != -1 || c.attrs != 0)) return false;
        }
    return true;
}

// Ten letters leave x at 10 with a wrap pending; BS steps to 9, so the X replaces the j. Four line
// feeds from row 0 reach row 3 with the third and scroll with the fourth, and b lands in column 1
// because LF keeps the column. The ignored controls include a NUL, so that literal needs the s
// suffix to keep the bytes after it.
TEST(VtInterpreter, GroundStateControls) {
    // clang-format off
    expect_cases(
        {
            {"CR returns to column 0", "abc\rX", {"Xbc", "", "", ""}, 1, 0},
            {"LF keeps the column", "ab\ncd", {"ab", "  cd", "", ""}, 4, 1},
            {"BS steps back", "abc\b\bX", {"aXc", "", "", ""}, 2, 0},
            {"BS on column 0 stays", "\bX", {"X", "", "", ""}, 1, 0},
            {"BS ends a pending wrap", "abcdefghij\bX", {"abcdefghiX", "", "", ""}, 10, 0},
            {"HT to the next multiple of 8", "\tX", {"        X", "", "", ""}, 9, 0},
            {"HT stops at the last column", "\t\t\tX", {"         X", "", "", ""}, 10, 0},
            {"BEL VT FF SO SI DEL NUL are ignored", "a\a\v\f\x0e\x0f\x7f\0b"s,
             {"ab", "", "", ""}, 2, 0},
            {"C1 controls and stray continuation bytes are ignored", "a\x85\x9b\xbf" "b",
             {"ab", "", "", ""}, 2, 0},
            {"LF on the last row scrolls into the history", "a\n\n\n\nb", {"", "", "", " b"}, 2, 3,
             [](const dv_vt *vt) { EXPECT_EQ(vt->sb_count, 1); }},
        },
        10, 4);
    // clang-format on
}

// The lead byte alone decides how many bytes follow, and these are taken unchecked, even controls.
// E2 wants two, so in "\xe2\x1b[m" the ESC and the bracket join its cell and the m gets the next
// one. Each character fills one cell whatever its display width, so two wide ones and a "!" end at
// x = 3.
TEST(VtInterpreter, Utf8Characters) {
    // clang-format off
    expect_cases(
        {
            {"two bytes make one cell", "\xc3\xa9x", {"\xc3\xa9x", "", "", ""}, 2, 0},
            {"three and four bytes", "\xe2\x82\xac\xf0\x9f\x98\x80",
             {"\xe2\x82\xac\xf0\x9f\x98\x80", "", "", ""}, 2, 0,
             [](const dv_vt *vt) { EXPECT_EQ(cell_text(grid_cell(vt, 1, 0)), "\xf0\x9f\x98\x80"); }},
            {"any byte joins the character", "\xc3" "Ab",
             {"\xc3" "Ab", "", "", ""}, 2, 0,
             [](const dv_vt *vt) { EXPECT_EQ(cell_text(grid_cell(vt, 0, 0)), "\xc3" "A"); }},
            {"ESC inside a character is text", "\xe2\x1b[m", {"\xe2\x1b[m", "", "", ""}, 2, 0},
            {"LF inside a character is text", "\xc3\nx", {"\xc3\nx", "", "", ""}, 2, 0},
            {"lead byte F8 takes the next byte", "\xf8" "Ab",
             {"\xf8" "Ab", "", "", ""}, 2, 0,
             [](const dv_vt *vt) { EXPECT_EQ(cell_text(grid_cell(vt, 0, 0)), "\xf8" "A"); }},
            {"wide characters take one cell", "\xe4\xb8\xad\xe6\x96\x87!",
             {"\xe4\xb8\xad\xe6\x96\x87!", "", "", ""}, 3, 0},
            {"a character wraps like ASCII", "abcdefghij\xc3\xa9", {"abcdefghij", "\xc3\xa9", "", ""},
             1, 1},
        },
        10, 4);
    // clang-format on
}

// A missing or zero parameter counts as 1, and results are clamped to the grid: "3;5H" gives x 4,
// y 2, and nine rows up from there stops at 0. Huge counts must not overflow on the way. CUF with
// a wrap pending at x = 10 comes back to 9. The scrolling region doesn't hold the cursor: with
// rows 2 to 3 set, moving down 99 still reaches the last row.
TEST(VtInterpreter, CursorMotion) {
    // clang-format off
    expect_cases(
        {
            {"CUU", "\x1b[3;5H\x1b[A", k_empty4, 4, 1},
            {"CUU 0 counts as 1", "\x1b[3;5H\x1b[0A", k_empty4, 4, 1},
            {"CUU stops at row 0", "\x1b[3;5H\x1b[9A", k_empty4, 4, 0},
            {"CUD by INT32_MAX", "\x1b[2147483647B", k_empty4, 0, 3},
            {"CUD beyond the int32 range", "\x1b[99999999999999999999B", k_empty4, 0, 3},
            {"CUF", "\x1b[3C", k_empty4, 3, 0},
            {"CUF stops at the last column", "\x1b[99C", k_empty4, 9, 0},
            {"CUF ends a pending wrap", "abcdefghij\x1b[C", {"abcdefghij", "", "", ""}, 9, 0},
            {"CUB", "\x1b[3;5H\x1b[2D", k_empty4, 2, 2},
            {"CUB stops at column 0", "\x1b[3;5H\x1b[2147483647D", k_empty4, 0, 2},
            {"CNL", "\x1b[1;5H\x1b[2E", k_empty4, 0, 2},
            {"CPL", "\x1b[4;5H\x1b[2F", k_empty4, 0, 1},
            {"CHA", "\x1b[5G", k_empty4, 4, 0},
            {"CHA 0 is column 1", "\x1b[3G\x1b[0G", k_empty4, 0, 0},
            {"CHA past the last column", "\x1b[99G", k_empty4, 9, 0},
            {"CUP with a trailing empty parameter", "\x1b[3;H", k_empty4, 0, 2},
            {"CUP with a leading empty parameter", "\x1b[;5H", k_empty4, 4, 0},
            {"CUP without parameters", "\x1b[3;3H\x1b[H", k_empty4, 0, 0},
            {"CUP 0;0", "\x1b[3;3H\x1b[0;0H", k_empty4, 0, 0},
            {"CUP past the screen", "\x1b[999;999H", k_empty4, 9, 3},
            {"HVP", "\x1b[2;3f", k_empty4, 2, 1},
            {"VPA keeps the column", "\x1b[1;5H\x1b[3d", k_empty4, 4, 2},
            {"motions leave the region downwards", "\x1b[2;3r\x1b[99B", k_empty4, 0, 3},
            {"motions leave the region upwards", "\x1b[2;3r\x1b[99A", k_empty4, 0, 0},
        },
        10, 4);
    // clang-format on
    const std::vector<std::string> empty24(24, "");
    // clang-format off
    expect_cases(
        {
            {"CUP 5; on 24 rows", "\x1b[5;H", empty24, 0, 4},
            {"HT from 0", "\t", empty24, 8, 0},
            {"HT from 75", "\x1b[76G\t", empty24, 79, 0},
            {"HT from 79", "\x1b[80G\t", empty24, 79, 0},
        },
        80, 24);
    // clang-format on
}

TEST(VtInterpreter, Erasing) {
    // The screen full of letters and a red pen: erased cells still get the
    // default colours.
    const std::string full = "aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd\x1b[41m";
    // The forty letters fill the grid without scrolling, as the wrap after the last d stays
    // pending at x = 10. Erasing from the cursor onwards then finds nothing, while EL 1 clears the
    // whole row.
    const std::vector<std::string> unchanged = {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc",
                                                "dddddddddd"};
    // The cursor's own cell is erased in both directions: at x = 3, EL 0 leaves "bbb", and EL 1
    // blanks columns 0 to 3 and leaves six letters. This check then makes sure the blanks didn't
    // take the red background.
    auto default_colours = [](const dv_vt *vt) { EXPECT_TRUE(every_cell_default_coloured(vt)); };
    // clang-format off
    expect_cases(
        {
            {"ED 0", full + "\x1b[2;4H\x1b[J", {"aaaaaaaaaa", "bbb", "", ""}, 3, 1, default_colours},
            {"ED 1", full + "\x1b[2;4H\x1b[1J", {"", "    bbbbbb", "cccccccccc", "dddddddddd"}, 3,
             1, default_colours},
            {"ED 2", full + "\x1b[2;4H\x1b[2J", k_empty4, 3, 1, default_colours},
            {"ED 3", full + "\x1b[2;4H\x1b[3J", k_empty4, 3, 1},
            {"ED 4 erases nothing", full + "\x1b[2;4H\x1b[4J", unchanged, 3, 1},
            {"EL 0", full + "\x1b[2;4H\x1b[K", {"aaaaaaaaaa", "bbb", "cccccccccc", "dddddddddd"},
             3, 1, default_colours},
            {"EL 1", full + "\x1b[2;4H\x1b[1K",
             {"aaaaaaaaaa", "    bbbbbb", "cccccccccc", "dddddddddd"}, 3, 1},
            {"EL 2", full + "\x1b[2;4H\x1b[2K", {"aaaaaaaaaa", "", "cccccccccc", "dddddddddd"}, 3,
             1},
            {"EL 3 erases nothing", full + "\x1b[2;4H\x1b[3K", unchanged, 3, 1},
            {"EL 0 after the last column erases nothing", full + "\x1b[K", unchanged, 10, 3},
            {"EL 1 after the last column erases the row", full + "\x1b[1K",
             {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc", ""}, 10, 3},
            {"ED 0 after the last column erases nothing", full + "\x1b[J", unchanged, 10, 3},
        },
        10, 4);
    // clang-format on
}

TEST(VtInterpreter, Erase3LeavesTheHistory) {
    screen_ptr vt = make_screen(10, 2);
    // The third line scrolls "1" out of the two rows. In the profile a screen starts with, ED 3
    // blanks the grid but leaves that history line.
    feed(vt.get(), "1\r\n2\r\n3\x1b[3J");
    EXPECT_EQ(history_texts(vt.get()), std::vector<std::string>{"1"});
    EXPECT_EQ(row_texts(vt.get()), (std::vector<std::string>{"", ""}));
}

// Both commands work on the band from the cursor's row to the region's bottom, even when the
// cursor is above the region; below it they do nothing. Deleted lines go to the history just when
// the band is the whole main grid: cursor on row 0 and the region ending on the last row. With the
// region 1;3 the a is dropped, with 2;4 and the cursor on row 0 it is kept.
TEST(VtInterpreter, InsertAndDeleteLines) {
    const std::string abcd = "a\r\nb\r\nc\r\nd";
    auto history = [](std::vector<std::string> lines) {
        // The expected lines are captured by copy because the check runs after this call has
        // returned. The cast is needed since history_texts takes a non-const pointer and the check
        // is handed a const one.
        return
            [lines](const dv_vt *vt) { EXPECT_EQ(history_texts(const_cast<dv_vt *>(vt)), lines); };
    };
    // clang-format off
    expect_cases(
        {
            {"IL", abcd + "\x1b[2H\x1b[L", {"a", "", "b", "c"}, 0, 1},
            {"IL 2", abcd + "\x1b[2H\x1b[2L", {"a", "", "", "b"}, 0, 1},
            {"IL INT32_MAX", abcd + "\x1b[2H\x1b[2147483647L", {"a", "", "", ""}, 0, 1},
            {"IL on the region's bottom row", abcd + "\x1b[4H\x1b[L", {"a", "b", "c", "d"}, 0, 3},
            {"IL inside a region", abcd + "\x1b[1;3r\x1b[2H\x1b[L", {"a", "", "b", "d"}, 0, 1},
            {"IL below the region", abcd + "\x1b[1;2r\x1b[3H\x1b[L", {"a", "b", "c", "d"}, 0, 2},
            {"IL above the region", abcd + "\x1b[3;4r\x1b[1H\x1b[L", {"", "a", "b", "c"}, 0, 0},
            {"DL", abcd + "\x1b[2H\x1b[M", {"a", "c", "d", ""}, 0, 1, history({})},
            {"DL on row 0 feeds the history", abcd + "\x1b[H\x1b[2M", {"c", "d", "", ""}, 0, 0,
             history({"a", "b"})},
            {"DL on row 0 above a region feeds the history", abcd + "\x1b[2;4r\x1b[H\x1b[M",
             {"b", "c", "d", ""}, 0, 0, history({"a"})},
            {"DL on row 0 of a region ending higher", abcd + "\x1b[1;3r\x1b[M",
             {"b", "c", "", "d"}, 0, 0, history({})},
            {"DL on the alternate grid", "\x1b[?47h" + abcd + "\x1b[H\x1b[M", {"b", "c", "d", ""},
             0, 0, history({})},
            {"DL INT32_MAX", abcd + "\x1b[2H\x1b[2147483647M", {"a", "", "", ""}, 0, 1},
        },
        10, 4);
    // clang-format on
}

// A count of n lines in one sequence must leave exactly what n sequences of
// one line leave, history slots included, also where the work is cut short:
// in both profiles, for IL and DL and the xterm profile's SU and SD, with a
// history holding lines with cells, blank lines, or nothing after ED 3.
TEST(VtInterpreter, LongCountsEqualRepeatedSingleLines) {
    const std::string abcd = "a\r\nb\r\nc\r\nd";
    auto state_after = [&](int profile, const std::string &prefix, const std::string &tail) {
        // A history of five slots on four rows makes the ring fill and turn within few deletions.
        screen_ptr vt = make_screen(3, 4, 5);
        dv_vt_set_emulation(vt.get(), profile);
        // Together with the a..d that the callers put at the front of the prefix, this leaves x,
        // y, z and a blank line in the history and a..d on the grid. One slot is still free, so
        // the first line deleted from row 0 fills the ring and the next one overwrites x.
        feed(vt.get(), "x\r\ny\r\nz\r\n\r\n" + prefix);
        feed(vt.get(), tail);
        return snapshot(vt.get(), false);
    };
    struct {
        int profile;
        // The final bytes to try: M deletes and L inserts lines, S and T scroll up and down. The
        // basic profile gets just the first two, because S and T do nothing there.
        const char *finals;
        // These place the cursor on row 0, where DL feeds the history, on row 1, on the alternate
        // grid, and on row 0 above a region that ends short of the last row. In those last three
        // no line is kept.
        std::vector<std::string> prefixes;
    } const kinds[] = {
        {DV_EMULATION_BASIC, "ML", {"\x1b[H", "\x1b[2H", "\x1b[?47h\x1b[H", "\x1b[2;3r\x1b[H"}},
        {DV_EMULATION_XTERM,
         "MLST",
         {"\x1b[H", "\x1b[2H", "\x1b[?47h\x1b[H", "\x1b[2;3r\x1b[H", "\x1b[3J\x1b[H"}},
    };
    for (const auto &kind : kinds) {
        for (const std::string &prefix : kind.prefixes) {
            for (const char *f = kind.finals; *f; ++f) {
                const std::string one = std::string("\x1b[") + *f;
                // Thirty is well past the nine deletions that empty the four rows and fill the
                // five slots with blanks, so the counts cross both limits.
                for (int n = 1; n <= 30; ++n) {
                    EXPECT_EQ(
                        state_after(kind.profile, abcd + prefix, "\x1b[" + std::to_string(n) + *f),
                        state_after(kind.profile, abcd + prefix, repeat(one, n)))
                        << "profile " << kind.profile << " prefix " << prefix << " " << n << *f;
                }
            }
        }
    }
    // Past the band (4 rows) and a full ring of blank lines (5), one more line
    // only turns the ring, so n and n - 5 leave the same state.
    for (int profile : {DV_EMULATION_BASIC, DV_EMULATION_XTERM}) {
        for (const char *count : {"2147483647", "1000000"}) {
            const int64_t n = std::stoll(count);
            // The shortest run that ends in the same ring position. For 1000000, (1000000 - 9) % 5
            // is 1, so ten single deletions match; for 2147483647 the remainder is 3, so twelve
            // do.
            const int64_t same = 9 + (n - 9) % 5;
            EXPECT_EQ(state_after(profile, abcd + "\x1b[H", "\x1b[" + std::string(count) + "M"),
                      state_after(profile, abcd + "\x1b[H", repeat("\x1b[M", same)));
            // Insertion from row 0 adds nothing to the history, so four single lines already blank
            // the grid and further ones change nothing.
            EXPECT_EQ(state_after(profile, abcd + "\x1b[H", "\x1b[" + std::string(count) + "L"),
                      state_after(profile, abcd + "\x1b[H", repeat("\x1b[L", 4)));
        }
    }
}

TEST(VtInterpreter, ScrollingRegion) {
    const std::vector<std::string> empty24(24, "");
    // The bounds are stored from 0 and both belong to the region, so "5;10" becomes 4 and 9.
    auto region = [](int top, int bottom) {
        return [top, bottom](const dv_vt *vt) {
            EXPECT_EQ(vt->scroll_top, top);
            EXPECT_EQ(vt->scroll_bottom, bottom);
        };
    };
    // With the cursor on row 20, below the region 4..9, a line feed scrolls the region: "next"
    // moves up from row 5 over "top". The cursor then jumps up to the region's bottom, row 9, and
    // keeps column 1, while the x stays on row 20.
    std::vector<std::string> scrolled(24, "");
    scrolled[4] = "next";
    scrolled[20] = "x";
    // The same happens on a wrap. Ten digits fill row 19, then the y scrolls the region 0..2 and
    // is written at the start of its bottom row, leaving the cursor at 1, 2. An accepted region
    // also sends the cursor to column 0 of its top row; a refused one leaves both the cursor and
    // the old region alone.
    std::vector<std::string> wrapped(24, "");
    wrapped[2] = "y";
    wrapped[19] = "0123456789";
    // clang-format off
    expect_cases(
        {
            {"DECSTBM 5;10", "\x1b[3;3H\x1b[5;10r", empty24, 0, 4, region(4, 9)},
            {"LF below the region scrolls it",
             "\x1b[5;10r\x1b[5;1Htop\x1b[6;1Hnext\x1b[21;1Hx\n", scrolled, 1, 9,
             [](const dv_vt *vt) { EXPECT_EQ(vt->sb_count, 0); }},
            {"a one-row region is refused", "\x1b[3;4H\x1b[5;5r", empty24, 3, 2, region(0, 23)},
            {"an inverted region is refused", "\x1b[3;4H\x1b[10;5r", empty24, 3, 2, region(0, 23)},
            {"bottom past the screen", "\x1b[2;999r", empty24, 0, 1, region(1, 23)},
            {"no parameters: the whole screen", "\x1b[5;10r\x1b[3;3H\x1b[r", empty24, 0, 0,
             region(0, 23)},
            {"empty top", "\x1b[;5r", empty24, 0, 0, region(0, 4)},
            {"a wrap below the region scrolls it", "\x1b[1;3r\x1b[20;1H0123456789y", wrapped, 1, 2,
             [](const dv_vt *vt) { EXPECT_EQ(vt->sb_count, 0); }},
        },
        10, 24);
    // clang-format on
}

// On the region's top row RI moves the region's lines down and the lowest is lost, so the d is
// gone from the grid. Above the region on row 0 there is nowhere to go and nothing moves. The
// column is kept in both cases, and no line reaches the history.
TEST(VtInterpreter, ReverseIndex) {
    // clang-format off
    expect_cases(
        {
            {"RI on the region's top scrolls it down", "a\r\nb\r\nc\r\nd\x1b[2;4r\x1b[2;1H\x1bM",
             {"a", "", "b", "c"}, 0, 1},
            {"RI on row 0 above the region", "a\x1b[2;4r\x1b[H\x1bM", {"a", "", "", ""}, 0, 0},
            {"RI moves up", "\x1b[3;2H\x1bM", k_empty4, 1, 1},
            {"RI at the top of the screen", "a\x1bM", {"", "a", "", ""}, 1, 0,
             [](const dv_vt *vt) { EXPECT_EQ(vt->sb_count, 0); }},
        },
        10, 4);
    // clang-format on
}

// A byte that can't belong to a control sequence ends it and is consumed without its usual effect;
// what follows is plain text. In "\x1b[38:5:1m" the first colon ends it, so "5:1m" is printed and
// the pen stays default. The CR in "ab\x1b[2\rc" doesn't return to column 0, so c follows ab.
TEST(VtInterpreter, SequenceEndings) {
    auto state_ground = [](const dv_vt *vt) { EXPECT_EQ(vt->state, STATE_GROUND); };
    // clang-format off
    expect_cases(
        {
            {"ESC ends a control sequence", "\x1b[1;\x1b[2J", {"[2J", "", "", ""}, 3, 0},
            {"a colon ends a control sequence", "\x1b[38:5:1m", {"5:1m", "", "", ""}, 4, 0,
             [](const dv_vt *vt) { EXPECT_EQ(vt->pen_fg, -1); }},
            {"ESC ( consumes only two bytes", "\x1b(B", {"B", "", "", ""}, 1, 0},
            {"ESC ESC drops both", "\x1b\x1bX", {"X", "", "", ""}, 1, 0},
            {"lone ST", "\x1b\\X", {"X", "", "", ""}, 1, 0},
            {"ESC D E c = > do nothing", "ab\x1b" "D\x1b" "E\x1b" "c\x1b=\x1b>", {"ab", "", "", ""},
             2, 0},
            {"unlisted final bytes do nothing",
             "ab\x1b[5@\x1b[P\x1b[X\x1b[S\x1b[T\x1b[Z\x1b[b\x1b[c\x1b[g\x1b[6n\x1b[q\x1b[t\x1b[4h",
             {"ab", "", "", ""}, 2, 0},
            {"an intermediate other than $ ends it", "\x1b[1!p", {"p", "", "", ""}, 1, 0},
            {"$ is collected", "\x1b[1$p", k_empty4, 0, 0},
            {"< ends it", "\x1b[<5m", {"5m", "", "", ""}, 2, 0},
            {"CR ends it without acting", "ab\x1b[2\rc", {"abc", "", "", ""}, 3, 0},
            {"DEL ends it", "\x1b[3\x7fm", {"m", "", "", ""}, 1, 0},
            {"a C1 byte ends it", "\x1b[3\x9bm", {"m", "", "", ""}, 1, 0, state_ground},
            {"300 parameter bytes", "\x1b[" + std::string(300, '1') + "mX", {"X", "", "", ""}, 1, 0,
             [](const dv_vt *vt) {
                 // The parameter buffer stops at 254 bytes but the sequence goes on to its final
                 // byte, so the m isn't printed and X is the first text. The digits that were kept
                 // saturate instead of wrapping round.
                 EXPECT_EQ(vt->csi_len, 254);
                 EXPECT_EQ(vt->params[0], INT32_MAX);
             }},
            {"the 33rd parameter is lost", "\x1b[" + repeat("1;", 32) + "4mX", {"X", "", "", ""}, 1,
             0,
             [](const dv_vt *vt) {
                 // Thirty-two ones fill the parameter table and set bold. The 4 that follows would
                 // add underline, so its absence shows that it was dropped.
                 EXPECT_EQ(vt->param_count, 32);
                 EXPECT_EQ(vt->pen_attrs, ATTR_BOLD);
             }},
            {"only ? makes a sequence private", "\x1b[>4;1mX", {"X", "", "", ""}, 1, 0,
             [](const dv_vt *vt) {
                 // The > is passed over and the rest acts as an ordinary colour and attribute
                 // sequence: 4 underlines, 1 makes bold.
                 EXPECT_EQ(vt->pen_attrs, ATTR_UNDERLINE | ATTR_BOLD);
                 EXPECT_EQ(vt->private_marker, 0);
             }},
            {"digits beyond the int32 range saturate", "\x1b[99999999999;0;7m", k_empty4, 0, 0,
             [](const dv_vt *vt) {
                 // Stops the test before the parameters are read if the count is wrong. The 0 in
                 // the middle resets the pen and the 7 then sets reverse; the saturated first
                 // value leaves no trace.
                 ASSERT_EQ(vt->param_count, 3);
                 EXPECT_EQ(vt->params[0], INT32_MAX);
                 EXPECT_EQ(vt->params[1], 0);
                 EXPECT_EQ(vt->pen_attrs, ATTR_REVERSE);
             }},
        },
        10, 4);
    // clang-format on
}

TEST(VtInterpreter, PrivateModes) {
    struct {
        const char *name;
        std::string input;
        // Expected flags after the input. A new screen starts with the cursor visible and autowrap
        // on and the others off, so a row of 1, 0, 0, 0, 0, 1 means that nothing changed.
        uint8_t visible, alt, tracking, sgr, paste, autowrap;
        // clang-format off
    } cases[] = {
        {"25 l hides the cursor", "\x1b[?25l", 0, 0, 0, 0, 0, 1},
        {"25;2004 l", "\x1b[?2004h\x1b[?25;2004l", 0, 0, 0, 0, 0, 1},
        {"1002 h", "\x1b[?1002h", 1, 0, 1, 0, 0, 1},
        {"1000 and 1002 share a flag", "\x1b[?1000h\x1b[?1002l", 1, 0, 0, 0, 0, 1},
        {"1006 h", "\x1b[?1006h", 1, 0, 0, 1, 0, 1},
        {"2004 h", "\x1b[?2004h", 1, 0, 0, 0, 1, 1},
        {"47 h", "\x1b[?47h", 1, 1, 0, 0, 0, 1},
        {"47 and 1049 share a flag", "\x1b[?1049h\x1b[?47l", 1, 0, 0, 0, 0, 1},
        {"7 l changes nothing", "\x1b[?7l", 1, 0, 0, 0, 0, 1},
        {"another final byte", "\x1b[?25m\x1b[?25J", 1, 0, 0, 0, 0, 1},
        {"no parameters", "\x1b[?l", 1, 0, 0, 0, 0, 1},
        {"unlisted modes are passed over", "\x1b[?1;25;9999l", 0, 0, 0, 0, 0, 1},
        {"a later ? is passed over", "\x1b[?25?l", 0, 0, 0, 0, 0, 1},
        {"? after the first byte is not private", "\x1b[25?l", 1, 0, 0, 0, 0, 1},
    };
    // clang-format on
    for (const auto &c : cases) {
        // The flags persist between feeds, so each case needs a new screen. Modes sharing a flag
        // follow the last one given: 1000 h and then 1002 l leaves tracking off.
        screen_ptr vt = make_screen(10, 4);
        feed(vt.get(), c.input);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vt->cursor_visible, c.visible);
        EXPECT_EQ(vt->alt_active, c.alt);
        EXPECT_EQ(vt->mouse_tracking, c.tracking);
        EXPECT_EQ(vt->mouse_sgr, c.sgr);
        EXPECT_EQ(vt->bracketed_paste, c.paste);
        EXPECT_EQ(vt->autowrap, c.autowrap);
    }
}

TEST(VtInterpreter, AlternateGridKeepsBothContents) {
    screen_ptr vt = make_screen(10, 3);
    // The region is rows 1 and 2, so of the four line feeds on the alternate grid two move the
    // cursor down and two scroll the region. None of this may touch "main" or add to the history.
    feed(vt.get(), "main\x1b[31m\x1b[2;3r\x1b[H\x1b[?1049halt\n\n\n\n\x1b[?1049l");
    EXPECT_EQ(row_texts(vt.get()), (std::vector<std::string>{"main", "", ""}));
    // Switching moves neither the cursor nor the pen nor the region.
    EXPECT_EQ(vt->cursor_x, 3);
    EXPECT_EQ(vt->cursor_y, 2);
    EXPECT_EQ(vt->pen_fg, 0xAA0000);
    EXPECT_EQ(vt->scroll_top, 1);
    EXPECT_EQ(vt->sb_count, 0);
    // Going back to the alternate grid doesn't clear it.
    feed(vt.get(), "\x1b[?1049h");
    // Row 0 lies above the region, so the line feeds on the alternate grid left "alt" there.
    EXPECT_EQ(row_texts(vt.get()), (std::vector<std::string>{"alt", "", ""}));
}

TEST(VtInterpreter, SaveAndRestoreCursor) {
    // The colours are RGB values, with -1 for the default, so black (0) and the default are
    // different pens.
    auto pen = [](int32_t fg, int32_t bg, uint16_t attrs) {
        return [=](const dv_vt *vt) {
            EXPECT_EQ(vt->pen_fg, fg);
            EXPECT_EQ(vt->pen_bg, bg);
            EXPECT_EQ(vt->pen_attrs, attrs);
        };
    };
    // clang-format off
    expect_cases(
        {
            {"ESC 7 then CSI u", "\x1b[2;3H\x1b[31;44;1m\x1b" "7\x1b[4;9H\x1b[m\x1b[u", k_empty4, 2,
             1, pen(0xAA0000, 0x0000AA, ATTR_BOLD)},
            {"CSI s then ESC 8, twice", "\x1b[3;4H\x1b[s\x1b[H\x1b" "8\x1b[H\x1b" "8", k_empty4, 3, 2,
             pen(-1, -1, 0)},
            {"restore without save gives black", "\x1b[3;3H\x1b[32m\x1b" "8", k_empty4, 0, 0,
             pen(0, 0, 0)},
            {"a saved pending wrap comes back", "abcdefghij\x1b" "7\x1b[H\x1b" "8X",
             {"abcdefghij", "X", "", ""}, 1, 1},
        },
        10, 4);
    // clang-format on
}

TEST(VtInterpreter, RestoreAfterShrinkingStaysOnTheScreen) {
    screen_ptr vt = make_screen(10, 4);
    // The literal is split after the ESC because a hex escape takes every hex digit that follows,
    // and the 7 would become part of its number.
    feed(vt.get(),
         "\x1b[4;10H\x1b"
         "7");
    dv_vt_resize(vt.get(), 5, 2);
    feed(vt.get(),
         "\x1b"
         "8");
    // The saved position 9, 3 no longer exists on 5x2, so the restore clamps it to the last column
    // and row.
    EXPECT_EQ(vt->cursor_x, 4);
    EXPECT_EQ(vt->cursor_y, 1);
    // A saved column just past the last one keeps its pending wrap.
    screen_ptr wide = make_screen(10, 4);
    feed(wide.get(),
         "abcdefghij\x1b"
         "7");
    dv_vt_resize(wide.get(), 10, 3);
    feed(wide.get(),
         "\x1b"
         "8");
    // Here the width hasn't changed, so x = 10 still means a pending wrap; clamping it to 9 would
    // make the next character overwrite the j.
    EXPECT_EQ(wide->cursor_x, 10);
}

// In both profiles: a command ends at BEL or at ESC \ (ST), also once its text
// has passed the buffer, and what follows shows on the screen.
TEST(VtInterpreter, OperatingSystemCommands) {
    // With "0;" before it this makes 1102 bytes, more than the buffer takes, so the terminator
    // arrives when bytes are already being dropped.
    const std::string long_text(1100, 'y');
    const std::string filled(1019, 'y');  // with "0;" and an ESC the buffer is full
    struct {
        const char *name;
        std::string input;
        std::string title;
        // STATE_OSC marks the inputs that never end: their title stays empty because it is set
        // when the command ends, not while text arrives.
        uint32_t state;
        // What row 0 shows afterwards. For most cases it is empty, which also proves that no byte
        // of the command's text leaked onto the screen.
        std::string first_row = "";
        // clang-format off
    } cases[] = {
        {"OSC 0 with BEL", "\x1b]0;t\a", "t", STATE_GROUND},
        {"OSC 2 with ST", "\x1b]2;ab\x1b\\", "ab", STATE_GROUND},
        {"only the first digit counts", "\x1b]22;x\a", "x", STATE_GROUND},
        {"OSC 1 is ignored", "\x1b]1;x\a", "", STATE_GROUND},
        {"no separator", "\x1b]0\a", "", STATE_GROUND},
        {"the text after the first ;", "\x1b]0;a;b\a", "a;b", STATE_GROUND},
        {"ESC before BEL is dropped", "\x1b]0;t\x1b\a", "t", STATE_GROUND},
        {"a backslash without ESC is text", "\x1b]0;a\\b\a", "a\\b", STATE_GROUND},
        {"ESC inside is text", "\x1b]0;a\x1b" "b\a", "a\x1b" "b", STATE_GROUND},
        {"unterminated takes everything", "\x1b]0;x\x1b[31mabc\r\n", "", STATE_OSC},
        {"the title keeps 255 bytes", "\x1b]0;" + std::string(300, 'x') + "\a",
         std::string(255, 'x'), STATE_GROUND},
        {"past the cap ESC \\ still ends it", "\x1b]0;" + long_text + "\x1b\\Z",
         std::string(255, 'y'), STATE_GROUND, "Z"},
        {"past the cap BEL still ends it", "\x1b]0;" + long_text + "\aZ",
         std::string(255, 'y'), STATE_GROUND, "Z"},
        {"past the cap ESC and another byte go on", "\x1b]0;" + long_text + "\x1bx\\Z",
         "", STATE_OSC},
        {"an ESC filling the buffer starts ST", "\x1b]0;" + filled + "\x1b\\Z",
         std::string(255, 'y'), STATE_GROUND, "Z"},
        {"an ESC filling the buffer, then text", "\x1b]0;" + filled + "\x1bx\\Z", "",
         STATE_OSC},
        {"a long hyperlink", "\x1b]8;;http://h/" + std::string(3000, 'p') + "\x1b\\link" +
         "\x1b]8;;\x1b\\ after", "", STATE_GROUND, "link after"},
        {"long clipboard text", "\x1b]52;c;" + std::string(5000, 'Q') + "\x1b\\text", "",
         STATE_GROUND, "text"},
    };
    // clang-format on
    for (int profile : {DV_EMULATION_BASIC, DV_EMULATION_XTERM}) {
        for (const auto &c : cases) {
            for (bool bytewise : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : "") +
                             " profile " + std::to_string(profile));
                screen_ptr vt = make_screen(20, 4);
                // The profile is chosen before the first byte, so the whole input goes through one
                // set of rules.
                dv_vt_set_emulation(vt.get(), profile);
                bytewise ? feed_bytewise(vt.get(), c.input) : feed(vt.get(), c.input);
                EXPECT_EQ(std::string(vt->title), c.title);
                EXPECT_EQ(vt->state, c.state);
                EXPECT_EQ(row_texts(vt.get()), (std::vector<std::string>{c.first_row, "", "", ""}));
                // The unterminated case holds a colour sequence; as text of the command it must
                // not reach the pen.
                EXPECT_EQ(vt->pen_fg, -1);
            }
        }
    }
}

TEST(VtInterpreter, AStateOutsideTheTableDropsOneByte) {
    screen_ptr vt = make_screen(10, 4);
    // A state with no entry in the table is forced in. The first byte is used up returning to the
    // ground state, so a is lost and b is printed normally.
    vt->state = 4;
    feed(vt.get(), "ab");
    EXPECT_EQ(row_text(vt.get(), 0), "b");
    EXPECT_EQ(vt->state, STATE_GROUND);
}

TEST(VtInterpreter, CharactersTakeThePen) {
    screen_ptr vt = make_screen(10, 4);
    // The bare m between X and Y resets the pen. Cells copy the pen when they are written, so the
    // reset doesn't recolour X.
    feed(vt.get(), "\x1b[1;31;42mX\x1b[mY\x1b[38;2;1;2;3mZ");
    const dv_cell &x = grid_cell(vt.get(), 0, 0);
    EXPECT_EQ(x.fg, 0xAA0000);
    EXPECT_EQ(x.bg, 0x00AA00);
    EXPECT_EQ(x.attrs, ATTR_BOLD);
    EXPECT_EQ(x.width, 1);
    const dv_cell &y = grid_cell(vt.get(), 1, 0);
    EXPECT_EQ(y.fg, -1);
    EXPECT_EQ(y.bg, -1);
    EXPECT_EQ(y.attrs, 0);
    // The three components 1, 2 and 3 are packed with red in the highest byte.
    EXPECT_EQ(grid_cell(vt.get(), 2, 0).fg, 0x010203);
}

// A BEL rings unless it ends or sits in a control string; the count is what
// a follower of the pane rings its own bell from. The basic profile knows no
// device control or program strings: their text is text to it.
TEST(VtInterpreter, BellsRingOutsideControlStrings) {
    const struct {
        const char *name;
        std::string input;
        // The expected counts differ for the last two inputs. The basic profile drops ESC with the
        // P or underscore and reads the rest as text, so the BEL rings; the xterm profile takes it
        // as part of the string.
        uint64_t basic, xterm;
    } cases[] = {
        {"one", "\a", 1, 1},
        {"between text", "a\ab\a\a", 3, 3},
        {"ends a title", "\x1b]2;t\a", 0, 0},
        {"after a title ended by ST", "\x1b]2;t\x1b\\\a", 1, 1},
        {"two titles, then one", "\x1b]2;t\x1b\\\x1b]0;u\a\a", 1, 1},
        {"after a control sequence", "\x1b[1;2H\a", 1, 1},
        {"inside a device control string", "\x1bP$q\am\x1b\\", 1, 0},
        {"inside an application program command", "\x1b_x\ay\x1b\\", 1, 0},
    };
    for (int profile : {DV_EMULATION_BASIC, DV_EMULATION_XTERM})
        for (const auto &c : cases)
            for (bool bytewise : {false, true}) {
                // The profile is used as a truth value here and in the count below, which relies
                // on DV_EMULATION_BASIC being zero.
                SCOPED_TRACE(std::string(c.name) + (profile ? " (xterm)" : " (basic)") +
                             (bytewise ? " byte by byte" : ""));
                screen_ptr vt = make_screen(10, 4);
                ASSERT_EQ(dv_vt_set_emulation(vt.get(), profile), 0);
                if (bytewise)
                    feed_bytewise(vt.get(), c.input);
                else
                    feed(vt.get(), c.input);
                // In "two titles, then one" ST ends the first title, the first BEL ends the
                // second, and just the last BEL is counted. Feeding byte by byte must give the
                // same count, so a BEL that ends a string in a later call still doesn't ring.
                EXPECT_EQ(vt::bell_count(vt.get()), profile ? c.xterm : c.basic);
            }
}

}  // namespace
}  // namespace dvmux::test
