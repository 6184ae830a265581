// The modes a front end follows, as control sequences set and reset them, in
// both profiles: mouse tracking and encoding, focus reports, the cursor's
// shape, OSC 7's directory, OSC 8's open link and OSC 52's clipboard writes.
#include "vt/terminal_modes.h"

#include <gtest/gtest.h>

#include <string>

#include "vt_test_support.h"

namespace dvmux::vt {
namespace {

struct ModeCase {
    const char *bytes;
    const char *tracking;
    const char *encoding;
    bool focus;
    const char *shape;
    bool blink;
};

// Each row is fed to a fresh screen; the modes it leaves.
const ModeCase kCases[] = {
    {"", "none", "default", false, "block", true},
    {"\x1b[?9h", "x10", "default", false, "block", true},
    {"\x1b[?1000h", "normal", "default", false, "block", true},
    {"\x1b[?1002h", "button", "default", false, "block", true},
    {"\x1b[?1003h", "any", "default", false, "block", true},
    {"\x1b[?1000h\x1b[?1003h", "any", "default", false, "block", true},
    {"\x1b[?1003h\x1b[?1003l", "none", "default", false, "block", true},
    {"\x1b[?1003h\x1b[?1000l", "any", "default", false, "block", true},
    {"\x1b[?1000;1006h", "normal", "sgr", false, "block", true},
    {"\x1b[?1005h", "none", "utf8", false, "block", true},
    {"\x1b[?1015h", "none", "urxvt", false, "block", true},
    {"\x1b[?1006h\x1b[?1015h", "none", "urxvt", false, "block", true},
    {"\x1b[?1006h\x1b[?1006l", "none", "default", false, "block", true},
    {"\x1b[?1004h", "none", "default", true, "block", true},
    {"\x1b[?1004h\x1b[?1004l", "none", "default", false, "block", true},
    {"\x1b[2 q", "none", "default", false, "block", false},
    {"\x1b[3 q", "none", "default", false, "underline", true},
    {"\x1b[4 q", "none", "default", false, "underline", false},
    {"\x1b[5 q", "none", "default", false, "bar", true},
    {"\x1b[6 q", "none", "default", false, "bar", false},
    {"\x1b[6 q\x1b[0 q", "none", "default", false, "block", true},
    {"\x1b[6 q\x1b[ q", "none", "default", false, "block", true},
};

void feed(dv_vt *vt, const std::string &bytes) {
    dv_vt_feed(vt, bytes.data(), static_cast<int>(bytes.size()));
}

class TerminalModes : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        vt_ = dv_vt_create(80, 24, 100);
        ASSERT_NE(vt_, nullptr);
        ASSERT_EQ(dv_vt_set_emulation(vt_, GetParam()), 0);
    }
    void TearDown() override { dv_vt_destroy(vt_); }
    dv_vt *vt_ = nullptr;
};

TEST_P(TerminalModes, SequencesSetAndResetEachMode) {
    for (const ModeCase &c : kCases) {
        dv_vt *vt = dv_vt_create(80, 24, 100);
        ASSERT_EQ(dv_vt_set_emulation(vt, GetParam()), 0);
        // Split in two feeds too, so a sequence cut by a read is read the same.
        const std::string bytes = c.bytes;
        feed(vt, bytes.substr(0, bytes.size() / 2));
        feed(vt, bytes.substr(bytes.size() / 2));
        const terminal_modes m = read_terminal_modes(vt);
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_STREQ(tracking_name(m.tracking), c.tracking);
        EXPECT_STREQ(encoding_name(m.encoding), c.encoding);
        EXPECT_EQ(m.focus_events, c.focus);
        EXPECT_STREQ(cursor_shape_name(m.cursor_style), c.shape);
        EXPECT_EQ(cursor_blinks(m.cursor_style), c.blink);
        dv_vt_destroy(vt);
    }
}

TEST_P(TerminalModes, DirectoryLinkAndClipboard) {
    feed(vt_, "\x1b]7;file://host/tmp/a%20b\x07");
    EXPECT_EQ(read_terminal_modes(vt_).directory, "/tmp/a b");
    feed(vt_, "\x1b]8;id=1;https://example.org/\x1b\\link");
    EXPECT_EQ(read_terminal_modes(vt_).link, "https://example.org/");
    feed(vt_, "\x1b]8;;\x1b\\");
    EXPECT_EQ(read_terminal_modes(vt_).link, "");
    feed(vt_, "\x1b]52;c;aGVsbG8=\x07\x1b]52;;?\x07\x1b]52;p;\x07");
    const auto writes = clipboard_since(vt_, 0);
    ASSERT_EQ(writes.size(), 2u);  // a query is no write
    EXPECT_EQ(writes[0].selection, "c");
    EXPECT_EQ(writes[0].data, "aGVsbG8=");
    EXPECT_EQ(writes[1].selection, "p");
    EXPECT_EQ(writes[1].data, "");
    EXPECT_EQ(read_terminal_modes(vt_).clipboard_seq, writes[1].seq);
    EXPECT_TRUE(clipboard_since(vt_, writes[1].seq).empty());
}

// A clipboard write longer than the OSC buffer is told whole, whatever the
// feeds it is cut into and its terminator; one whose data passes the bound
// is dropped whole, never cut, and the screen goes on as before.
TEST_P(TerminalModes, LongClipboardWritesAreWholeOrNone) {
    std::string data;
    for (size_t i = 0; data.size() < 100 * 1000; ++i) data += "QUJDRGVm"[i % 8];
    const std::string at_bound(k_clipboard_data_max, 'A');
    const std::string over_bound(k_clipboard_data_max + 4, 'A');
    const struct {
        const char *name;
        std::string bytes;
        size_t piece;             // the feeds' size, 0 for one feed
        const std::string *told;  // the data told, null for none
    } cases[] = {
        {"100 KB ended by BEL", "\x1b]52;c;" + data + "\x07", 0, &data},
        {"100 KB ended by ST", "\x1b]52;c;" + data + "\x1b\\", 0, &data},
        {"100 KB in feeds of 777 bytes", "\x1b]52;c;" + data + "\x1b\\", 777, &data},
        {"ST cut between feeds", "\x1b]52;c;" + data + "\x1b\\", data.size() + 7, &data},
        {"data at the bound", "\x1b]52;c;" + at_bound + "\x07", 0, &at_bound},
        {"data over the bound", "\x1b]52;c;" + over_bound + "\x07", 0, nullptr},
        {"over the bound in feeds", "\x1b]52;c;" + over_bound + "\x1b\\", 4096, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dv_vt *vt = dv_vt_create(20, 4, 10);
        ASSERT_EQ(dv_vt_set_emulation(vt, GetParam()), 0);
        const std::string bytes = c.bytes + "after";
        const size_t piece = c.piece == 0 ? bytes.size() : c.piece;
        for (size_t at = 0; at < bytes.size(); at += piece) feed(vt, bytes.substr(at, piece));
        const auto writes = clipboard_since(vt, 0);
        if (c.told == nullptr) {
            EXPECT_TRUE(writes.empty());
        } else {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].selection, "c");
            EXPECT_TRUE(writes[0].data == *c.told) << writes[0].data.size() << " bytes told";
        }
        // The command ended where it did: the text after it is on the screen.
        EXPECT_EQ(test::row_text(vt, 0), "after");
        // A short write after it is told as usual.
        feed(vt, "\x1b]52;p;aGk=\x07");
        const auto next = clipboard_since(vt, writes.empty() ? 0 : writes.back().seq);
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].data, "aGk=");
        dv_vt_destroy(vt);
    }
}

TEST(TerminalModesXterm, FullResetClearsTheModesButKeepsTheDirectory) {
    dv_vt *vt = dv_vt_create(80, 24, 100);
    ASSERT_EQ(dv_vt_set_emulation(vt, DV_EMULATION_XTERM), 0);
    feed(vt,
         "\x1b]7;file:///srv\x07\x1b[?1003;1006;1004h\x1b[5 q\x1b"
         "c");
    const terminal_modes m = read_terminal_modes(vt);
    EXPECT_EQ(m.tracking, mouse_tracking::none);
    EXPECT_EQ(m.encoding, mouse_encoding::normal);
    EXPECT_FALSE(m.focus_events);
    EXPECT_EQ(m.cursor_style, 0);
    EXPECT_EQ(m.directory, "/srv");
    dv_vt_destroy(vt);
}

INSTANTIATE_TEST_SUITE_P(BothProfiles, TerminalModes,
                         ::testing::Values(DV_EMULATION_BASIC, DV_EMULATION_XTERM),
                         [](const auto &param_info) {
                             return param_info.param == DV_EMULATION_XTERM ? "xterm" : "basic";
                         });

}  // namespace
}  // namespace dvmux::vt
