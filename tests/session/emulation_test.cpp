// Emulation profiles of sessions on real children: the profile reaches every
// pane, old and new; cursor keys follow the child's cursor-keys mode; the
// xterm profile's answers reach the child, and the default profile answers
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

constexpr const char *kName = "emulation";

// A hex_echo child started by a shell that first writes prefix (printf text).
std::string hex_echo_after(const std::string &prefix) {
    return "stty raw -echo; printf '" + prefix + "'; exec " + std::string(hex_echo_path());
}

// Waits until the active pane's child has received exactly expected and then
// the NUL marker written after it.
void expect_received(const std::string &expected) {
    ASSERT_EQ(dvmux_write(kName, "", 1), 1);
    const std::string want = to_hex(expected) + "00";
    std::string got;
    wait_until([&] {
        got = hex_received(kName);
        return got.size() >= want.size();
    });
    EXPECT_EQ(got, want);
}

class SessionEmulation : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    }
};

TEST_F(SessionEmulation, CursorKeysFollowTheChildsMode) {
    ASSERT_EQ(dvmux_session_set_emulation(kName, "xterm"), 0);
    ASSERT_EQ(dvmux_new_window(kName, nullptr, hex_echo_after("\\033[?1h").c_str()), 1);
    ASSERT_TRUE(wait_hex_ready(kName));
    EXPECT_EQ(dvmux_send_keys(kName, "Up Down Right Left Enter"), 13);
    expect_received("\x1bOA\x1bOB\x1bOC\x1bOD\r");
    // The child leaves the mode again: the keys go back to ESC [.
    ASSERT_EQ(dvmux_new_window(kName, nullptr, hex_echo_after("\\033[?1h\\033[?1l").c_str()), 2);
    ASSERT_TRUE(wait_hex_ready(kName));
    EXPECT_EQ(dvmux_send_keys(kName, "Up Left"), 6);
    expect_received("\x1b[A\x1b[D");
}

TEST_F(SessionEmulation, TheDefaultProfileKeepsCursorKeysAsTheyAre) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, hex_echo_after("\\033[?1h").c_str()), 1);
    ASSERT_TRUE(wait_hex_ready(kName));
    EXPECT_EQ(dvmux_send_keys(kName, "Up Right"), 6);
    expect_received("\x1b[A\x1b[C");
}

TEST_F(SessionEmulation, AnswersReachTheChild) {
    ASSERT_EQ(dvmux_session_set_emulation(kName, "xterm"), 0);
    ASSERT_EQ(dvmux_new_window(kName, nullptr,
                               hex_echo_after("\\033[3;5H\\033[6n\\033[c\\033[>c").c_str()),
              1);
    ASSERT_TRUE(wait_hex_ready(kName));
    expect_received("\x1b[3;5R\x1b[?1;2c\x1b[>0;276;0c");
}

TEST_F(SessionEmulation, TheDefaultProfileAnswersNothing) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, hex_echo_after("\\033[6n\\033[c").c_str()), 1);
    ASSERT_TRUE(wait_hex_ready(kName));
    expect_received("");
}

// x ESC ( B y shows xy in the xterm profile and xBy in the default one.
TEST_F(SessionEmulation, EveryPaneOldAndNewTakesTheProfile) {
    const char *probe = "printf 'x\\033(By\\n'; exec sleep 60";
    ASSERT_EQ(dvmux_new_window(kName, nullptr, probe), 1);
    ASSERT_TRUE(wait_for_screen(kName, "xBy"));
    ASSERT_EQ(dvmux_session_set_emulation(kName, "xterm"), 0);
    ASSERT_EQ(dvmux_split_pane(kName, 0, probe), 1);
    EXPECT_TRUE(wait_for_screen(kName, "xy"));
    ASSERT_EQ(dvmux_new_window(kName, nullptr, probe), 2);
    EXPECT_TRUE(wait_for_screen(kName, "xy"));
    ASSERT_EQ(dvmux_session_set_emulation(kName, "basic"), 0);
    ASSERT_EQ(dvmux_split_pane(kName, 1, probe), 1);
    EXPECT_TRUE(wait_for_screen(kName, "xBy"));
}

TEST_F(SessionEmulation, RefusesUnknownSessionsAndNames) {
    EXPECT_EQ(dvmux_session_set_emulation("no-such-session", "xterm"), -1);
    EXPECT_STREQ(dvmux_last_error(), "Session not found");
    EXPECT_EQ(dvmux_session_set_emulation(nullptr, "xterm"), -1);
    EXPECT_STREQ(dvmux_last_error(), "Session not found");
    for (const char *name : {"vt100", "XTERM", "", " xterm"}) {
        EXPECT_EQ(dvmux_session_set_emulation(kName, name), -1) << name;
        EXPECT_STREQ(dvmux_last_error(), "Unknown emulation");
    }
    EXPECT_EQ(dvmux_session_set_emulation(kName, nullptr), -1);
    EXPECT_STREQ(dvmux_last_error(), "Unknown emulation");
    EXPECT_EQ(dvmux_session_set_emulation(kName, "xterm"), 0);
    EXPECT_STREQ(dvmux_last_error(), "");
}

}  // namespace
}  // namespace dvmux::test
