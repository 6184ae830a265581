// OSC 8 hyperlinks on the cells of the xterm profile: which cells carry which
// URI after writes, edits, scrolling and resets, and the bounds of the table
// against a program that opens link after link.
#include "vt/hyperlinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt/vt_internal.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

std::string open_link(const std::string &uri) { return "\x1b]8;;" + uri + "\x1b\\"; }
const std::string k_close = "\x1b]8;;\x07";

// Row y of the screen as one character per cell: '.' for no link, else the
// first letter after "//" of the cell's URI.
std::string link_row(dv_vt *vt, int y) {
    dv_vt_lock(vt);
    std::string out;
    for (int x = 0; x < vt->cols; ++x) {
        const char *uri = vt::link_uri(vt, vt::viewport_link(vt, x, y));
        out +=
            uri == nullptr ? '.' : std::string(uri).substr(std::string(uri).find("//") + 2, 1)[0];
    }
    dv_vt_unlock(vt);
    return out;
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

TEST(VtHyperlinks, ResizeForgetsThem) {
    screen_ptr vt = make_xterm(10, 3);
    feed(vt.get(), open_link("http://a") + "ab" + k_close);
    dv_vt_resize(vt.get(), 12, 4);
    EXPECT_EQ(link_row(vt.get(), 0), "............");
    feed(vt.get(), open_link("http://b") + "c");
    EXPECT_EQ(link_row(vt.get(), 0), "..b.........");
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
