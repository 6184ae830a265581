// dvmux_capture, dvmux_search and dvmux_clear_history on a pane of a window
// that is not the active one, and their failures with the last error.
#include <string>

#include "dvmux.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

// Gives each test a session whose window 1 holds finished output while window 0 is the selected
// one, so the calls must reach the pane by its index. The tests then capture, search and clear
// that pane and check the last error of the calls that fail.
class ApiCapture : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(dvmux_session_new("s", nullptr, nullptr, 40, 5), 0);
        // Thirty numbers and the red line overflow the 5 rows, so the early numbers end up in the
        // history. "red" is printed last: once it shows, the numbers have been written too.
        ASSERT_EQ(
            dvmux_new_window("s", "w", "seq 1 30; printf '\\033[31mred\\033[0m\\n'; exec cat"), 1);
        const char *text = nullptr;
        ASSERT_TRUE(wait_until([&] {
            return dvmux_capture("s", 1, -1, "text", 0, 0, 0, &text) == 0 &&
                   std::string(text).find("red") != std::string::npos;
        }));
        ASSERT_EQ(dvmux_select_window("s", 0), 0);
    }
};

TEST_F(ApiCapture, ReachesAnyPane) {
    const char *text = nullptr;
    ASSERT_EQ(dvmux_capture("s", 1, -1, "ansi", 0, 0, 0, &text), 0) << dvmux_last_error();
    EXPECT_NE(std::string(text).find("\x1b[0;31mred\x1b[0m"), std::string::npos);
    EXPECT_EQ(dvmux_capture("s", 1, -1, "bmp", 0, 0, 0, &text), -1);
    EXPECT_STREQ(dvmux_last_error(), "Unknown format");
    // A failed capture resets the pointer, which still held the result of the call before.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(dvmux_capture("nope", -1, -1, "text", 0, 0, 0, &text), -1);
    EXPECT_STREQ(dvmux_last_error(), "Session not found");

    EXPECT_EQ(dvmux_search("s", 1, 0, "^1\\d$", 0, &text), 10);
    EXPECT_NE(std::string(text).find("\"text\":\"19\""), std::string::npos) << text;
    EXPECT_EQ(dvmux_search("s", 1, 0, "(?<", 0, &text), -1);
    EXPECT_EQ(std::string(dvmux_last_error()).rfind("Regex does not compile", 0), 0u);

    EXPECT_EQ(dvmux_clear_history("s", 1, 0), 0);
    // Those ten lines had all scrolled off the screen, so clearing the history leaves no match.
    EXPECT_EQ(dvmux_search("s", 1, 0, "^1\\d$", 0, &text), 0);
    EXPECT_EQ(dvmux_clear_history("s", 1, 4), -1);
    EXPECT_STREQ(dvmux_last_error(), "Pane not found");
    EXPECT_EQ(dvmux_clear_history(nullptr, 0, 0), -1);
}

}  // namespace
}  // namespace dvmux::test
