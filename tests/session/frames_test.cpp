// The public frames around the window and pane operations: which message a
// missing session leaves, that every frame clears the last error on entry,
// and that an operation's own failure says what failed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

constexpr const char *kName = "frames";
constexpr const char *kNoSession = "Session not found";
constexpr const char *kNoWindow = "Window not found";

// One row for each public function under test. The session name is the only open argument, so the
// same row can run against a missing session and a live one.
struct FrameCase {
    const char *label;
    std::function<int(const char *)> call;
    // scroll_viewport reports failure as 0, the other rows as -1.
    int missing;          // result for a missing session
    const char *message;  // message for a missing session
};

// Test names show the label, not the bytes of the record.
void PrintTo(const FrameCase &c, std::ostream *out) { *out << c.label; }

// Global so that the lambdas can use it without capturing. Its contents are never checked.
char g_buf[16];

// The fixed arguments have to be valid for a new session with one window and pane 0, because
// EntryClearsThePreviousMessage expects each call to leave no message on a live session. A row
// that fails there would break that test, even if its frame clears correctly.
const FrameCase kFrames[] = {
    {"new_window", [](const char *n) { return dvmux_new_window(n, nullptr, nullptr); }, -1,
     kNoSession},
    {"select_window", [](const char *n) { return dvmux_select_window(n, 0); }, -1, kNoSession},
    {"send_keys", [](const char *n) { return dvmux_send_keys(n, "a"); }, -1, kNoSession},
    {"write", [](const char *n) { return dvmux_write(n, "a", 1); }, -1, kNoSession},
    {"read", [](const char *n) { return dvmux_read(n, g_buf, sizeof g_buf); }, -1, kNoSession},
    {"scroll_viewport", [](const char *n) { return dvmux_scroll_viewport(n, -1, 1); }, 0,
     kNoSession},
    {"set_size", [](const char *n) { return dvmux_set_size(n, 90, 30); }, -1, kNoSession},
    {"split_pane", [](const char *n) { return dvmux_split_pane(n, 1, nullptr); }, -1, kNoSession},
    {"resize_pane", [](const char *n) { return dvmux_resize_pane(n, 0, 10, 10); }, -1, kNoSession},
    {"select_pane", [](const char *n) { return dvmux_select_pane(n, 0); }, -1, kNoSession},
    {"toggle_zoom", [](const char *n) { return dvmux_toggle_zoom(n, -1); }, -1, kNoSession},
    {"set_layout", [](const char *n) { return dvmux_set_layout(n, "tiled"); }, -1, kNoSession},
    {"set_sync_panes", [](const char *n) { return dvmux_set_sync_panes(n, 1); }, -1, kNoSession},
};

class SessionFrames : public SessionTest, public ::testing::WithParamInterface<FrameCase> {
  protected:
    // Leaves a message that a clearing frame must remove.
    static void leave_an_error() {
        // The missing name makes this call fail whatever the state of the live session. ASSERT
        // macros return from the enclosing function, which therefore has to be void; a failure
        // here ends this helper but not the test that called it.
        ASSERT_EQ(dvmux_select_pane("no-such-session", 0), -1);
        ASSERT_STRNE(dvmux_last_error(), "");
    }
};

TEST_P(SessionFrames, MissingSessionSetsItsMessage) {
    const FrameCase &f = GetParam();
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not compile. Empty and null names count as missing sessions, not as a default one.
    for (const char *name : {"missing", "", static_cast<const char *>(nullptr)}) {
        // Succeeds on the live session and so empties the message. Without it, the text left by
        // the previous round would hide a call that sets none.
        dvmux_set_size(kName, 80, 24);  // clears
        EXPECT_EQ(f.call(name), f.missing);
        EXPECT_STREQ(dvmux_last_error(), f.message);
    }
}

TEST_P(SessionFrames, EntryClearsThePreviousMessage) {
    const FrameCase &f = GetParam();
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    // Comes after the session is created, so that nothing but the call under test can remove the
    // message.
    leave_an_error();
    f.call(kName);
    // Also requires the call itself to succeed, since a failure would leave its own message. The
    // result is not compared because it differs by function: new_window, for one, returns the new
    // index.
    EXPECT_STREQ(dvmux_last_error(), "");
}

// The label becomes part of the test name, so labels have to be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SessionFrames, ::testing::ValuesIn(kFrames),
                         [](const auto &p) { return std::string(p.param.label); });

// Unlike FrameCase, the call takes no name: these rows either find the live session and fail
// inside the operation, or try to create a session of their own.
struct BadCall {
    const char *label;
    std::function<int()> call;
    int result;
    const char *message;
};

// Shared by set_size, resize_pane and session_new, which refuse a bad size with the same text.
constexpr const char *kSize = "Size out of range (1..2000 columns, 1..1000 rows)";

// Every operation that refuses its input says why.
TEST_F(SessionTest, SessionFramesOperationFailuresSayWhatFailed) {
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    // Limits are tried one side at a time where possible: 2001 columns and 1001 rows are each one
    // past the maximum. The resize of pane 42 uses 1 x 1, a valid size, so the missing pane is
    // what gets reported. Reads and writes are refused both for a null buffer with a length and
    // for a real buffer with length 0.
    const BadCall calls[] = {
        {"select_window", [] { return dvmux_select_window(kName, 7); }, -1, "Window not found"},
        {"select_pane", [] { return dvmux_select_pane(kName, 42); }, -1, "Pane not found"},
        {"resize_pane", [] { return dvmux_resize_pane(kName, 42, 1, 1); }, -1, "Pane not found"},
        {"resize_pane_wide", [] { return dvmux_resize_pane(kName, 0, 2001, 0); }, -1, kSize},
        {"resize_pane_tall", [] { return dvmux_resize_pane(kName, 0, 0, 1001); }, -1, kSize},
        {"toggle_zoom", [] { return dvmux_toggle_zoom(kName, 42); }, -1, "Pane not found"},
        {"set_size_zero", [] { return dvmux_set_size(kName, 0, 0); }, -1, kSize},
        {"set_size_huge", [] { return dvmux_set_size(kName, 3000, 3000); }, -1, kSize},
        {"set_layout", [] { return dvmux_set_layout(kName, nullptr); }, -1,
         "Layout name is required"},
        {"write_empty", [] { return dvmux_write(kName, "x", 0); }, -1, "No data to write"},
        {"write_null", [] { return dvmux_write(kName, nullptr, 3); }, -1, "No data to write"},
        {"read_empty", [] { return dvmux_read(kName, g_buf, 0); }, -1, "No room to read into"},
        {"read_null", [] { return dvmux_read(kName, nullptr, 4); }, -1, "No room to read into"},
        {"send_keys", [] { return dvmux_send_keys(kName, nullptr); }, -1, "No keys to send"},
        {"scroll_viewport", [] { return dvmux_scroll_viewport(kName, 42, 1); }, 0,
         "Pane not found"},
        {"session_new_wide", [] { return dvmux_session_new("w", nullptr, nullptr, 2200000, 0); },
         -1, kSize},
        {"session_new_tall", [] { return dvmux_session_new("t", nullptr, nullptr, 0, 100000); }, -1,
         kSize},
        {"set_emulation", [] { return dvmux_session_set_emulation(kName, "vt52"); }, -1,
         "Unknown emulation"},
    };
    for (const BadCall &c : calls) {
        // Several neighbouring rows expect the same text, so a message left from the row before
        // could pass for a new one.
        dvmux_set_size(kName, 80, 24);  // clears
        EXPECT_EQ(c.call(), c.result) << c.label;
        EXPECT_STREQ(dvmux_last_error(), c.message) << c.label;
    }
    // Nothing was changed or created on the way.
    EXPECT_EQ(dvmux_session_exists("w"), 0);
    // A refused size must not leave a half-made session behind under the requested name.
    EXPECT_EQ(dvmux_session_exists("t"), 0);
    dv_server *server = dv_server_instance();
    // Held while the server's own records are read directly. Use only EXPECT until the unlock: a
    // failing ASSERT would return with the lock still held.
    dv_server_lock(server);
    dv_window *window = dv_session_active_window(dv_session_find(kName));
    // The width is kept in the window, the pane and the pane's terminal; a refused resize must not
    // have reached even one of them.
    EXPECT_EQ(window->cols, 80);
    EXPECT_EQ(window->panes[0]->width, 80);
    EXPECT_EQ(window->panes[0]->vt->cols, 80);
    dv_server_unlock(server);
}

// The text results say what was missing, and clear the error when they succeed.
TEST_F(SessionTest, SessionFramesListAndCaptureSayWhatIsMissing) {
    // A failed list is still valid JSON and a failed capture is an empty string, so the result
    // alone does not tell what went wrong; the message does.
    EXPECT_STREQ(dvmux_list_panes_json("missing"), "[]");
    EXPECT_STREQ(dvmux_last_error(), kNoSession);
    EXPECT_STREQ(dvmux_capture_pane("missing", 1, 0, 0), "");
    EXPECT_STREQ(dvmux_last_error(), kNoSession);
    EXPECT_STREQ(dvmux_capture_pane(nullptr, 1, 0, 0), "");
    EXPECT_STREQ(dvmux_last_error(), kNoSession);
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    EXPECT_STRNE(dvmux_list_panes_json(kName), "[]");
    EXPECT_STREQ(dvmux_last_error(), "");
    // Leaves an error on purpose, so that the successful capture after it has something to clear.
    dvmux_capture_pane("missing", 1, 0, 0);
    dvmux_capture_pane(kName, 1, 0, 0);
    EXPECT_STREQ(dvmux_last_error(), "");
}

// A session whose active window index points nowhere: the window frame fails
// with its message, the session frame reaches the operation, which fails for
// want of the window and says so.
TEST_F(SessionTest, SessionFramesWithoutAnActiveWindow) {
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    // Written directly because dvmux_select_window refuses an index without a window. The session
    // has only window 0, so 5 is out of range.
    dv_session_find(kName)->active_window = 5;
    dv_server_unlock(server);

    // Splitting and synchronising go through the window frame, which stops before the operation
    // when there is no active window.
    EXPECT_EQ(dvmux_split_pane(kName, 0, nullptr), -1);
    EXPECT_STREQ(dvmux_last_error(), kNoWindow);
    EXPECT_EQ(dvmux_set_sync_panes(kName, 1), -1);
    EXPECT_STREQ(dvmux_last_error(), kNoWindow);

    // Resizing works on the session and needs no active window. That is also why it can still
    // serve to clear the message in the loop below.
    EXPECT_EQ(dvmux_set_size(kName, 100, 30), 0);
    EXPECT_STREQ(dvmux_last_error(), "");
    // These pass the session frame, since the session exists, and fail inside the operation with
    // the same text as the window frame.
    const std::function<int()> calls[] = {
        [] { return dvmux_send_keys(kName, "a"); },
        [] { return dvmux_write(kName, "a", 1); },
        [] { return dvmux_read(kName, g_buf, sizeof g_buf); },
    };
    for (const auto &call : calls) {
        dvmux_set_size(kName, 100, 30);  // clears
        EXPECT_EQ(call(), -1);
        EXPECT_STREQ(dvmux_last_error(), kNoWindow);
    }
    EXPECT_EQ(dvmux_scroll_viewport(kName, -1, 1), 0);
    EXPECT_STREQ(dvmux_last_error(), kNoWindow);
    EXPECT_STREQ(dvmux_list_panes_json(kName), "[]");
    EXPECT_STREQ(dvmux_last_error(), kNoWindow);
    EXPECT_STREQ(dvmux_capture_pane(kName, 1, 0, 0), "");
    EXPECT_STREQ(dvmux_last_error(), kNoWindow);

    dv_server_lock(server);
    // Looked up again under the lock instead of keeping a pointer from the earlier locked section.
    dv_session *session = dv_session_find(kName);
    EXPECT_EQ(session->cols, 100);
    // The resize reached window 0 although the active index did not point at it.
    EXPECT_EQ(session->windows[0]->cols, 100);
    // Puts a valid index back before unlocking, so that whatever runs after the test body does not
    // meet the broken state.
    session->active_window = 0;
    dv_server_unlock(server);
}

}  // namespace
}  // namespace dvmux::test
