// OSC 8 hyperlinks on the cells of the xterm profile: which cells carry which
// URI after writes, edits, scrolling and resets, and the bounds of the table
// against a program that opens link after link.
#include "vt/hyperlinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "vt/screen_restore.h"
#include "vt/vt_internal.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

std::string open_link(const std::string &uri) { return "\x1b]8;;" + uri + "\x1b\\"; }
const std::string k_close = "\x1b]8;;\x07";

// The links of a row's cells, link_at(x) giving each cell's id, as one
// character per cell: '.' for no link, else the first letter after "//" of
// the cell's URI.
template <class LinkAt>
std::string links_as_letters(dv_vt *vt, LinkAt link_at) {
    dv_vt_lock(vt);
    std::string out;
    for (int x = 0; x < vt->cols; ++x) {
        const char *uri = vt::link_uri(vt, link_at(x));
        out +=
            uri == nullptr ? '.' : std::string(uri).substr(std::string(uri).find("//") + 2, 1)[0];
    }
    dv_vt_unlock(vt);
    return out;
}

// Row y of the screen's viewport.
std::string link_row(dv_vt *vt, int y) {
    return links_as_letters(vt, [&](int x) { return vt::viewport_link(vt, x, y); });
}

TEST(VtHyperlinks, CellsCarryTheLinkOpenWhenWritten) {
    struct {
        const char *name;
        std::string input;
        std::vector<std::string> rows;  // link rows 0 and 1
    } cases[] = {
        {"open and close",
         "ab" + open_link("http://a") + "cd" + k_close + "ef",
         {"..aa......", ".........."}},
        {"two links side by side",
         open_link("http://a") + "xx" + open_link("http://b") + "yy" + k_close,
         {"aabb......", ".........."}},
        {"a link wraps with its text",
         "\x1b[1;9H" + open_link("http://a") + "wxyz" + k_close,
         {"........aa", "aa........"}},
        {"plain text over a link takes it away",
         open_link("http://a") + "abcd" + k_close + "\rxy",
         {"..aa......", ".........."}},
        {"erasing takes it away",
         open_link("http://a") + "abcd" + k_close + "\x1b[1;2H\x1b[K",
         {"a.........", ".........."}},
        {"ICH moves it",
         open_link("http://a") + "ab" + k_close + "\x1b[1;1H\x1b[3@",
         {"...aa.....", ".........."}},
        {"DCH moves it",
         "xyz" + open_link("http://a") + "ab" + k_close + "\x1b[1;1H\x1b[2P",
         {".aa.......", ".........."}},
        {"insert mode writes and moves",
         "cd\x1b[1;1H\x1b[4h" + open_link("http://a") + "ab",
         {"aa........", ".........."}},
        {"a wide character takes both cells",
         open_link("http://a") + "\xe4\xb8\x80" + k_close,
         {"aa........", ".........."}},
        {"REP repeats it",
         open_link("http://a") + "x\x1b[3b" + k_close,
         {"aaaa......", ".........."}},
        {"scrolling moves it with its row",
         open_link("http://a") + "top" + k_close + "\r\n\x1b[2;5r\x1b[5;1H\n\n",
         {"aaa.......", ".........."}},
        {"a scrolled region moves it",
         "\r\n" + open_link("http://a") + "ab" + k_close + "\x1b[2;4r\x1b[2;1H\x1bM",
         {"..........", ".........."}},
        {"the same URI again shares its id",
         open_link("http://a") + "x" + open_link("http://b") + "y" + open_link("http://a") + "z",
         {"aba.......", ".........."}},
        {"a URI with a space is no link",
         open_link("http://a b") + "xy",
         {"..........", ".........."}},
        {"a URI with non-ASCII is no link",
         open_link("http://\xc3\xa9") + "xy",
         {"..........", ".........."}},
        {"a URI cut by the command's length is no link",
         open_link("http://" + std::string(1100, 'a')) + "xy",
         {"..........", ".........."}},
        {"RIS closes it",
         open_link("http://a") + "\x1b"
                                 "cxy",
         {"..........", ".........."}},
        {"the alternate screen has its own cells",
         open_link("http://a") + "ab\x1b[?1049h" + open_link("http://b") + "c\x1b[?1049l",
         {"aa........", ".........."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen_ptr vt = make_xterm(10, 5);
        feed(vt.get(), c.input);
        EXPECT_EQ(link_row(vt.get(), 0), c.rows[0]);
        EXPECT_EQ(link_row(vt.get(), 1), c.rows[1]);
    }
}

TEST(VtHyperlinks, ScrolledRowsKeepTheirLinksAcrossFeeds) {
    screen_ptr vt = make_xterm(10, 3);
    feed(vt.get(), open_link("http://a") + "a" + k_close + "\r\n" + open_link("http://b") + "bb" +
                       k_close + "\r\n\r\n");
    EXPECT_EQ(link_row(vt.get(), 0), "bb........");
    EXPECT_EQ(link_row(vt.get(), 1), "..........");
}

// The basic profile keeps to its fixed set: no cell carries a link.
TEST(VtHyperlinks, BasicProfileKeepsNoLinks) {
    screen_ptr vt = make_screen(10, 2);
    feed(vt.get(), open_link("http://a") + "ab");
    EXPECT_EQ(link_row(vt.get(), 0), "..........");
}

// Line y as a capture numbers lines (negative: the history) as link_row
// gives a row, cols cells wide.
std::string line_links(dv_vt *vt, int64_t y) {
    return links_as_letters(vt, [&](int x) { return vt::capture_line_link(vt, y, x); });
}

// Every line of the history and the screen, text and links, oldest first.
std::vector<std::string> lines_with_links(dv_vt *vt) {
    std::vector<std::string> out;
    const std::vector<std::string> history = history_texts(vt);
    for (size_t i = 0; i < history.size(); ++i)
        out.push_back(
            history[i] + "|" +
            line_links(vt, static_cast<int64_t>(i) - static_cast<int64_t>(history.size())));
    const std::vector<std::string> rows = row_texts(vt);
    for (size_t y = 0; y < rows.size(); ++y)
        out.push_back(rows[y] + "|" + line_links(vt, static_cast<int64_t>(y)));
    return out;
}

// A resize moves, joins and splits lines between the screen and the
// history: the linked cells keep their links wherever their text goes.
TEST(VtHyperlinks, ResizeKeepsThemWithTheirText) {
    // A line of 15 characters on a screen 10 wide, cells 4..12 linked.
    const std::string wrapped = "0123" + open_link("http://a") + "456789abc" + k_close + "de";
    const struct {
        const char *name;
        std::string input;
        int cols, rows;
        std::vector<std::string> lines;  // history then screen, text|links
    } cases[] = {
        {"narrower re-wraps",
         wrapped,
         5,
         6,
         {"01234|....a", "56789|aaaaa", "abcde|aaa..", "|.....", "|.....", "|....."}},
        {"wider joins",
         wrapped,
         15,
         3,
         {"0123456789abcde|....aaaaaaaaa..", "|...............", "|..............."}},
        {"shorter moves rows to the history",
         wrapped + "\r\nx",
         10,
         1,
         {"0123456789|....aaaaaa", "abcde|aaa.......", "x|.........."}},
        {"narrower into the history",
         wrapped + "\r\nx",
         5,
         2,
         {"01234|....a", "56789|aaaaa", "abcde|aaa..", "x|....."}},
        {"the alternate screen is cut",
         "\x1b[?1049h" + open_link("http://b") + "bbbbbbbb" + k_close,
         5,
         3,
         {"bbbbb|bbbbb", "|.....", "|....."}},
        {"a link over spaces keeps them",
         open_link("http://s") + "x  y" + k_close,
         5,
         3,
         {"x  y|ssss.", "|.....", "|....."}},
        {"linked blanks at a line's end stay its text",
         "0123456789" + open_link("http://s") + "ab    " + k_close + "\r\nz",
         5,
         2,
         {"01234|.....", "56789|.....", "ab|sssss", "|s....", "z|....."}},
        {"a plain screen stays plain", "abc\r\ndef", 5, 3, {"abc|.....", "def|.....", "|....."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen_ptr vt = make_xterm(10, 3);
        feed(vt.get(), c.input);
        dv_vt_resize(vt.get(), c.cols, c.rows);
        EXPECT_EQ(lines_with_links(vt.get()), c.lines);
        // And back: nothing of it was lost on the way.
        dv_vt_resize(vt.get(), 10, 3);
        dv_vt_resize(vt.get(), c.cols, c.rows);
        EXPECT_EQ(lines_with_links(vt.get()), c.lines);
    }
}

// Linked text that scrolls off keeps its link in the history: a viewport
// scrolled back shows it, and a history line's link follows a re-wrap.
TEST(VtHyperlinks, HistoryLinesKeepTheirLinks) {
    screen_ptr vt = make_xterm(10, 3);
    feed(vt.get(), "ab" + open_link("http://h") + "cd" + k_close + "\r\n\n\n\nlast");
    EXPECT_EQ(line_links(vt.get(), -2), "..hh......");
    dv_vt_scroll(vt.get(), 2);
    EXPECT_EQ(link_row(vt.get(), 0), "..hh......");
    EXPECT_EQ(link_row(vt.get(), 1), "..........");
    dv_vt_scroll(vt.get(), -2);
    // A line that wrapped by itself, scrolled off, then re-wrapped there.
    feed(vt.get(), "\r\n0123" + open_link("http://a") + "456789abc" + k_close + "de\r\n\n\n");
    dv_vt_resize(vt.get(), 5, 3);
    const std::vector<std::string> lines = lines_with_links(vt.get());
    const std::vector<std::string> rewrapped = {"01234|....a", "56789|aaaaa", "abcde|aaa.."};
    EXPECT_NE(std::search(lines.begin(), lines.end(), rewrapped.begin(), rewrapped.end()),
              lines.end());
    // Clearing the history takes its links with it.
    feed(vt.get(), "\x1b[3J");
    EXPECT_EQ(vt->sb_count, 0);
}

// The JSON capture gives a linked run its URI, on the screen and from the
// history, with wrapped lines joined too; a capture without links is as before.
TEST(VtHyperlinks, JsonCaptureCarriesThem) {
    screen_ptr vt = make_xterm(10, 3);
    feed(vt.get(), "ab" + open_link("http://h") + "cd" + k_close + "\r\n\n\n\nx" +
                       open_link("http://w") + "123456789z" + k_close);
    const auto capture = [&](int first, int last, int flags) {
        char *text = dv_vt_capture_as(vt.get(), "json", first, last, flags, nullptr, 0);
        std::string out = text != nullptr ? text : "";
        free(text);
        return out;
    };
    const std::string history = capture(-3, -3, 0);
    EXPECT_NE(history.find(R"(["ab",[-1,-1,0,"cd",1,"http://h"]])"), std::string::npos) << history;
    const std::string joined = capture(1, 2, DV_CAPTURE_JOIN_WRAPPED);
    EXPECT_NE(joined.find(R"(["x",[-1,-1,0,"123456789z",1,"http://w"]])"), std::string::npos)
        << joined;
    feed(vt.get(), "\x1b[3J\x1b[2J");
    EXPECT_EQ(capture(0, 0, 0).find("http"), std::string::npos);
}

// A screen's new links go before those of old history lines: once every id
// is held, the oldest history lines give theirs up.
TEST(VtHyperlinks, NewLinksTakeIdsFromTheOldestHistory) {
    screen_ptr vt = make_xterm(10, 3, 1000);
    for (int i = 0; i < 600; ++i)
        feed(vt.get(), open_link("http://n" + std::to_string(i)) + "n" + k_close + "\r\n");
    feed(vt.get(), open_link("http://last") + "L" + k_close);
    dv_vt_lock(vt.get());
    EXPECT_STREQ(vt::link_uri(vt.get(), vt::viewport_link(vt.get(), 0, 2)), "http://last");
    dv_vt_unlock(vt.get());
    // The newest history line keeps its own; the oldest lost theirs.
    EXPECT_EQ(line_links(vt.get(), -1)[0], 'n');
    EXPECT_EQ(line_links(vt.get(), -static_cast<int64_t>(vt->sb_count))[0], '.');
    dv_vt_lock(vt.get());
    EXPECT_STREQ(vt::link_uri(vt.get(), vt::capture_line_link(vt.get(), -1, 0)), "http://n597");
    dv_vt_unlock(vt.get());
}

// The restore text re-opens each link, so a fresh screen fed it has the same
// lines with the same links, in the history too, and a pending wrap on a
// linked last character.
TEST(VtHyperlinks, RestoreTextReopensThem) {
    const std::string wrapped = "0123" + open_link("http://a") + "456789abc" + k_close + "de";
    const struct {
        const char *name;
        std::string input;
    } cases[] = {
        {"on the screen", "x" + open_link("http://a") + "yz" + k_close + "w"},
        {"wrapped in the history", wrapped + "\r\n\n\n\n" + open_link("http://b") + "b"},
        {"pending wrap on a link", "\x1b[3;1H123456789" + open_link("http://c") + "c"},
        {"side by side", open_link("http://d") + "d" + open_link("http://e") + "e" + k_close},
        {"behind the alternate screen",
         open_link("http://f") + "ff\x1b[?1049h" + open_link("http://g") + "g"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screen_ptr vt = make_xterm(10, 3);
        feed(vt.get(), c.input);
        const vt::restore_point point = vt::restore_sequence(vt.get(), 100);
        screen_ptr fresh = make_xterm(10, 3);
        feed(fresh.get(), point.ansi);
        EXPECT_EQ(lines_with_links(fresh.get()), lines_with_links(vt.get()));
        EXPECT_EQ(fresh->cursor_x, vt->cursor_x);
        feed(fresh.get(), "\x1b[?1049l");
        feed(vt.get(), "\x1b[?1049l");
        EXPECT_EQ(lines_with_links(fresh.get()), lines_with_links(vt.get()));
    }
}

// A program opening link after link: the table never holds more than its
// cap, the links no cell holds make room, and once every id is on the
// screen a new link is written without one.
TEST(VtHyperlinks, TableStaysBounded) {
    screen_ptr vt = make_xterm(20, 20);
    for (int i = 0; i < 2000; ++i)
        feed(vt.get(), open_link("http://x" + std::to_string(i)) + "\rq");
    feed(vt.get(), k_close);
    EXPECT_EQ(link_row(vt.get(), 0).substr(0, 2), "x.");
    dv_vt_lock(vt.get());
    int kept = 0;
    for (int id = 1; id <= vt::k_links_max; ++id) kept += vt::link_uri(vt.get(), id) != nullptr;
    EXPECT_LE(kept, vt::k_links_max);
    EXPECT_STREQ(vt::link_uri(vt.get(), vt::viewport_link(vt.get(), 0, 0)), "http://x1999");
    dv_vt_unlock(vt.get());

    // 400 links each on a cell of its own: the first 255 fit.
    feed(vt.get(), "\x1b[H\x1b[2J");
    for (int i = 0; i < 400; ++i) feed(vt.get(), open_link("http://y" + std::to_string(i)) + "y");
    dv_vt_lock(vt.get());
    int linked = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) linked += vt::viewport_link(vt.get(), x, y) != 0;
    dv_vt_unlock(vt.get());
    EXPECT_EQ(linked, vt::k_links_max);
}

}  // namespace
}  // namespace dvmux::test
