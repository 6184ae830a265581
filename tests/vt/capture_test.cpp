// Reading a screen: line ranges, the text and JSON captures, and single cells
// through the viewport.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "vt_test_support.h"

namespace dvmux::test {
namespace {

// Feeds bytes to small screens and compares what the capture calls and the cell lookup return with
// the exact text expected. Captures come back as C strings that the caller must free, so take
// copies one into a std::string and frees it; a null result turns into "(null)" and fails the
// comparison instead of crashing. Line numbers run from 0 at the top row of the grid, and negative
// ones count back into the history, -1 being its newest line. Several tests share a screen with
// five history lines and four rows, so their expected ranges can be read off that one layout.
std::string take(char *text) {
    std::string s = text ? text : "(null)";
    std::free(text);
    return s;
}

// The search resumes one byte after the start of the last match, not after its end, so overlapping
// matches would count separately.
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A 10x4 screen with history lines h1..h5 and rows r0..r3.
screen_ptr screen_with_history() {
    screen_ptr vt = make_screen(10, 4, 100);
    // Nine lines on four rows push the first five into the history. There is no line feed after
    // r3, as one more would scroll r0 out too.
    feed(vt.get(), "h1\r\nh2\r\nh3\r\nh4\r\nh5\r\nr0\r\nr1\r\nr2\r\nr3");
    return vt;
}

// Line -1 is h5 and -5 is h1, so -8..-4 gives three empty lines before h1 and h2. Lines with no
// content still take their place in the result, which keeps its length equal to the range.
TEST(VtCapture, LineRanges) {
    screen_ptr vt = screen_with_history();
    const std::vector<std::string> rows = {"r0", "r1", "r2", "r3"};
    struct {
        const char *name;
        int start, end;
        std::vector<std::string> lines;
        // clang-format off
    } cases[] = {
        {"0 and 0 is the whole screen", 0, 0, rows},
        {"a reversed range is swapped", 3, 1, {"r1", "r2", "r3"}},
        {"one row", 2, 2, {"r2"}},
        {"history and screen", -2, 1, {"h4", "h5", "r0", "r1"}},
        {"before the oldest line", -8, -4, {"", "", "", "h1", "h2"}},
        {"below the last row", 2, 6, {"r2", "r3", "", "", ""}},
        {"far outside both", 50, 52, {"", "", ""}},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(capture_lines(vt.get(), 1, c.start, c.end), c.lines) << c.name;
}

// Every row is 80 cells and a line feed, hence 81 bytes times 24. The Z written at row 24, column
// 80 shows that the last cell is neither lost nor scrolled away.
TEST(VtCapture, WholeScreenWithoutStrippingIsFullWidth) {
    screen_ptr vt = make_screen(80, 24);
    feed(vt.get(), "hello\x1b[24;80HZ");
    const std::string text = take(dv_vt_capture_text(vt.get(), 0, 0, 0));
    ASSERT_EQ(text.size(), 81u * 24);
    EXPECT_EQ(count_of(text, "\n"), 24u);
    EXPECT_EQ(text.substr(0, 81), "hello" + std::string(75, ' ') + "\n");
    EXPECT_EQ(text.substr(text.size() - 2), "Z\n");
}

TEST(VtCapture, StrippingRemovesTrailingSpacesAndTabs) {
    screen_ptr vt = make_screen(6, 3);
    // The lead byte C3 takes the tab as its second byte, so both share one cell. Stripping works
    // on the bytes of the line and cuts that tab off too, leaving a lone C3.
    feed(vt.get(), "ab\x1b[2;1H\x1b[3;1H x\xc3\t");
    EXPECT_EQ(capture_lines(vt.get(), 1, 0, 2), (std::vector<std::string>{"ab", "", " x\xc3"}));
    EXPECT_EQ(capture_lines(vt.get(), 0, 0, 2),
              (std::vector<std::string>{"ab    ", "      ", " x\xc3\t   "}));
}

TEST(VtCapture, ALineKeepsAt2045Bytes) {
    screen_ptr vt = make_screen(1000, 2);
    std::string row;
    // Three bytes per character make 3000 bytes for the row. After 681 characters the line holds
    // 2043, and one more would make 2046, past the limit of 2045.
    for (int i = 0; i < 1000; ++i) row += "\xe2\x82\xac";
    feed(vt.get(), row);
    std::vector<std::string> lines = capture_lines(vt.get(), 0, 0, 1);
    EXPECT_EQ(lines[0].size(), 2043u);  // 681 characters
    // A later cell that still fits is kept: cells are left out one by one.
    feed(vt.get(), "\x1b[1;1000Hx");
    lines = capture_lines(vt.get(), 0, 0, 1);
    // The one-byte x in the last column fits after the 2043 bytes, though the cells before it were
    // left out.
    EXPECT_EQ(lines[0].size(), 2044u);
    EXPECT_EQ(lines[0].back(), 'x');
    EXPECT_EQ(lines[1].size(), 1000u);
}

// A range longer than DV_CAPTURE_MAX_LINES is cut down to the lines that can hold content. For the
// full int range that is the history's capacity and the rows, -100..3, or 104 lines; for a start
// of -5 it is -5..3, or 9. Shorter ranges keep their length even below the screen, as 2..10 does.
TEST(VtCapture, LongRangesAreBounded) {
    screen_ptr vt = screen_with_history();  // capacity 100, 5 lines, 4 rows
    struct {
        const char *name;
        int start, end;
        size_t lines;
        // clang-format off
    } cases[] = {
        {"the whole int range narrows to what can hold content", INT_MIN, INT_MAX, 104},
        {"reversed as well", INT_MAX, INT_MIN, 104},
        {"nothing can hold content", 1000, INT_MAX, 0},
        {"a range at the cap is kept whole", -5, DV_CAPTURE_MAX_LINES - 6, DV_CAPTURE_MAX_LINES},
        {"one more line narrows it", -5, DV_CAPTURE_MAX_LINES - 5, 9},
        {"rows 2..10", 2, 10, 9},
    };
    // clang-format on
    for (const auto &c : cases) {
        const std::string text = take(dv_vt_capture_text(vt.get(), 1, c.start, c.end));
        EXPECT_EQ(count_of(text, "\n"), c.lines) << c.name;
        const std::string json = take(dv_vt_capture_json(vt.get(), c.start, c.end));
        EXPECT_EQ(count_of(json, "{\"y\":"), c.lines) << c.name;
        // The closing brackets must be there even when the range narrows to no lines, so the JSON
        // stays complete.
        EXPECT_EQ(json.substr(json.size() - 2), "]}") << c.name;
    }
    // Slots -100..-6 hold no line yet; then come h1..h5 and the rows.
    const std::string all = take(dv_vt_capture_text(vt.get(), 1, INT_MIN, INT_MAX));
    EXPECT_EQ(all, std::string(95, '\n') + "h1\nh2\nh3\nh4\nh5\nr0\nr1\nr2\nr3\n");
}

TEST(VtCapture, JsonTextAndEscapes) {
    screen_ptr vt = make_screen(4, 2, 10);
    // The second line feed comes on the bottom row and scrolls "old" out. The four cells written
    // after the cursor goes home fill row 0 and leave the cursor at column 4, one past the last.
    feed(vt.get(), "old\r\n\n\x1b[H\"\\\xc3\x1b\xc3\x7f");
    // "old" went to the history; row 0 holds a quote, a backslash, a cell of
    // C3 ESC and one of C3 DEL.
    EXPECT_EQ(take(dv_vt_capture_json(vt.get(), -2, 2)),
              "{\"cols\":4,\"rows\":2,\"cursor_x\":4,\"cursor_y\":0,\"alt\":false,\"lines\":["
              "{\"y\":-2,\"text\":\"\"},"
              "{\"y\":-1,\"text\":\"old \"},"
              "{\"y\":0,\"text\":\"\\\"\\\\\xc3\\u001b\xc3\x7f\"},"
              "{\"y\":1,\"text\":\"    \"},"
              "{\"y\":2,\"text\":\"\"}]}");
    screen_ptr controls = make_screen(3, 1);
    // The bytes after each C3 are text inside a cell, not controls, so they reach the JSON and
    // come out in their short escaped forms.
    feed(controls.get(), "\xc3\n\xc3\r\xc3\t");
    EXPECT_EQ(take(dv_vt_capture_json(controls.get(), 0, 0)),
              "{\"cols\":3,\"rows\":1,\"cursor_x\":3,\"cursor_y\":0,\"alt\":false,\"lines\":["
              "{\"y\":0,\"text\":\"\xc3\\n\xc3\\r\xc3\\t\"}]}");
}

TEST(VtCapture, AlternateGridRowsWithMainHistory) {
    screen_ptr vt = screen_with_history();
    // Switching grids leaves the cursor where it was, so it is sent home before "alt" is written.
    // Line -1 then still comes from the main history while rows 0 and 1 come from the alternate
    // grid.
    feed(vt.get(), "\x1b[?1049h\x1b[Halt");
    EXPECT_EQ(capture_lines(vt.get(), 1, -1, 1), (std::vector<std::string>{"h5", "alt", ""}));
    const std::string json = take(dv_vt_capture_json(vt.get(), 0, 0));
    EXPECT_NE(json.find("\"alt\":true"), std::string::npos);
    EXPECT_NE(json.find("\"text\":\"alt       \""), std::string::npos);
}

// Both captures must return a string that can be freed, not null: take would turn a null into
// "(null)" and the comparison would fail.
TEST(VtCapture, NullScreen) {
    EXPECT_EQ(take(dv_vt_capture_text(nullptr, 0, 0, 0)), "");
    EXPECT_EQ(take(dv_vt_capture_json(nullptr, 0, 0)), "{}");
    EXPECT_EQ(dv_vt_get_cell(nullptr, 0, 0), nullptr);
}

TEST(VtCapture, CellsThroughTheViewport) {
    screen_ptr vt = screen_with_history();
    // With the viewport at the bottom, the lookup returns the address of the grid's own cell, not
    // a copy.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(dv_vt_get_cell(vt.get(), 0, y), &grid_cell(vt.get(), 0, y)) << y;
    EXPECT_EQ(dv_vt_get_cell(vt.get(), -1, 0), nullptr);
    EXPECT_EQ(dv_vt_get_cell(vt.get(), 10, 0), nullptr);
    EXPECT_EQ(dv_vt_get_cell(vt.get(), 0, 4), nullptr);
    EXPECT_EQ(dv_vt_get_cell(vt.get(), 0, -1), nullptr);

    // Three lines back puts h3, h4 and h5 above r0; r1 to r3 fall below the view.
    ASSERT_EQ(dv_vt_scroll(vt.get(), 3), 3);
    std::vector<std::string> seen;
    for (int y = 0; y < 4; ++y) {
        std::string row;
        for (int x = 0; x < 2; ++x) row += cell_text(*dv_vt_get_cell(vt.get(), x, y));
        seen.push_back(row);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"h3", "h4", "h5", "r0"}));
    // The captures ignore the viewport.
    EXPECT_EQ(capture_lines(vt.get(), 1, 0, 0), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
    // The alternate grid ignores it too.
    vt->alt_active = 1;
    EXPECT_EQ(dv_vt_get_cell(vt.get(), 0, 0), &vt->alternate[0]);
}

TEST(VtCapture, HistoryLinesOfAnotherWidthAreReadSafely) {
    screen_ptr vt = make_screen(6, 2, 10);
    // On two rows the last two line feeds scroll out one line each, both stored while the screen
    // was six columns wide.
    feed(vt.get(), "abcdef\r\nxy\r\n\r\n");  // "abcdef" and "xy" go to the history
    ASSERT_EQ(vt->sb_count, 2);
    dv_vt_resize(vt.get(), 9, 2);
    // The stored lines are shorter than the new width of nine, so the capture pads them with
    // spaces.
    EXPECT_EQ(capture_lines(vt.get(), 0, -2, -1),
              (std::vector<std::string>{"abcdef   ", "xy       "}));
    ASSERT_EQ(dv_vt_scroll(vt.get(), 2), 2);
    // Past a line's end a cell reads as the screen's blank cell.
    const dv_cell *past = dv_vt_get_cell(vt.get(), 8, 0);
    // The checks below dereference the pointer, so the test must stop here if it is null.
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(cell_text(*past), " ");
    EXPECT_EQ(past->fg, -1);
    EXPECT_EQ(past->bg, -1);
    EXPECT_EQ(past->width, 1);
    EXPECT_EQ(cell_text(*dv_vt_get_cell(vt.get(), 5, 0)), "f");
    dv_vt_resize(vt.get(), 3, 2);
    // At three columns the capture cuts the stored line to "abc". The viewport is still two lines
    // back, which is why row 0 below reads "c" from that line.
    EXPECT_EQ(capture_lines(vt.get(), 0, -2, -1), (std::vector<std::string>{"abc", "xy "}));
    EXPECT_EQ(cell_text(*dv_vt_get_cell(vt.get(), 2, 0)), "c");
}

}  // namespace
}  // namespace dvmux::test
