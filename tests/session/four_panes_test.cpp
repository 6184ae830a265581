// What a host does: build a four-pane window, type into each pane and read
// back what each one shows.
#include <gtest/gtest.h>

#include <string>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

constexpr const char *kName = "host";

TEST_F(SessionTest, SessionFourPanesTypeIntoEachAndCaptureEach) {
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 120, 40), 0);
    ASSERT_EQ(dvmux_split_pane(kName, 0, nullptr), 1);
    ASSERT_EQ(dvmux_split_pane(kName, 1, nullptr), 2);
    ASSERT_EQ(dvmux_select_pane(kName, 0), 0);
    ASSERT_EQ(dvmux_split_pane(kName, 1, nullptr), 3);
    EXPECT_EQ(
        pane_rects(kName),
        (std::vector<Rect>{{0, 0, 60, 20}, {60, 0, 60, 20}, {60, 20, 60, 20}, {0, 20, 60, 20}}));

    // The shell computes the text it prints, so the typed line never matches it.
    for (int id = 0; id < 4; ++id) {
        ASSERT_EQ(dvmux_select_pane(kName, id), 0);
        const std::string keys = "\"echo pane-$((" + std::to_string(id) + "+100))-says hi\" Enter";
        EXPECT_GT(dvmux_send_keys(kName, keys.c_str()), 0);
    }
    for (int id = 0; id < 4; ++id) {
        ASSERT_EQ(dvmux_select_pane(kName, id), 0);
        const std::string mine = "pane-" + std::to_string(id + 100) + "-says hi";
        ASSERT_TRUE(wait_for_screen(kName, mine)) << dvmux_capture_pane(kName, 1, 0, 0);
        const std::string screen = dvmux_capture_pane(kName, 1, 0, 0);
        for (int other = 0; other < 4; ++other) {
            if (other == id) continue;
            const std::string theirs = "pane-" + std::to_string(other + 100) + "-says";
            EXPECT_EQ(screen.find(theirs), std::string::npos) << "pane " << id << ": " << screen;
        }
        EXPECT_EQ(child_terminal_size(kName), "20 60");
    }

    // The same window in synchronised mode: one text reaches all four.
    ASSERT_EQ(dvmux_set_sync_panes(kName, 1), 0);
    EXPECT_EQ(dvmux_send_keys(kName, "\"echo all-$((6*7))\" Enter"), 18);
    for (int id = 0; id < 4; ++id) {
        ASSERT_EQ(dvmux_select_pane(kName, id), 0);
        EXPECT_TRUE(wait_for_screen(kName, "all-42")) << "pane " << id;
    }
}

}  // namespace
}  // namespace dvmux::test
