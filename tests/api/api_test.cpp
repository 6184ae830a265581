// The exported dvmux_* functions: last-error text, static result buffers,
// the session and window frames, and the fallbacks when no daemon answers.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "dvmux.h"
#include "support/session_fixture.h"

// Calls the exported functions in-process and checks their results together with the text that
// dvmux_last_error leaves. Several tests first make a call that fails, so an error text that
// should be replaced or cleared shows up as a mismatch. Where the public calls cannot show or set
// a state, a test takes the server lock and touches the session record itself. Daemon behaviour is
// judged from outside, by the socket file, a liveness query, or a listener standing in at the
// default endpoint.
extern "C" int dvmux_test_c_layout(size_t *out, int cap);

namespace {

using Api = dvmux::test::SessionTest;

std::string default_socket() {
    char path[256];
    dv_ipc_get_endpoint(nullptr, path, sizeof path);
    return path;
}

// A failing stat counts as absent. A socket file can outlive its listener, so the tests that
// expect a running daemon also ask dv_ipc_daemon_is_alive.
bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A socket listening where the default daemon would, which never answers;
// it tells whether anybody tried to connect.
class SilentListener {
  public:
    explicit SilentListener(const std::string &path) : path_(path) {
        // Non-blocking, so accept in was_contacted returns -1 at once when nobody has connected
        // instead of hanging the test.
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // bind fails on a path that already exists, so a leftover socket file has to go first.
        unlink(path.c_str());
        // The backlog lets the kernel complete a connect before any accept, so a client gets
        // through and then waits for an answer. A constructor returns no result, so tests must
        // check ok() first.
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
              listen(fd_, 8) == 0;
    }
    // Closing a Unix socket leaves its file in place, hence the separate unlink.
    ~SilentListener() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    // Takes one waiting connection off the queue per call, so a second call reports on the next
    // connection, not the same one.
    bool was_contacted() {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return false;
        close(c);
        return true;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace

TEST(ApiRecords, CAndCppLayThemOutAlike) {
    size_t c_side[64];
    const int n = dvmux_test_c_layout(c_side, 64);
    size_t cpp_side[64];
    // The ADD macro relies on the names out, cap and m. It stores nothing past cap, so m stops at
    // 64 however long the included list is.
    size_t *out = cpp_side;
    const int cap = 64;
    int m = 0;
#define ADD(value) (m < cap ? (out[m++] = (value)) : 0)
#include "record_layout.inc"
#undef ADD
    // Must stop the test on a mismatch: the loop runs to n and would otherwise read entries of
    // cpp_side that were not filled.
    ASSERT_EQ(n, m);
    for (int i = 0; i < n; ++i) EXPECT_EQ(c_side[i], cpp_side[i]) << "figure " << i;
    // Pinned separately, because both languages would still agree if the record changed size for
    // both.
    EXPECT_EQ(sizeof(dv_cell), 20u);
}

TEST_F(Api, VersionMatchesTheHeader) {
    EXPECT_STREQ(dvmux_version(), DVMUX_VERSION_STRING);
    const std::string parts = std::to_string(DVMUX_VERSION_MAJOR) + "." +
                              std::to_string(DVMUX_VERSION_MINOR) + "." +
                              std::to_string(DVMUX_VERSION_PATCH);
    EXPECT_EQ(parts, DVMUX_VERSION_STRING);
}

TEST_F(Api, LastErrorIsEmptyAfterASuccessfulCall) {
    // Leaves a text behind, so the empty string checked below proves that the successful call
    // cleared it.
    EXPECT_EQ(dvmux_session_new("", nullptr, nullptr, 80, 24), -1);
    EXPECT_STREQ(dvmux_last_error(), "Session name is required");
    ASSERT_EQ(dvmux_session_new("ok", nullptr, nullptr, 80, 24), 0);
    ASSERT_NE(dvmux_last_error(), nullptr);
    EXPECT_STREQ(dvmux_last_error(), "");
}

// The history budget through the exported functions: set, read back, the
// default again with 0, and each call clears the last error.
TEST_F(Api, HistoryBudgetIsSetAndReadBack) {
    EXPECT_EQ(dvmux_session_new("", nullptr, nullptr, 80, 24), -1);
    EXPECT_EQ(dvmux_set_history_budget(size_t{64} << 20), size_t{64} << 20);
    EXPECT_STREQ(dvmux_last_error(), "");
    EXPECT_EQ(dvmux_history_budget(), size_t{64} << 20);
    EXPECT_LE(dvmux_history_bytes(), size_t{64} << 20);
    const size_t fallback = dvmux_set_history_budget(0);
    EXPECT_EQ(dvmux_history_budget(), fallback);
    // 8 GiB does not fit a 32-bit int, so the shift starts from a size_t. The default is checked
    // against this upper bound, not an exact figure.
    EXPECT_LE(fallback, size_t{8} << 30);
}

TEST_F(Api, SessionNewUsesTheDefaultSizeAndAcceptsAnExistingName) {
    ASSERT_EQ(dvmux_session_new("sized", nullptr, nullptr, 0, 0), 0);
    // The session's fields are read directly here, so the server lock is held until the last of
    // them is checked.
    dv_server_lock(dv_server_instance());
    dv_session *s = dv_session_find("sized");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->cols, 80);
    EXPECT_EQ(s->rows, 24);
    EXPECT_EQ(s->windows[0]->panes[0]->width, 80);
    dv_server_unlock(dv_server_instance());
    EXPECT_EQ(dvmux_session_new("sized", nullptr, nullptr, 10, 10), 0);
    EXPECT_STREQ(dvmux_last_error(), "");
}

TEST_F(Api, SessionNewStartsTheDefaultDaemonUnlessTheNameIsMissing) {
    EXPECT_EQ(dvmux_session_new(nullptr, nullptr, nullptr, 80, 24), -1);
    EXPECT_STREQ(dvmux_last_error(), "Session name is required");
    EXPECT_FALSE(file_exists(default_socket()));
    ASSERT_EQ(dvmux_session_new("daemon", nullptr, nullptr, 80, 24), 0);
    EXPECT_TRUE(file_exists(default_socket()));
    EXPECT_EQ(dv_ipc_daemon_is_alive(nullptr), 1);
}

TEST_F(Api, ExistsWithoutANameAsksNoDaemon) {
    SilentListener listener(default_socket());
    ASSERT_TRUE(listener.ok());
    EXPECT_EQ(dvmux_session_exists(nullptr), 0);
    EXPECT_EQ(dvmux_session_exists(""), 0);
    // Has to be checked before the real name below is asked for, since that call does connect.
    EXPECT_FALSE(listener.was_contacted());
    // A real name that this process does not hold is asked of the daemon.
    EXPECT_EQ(dvmux_session_exists("elsewhere"), 0);
    // Shows that the listener notices a connection, which gives the earlier negative result its
    // meaning.
    EXPECT_TRUE(listener.was_contacted());
}

TEST_F(Api, KillOfAnUnknownSessionWithoutADaemonFails) {
    EXPECT_EQ(dvmux_session_kill("nobody"), -1);
    EXPECT_STREQ(dvmux_last_error(), "Failed to kill session or session not found");
    EXPECT_EQ(dvmux_session_kill(""), -1);
    EXPECT_STREQ(dvmux_last_error(), "Session name is required");
    ASSERT_EQ(dvmux_session_new("mine", nullptr, nullptr, 80, 24), 0);
    EXPECT_EQ(dvmux_session_kill("mine"), 0);
    EXPECT_STREQ(dvmux_last_error(), "");
    EXPECT_EQ(dvmux_session_exists("mine"), 0);
}

TEST_F(Api, SessionListIsEmptyWithoutSessions) {
    EXPECT_STREQ(dvmux_session_list_json(), "[]");
    ASSERT_EQ(dvmux_session_new("listed", nullptr, nullptr, 80, 24), 0);
    // rfind with position 0 matches only at the start, so this is a prefix test: name must be the
    // first key, and what follows is left open.
    EXPECT_EQ(std::string(dvmux_session_list_json()).rfind("[{\"name\":\"listed\",", 0), 0u);
}

// The call is stored rather than its result, so each one runs in the loop just before its error
// text is read.
struct FrameCase {
    const char *name;
    std::function<int()> call;
    int result;
    const char *message;
};

TEST_F(Api, FramesReportAMissingSession) {
    char buf[16];
    const char *session = "Session not found";
    // With the session gone, the window and pane calls report that too, not "Window not found".
    const char *window = session;
    const FrameCase cases[] = {
        {"new_window", [] { return dvmux_new_window("gone", nullptr, nullptr); }, -1, session},
        {"select_window", [] { return dvmux_select_window("gone", 0); }, -1, session},
        {"send_keys", [] { return dvmux_send_keys("gone", "a"); }, -1, session},
        {"write", [] { return dvmux_write("gone", "a", 1); }, -1, session},
        {"read", [&] { return dvmux_read("gone", buf, sizeof buf); }, -1, session},
        {"scroll_viewport", [] { return dvmux_scroll_viewport("gone", -1, 3); }, 0, session},
        {"set_size", [] { return dvmux_set_size("gone", 80, 24); }, -1, session},
        {"split_pane", [] { return dvmux_split_pane("gone", 0, nullptr); }, -1, window},
        {"resize_pane", [] { return dvmux_resize_pane("gone", 0, 10, 10); }, -1, window},
        {"select_pane", [] { return dvmux_select_pane("gone", 0); }, -1, window},
        {"toggle_zoom", [] { return dvmux_toggle_zoom("gone", -1); }, -1, window},
        {"set_layout", [] { return dvmux_set_layout("gone", "tiled"); }, -1, window},
        {"set_sync_panes", [] { return dvmux_set_sync_panes("gone", 1); }, -1, window},
    };
    // Each round ends with a call that fails with a different text, so a case cannot pass on the
    // message left by the one before it.
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_STREQ(dvmux_last_error(), c.message) << c.name;
        // Every frame clears the last error on entry.
        dvmux_session_new("", nullptr, nullptr, 0, 0);
    }
}

TEST_F(Api, TextResultsOfMissingSessionsSayWhatIsMissing) {
    EXPECT_EQ(dvmux_session_new("", nullptr, nullptr, 0, 0), -1);
    EXPECT_STREQ(dvmux_list_panes_json("gone"), "[]");
    EXPECT_STREQ(dvmux_last_error(), "Session not found");
    EXPECT_STREQ(dvmux_capture_pane("gone", 0, 0, 0), "");
    EXPECT_STREQ(dvmux_capture_pane(nullptr, 0, 0, 0), "");
    EXPECT_STREQ(dvmux_last_error(), "Session not found");
}

TEST_F(Api, SetSizeNeedsNoActiveWindowButSplitDoes) {
    ASSERT_EQ(dvmux_session_new("headless", nullptr, nullptr, 80, 24), 0);
    dv_server_lock(dv_server_instance());
    // The session has just its first window, so index 9 selects none while the session itself can
    // still be found.
    dv_session_find("headless")->active_window = 9;
    dv_server_unlock(dv_server_instance());
    EXPECT_EQ(dvmux_set_size("headless", 100, 30), 0);
    EXPECT_EQ(dvmux_split_pane("headless", 0, nullptr), -1);
    EXPECT_STREQ(dvmux_last_error(), "Window not found");
    dv_server_lock(dv_server_instance());
    dv_session_find("headless")->active_window = 0;
    dv_server_unlock(dv_server_instance());
}

TEST_F(Api, DaemonStartThatFailsSaysSo) {
    // 5 + 200 + 5 = 210 characters, more than the 108 bytes Linux gives sun_path.
    const std::string too_long = "/tmp/" + std::string(200, 'd') + ".sock";
    EXPECT_EQ(dvmux_daemon_start(too_long.c_str()), -1);
    EXPECT_EQ(
        std::string(dvmux_last_error()).rfind("Socket path is empty or too long: /tmp/ddd", 0), 0u)
        << dvmux_last_error();
    EXPECT_EQ(dv_ipc_daemon_is_alive(nullptr), 0);
}

TEST_F(Api, DaemonStartTwiceKeepsTheFirst) {
    EXPECT_EQ(dvmux_daemon_start(nullptr), 0);
    // A second start under another name still returns 0, but no socket appears for that name and
    // the default daemon goes on answering.
    EXPECT_EQ(dvmux_daemon_start("other"), 0);
    EXPECT_STREQ(dvmux_last_error(), "");
    char other[256];
    dv_ipc_get_endpoint("other", other, sizeof other);
    EXPECT_FALSE(file_exists(other));
    EXPECT_EQ(dv_ipc_daemon_is_alive(nullptr), 1);
    EXPECT_EQ(dvmux_daemon_stop(), 0);
    EXPECT_FALSE(file_exists(default_socket()));
    // Stopping with nothing running also counts as success.
    EXPECT_EQ(dvmux_daemon_stop(), 0);
}

// The result grows to the whole capture, however long: 20,024 lines of 100
// characters (about 2 MB) come back complete, the last line included.
TEST_F(Api, CaptureComesBackWhole) {
    ASSERT_EQ(dvmux_session_new("big", nullptr, nullptr, 100, 24), 0);
    // The result is the new window's index, 1 after the session's own window 0. Each number fills
    // the 100 columns exactly and is printed without a line feed, so the rows follow from wrapping
    // alone. The final exec keeps the pane's process alive while the test reads it.
    ASSERT_EQ(dvmux_new_window("big", nullptr,
                               "i=0; while [ $i -lt 20024 ]; do i=$((i+1)); "
                               "printf '%0100d' $i; done; exec sleep 60"),
              1);
    char last[101];
    snprintf(last, sizeof last, "%0100d", 20024);
    // The numbers are printed in order, so once the last one is on the screen all earlier ones
    // have been processed.
    ASSERT_TRUE(wait_for_screen("big", last, std::chrono::seconds(60)));
    // 20,024 rows less the 24 on screen leave 20,000 in the history, so the range runs from -20000
    // to screen row 23.
    const std::string text = dvmux_capture_pane("big", 0, -20000, 23);
    // Each row gives 100 digits and a newline: 20,024 * 101 = 2,022,424 bytes.
    EXPECT_EQ(text.size(), 20024u * 101u);  // the whole history and screen
    char first[102];
    snprintf(first, sizeof first, "%0100d\n", 1);
    EXPECT_EQ(text.rfind(first, 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 101), std::string(last) + "\n");
}
