// Panes named by window and id: a pane of a window in the background is typed
// into, read, captured and scrolled while the focus stays where it was; bad
// names fail with their message and change nothing; a pane whose child has
// ended refuses input.
#include <gtest/gtest.h>

#include <string>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

// Sends bytes through the pane calls that take a session name, window index and pane id, then
// compares what a child echoes as hex with what was sent. The fixture makes one 80x24 session, so
// window 0 pane 0 starts with the focus, and background_hex_window() adds window 1 behind it. The
// table of bad names relies on exactly that layout. Output arrives on its own schedule, so checks
// on it poll with wait_until, while focus() takes a snapshot under the registry lock for comparing
// before and after.
constexpr const char *kName = "target";

struct Focus {
    int window;
    int pane;
    bool operator==(const Focus &o) const { return window == o.window && pane == o.pane; }
};

// gtest finds this operator by argument-dependent lookup, so it has to stay in the namespace of
// Focus; without it a failed comparison would print raw bytes.
std::ostream &operator<<(std::ostream &out, const Focus &f) {
    return out << "window " << f.window << " pane " << f.pane;
}

// Copies both numbers under one hold of the registry lock, so window and pane belong to the same
// moment. The session named kName must exist, and a session without an active window gives pane
// -1.
Focus focus() {
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session *session = dv_session_find(kName);
    dv_window *window = dv_session_active_window(session);
    const Focus f{session->active_window, window != nullptr ? window->active_pane : -1};
    dv_server_unlock(server);
    return f;
}

// What the hex_echo child of pane (window, id) has printed since READY.
std::string hex_of(int window, int id) {
    return hex_after_ready(dvmux_pane_capture(kName, window, id, 1, 0, 0));
}

class SessionPaneTarget : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    }

    // Opens a window running a hex_echo child behind the active one; its index.
    static int background_hex_window() {
        // The final 0 leaves the new window unselected, which the focus checks of the callers
        // depend on.
        const int index = dvmux_new_window_select(kName, "bg", hex_echo_path(), 0);
        // Waiting for READY makes sure the child is running before a test types into it. This is
        // EXPECT and not ASSERT because gtest's fatal checks work only in functions returning
        // void.
        EXPECT_TRUE(wait_until([&] {
            return std::string(dvmux_pane_capture(kName, index, 0, 1, 0, 0)).find("READY\n") !=
                   std::string::npos;
        }));
        return index;
    }
};

TEST_F(SessionPaneTarget, BackgroundPaneIsDrivenWhileTheFocusStays) {
    const Focus before = focus();
    const int index = background_hex_window();
    ASSERT_EQ(index, 1);
    EXPECT_EQ(focus(), before);

    // The result counts bytes sent, not keys: a is 1, C-c is the single byte 03, and Home is the
    // three bytes ESC [ H, so 1 + 1 + 3 = 5.
    EXPECT_EQ(dvmux_pane_send_keys(kName, index, 0, "a C-c Home"), 5);
    EXPECT_EQ(dvmux_pane_write(kName, index, 0, "xyz", 3), 3);
    // The literal call does not translate key names, so this text goes out as its 9 characters.
    EXPECT_EQ(dvmux_pane_send_literal(kName, index, 0, "C-c Enter"), 9);
    const std::string want = to_hex("a\x03\x1b[Hxyz") + to_hex("C-c Enter");
    EXPECT_TRUE(wait_until([&] { return hex_of(index, 0) == want; })) << hex_of(index, 0);

    std::string raw;
    char buf[256];
    // A read may return any part of the output and what it returned does not come again, so the
    // pieces are joined until they match. The terminal turns the child's newline into \r\n, which
    // shows in the raw bytes but not in the captured rows.
    EXPECT_TRUE(wait_until([&] {
        const int n = dvmux_pane_read(kName, index, 0, buf, sizeof buf);
        if (n > 0) raw.append(buf, static_cast<size_t>(n));
        return raw == "READY\r\n" + want;
    })) << raw;
    EXPECT_EQ(dvmux_pane_scroll_viewport(kName, index, 0, 3), 0);  // no history yet
    EXPECT_EQ(focus(), before);
    EXPECT_STREQ(dvmux_last_error(), "");
}

TEST_F(SessionPaneTarget, SelectZeroLeavesTheFocusOnNewWindowsAndPanes) {
    ASSERT_EQ(dvmux_new_window_select(kName, nullptr, "sleep 100", 0), 1);
    EXPECT_EQ(focus(), (Focus{0, 0}));
    // The split takes no window argument and lands in the active window. Ids 1 and then 2 both
    // belong to window 0, because window 1 was opened without being selected.
    ASSERT_EQ(dvmux_split_pane_select(kName, 0, "sleep 100", 0), 1);
    EXPECT_EQ(focus(), (Focus{0, 0}));
    ASSERT_EQ(dvmux_split_pane_select(kName, 1, "sleep 100", 1), 2);
    EXPECT_EQ(focus(), (Focus{0, 2}));
    ASSERT_EQ(dvmux_new_window_select(kName, nullptr, "sleep 100", 1), 2);
    EXPECT_EQ(focus(), (Focus{2, 0}));
    EXPECT_EQ(dvmux_new_window_select("ghost", nullptr, nullptr, 0), -1);
    EXPECT_STREQ(dvmux_last_error(), "Session not found");
}

// One row of the table. The label becomes part of the test's name, so it must be unique and made
// of letters, digits and underscores.
struct BadTarget {
    const char *label;
    const char *session;
    int window;
    int pane;
    const char *error;
};

void PrintTo(const BadTarget &c, std::ostream *out) { *out << c.label; }

class SessionBadTarget : public SessionPaneTarget,
                         public ::testing::WithParamInterface<BadTarget> {};

// Every function fails with the name's message and nothing reaches a pane.
TEST_P(SessionBadTarget, FailsWithItsMessageAndChangesNothing) {
    const BadTarget &c = GetParam();
    const int index = background_hex_window();
    char buf[64];
    // The call under test is evaluated as the argument, before this body runs, so the message read
    // here is the one that call left behind.
    const auto expect_failed = [&](int result, const char *what) {
        EXPECT_EQ(result, -1) << what;
        EXPECT_STREQ(dvmux_last_error(), c.error) << what;
    };
    expect_failed(dvmux_pane_send_keys(c.session, c.window, c.pane, "a"), "send-keys");
    expect_failed(dvmux_pane_send_literal(c.session, c.window, c.pane, "a"), "literal");
    expect_failed(dvmux_pane_write(c.session, c.window, c.pane, "a", 1), "write");
    expect_failed(dvmux_pane_read(c.session, c.window, c.pane, buf, sizeof buf), "read");
    expect_failed(dvmux_pane_scroll_viewport(c.session, c.window, c.pane, 1), "scroll");
    expect_failed(dvmux_pipe_pane(c.session, c.window, c.pane, "/dev/null"), "pipe");
    // Capture returns text and has no -1 to give, so failure shows as an empty string together
    // with the message.
    EXPECT_STREQ(dvmux_pane_capture(c.session, c.window, c.pane, 1, 0, 0), "");
    EXPECT_STREQ(dvmux_last_error(), c.error);
    // A marker written afterwards arrives alone.
    ASSERT_EQ(dvmux_pane_write(kName, index, 0, "", 1), 1);
    EXPECT_TRUE(wait_until([&] { return hex_of(index, 0) == "00"; })) << hex_of(index, 0);
    EXPECT_EQ(focus(), (Focus{0, 0}));
}

// Window 7 is a legal index that is not in use, while DV_MAX_WINDOWS + 3 lies beyond the range and
// must be refused as well. Windows 0 and 1 hold just pane 0 each, so ids 1 and 9 find nothing.
const BadTarget kBadTargets[] = {
    {"missing_session", "ghost", 1, 0, "Session not found"},
    {"missing_window", kName, 7, 0, "Window not found"},
    {"window_past_the_limit", kName, DV_MAX_WINDOWS + 3, 0, "Window not found"},
    {"missing_pane", kName, 1, 9, "Pane not found"},
    {"pane_of_another_window", kName, 0, 1, "Pane not found"},
};

INSTANTIATE_TEST_SUITE_P(Table, SessionBadTarget, ::testing::ValuesIn(kBadTargets),
                         [](const auto &p) { return std::string(p.param.label); });

// Reads give the child's last output, then tell that no more will come;
// input is refused instead of vanishing into a terminal nobody reads.
TEST_F(SessionPaneTarget, PaneWhoseChildHasEndedRefusesInput) {
    ASSERT_EQ(dvmux_new_window_select(kName, nullptr, "printf last-words", 0), 1);
    std::string raw;
    char buf[64];
    int n = 0;
    // A result of 0 means nothing has come yet and keeps the loop going. The loop stops at the
    // first negative result, by which time raw must hold the whole output.
    ASSERT_TRUE(wait_until([&] {
        n = dvmux_pane_read(kName, 1, 0, buf, sizeof buf);
        if (n > 0) raw.append(buf, static_cast<size_t>(n));
        return n < 0;
    }));
    EXPECT_EQ(raw, "last-words");
    EXPECT_STREQ(dvmux_last_error(), "Pane has exited");
    EXPECT_EQ(dvmux_pane_write(kName, 1, 0, "x", 1), -1);
    EXPECT_STREQ(dvmux_last_error(), "Pane has exited");
    EXPECT_EQ(dvmux_pane_send_keys(kName, 1, 0, "x Enter"), -1);
    EXPECT_STREQ(dvmux_last_error(), "Pane has exited");
    EXPECT_EQ(dvmux_pane_send_literal(kName, 1, 0, "x"), -1);
    EXPECT_STREQ(dvmux_last_error(), "Pane has exited");
    // dvmux_write and dvmux_send_keys name no pane and go to the active one, so the dead pane's
    // window has to be selected first.
    ASSERT_EQ(dvmux_select_window(kName, 1), 0);
    EXPECT_EQ(dvmux_write(kName, "x", 1), -1);
    EXPECT_STREQ(dvmux_last_error(), "Pane has exited");
    EXPECT_EQ(dvmux_send_keys(kName, "x"), -1);
    EXPECT_STREQ(dvmux_last_error(), "Pane has exited");
    // Its screen still shows what it wrote.
    EXPECT_NE(std::string(dvmux_pane_capture(kName, 1, 0, 1, 0, 0)).find("last-words"),
              std::string::npos);
}

}  // namespace
}  // namespace dvmux::test
