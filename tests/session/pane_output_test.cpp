// A pane's raw output beside its screen: a client polling read while the
// child writes 50,000 lines gets every byte once, and the history still holds
// every line; pipes append the output to a file until stopped, and one that
// cannot be written stops without holding up the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

constexpr const char *kName = "output";
constexpr int kLines = 50000;

// seq 1 count as a terminal shows it: each line ends in CR LF.
std::string seq_output(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += std::to_string(i) + "\r\n";
    return text;
}

class SessionPaneOutput : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    }

    static bool screen_has(int window, const std::string &text) {
        return std::string(dvmux_pane_capture(kName, window, 0, 1, 0, 0)).find(text) !=
               std::string::npos;
    }
};

TEST_F(SessionPaneOutput, PollingReadLeavesTheHistoryWhole) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "read go; seq 1 50000; exec sleep 100"), 1);
    // The client polls from its own thread, as a daemon's client would, until
    // the last line has come (or the test gives up).
    const std::string all = "\r\n" + seq_output(1, kLines);  // the echoed Enter first
    std::atomic<bool> stop{false};
    std::atomic<bool> complete{false};
    std::string raw;
    std::thread poller([&] {
        dv_server *server = dv_server_instance();
        char buf[16384];
        while (!stop.load() && !complete.load()) {
            dv_server_lock(server);
            const int n = dv_session_read(dv_session_find(kName), buf, sizeof buf);
            dv_server_unlock(server);
            if (n > 0) raw.append(buf, static_cast<size_t>(n));
            if (n <= 0) std::this_thread::yield();
            complete.store(raw.size() >= all.size());
        }
    });
    ASSERT_EQ(dvmux_send_keys(kName, "Enter"), 1);
    const bool shown =
        wait_until([] { return screen_has(1, "\n50000\n"); }, std::chrono::seconds(60));
    wait_until([&] { return complete.load(); }, std::chrono::seconds(60));
    stop.store(true);
    poller.join();
    ASSERT_TRUE(shown);
    // Compared by hand: a diff of 50,000 lines is more than a test can print.
    const size_t differs =
        std::mismatch(raw.begin(), raw.end(), all.begin(), all.end()).first - raw.begin();
    EXPECT_TRUE(raw == all) << "read " << raw.size() << " bytes of " << all.size()
                            << ", first difference at " << differs << ": "
                            << raw.substr(differs > 20 ? differs - 20 : 0, 60);

    const std::string history = dvmux_pane_capture(kName, 1, 0, 1, -DV_SCROLLBACK_MAX, 23);
    std::istringstream lines(history);
    std::string line;
    // Blank lines come first: the range's lines without content and the echoed Enter.
    while (std::getline(lines, line) && line.empty()) {
    }
    int expected = 1;
    do {
        ASSERT_EQ(line, std::to_string(expected)) << "after line " << expected - 1;
        ++expected;
    } while (std::getline(lines, line) && !line.empty());
    EXPECT_EQ(expected, kLines + 1);
}

// A child that prints what it reads, line by line.
constexpr const char *kEcho = "while read l; do echo got$l; done";

TEST_F(SessionPaneOutput, PipeAppendsUntilStoppedAndRestartsAtTheEnd) {
    TempDir dir;
    const std::string path = dir.path() + "/pane.log";
    ASSERT_EQ(dvmux_new_window(kName, nullptr, kEcho), 1);
    ASSERT_EQ(dvmux_pipe_pane(kName, -1, -1, path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto type = [](const char *word) {
        ASSERT_EQ(dvmux_send_keys(kName, (std::string(word) + " Enter").c_str()),
                  static_cast<int>(strlen(word)) + 1);
        ASSERT_TRUE(wait_until([&] { return screen_has(1, std::string("got") + word); }));
    };
    type("one");
    EXPECT_TRUE(wait_until([&] { return read_file(path) == "one\r\ngotone\r\n"; }))
        << read_file(path);
    ASSERT_EQ(dvmux_pipe_pane(kName, -1, -1, nullptr), 0);
    type("two");
    ASSERT_EQ(dvmux_pipe_pane(kName, -1, -1, path.c_str()), 0);
    // A file that cannot be opened changes nothing: the running pipe goes on.
    EXPECT_EQ(dvmux_pipe_pane(kName, -1, -1, (dir.path() + "/missing/x").c_str()), -1);
    EXPECT_STREQ(dvmux_last_error(), "Cannot open pipe file: No such file or directory");
    type("three");
    EXPECT_TRUE(wait_until([&] {
        return read_file(path) == "one\r\ngotone\r\nthree\r\ngotthree\r\n";
    })) << read_file(path);
    ASSERT_EQ(dvmux_pipe_pane(kName, -1, -1, ""), 0);
}

// A FIFO nobody reads cannot be opened; one whose reader stops reading fills
// up, and the pipe then stops while the screen goes on to the end.
TEST_F(SessionPaneOutput, PipeIntoAStalledFifoNeverHoldsTheScreen) {
    TempDir dir;
    const std::string path = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "read go; seq 1 50000; exec sleep 100"), 1);
    EXPECT_EQ(dvmux_pipe_pane(kName, -1, -1, path.c_str()), -1);
    EXPECT_STREQ(dvmux_last_error(), "Cannot open pipe file: No such device or address");

    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(dvmux_pipe_pane(kName, -1, -1, path.c_str()), 0);
    ASSERT_EQ(dvmux_send_keys(kName, "Enter"), 1);
    EXPECT_TRUE(wait_until([] { return screen_has(1, "\n50000\n"); }, std::chrono::seconds(60)));
    // The pipe took what the FIFO held and closed its end: the FIFO ends.
    std::string piped;
    char buf[65536];
    ssize_t n = 0;
    EXPECT_TRUE(wait_until([&] {
        n = read(reader, buf, sizeof buf);
        if (n > 0) piped.append(buf, static_cast<size_t>(n));
        return n == 0;
    }));
    close(reader);
    const std::string all = "\r\n" + seq_output(1, kLines);
    EXPECT_LT(piped.size(), all.size());
    EXPECT_EQ(piped, all.substr(0, piped.size()));
}

// The server's own descriptors, however named, are refused, as is anything
// that is not a file, a FIFO or a character device; the running pipe goes on.
TEST_F(SessionPaneOutput, PipeRefusesTheServersOwnDescriptors) {
    TempDir dir;
    const std::string log = dir.path() + "/pane.log";
    ASSERT_EQ(dvmux_new_window(kName, nullptr, kEcho), 1);
    ASSERT_EQ(dvmux_pipe_pane(kName, -1, -1, log.c_str()), 0);
    int wake[2];
    ASSERT_EQ(pipe2(wake, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string fd = std::to_string(wake[1]);
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink(("/proc/self/fd/" + fd).c_str(), link.c_str()), 0);
    const std::string hop = dir.path() + "/hop";
    ASSERT_EQ(symlink(link.c_str(), hop.c_str()), 0);
    const std::string own = "Pipe file is one of the server's own descriptors";
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"/proc/self/fd/" + fd, own},
        {"/proc/" + std::to_string(getpid()) + "/fd/" + fd, own},
        {"/proc/thread-self/fd/" + fd, own},
        {"/dev/fd/" + fd, own},
        {"/dev/stderr", own},
        {link, own},
        {hop, own},
        {dir.path(), "Cannot open pipe file: Is a directory"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dvmux_pipe_pane(kName, -1, -1, c.path.c_str()), -1) << c.path;
        EXPECT_EQ(std::string(dvmux_last_error()), c.error) << c.path;
    }
    char byte;
    EXPECT_EQ(read(wake[0], &byte, 1), -1) << "pane output reached the pipe";
    close(wake[0]);
    close(wake[1]);
    ASSERT_EQ(dvmux_send_keys(kName, "one Enter"), 4);
    EXPECT_TRUE(wait_until([&] { return read_file(log) == "one\r\ngotone\r\n"; }))
        << read_file(log);
    EXPECT_EQ(dvmux_pipe_pane(kName, -1, -1, "/dev/null"), 0);
}

}  // namespace
}  // namespace dvmux::test
