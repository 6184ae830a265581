// Raw writes and reads, captures and viewport scrolling through the exported
// functions, and writes into children that have stopped reading.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

constexpr const char *kName = "io";

class SessionPaneIo : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    }
};

TEST_F(SessionPaneIo, WriteReachesTheActivePaneUnchanged) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, hex_echo_path()), 1);
    ASSERT_TRUE(wait_hex_ready(kName));
    const std::string bytes("a b\"C-c\"\x01\xff\0", 9);
    EXPECT_EQ(dvmux_write(kName, bytes.data(), static_cast<int>(bytes.size())), 9);
    EXPECT_TRUE(wait_until([&] { return hex_received(kName) == to_hex(bytes); }))
        << hex_received(kName);
}

TEST_F(SessionPaneIo, SyncedWriteReachesEveryPaneAndGivesLen) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, hex_echo_path()), 1);
    ASSERT_EQ(dvmux_split_pane(kName, 0, hex_echo_path()), 1);
    ASSERT_EQ(dvmux_split_pane(kName, 0, hex_echo_path()), 2);
    for (int id = 0; id < 3; ++id) {
        ASSERT_EQ(dvmux_select_pane(kName, id), 0);
        ASSERT_TRUE(wait_hex_ready(kName));
    }
    ASSERT_EQ(dvmux_set_sync_panes(kName, 1), 0);
    EXPECT_EQ(dvmux_write(kName, "hello", 5), 5);
    for (int id = 0; id < 3; ++id) {
        ASSERT_EQ(dvmux_select_pane(kName, id), 0);
        EXPECT_TRUE(wait_until([&] { return hex_received(kName) == to_hex("hello"); }))
            << "pane " << id << ": " << hex_received(kName);
    }
}

TEST_F(SessionPaneIo, ReadTakesTheChildsRawOutput) {
    // A flood keeps output waiting in the terminal for both readers.
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "exec yes tick"), 1);
    std::string raw;
    char buf[256];
    // The reader thread competes for the same bytes; some come here too.
    EXPECT_TRUE(wait_until([&] {
        const int n = dvmux_read(kName, buf, sizeof buf);
        if (n > 0) raw.append(buf, static_cast<size_t>(n));
        return raw.find("tick") != std::string::npos;
    }));
    EXPECT_EQ(dvmux_read(kName, buf, 0), -1);
    EXPECT_EQ(dvmux_read(kName, nullptr, 4), -1);
}

TEST_F(SessionPaneIo, ReadWithNothingPendingReturnsAtOnce) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 1);
    char buf[64];
    EXPECT_EQ(dvmux_read(kName, buf, sizeof buf), 0);
}

TEST_F(SessionPaneIo, CaptureShowsTheActivePane) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "echo left-side; sleep 100"), 1);
    ASSERT_EQ(dvmux_split_pane(kName, 0, "echo right-side; sleep 100"), 1);
    EXPECT_TRUE(wait_for_screen(kName, "right-side"));
    ASSERT_EQ(dvmux_select_pane(kName, 0), 0);
    EXPECT_TRUE(wait_for_screen(kName, "left-side"));
    EXPECT_EQ(std::string(dvmux_capture_pane(kName, 1, 0, 0)).find("right-side"),
              std::string::npos);
}

TEST_F(SessionPaneIo, ScrollViewportMovesOnlyTheNamedPane) {
    // The output waits for Enter, so it comes once both panes have their final size.
    const char *command = "read go; seq 1 200; sleep 100";
    ASSERT_EQ(dvmux_new_window(kName, nullptr, command), 1);
    ASSERT_EQ(dvmux_split_pane(kName, 1, command), 1);
    for (int id : {1, 0}) {
        ASSERT_EQ(dvmux_select_pane(kName, id), 0);
        ASSERT_EQ(dvmux_send_keys(kName, "Enter"), 1);
        ASSERT_TRUE(wait_for_screen(kName, "200"));
    }
    EXPECT_EQ(dvmux_scroll_viewport(kName, -1, 5), 5);
    EXPECT_EQ(dvmux_scroll_viewport(kName, 1, 7), 7);
    EXPECT_EQ(dvmux_scroll_viewport(kName, 0, 1), 6);
    EXPECT_EQ(dvmux_scroll_viewport(kName, 1, -2), 5);
    EXPECT_EQ(dvmux_scroll_viewport(kName, 9, 3), 0);
    // Pane 1 of window 0 is the other window's: the active window is 1.
    ASSERT_EQ(dvmux_select_window(kName, 0), 0);
    EXPECT_EQ(dvmux_scroll_viewport(kName, 1, 4), 0);
    ASSERT_EQ(dvmux_select_window(kName, 1), 0);
    EXPECT_EQ(dvmux_scroll_viewport(kName, 0, 0), 6);
}

// Whether a child of process parent is stopped, read from /proc.
bool has_stopped_child(unsigned long parent) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        unsigned long ppid = 0;
        if (fields >> state >> ppid && ppid == parent && state == 'T') return true;
    }
    return false;
}

struct StalledChild {
    const char *label;
    const char *command;
    bool stop_with_ctrl_z;
};

// Test names show the label, not the bytes of the record.
void PrintTo(const StalledChild &c, std::ostream *out) { *out << c.label; }

class SessionStalledChild : public SessionPaneIo,
                            public ::testing::WithParamInterface<StalledChild> {};

// A child that stops reading holds input for a second at most: whole lines go
// in while there is room, then a write waits and fails as a whole instead of
// being reported as taken in part, keys included. The raw write of the
// session layer takes nothing and gives 0 at once.
TEST_P(SessionStalledChild, FullTerminalRefusesInputAfterAWait) {
    const StalledChild &c = GetParam();
    ASSERT_EQ(dvmux_new_window(kName, nullptr, c.command), 1);
    const unsigned long pid = list_panes(kName).at(0).pid;
    if (c.stop_with_ctrl_z) {
        ASSERT_TRUE(wait_until([&] {
            if (has_stopped_child(pid)) return true;
            dvmux_send_keys(kName, "C-z");  // again, in case it came before cat
            return wait_until([&] { return has_stopped_child(pid); },
                              std::chrono::milliseconds(100));
        }));
        // The shell takes the terminal back from the stopped job, flushing
        // its input, before it becomes sleep.
        ASSERT_TRUE(wait_until(
            [&] { return read_file("/proc/" + std::to_string(pid) + "/comm") == "sleep\n"; }));
    }
    // Complete lines fill the line discipline's buffer, which then refuses more.
    std::string line(1023, 'x');
    line += '\r';
    const int size = static_cast<int>(line.size());
    int result = 0;
    int taken = 0;
    for (int i = 0; i < 100000 && result >= 0; ++i) {
        result = dvmux_write(kName, line.data(), size);
        if (result >= 0) {
            ASSERT_EQ(result, size);
        }
        ++taken;
    }
    EXPECT_EQ(result, -1);
    EXPECT_GT(taken, 1);
    EXPECT_STREQ(dvmux_last_error(), "Pane is not reading input");
    // The kernel may still move a little from its queue into the line
    // discipline after the refusal; then the terminal stays full.
    EXPECT_TRUE(wait_until([] { return dvmux_send_keys(kName, "abc Enter") == -1; }));
    EXPECT_STREQ(dvmux_last_error(), "Pane is not reading input");
    dv_server *server = dv_server_instance();
    EXPECT_TRUE(wait_until([&] {
        dv_server_lock(server);
        const int raw = dv_session_write(dv_session_find(kName), "y", 1);
        dv_server_unlock(server);
        return raw == 0;
    }));
}

const StalledChild kStalled[] = {
    // Job control puts cat in a process group of its own that C-z can stop
    // (the terminal's own group is orphaned, so it ignores C-z); the shell
    // then becomes a command that does not read, in that orphaned group, so
    // a C-z sent again after cat stopped stops nothing more (a sleep of its
    // own would stop, and the shell would end with the terminal).
    {"stopped_with_ctrl_z", "set -m; cat; exec sleep 100", true},
    {"never_reads", "sleep 100", false},
};

INSTANTIATE_TEST_SUITE_P(Table, SessionStalledChild, ::testing::ValuesIn(kStalled),
                         [](const auto &p) { return std::string(p.param.label); });

}  // namespace
}  // namespace dvmux::test
