// The public frames around the window and pane operations: which message a
// missing session leaves, that every frame clears the last error on entry,
// and that an operation's own failure leaves no message.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

constexpr const char *kName = "frames";
constexpr const char *kNoSession = "Session not found";
constexpr const char *kNoWindow = "Session or active window not found";

struct FrameCase {
    const char *label;
    std::function<int(const char *)> call;
    int missing;          // result for a missing session
    const char *message;  // message for a missing session
};

// Test names show the label, not the bytes of the record.
void PrintTo(const FrameCase &c, std::ostream *out) { *out << c.label; }

char g_buf[16];

const FrameCase kFrames[] = {
    {"new_window", [](const char *n) { return dvmux_new_window(n, nullptr, nullptr); }, -1, kNoSession},
    {"select_window", [](const char *n) { return dvmux_select_window(n, 0); }, -1, kNoSession},
    {"send_keys", [](const char *n) { return dvmux_send_keys(n, "a"); }, -1, kNoSession},
    {"write", [](const char *n) { return dvmux_write(n, "a", 1); }, -1, kNoSession},
    {"read", [](const char *n) { return dvmux_read(n, g_buf, sizeof g_buf); }, -1, kNoSession},
    {"scroll_viewport", [](const char *n) { return dvmux_scroll_viewport(n, -1, 1); }, 0, kNoSession},
    {"set_size", [](const char *n) { return dvmux_set_size(n, 90, 30); }, -1, kNoSession},
    {"split_pane", [](const char *n) { return dvmux_split_pane(n, 1, nullptr); }, -1, kNoWindow},
    {"resize_pane", [](const char *n) { return dvmux_resize_pane(n, 0, 10, 10); }, -1, kNoWindow},
    {"select_pane", [](const char *n) { return dvmux_select_pane(n, 0); }, -1, kNoWindow},
    {"toggle_zoom", [](const char *n) { return dvmux_toggle_zoom(n, -1); }, -1, kNoWindow},
    {"set_layout", [](const char *n) { return dvmux_set_layout(n, "tiled"); }, -1, kNoWindow},
    {"set_sync_panes", [](const char *n) { return dvmux_set_sync_panes(n, 1); }, -1, kNoWindow},
};

class SessionFrames : public SessionTest, public ::testing::WithParamInterface<FrameCase> {
protected:
    // Leaves a message that a clearing frame must remove.
    static void leave_an_error() {
        ASSERT_EQ(dvmux_select_pane("no-such-session", 0), -1);
        ASSERT_STRNE(dvmux_last_error(), "");
    }
};

TEST_P(SessionFrames, MissingSessionSetsItsMessage) {
    const FrameCase &f = GetParam();
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    for (const char *name : {"missing", "", static_cast<const char *>(nullptr)}) {
        dvmux_set_size(kName, 80, 24);  // clears
        EXPECT_EQ(f.call(name), f.missing);
        EXPECT_STREQ(dvmux_last_error(), f.message);
    }
}

TEST_P(SessionFrames, EntryClearsThePreviousMessage) {
    const FrameCase &f = GetParam();
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    leave_an_error();
    f.call(kName);
    EXPECT_STREQ(dvmux_last_error(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, SessionFrames, ::testing::ValuesIn(kFrames),
                         [](const auto &p) { return std::string(p.param.label); });

TEST_F(SessionTest, SessionFramesOperationFailuresLeaveNoMessage) {
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    EXPECT_EQ(dvmux_select_pane(kName, 42), -1);
    EXPECT_EQ(dvmux_resize_pane(kName, 42, 1, 1), -1);
    EXPECT_EQ(dvmux_toggle_zoom(kName, 42), -1);
    EXPECT_EQ(dvmux_set_size(kName, 0, 0), -1);
    EXPECT_EQ(dvmux_write(kName, "x", 0), -1);
    EXPECT_EQ(dvmux_write(kName, nullptr, 3), -1);
    EXPECT_EQ(dvmux_read(kName, g_buf, 0), -1);
    EXPECT_EQ(dvmux_read(kName, nullptr, 4), -1);
    EXPECT_EQ(dvmux_send_keys(kName, nullptr), -1);
    EXPECT_EQ(dvmux_scroll_viewport(kName, 42, 1), 0);
    EXPECT_STREQ(dvmux_last_error(), "");
}

// A session whose active window index points nowhere: the window frame fails
// with its message, the session frame reaches the operation, whose own -1
// sets no message, and input names the missing window.
TEST_F(SessionTest, SessionFramesWithoutAnActiveWindow) {
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session_find(kName)->active_window = 5;
    dv_server_unlock(server);

    EXPECT_EQ(dvmux_split_pane(kName, 0, nullptr), -1);
    EXPECT_STREQ(dvmux_last_error(), kNoWindow);
    EXPECT_EQ(dvmux_set_sync_panes(kName, 1), -1);
    EXPECT_STREQ(dvmux_last_error(), kNoWindow);

    EXPECT_EQ(dvmux_set_size(kName, 100, 30), 0);
    EXPECT_STREQ(dvmux_last_error(), "");
    EXPECT_EQ(dvmux_send_keys(kName, "a"), -1);
    EXPECT_STREQ(dvmux_last_error(), "Window not found");
    EXPECT_EQ(dvmux_write(kName, "a", 1), -1);
    EXPECT_EQ(dvmux_read(kName, g_buf, sizeof g_buf), -1);
    EXPECT_EQ(dvmux_scroll_viewport(kName, -1, 1), 0);
    EXPECT_STREQ(dvmux_last_error(), "");
    EXPECT_STREQ(dvmux_list_panes_json(kName), "[]");
    EXPECT_STREQ(dvmux_capture_pane(kName, 1, 0, 0), "");

    dv_server_lock(server);
    dv_session *session = dv_session_find(kName);
    EXPECT_EQ(session->cols, 100);
    EXPECT_EQ(session->windows[0]->cols, 100);
    session->active_window = 0;
    dv_server_unlock(server);
}

// The list and capture functions never touch the last error.
TEST_F(SessionTest, SessionFramesListAndCaptureKeepTheMessage) {
    ASSERT_EQ(dvmux_select_pane("missing", 0), -1);
    EXPECT_STREQ(dvmux_list_panes_json("missing"), "[]");
    EXPECT_STREQ(dvmux_capture_pane("missing", 1, 0, 0), "");
    EXPECT_STREQ(dvmux_last_error(), kNoWindow);
}

}  // namespace
}  // namespace dvmux::test
