// Other processes against a host that holds sessions and its daemon: every
// command over raw bytes, the public fallbacks to the default daemon, long
// captures, named daemons and several client processes at once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_process.h"
#include "ipc_test_support.h"
#include "json_check.h"

namespace dvmux::test {
namespace {

// Drives a separate host process through its daemon socket and checks that replies, the host's own
// view and the public library calls agree. HostProcess holds the sessions; exchange_raw sends
// literal request bytes, while dv_ipc_client_send and the dvmux calls go through the library's
// client code. The host must report ready before a request is sent, and host.finish ends it, after
// which its socket path is expected to be free again. The last test adds forked clients that use
// one daemon side by side.
const char *const kOk = "{\"status\":\"ok\",\"rc\":0}\n";
const char *const kError = "{\"status\":\"error\",\"rc\":-1}\n";

// Fits a session with one window and one pane that nobody is attached to. created is 0 because
// replies pass through without_pids_and_times before they are compared.
std::string list_entry(const char *name) {
    return std::string("{\"name\":\"") + name +
           "\",\"windows\":1,\"panes\":1,\"created\":0,\"active_window\":0,\"attached\":0}";
}

// The text of a capture whose rows below the first are blank: a newline ends each row, so 24 rows
// give 24 newlines.
std::string screen(const std::string &first_line, int rows) {
    std::string text = first_line + "\n";
    for (int i = 1; i < rows; ++i) text += "\n";
    return text;
}

// One exchange in a sequence that shares the host's state: a reply depends on the steps before it,
// so inserting or moving one can change what later ones must answer.
struct Step {
    std::string request;
    std::string reply;
    bool poll;  // the reply comes once the children's output has arrived
};

class IpcCrossProcess : public IpcTest {};

TEST_F(IpcCrossProcess, EveryCommandOverRawBytes) {
    HostProcess host({"work"});
    ASSERT_TRUE(host.ready());
    const std::string path = default_path();
    // printf turns the two-character escapes into a tab and a backslash.
    const std::string printed = "printf 'tab\\tq\"b\\\\'; sleep 100";
    // Requests without a window or pane act on the active one. The tab after "tab" advances from
    // column 3 to 8, hence five spaces in the capture, while read returns the 8 raw bytes and then
    // nothing, as the first read consumed them. rc may carry a result beside status ok: 1 for a
    // missing session or a zoomed pane. even-horizontal splits 80 columns into 40 and 40, with the
    // second pane at x 40. send-keys writes 4 bytes: a, space, b and Enter. An unknown command for
    // an unknown session reports the session, which is therefore looked up first.
    const Step steps[] = {
        {"{\"cmd\":\"ping\"}\n", "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n", false},
        {"{\"cmd\":\"has-session\",\"session\":\"work\"}\n",
         "{\"status\":\"ok\",\"rc\":0,\"exists\":true}\n", false},
        {"{\"cmd\":\"exists\",\"name\":\"ghost\"}\n",
         "{\"status\":\"ok\",\"rc\":1,\"exists\":false}\n", false},
        {"{\"cmd\":\"new-session\",\"session\":\"extra\",\"cols\":100,\"rows\":30}\n",
         "{\"status\":\"ok\",\"rc\":0,\"name\":\"extra\"}\n", false},
        {"{\"cmd\":\"list-sessions\"}\n",
         "{\"status\":\"ok\",\"rc\":0,\"data\":[" + list_entry("work") + "," + list_entry("extra") +
             "]}\n",
         false},
        {"{\"cmd\":\"new-window\",\"session\":\"work\",\"name\":\"w2\",\"subcmd\":\"" +
             escaped(printed) + "\"}\n",
         "{\"status\":\"ok\",\"rc\":0,\"index\":1}\n", false},
        {"{\"cmd\":\"select-window\",\"session\":\"work\",\"index\":7}\n", kError, false},
        {"{\"cmd\":\"select-window\",\"session\":\"work\",\"index\":1}\n", kOk, false},
        {"{\"cmd\":\"capture-pane\",\"session\":\"work\",\"strip_ws\":1}\n",
         "{\"status\":\"ok\",\"rc\":0,\"data\":\"" + escaped(screen("tab     q\"b\\", 24)) +
             "\"}\n",
         true},
        // The window's output so far, which the screen has shown as well.
        {"{\"cmd\":\"read\",\"session\":\"work\",\"max_len\":100}\n",
         "{\"status\":\"ok\",\"rc\":0,\"data\":\"" + escaped("tab\tq\"b\\") + "\",\"len\":8}\n",
         false},
        {"{\"cmd\":\"read\",\"session\":\"work\",\"max_len\":100}\n",
         "{\"status\":\"ok\",\"rc\":0,\"data\":\"\",\"len\":0}\n", false},
        {"{\"cmd\":\"split-pane\",\"session\":\"work\",\"horizontal\":1,\"subcmd\":\"seq 1 100; "
         "sleep 100\"}\n",
         "{\"status\":\"ok\",\"rc\":0,\"pane_id\":1}\n", false},
        {"{\"cmd\":\"scroll-viewport\",\"session\":\"work\",\"delta\":5}\n",
         "{\"status\":\"ok\",\"rc\":0,\"offset\":5}\n", true},
        {"{\"cmd\":\"scroll-viewport\",\"session\":\"work\",\"pane_id\":1,\"delta\":-5}\n",
         "{\"status\":\"ok\",\"rc\":0,\"offset\":0}\n", false},
        {"{\"cmd\":\"select-pane\",\"session\":\"work\",\"pane_id\":9}\n", kError, false},
        {"{\"cmd\":\"select-pane\",\"session\":\"work\",\"pane_id\":0}\n", kOk, false},
        {"{\"cmd\":\"resize-pane\",\"session\":\"work\",\"pane_id\":1,\"cols\":40,\"rows\":6}\n",
         kOk, false},
        {"{\"cmd\":\"toggle-zoom\",\"session\":\"work\"}\n",
         "{\"status\":\"ok\",\"rc\":1,\"zoomed\":true}\n", false},
        {"{\"cmd\":\"toggle-zoom\",\"session\":\"work\",\"pane_id\":0}\n",
         "{\"status\":\"ok\",\"rc\":0,\"zoomed\":false}\n", false},
        {"{\"cmd\":\"toggle-zoom\",\"session\":\"work\",\"pane_id\":9}\n",
         "{\"status\":\"error\",\"rc\":-1,\"zoomed\":false,\"error\":\"Pane not found\"}\n", false},
        {"{\"cmd\":\"set-layout\",\"session\":\"work\",\"layout\":\"even-horizontal\"}\n", kOk,
         false},
        {"{\"cmd\":\"set-sync-panes\",\"session\":\"work\",\"enable\":0}\n", kOk, false},
        {"{\"cmd\":\"list-panes\",\"session\":\"work\"}\n",
         "{\"status\":\"ok\",\"rc\":0,\"data\":[{\"id\":0,\"window\":1,\"x\":0,\"y\":0,\"w\":40,"
         "\"h\":24,\"active\":true,\"zoomed\":false,\"pid\":0,\"cmd\":\"" +
             escaped(printed) +
             "\"},{\"id\":1,\"window\":1,\"x\":40,\"y\":0,\"w\":40,\"h\":24,\"active\":false,"
             "\"zoomed\":false,\"pid\":0,\"cmd\":\"seq 1 100; sleep 100\"}]}\n",
         false},
        {"{\"cmd\":\"write\",\"session\":\"work\",\"data\":\"x\\t\"}\n",
         "{\"status\":\"ok\",\"rc\":0,\"written\":2}\n", false},
        {"{\"cmd\":\"send-keys\",\"session\":\"work\",\"keys\":\"\\\"a b\\\" Enter\"}\n",
         "{\"status\":\"ok\",\"rc\":0,\"written\":4}\n", false},
        {"{\"cmd\":\"set-size\",\"session\":\"work\",\"cols\":120,\"rows\":40}\n", kOk, false},
        {"{\"cmd\":\"set-size\",\"session\":\"work\",\"cols\":-1}\n", kError, false},
        {"{\"cmd\":\"frob\",\"session\":\"work\"}\n",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Unknown command 'frob'\"}\n", false},
        {"{\"cmd\":\"frob\",\"session\":\"ghost\"}\n",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Session not found\"}\n", false},
        {"{\"session\":\"work\"}\n", "{\"status\":\"error\",\"rc\":-1,\"error\":\"Missing cmd\"}\n",
         false},
        {"{\"cmd\":\"kill-session\",\"session\":\"extra\"}\n", kOk, false},
        {"{\"cmd\":\"kill\",\"session\":\"extra\"}\n", kError, false},
    };
    for (const Step &step : steps) {
        // Declared outside the lambda so that a failure prints the last reply received.
        std::string reply;
        const auto matches = [&] {
            reply = without_pids_and_times(exchange_raw(path, step.request));
            return reply == step.reply;
        };
        // A polled step sends its request anew on each try; the others send it exactly once, since
        // repeating a toggle-zoom or a read would change the answer.
        EXPECT_TRUE(step.poll ? wait_until(matches) : matches())
            << step.request << "  got " << reply << "  want " << step.reply;
    }
    // Asks the host itself, so the changes are confirmed by its own sessions and not just by the
    // daemon's replies.
    EXPECT_EQ(host.ask("window work 1"), "w2");
    EXPECT_EQ(host.ask("exists extra"), "0");
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(IpcCrossProcess, FallbacksReachTheHostsSessions) {
    HostProcess host({"remote", "q\"uote"});
    ASSERT_TRUE(host.ready());
    // This process has no such sessions, so the answers come from the host's daemon. The name with
    // a quote also has to survive being placed in a JSON request.
    EXPECT_EQ(dvmux_session_exists("remote"), 1);
    EXPECT_EQ(dvmux_session_exists("q\"uote"), 1);
    EXPECT_EQ(dvmux_session_exists("ghost"), 0);

    EXPECT_EQ(dvmux_session_kill("remote"), 0);
    // A successful kill leaves the last error empty; the repeated kill below must set it.
    EXPECT_STREQ(dvmux_last_error(), "");
    EXPECT_EQ(host.ask("exists remote"), "0");
    EXPECT_EQ(dvmux_session_exists("remote"), 0);
    EXPECT_EQ(dvmux_session_kill("remote"), -1);
    EXPECT_STREQ(dvmux_last_error(), "Failed to kill session or session not found");
    EXPECT_EQ(dvmux_session_kill("q\"uote"), 0);
    EXPECT_EQ(host.ask("exists q\"uote"), "0");
    EXPECT_EQ(host.finish(), 0);

    // With the host gone there is no default daemon to ask.
    EXPECT_EQ(dvmux_session_exists("remote"), 0);
    EXPECT_EQ(dvmux_session_kill("remote"), -1);
    EXPECT_FALSE(file_exists(default_path()));
}

TEST_F(IpcCrossProcess, CaptureLongerThanTheClientCapArrivesWhole) {
    HostProcess host({"long"});
    ASSERT_TRUE(host.ready());
    const std::string path = default_path();
    ASSERT_EQ(exchange_raw(path,
                           "{\"cmd\":\"new-window\",\"session\":\"long\",\"subcmd\":\"seq 1 "
                           "3000; sleep 100\"}\n"),
              "{\"status\":\"ok\",\"rc\":0,\"index\":1}\n");
    // Without strip_ws the rows keep their trailing blanks: 80 columns and a two-character newline
    // escape make 82 bytes, so some 3,000 rows come to about 246,000. That is why the wait looks
    // for a space after 3000 and the size must exceed 200,000.
    const std::string request =
        "{\"cmd\":\"capture-pane\",\"session\":\"long\",\"start_line\":-3000,\"end_line\":23}\n";
    std::string whole;
    ASSERT_TRUE(wait_until([&] {
        whole = exchange_raw(path, request);
        return whole.find("\\n3000 ") != std::string::npos;
    })) << whole.substr(0, 200);
    EXPECT_GT(whole.size(), 200000u);
    EXPECT_TRUE(is_reply_line(whole));

    char *reply = nullptr;
    // The null name selects the default daemon, the same one as path, so both clients must get
    // identical bytes. The reply is the caller's to free.
    ASSERT_EQ(dv_ipc_client_send(nullptr, request.c_str(), &reply, 5000), 0);
    EXPECT_EQ(std::string(reply), whole);
    free(reply);
    EXPECT_EQ(host.finish(), 0);
}

// 50,000 lines of 200 characters: about 10 MB of reply, read whole by the
// library's client (2 MB under the thread sanitizer).
TEST_F(IpcCrossProcess, CaptureOfFiftyThousandLongLinesArrivesWhole) {
    const int lines = heavy_size(50000, 10000);
    HostProcess host({"host"});
    ASSERT_TRUE(host.ready());
    const std::string path = default_path();
    // The session is 200 columns wide so that a 200-character line fills one row and does not
    // wrap.
    ASSERT_EQ(exchange_raw(path, "{\"cmd\":\"new-session\",\"session\":\"wide\",\"cols\":200}\n"),
              "{\"status\":\"ok\",\"rc\":0,\"name\":\"wide\"}\n");
    const std::string program =
        "awk 'BEGIN { for (i = 1; i <= " + std::to_string(lines) +
        "; i++) { s = sprintf(\"%05d\", i); while (length(s) < 200) s = s \"x\"; print s } }'; "
        "exec sleep 100";
    ASSERT_EQ(exchange_raw(path, "{\"cmd\":\"new-window\",\"session\":\"wide\",\"subcmd\":\"" +
                                     escaped(program) + "\"}\n"),
              "{\"status\":\"ok\",\"rc\":0,\"index\":1}\n");
    char last_number[8];
    snprintf(last_number, sizeof last_number, "%05d", lines);
    const std::string last = last_number + std::string(195, 'x');
    // Without a range the capture covers just the screen, so polling for the last line stays cheap
    // and the full reply is fetched once.
    ASSERT_TRUE(wait_until(
        [&] {
            return exchange_raw(path, "{\"cmd\":\"capture-pane\",\"session\":\"wide\"}\n")
                       .find(last) != std::string::npos;
        },
        std::chrono::seconds(60)));
    // The server makes the whole 10 MB reply before its first byte, which
    // takes seconds in a sanitizer build on a loaded machine; this checks
    // that the reply arrives whole, not how soon, so each wait may be long.
    char *reply = nullptr;
    const std::string request =
        "{\"cmd\":\"capture-pane\",\"session\":\"wide\",\"strip_ws\":1,\"start_line\":-" +
        std::to_string(lines) + ",\"end_line\":23}\n";
    ASSERT_EQ(dv_ipc_client_send(nullptr, request.c_str(), &reply, 60000), 0);
    const std::string text = reply;
    free(reply);
    ASSERT_TRUE(is_reply_line(text)) << text.substr(0, 200);
    const std::string head = "{\"status\":\"ok\",\"rc\":0,\"data\":\"";
    ASSERT_EQ(text.compare(0, head.size(), head), 0);
    // Built as the JSON text, with the newline as two characters: 202 bytes a line, 10,100,000 for
    // 50,000 lines.
    std::string want;
    for (int i = 1; i <= lines; ++i) {
        char number[8];
        snprintf(number, sizeof number, "%05d", i);
        want += number + std::string(195, 'x') + "\\n";
    }
    const size_t first = text.find("00001x");
    // Must stop the test here: compare throws when its start position lies past the end, as npos
    // would.
    ASSERT_NE(first, std::string::npos);
    // Comparing the result with 0 keeps a failure from printing both texts of several megabytes.
    EXPECT_EQ(text.compare(first, want.size(), want), 0);
    EXPECT_EQ(host.finish(), 0);
}

// A live daemon of another process keeps its path: this process's start is
// refused, and a new session still lives here, the last error saying why.
TEST_F(IpcCrossProcess, LiveDaemonOfAnotherProcessIsNeverDisplaced) {
    HostProcess host({"theirs"});
    ASSERT_TRUE(host.ready());
    const std::string path = default_path();
    const std::string why = "Daemon already running at " + path;
    EXPECT_EQ(dvmux_daemon_start(nullptr), -1);
    EXPECT_EQ(dvmux_last_error(), why);
    // The session is created although no daemon can start here, so the return value is 0 while the
    // last error still holds the refusal.
    EXPECT_EQ(dvmux_session_new("ours", nullptr, nullptr, 80, 24), 0);
    EXPECT_EQ(dvmux_last_error(), why);
    // The two processes keep separate sessions: the host does not know ours, and theirs is found
    // from here through its daemon.
    EXPECT_EQ(host.ask("exists ours"), "0");
    EXPECT_EQ(dvmux_session_exists("theirs"), 1);
    EXPECT_EQ(exchange_raw(path, "{\"cmd\":\"has-session\",\"session\":\"theirs\"}\n"),
              "{\"status\":\"ok\",\"rc\":0,\"exists\":true}\n");
    EXPECT_EQ(dvmux_session_kill("ours"), 0);
    EXPECT_EQ(host.finish(), 0);
    // Once it has gone, the path is free for this process.
    ASSERT_EQ(dvmux_daemon_start(nullptr), 0);
    EXPECT_EQ(dv_ipc_daemon_is_alive(nullptr), 1);
}

TEST_F(IpcCrossProcess, NamedDaemonIsReachedByItsName) {
    HostProcess host({"--daemon", "ctl", "named"});
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(dv_ipc_daemon_is_alive("ctl"), 1);
    // A named daemon does not stand in for the default one, whose path must not even exist.
    EXPECT_EQ(dv_ipc_daemon_is_alive(nullptr), 0);
    EXPECT_FALSE(file_exists(default_path()));
    char path[256];
    dv_ipc_get_endpoint("ctl", path, sizeof path);
    EXPECT_EQ(exchange_raw(path, "{\"cmd\":\"has-session\",\"name\":\"named\"}\n"),
              "{\"status\":\"ok\",\"rc\":0,\"exists\":true}\n");
    // The fallbacks ask the default daemon only.
    EXPECT_EQ(dvmux_session_exists("named"), 0);
    EXPECT_EQ(host.finish(), 0);
    EXPECT_FALSE(file_exists(path));
}

TEST_F(IpcCrossProcess, SeveralClientProcessesAtOnce) {
    HostProcess host({"shared"});
    ASSERT_TRUE(host.ready());
    const std::string path = default_path();
    std::vector<pid_t> children;
    for (int c = 0; c < 4; ++c) {
        // The four children are forked before the first is waited for, so their requests overlap:
        // 100 rounds of two requests each, 800 in total.
        const pid_t pid = fork();
        if (pid == 0) {
            int wrong = 0;
            for (int i = 0; i < 100; ++i) {
                if (exchange_raw(path, "{\"cmd\":\"ping\"}\n") !=
                    "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n")
                    ++wrong;
                if (dvmux_session_exists("shared") != 1) ++wrong;
            }
            // A failed expectation in a child would not reach the parent's test result, so the
            // count of wrong answers becomes the exit status. _exit skips the destructors and exit
            // handlers copied from the parent, among them that of host.
            _exit(wrong == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        // WIFEXITED comes first because a child killed by a signal has no exit status and must
        // count as a failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace dvmux::test
