// Window operations beyond the rectangles: the pane limit, the pane list text,
// the stored layout name and the synchronised-input flag.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

// Tests window calls through two views: the public functions with their return values, error text
// and pane list, and the window record itself, read under the registry lock. The fixture gives
// nearly every test a fresh 80 x 24 session with one window and pane 0, so the first split returns
// id 1. The last two tests differ: one passes null records straight to the object functions, the
// other uses a second thread to hold a screen while it is resized.
constexpr const char *kName = "ops";

// Runs f on the active window's record under the registry lock.
template <class F>
void with_window(F f) {
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_window *window = dv_session_active_window(dv_session_find(kName));
    ASSERT_NE(window, nullptr);
    // The lookup and f share one hold of the lock, so f works on the window that was active when
    // it was found.
    f(window);
    dv_server_unlock(server);
}

class SessionWindowOps : public SessionTest {
  protected:
    void SetUp() override {
        // The base goes first because it sets USER and SHELL, which must be in place before the
        // session starts a daemon and a shell.
        SessionTest::SetUp();
        ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    }
};

TEST_F(SessionWindowOps, ThirtyThirdPaneIsRefusedWithoutUsingAnId) {
    // Tiny panes are fine; the children only need to exist.
    for (int id = 1; id < DV_MAX_PANES; ++id)
        ASSERT_EQ(dvmux_split_pane(kName, id % 2, "sleep 100"), id);
    EXPECT_EQ(dvmux_split_pane(kName, 1, "sleep 100"), -1);
    EXPECT_STREQ(dvmux_last_error(), "Pane limit reached");
    with_window([](dv_window *w) {
        EXPECT_EQ(w->pane_count, DV_MAX_PANES);
        // The refused split must leave the id counter alone: ids 0 to DV_MAX_PANES - 1 are used,
        // so the next one is still DV_MAX_PANES.
        EXPECT_EQ(w->next_pane_id, DV_MAX_PANES);
        EXPECT_EQ(w->active_pane, DV_MAX_PANES - 1);
    });
    EXPECT_EQ(list_panes(kName).size(), static_cast<size_t>(DV_MAX_PANES));
}

TEST_F(SessionWindowOps, NewSessionListsItsOnePane) {
    const std::vector<PaneInfo> panes = list_panes(kName);
    ASSERT_EQ(panes.size(), 1u);
    // The process id differs on each run, so it is taken from the parsed list; the rest of the
    // text is compared byte for byte.
    const std::string expected =
        "[{\"id\":0,\"window\":0,\"x\":0,\"y\":0,\"w\":80,\"h\":24,"
        "\"active\":true,\"zoomed\":false,\"pid\":" +
        std::to_string(panes[0].pid) + ",\"cmd\":\"\"}]";
    EXPECT_EQ(std::string(dvmux_list_panes_json(kName)), expected);
    EXPECT_GT(panes[0].pid, 0u);
}

TEST_F(SessionWindowOps, PaneListNamesCommandsEscapedAndWindows) {
    ASSERT_EQ(dvmux_split_pane(kName, 0, "echo \"hi\\there\"; sleep 100"), 1);
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 1);
    const std::vector<PaneInfo> second = list_panes(kName);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].window, 1);
    EXPECT_EQ(second[0].cmd, "sleep 100");
    ASSERT_EQ(dvmux_select_window(kName, 0), 0);
    const std::vector<PaneInfo> first = list_panes(kName);
    ASSERT_EQ(first.size(), 2u);
    // The parsed command keeps its JSON escapes: each quote still has a backslash before it, and
    // the single backslash is doubled.
    EXPECT_EQ(first[1].cmd, "echo \\\"hi\\\\there\\\"; sleep 100");
    EXPECT_NE(first[0].pid, first[1].pid);
}

TEST_F(SessionWindowOps, PaneListLongerThanItsFirstBufferIsComplete) {
    // The shell ignores all after the #, so the padding only lengthens the text: 11 panes with 411
    // characters each make 4521, already past 4096.
    const std::string command = "sleep 100 #" + std::string(400, 'x');
    for (int id = 1; id < 12; ++id) ASSERT_EQ(dvmux_split_pane(kName, 0, command.c_str()), id);
    const std::string text = dvmux_list_panes_json(kName);
    EXPECT_GT(text.size(), 4096u);
    EXPECT_EQ(text.back(), ']');
    const std::vector<PaneInfo> panes = list_panes(kName);
    ASSERT_EQ(panes.size(), 12u);
    for (int id = 1; id < 12; ++id) EXPECT_EQ(panes[id].cmd, command);
}

TEST_F(SessionWindowOps, SetLayoutStoresTheNameGivenCutToFit) {
    ASSERT_EQ(dvmux_split_pane(kName, 0, nullptr), 1);
    const std::string long_name(40, 'z');
    ASSERT_EQ(dvmux_set_layout(kName, long_name.c_str()), 0);
    // A name that is no preset is accepted and stored; of its 40 characters 31 remain.
    with_window(
        [&](dv_window *w) { EXPECT_EQ(std::string(w->layout_name), long_name.substr(0, 31)); });
    ASSERT_EQ(dvmux_set_layout(kName, "tiled"), 0);
    with_window([](dv_window *w) { EXPECT_STREQ(w->layout_name, "tiled"); });
    EXPECT_EQ(dvmux_set_layout(kName, nullptr), -1);
    with_window([](dv_window *w) { EXPECT_STREQ(w->layout_name, "tiled"); });
}

TEST_F(SessionWindowOps, SelectPaneRefusesUnknownIds) {
    ASSERT_EQ(dvmux_split_pane(kName, 0, nullptr), 1);
    EXPECT_EQ(dvmux_select_pane(kName, 0), 0);
    EXPECT_EQ(dvmux_select_pane(kName, 2), -1);
    // -1 is no shorthand for the active pane here, unlike in dvmux_toggle_zoom.
    EXPECT_EQ(dvmux_select_pane(kName, -1), -1);
    EXPECT_EQ(dvmux_resize_pane(kName, 7, 10, 10), -1);
    EXPECT_EQ(dvmux_toggle_zoom(kName, 7), -1);
    EXPECT_STREQ(dvmux_last_error(), "Pane not found");
    with_window([](dv_window *w) {
        EXPECT_EQ(w->active_pane, 0);
        EXPECT_EQ(w->zoomed_pane, -1);
    });
}

TEST_F(SessionWindowOps, SyncPanesIsAFlagOfTheActiveWindow) {
    // Any non-zero value turns the flag on, so 5 reads back as true.
    EXPECT_EQ(dvmux_set_sync_panes(kName, 5), 0);
    with_window([](dv_window *w) { EXPECT_TRUE(w->sync_panes); });
    ASSERT_EQ(dvmux_new_window(kName, nullptr, nullptr), 1);
    with_window([](dv_window *w) { EXPECT_FALSE(w->sync_panes); });
    ASSERT_EQ(dvmux_select_window(kName, 0), 0);
    EXPECT_EQ(dvmux_set_sync_panes(kName, 0), 0);
    with_window([](dv_window *w) { EXPECT_FALSE(w->sync_panes); });
}

// Null records are refused by the object functions themselves.
TEST(SessionWindowOpsNull, NullRecordsGiveTheFailureValue) {
    EXPECT_EQ(dv_window_split_pane(nullptr, 0, nullptr, nullptr), -1);
    EXPECT_EQ(dv_window_select_pane(nullptr, 0), -1);
    EXPECT_EQ(dv_window_resize_pane(nullptr, 0, 1, 1), -1);
    EXPECT_EQ(dv_window_toggle_zoom(nullptr, -1), -1);
    EXPECT_EQ(dv_window_set_layout(nullptr, "tiled"), -1);
    EXPECT_EQ(dv_window_set_sync_panes(nullptr, 1), -1);
    EXPECT_EQ(dv_session_set_size(nullptr, 80, 24), -1);
    char *list = dv_window_list_panes_json(nullptr);
    EXPECT_STREQ(list, "[]");
    // The failure value is still a heap string that the caller frees, as is the empty capture
    // below.
    free(list);
    EXPECT_EQ(dv_session_send_keys(nullptr, "a"), -1);
    EXPECT_EQ(dv_session_write(nullptr, "a", 1), -1);
    char buf[4];
    EXPECT_EQ(dv_session_read(nullptr, buf, 4), -1);
    char *capture = dv_session_capture_pane(nullptr, 1, 0, 0);
    EXPECT_STREQ(capture, "");
    free(capture);
    // Scrolling reports 0 for a null session, where the other calls with a number for a result
    // give -1.
    EXPECT_EQ(dv_session_scroll_viewport(nullptr, -1, 3), 0);
}

// A resize under the registry lock never waits for a screen another thread
// holds: the call returns while that thread still holds it, and the screen
// takes the size once the caller lets the registry go, before its unlock
// returns; sizes asked one after another end at the last one.
TEST_F(SessionWindowOps, ResizeOfABusyScreenWaitsForTheRegistrysRelease) {
    dv_vt *vt = nullptr;
    with_window([&](dv_window *w) { vt = dv_window_active_pane(w)->vt; });
    std::atomic<bool> locked{false}, passed{false};
    bool in_time = false;
    std::thread holder([&] {
        dv_vt_lock(vt);
        locked = true;
        // The time limit keeps a resize that does wait for the screen from hanging the test:
        // passed stays false, the holder gives up after 30 seconds and unlocks, and in_time
        // records the failure.
        in_time = wait_until([&] { return passed.load(); }, std::chrono::seconds(30));
        dv_vt_unlock(vt);
    });
    // Without this wait the resize could run before the holder has the screen, and the test would
    // prove nothing.
    ASSERT_TRUE(wait_until([&] { return locked.load(); }));
    with_window([&](dv_window *w) {
        const int id = dv_window_active_pane(w)->id;
        EXPECT_EQ(dv_window_resize_pane(w, id, 60, 20), 0);
        // Neither size can be applied yet, so this one has to replace the 60 x 20 asked for just
        // before.
        EXPECT_EQ(dv_window_resize_pane(w, id, 70, 22), 0);
        passed = true;  // the holder lets the screen go only now
    });
    // in_time is a plain bool written by the holder; joining first makes it valid to read here.
    holder.join();
    EXPECT_TRUE(in_time) << "the resize waited for the screen under the registry lock";
    dv_vt_lock(vt);
    EXPECT_EQ(vt->cols, 70);
    EXPECT_EQ(vt->rows, 22);
    dv_vt_unlock(vt);
}

}  // namespace
}  // namespace dvmux::test
