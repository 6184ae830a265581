// The optional fields that name a pane by "window" and "pane_id", "select" on
// new windows and panes, "literal" keys, the pipe-pane command, and the error
// replies of input, reads and captures that fail, from request text to reply.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"
#include "serve_in_process.h"

namespace dvmux::test {
namespace {

std::string error(const std::string &message, const std::string &members = "") {
    return "{\"status\":\"error\",\"rc\":-1," + members + "\"error\":\"" + message + "\"}\n";
}

const char *const kOk = "{\"status\":\"ok\",\"rc\":0}\n";

class IpcPaneFields : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        ASSERT_NE(dv_session_create("s", nullptr, 80, 24), nullptr);
        // A window behind the active one, with a child that prints back its lines.
        ASSERT_EQ(serve(R"({"cmd":"new-window","session":"s","subcmd":"cat","select":0})"),
                  "{\"status\":\"ok\",\"rc\":0,\"index\":1}\n");
    }

    struct Focus {
        int window, pane;
    };
    static Focus focus() {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        dv_session *session = dv_session_find("s");
        const Focus f{session->active_window, dv_session_active_window(session)->active_pane};
        dv_server_unlock(server);
        return f;
    }

    // The raw output of window 1's pane, JSON-escaped, read until it holds
    // text count times.
    static std::string read_until(const std::string &text, int count = 1) {
        std::string raw;
        wait_until([&] {
            const std::string reply =
                serve(R"({"cmd":"read","session":"s","window":1,"pane_id":0})");
            const size_t data = reply.find("\"data\":\"");
            if (data == std::string::npos) return false;
            raw += reply.substr(data + 8, reply.find("\",\"len\"") - data - 8);
            return occurrences(raw, text) >= count;
        });
        return raw;
    }

    static int occurrences(const std::string &text, const std::string &part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

TEST_F(IpcPaneFields, BackgroundPaneIsServedWithoutMovingTheFocus) {
    EXPECT_EQ(
        serve(R"({"cmd":"send-keys","session":"s","window":1,"pane_id":0,"keys":"ab Enter"})"),
        "{\"status\":\"ok\",\"rc\":0,\"written\":3}\n");
    EXPECT_EQ(
        serve(R"({"cmd":"send-keys","session":"s","window":1,"keys":"C-x Enter\n","literal":1})"),
        "{\"status\":\"ok\",\"rc\":0,\"written\":10}\n");
    EXPECT_EQ(serve(R"({"cmd":"write","session":"s","window":1,"pane_id":0,"data":"cd\n"})"),
              "{\"status\":\"ok\",\"rc\":0,\"written\":3}\n");
    // Each line twice: as the terminal echoes it and as cat prints it.
    const std::string raw = read_until("cd\\r\\n", 2);
    EXPECT_EQ(occurrences(raw, "ab\\r\\n"), 2) << raw;
    EXPECT_EQ(occurrences(raw, "C-x Enter\\r\\n"), 2) << raw;
    EXPECT_EQ(occurrences(raw, "cd\\r\\n"), 2) << raw;
    EXPECT_EQ(occurrences(serve(R"({"cmd":"capture-pane","session":"s","window":1,"pane_id":0})"),
                          "C-x Enter"),
              2);
    const std::string screen =
        serve(R"({"cmd":"capture-screen","session":"s","window":1,"pane_id":0})");
    EXPECT_NE(screen.find("\"window\":1,\"pane_id\":0,"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\"C-x Enter\""), std::string::npos) << screen;
    EXPECT_EQ(serve(R"({"cmd":"scroll-viewport","session":"s","window":1,"pane_id":0,"delta":2})"),
              "{\"status\":\"ok\",\"rc\":0,\"offset\":0}\n");
    EXPECT_EQ(focus().window, 0);

    EXPECT_EQ(serve(R"({"cmd":"split-pane","session":"s","subcmd":"cat","select":0})"),
              "{\"status\":\"ok\",\"rc\":0,\"pane_id\":1}\n");
    EXPECT_EQ(focus().pane, 0);
    EXPECT_EQ(serve(R"({"cmd":"split-pane","session":"s","subcmd":"cat"})"),
              "{\"status\":\"ok\",\"rc\":0,\"pane_id\":2}\n");
    EXPECT_EQ(focus().pane, 2);
    EXPECT_EQ(serve(R"({"cmd":"new-window","session":"s","subcmd":"cat","select":1})"),
              "{\"status\":\"ok\",\"rc\":0,\"index\":2}\n");
    EXPECT_EQ(focus().window, 2);
}

TEST_F(IpcPaneFields, UnknownWindowsAndPanesAreErrors) {
    const std::string no_window = "\"window\":7,\"pane_id\":0";
    const std::string no_pane = "\"window\":1,\"pane_id\":9";
    for (const std::string &name : {no_window, no_pane}) {
        const std::string message = name == no_window ? "Window not found" : "Pane not found";
        SCOPED_TRACE(name);
        const std::string head = R"({"session":"s",)" + name + ",\"cmd\":";
        EXPECT_EQ(serve(head + R"("send-keys","keys":"a"})"), error(message, "\"written\":-1,"));
        EXPECT_EQ(serve(head + R"("write","data":"a"})"), error(message, "\"written\":-1,"));
        EXPECT_EQ(serve(head + R"("read"})"), error(message, "\"data\":\"\",\"len\":-1,"));
        EXPECT_EQ(serve(head + R"("capture-pane"})"), error(message));
        EXPECT_EQ(serve(head + R"("capture-screen"})"), error(message));
        EXPECT_EQ(serve(head + R"("scroll-viewport","delta":1})"), error(message));
        EXPECT_EQ(serve(head + R"("pipe-pane","file":"/dev/null"})"), error(message));
    }
    // Without "window" a pane the active window lacks keeps its old replies.
    EXPECT_EQ(serve(R"({"cmd":"scroll-viewport","session":"s","pane_id":9,"delta":1})"),
              "{\"status\":\"ok\",\"rc\":0,\"offset\":0}\n");
    EXPECT_EQ(focus().window, 0);
}

TEST_F(IpcPaneFields, PipePaneStartsAndStops) {
    TempDir dir;
    const std::string path = dir.path() + "/out";
    const std::string head = R"({"cmd":"pipe-pane","session":"s","window":1,)";
    EXPECT_EQ(serve(head + R"("pane_id":0})"), error("Pipe file is required"));
    EXPECT_EQ(serve(head + "\"file\":\"" + path + "\",\"stop\":1}"),
              error("Give either file or stop"));
    EXPECT_EQ(serve(head + "\"file\":\"" + dir.path() + "/no/such\"}"),
              error("Cannot open pipe file: No such file or directory"));
    EXPECT_EQ(serve(head + "\"file\":\"" + path + "\"}"), kOk);
    EXPECT_EQ(serve(R"({"cmd":"write","session":"s","window":1,"data":"one\n"})"),
              "{\"status\":\"ok\",\"rc\":0,\"written\":4}\n");
    EXPECT_TRUE(wait_until([&] { return read_file(path) == "one\r\none\r\n"; })) << read_file(path);
    EXPECT_EQ(serve(head + "\"stop\":1}"), kOk);
    EXPECT_EQ(serve(R"({"cmd":"write","session":"s","window":1,"data":"two\n"})"),
              "{\"status\":\"ok\",\"rc\":0,\"written\":4}\n");
    EXPECT_EQ(occurrences(read_until("two\\r\\n", 2), "two\\r\\n"), 2);
    EXPECT_EQ(read_file(path), "one\r\none\r\n");
}

TEST_F(IpcPaneFields, InputToAnEndedChildIsAnError) {
    ASSERT_EQ(serve(R"({"cmd":"new-window","session":"s","subcmd":"true","select":0})"),
              "{\"status\":\"ok\",\"rc\":0,\"index\":2}\n");
    const std::string exited = error("Pane has exited", "\"written\":-1,");
    EXPECT_TRUE(wait_until(
        [&] { return serve(R"({"cmd":"write","session":"s","window":2,"data":"x"})") == exited; }));
    EXPECT_EQ(serve(R"({"cmd":"send-keys","session":"s","window":2,"keys":"x"})"), exited);
    EXPECT_TRUE(wait_until([&] {
        return serve(R"({"cmd":"read","session":"s","window":2})") ==
               error("Pane has exited",
                     "\"data\":\"\",\"len\":-1,\"exit_status\":0,\"exit_code\":0,\"signal\":null,");
    }));
}

// Pseudo-terminal masters open in this process: a write waiting for room
// holds one more, its copy of the pane's descriptor.
int open_masters() {
    int count = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(entry.path(), link_ec) == "/dev/ptmx") ++count;
    }
    return count;
}

// A write into a terminal nobody reads waits without the registry lock: a
// window killed during the wait is served at once, and the wait then ends
// without touching the pane it had (the sanitizer builds check the memory).
TEST_F(IpcPaneFields, WindowKilledDuringAStalledWrite) {
    ASSERT_EQ(serve(R"({"cmd":"new-window","session":"s","subcmd":"sleep 100","select":0})"),
              "{\"status\":\"ok\",\"rc\":0,\"index\":2}\n");
    const std::string write =
        R"({"cmd":"write","session":"s","window":2,"data":")" + std::string(1000, 'x') + R"(\r"})";
    const std::string stalled = error("Pane is not reading input", "\"written\":-1,");
    std::string reply;
    for (int i = 0; i < 1000 && (reply = serve(write)) != stalled; ++i)
        ASSERT_EQ(reply, "{\"status\":\"ok\",\"rc\":0,\"written\":1001}\n");
    ASSERT_EQ(reply, stalled);

    // The kernel may move a little more into the line discipline; the write
    // is in its wait once its copy of the descriptor is open.
    const int masters = open_masters();
    std::thread writer([&] {
        do reply = serve(write);
        while (reply != stalled && reply.find("\"error\"") == std::string::npos);
    });
    const bool waiting = wait_until([&] { return open_masters() > masters; });
    const std::string killed = serve(R"({"cmd":"kill-window","session":"s","window":2})");
    writer.join();
    EXPECT_TRUE(waiting);
    EXPECT_EQ(killed, "{\"status\":\"ok\",\"rc\":0,\"session_closed\":false}\n");
    EXPECT_EQ(reply, error("Pane closed", "\"written\":-1,"));
    EXPECT_EQ(focus().window, 0);
}

}  // namespace
}  // namespace dvmux::test
