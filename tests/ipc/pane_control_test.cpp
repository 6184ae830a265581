// Control of a pane's program over the protocol: signals by name and number,
// kill-pane's first signal, binary input with data_b64, and how read tells
// the end (with the exit status) and the bytes it lost.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "common/base64.h"
#include "ipc_test_support.h"
#include "serve_in_process.h"

namespace dvmux::test {
namespace {

using nlohmann::json;

json served(const std::string &request) { return json::parse(serve(request)); }

class IpcPaneControl : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        ASSERT_EQ(
            served(R"({"cmd":"new-session","name":"c","emulation":"basic"})").value("status", ""),
            "ok");
    }

    // A new window of session "c" running argv (a JSON array); its index.
    static int window_running(const std::string &argv) {
        const json reply = served(R"({"cmd":"new-window","session":"c","argv":)" + argv + "}");
        EXPECT_EQ(reply.value("status", ""), "ok") << reply.dump();
        return reply.value("index", -1);
    }

    static std::string at(int window) {
        return ",\"session\":\"c\",\"window\":" + std::to_string(window);
    }

    static bool shows(int window, const std::string &text) {
        const json r = served(R"({"cmd":"wait-for","timeout_ms":20000,"text":")" + escaped(text) +
                              "\"" + at(window) + "}");
        return r.value("condition", "") == "text";
    }

    // read's replies until the pane's end: the bytes read, and the last reply.
    static std::string read_to_end(int window, json *last, uint64_t *dropped = nullptr) {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            *last = served(R"({"cmd":"read","max_len":16384)" + at(window) + "}");
            if (last->value("status", "") != "ok") return bytes;
            if (dropped != nullptr) *dropped += last->value("dropped", 0ull);
            bytes += last->value("data", "");
            if (last->value("len", 0) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the pane did not end";
        return bytes;
    }
};

TEST_F(IpcPaneControl, SignalsByNameAndNumber) {
    const int w = window_running(
        R"(["sh","-c","trap 'echo got-USR1' USR1; trap 'echo got-INT' INT; echo ready; )"
        R"(while :; do sleep 0.05; done"])");
    ASSERT_TRUE(shows(w, "ready"));
    for (const char *sig : {R"("INT")", R"("SIGUSR1")", R"("usr1")", "2"})
        EXPECT_EQ(serve(R"({"cmd":"signal-pane","signal":)" + std::string(sig) + at(w) + "}"),
                  "{\"status\":\"ok\",\"rc\":0}\n")
            << sig;
    EXPECT_TRUE(shows(w, "got-INT"));
    EXPECT_TRUE(shows(w, "got-USR1"));
    // A signal that ends it is told by read with the exit status.
    ASSERT_EQ(served(R"({"cmd":"signal-pane","signal":"TERM")" + at(w) + "}").value("status", ""),
              "ok");
    json last;
    read_to_end(w, &last);
    EXPECT_EQ(last.value("error", ""), "Pane has exited");
    EXPECT_EQ(last["exit_status"], 128 + 15);
    EXPECT_TRUE(last["exit_code"].is_null());
    EXPECT_EQ(last["signal"], "TERM");
    EXPECT_EQ(last["len"], -1);
    EXPECT_EQ(served(R"({"cmd":"signal-pane","signal":"INT")" + at(w) + "}").value("error", ""),
              "Pane has exited");
}

TEST_F(IpcPaneControl, BadSignalsAreRefused) {
    const int w = window_running(R"(["sleep","600"])");
    for (const char *sig : {R"("NOPE")", R"("")", "0", "99", R"("RTMIN+99")"})
        EXPECT_EQ(served(R"({"cmd":"signal-pane","signal":)" + std::string(sig) + at(w) + "}")
                      .value("error", "")
                      .rfind("Unknown signal '", 0),
                  0u)
            << sig;
    EXPECT_EQ(served(R"({"cmd":"signal-pane")" + at(w) + "}").value("error", ""),
              "Signal is required");
}

TEST_F(IpcPaneControl, KillPaneSendsItsSignalFirst) {
    char dir[] = "/tmp/dvmux-kill-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/signals";
    const int w = window_running(R"(["sh","-c","trap 'echo USR2 >> )" + file +
                                 R"(; exit 0' USR2; trap 'echo HUP >> )" + file +
                                 R"(; exit 0' HUP; echo ready; while :; do sleep 0.01; done"])");
    ASSERT_TRUE(shows(w, "ready"));
    const json reply = served(R"({"cmd":"kill-pane","signal":"USR2")" + at(w) + "}");
    EXPECT_EQ(reply.value("status", ""), "ok") << reply.dump();
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "USR2");
    unlink(file.c_str());
    rmdir(dir);
}

TEST_F(IpcPaneControl, DataB64CarriesNulAndBytesThatAreNotUtf8) {
    const int w = window_running(R"(["od","-An","-tx1"])");
    const std::string bytes("a\0b\xff\n\x04", 6);
    const json reply =
        served(R"({"cmd":"write","data_b64":")" + base64::encode(bytes) + "\"" + at(w) + "}");
    EXPECT_EQ(reply.value("written", 0), 6) << reply.dump();
    EXPECT_TRUE(shows(w, "61 00 62 ff 0a"));
    for (const char *bad : {"YQ", "YQ=a", "Y===", "#AAA"})
        EXPECT_EQ(served(R"({"cmd":"write","data_b64":")" + std::string(bad) + "\"" + at(w) + "}")
                      .value("error", ""),
                  "Field 'data_b64' is not base64")
            << bad;
}

TEST_F(IpcPaneControl, ReadTellsTheBytesItLost) {
    const int w = window_running(R"(["sh","-c","head -c 3000000 /dev/zero | tr '\\0' a"])");
    ASSERT_EQ(served(R"({"cmd":"wait-for","exit":1,"timeout_ms":30000)" + at(w) + "}")
                  .value("condition", ""),
              "exit");
    json last;
    uint64_t dropped = 0;
    const std::string bytes = read_to_end(w, &last, &dropped);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(bytes.size() + dropped, 3000000u);
    EXPECT_EQ(bytes.find_first_not_of('a'), std::string::npos);
    EXPECT_EQ(last["exit_status"], 0);
    EXPECT_EQ(last["exit_code"], 0);
    EXPECT_TRUE(last["signal"].is_null());
}

// The status is recorded before the output's end is told, so the reply that
// tells the end always carries it.
TEST_F(IpcPaneControl, ExitStatusComesWithTheEndEveryTime) {
    for (int run = 0; run < 200; ++run) {
        const int w = window_running(R"(["sh","-c","echo x; exit 7"])");
        json last;
        read_to_end(w, &last);
        ASSERT_EQ(last.value("error", ""), "Pane has exited") << run;
        ASSERT_EQ(last.value("exit_status", -1), 7) << run << last.dump();
        ASSERT_EQ(served(R"({"cmd":"kill-window")" + at(w) + "}").value("status", ""), "ok");
    }
}

// A click and a wheel step reach a program that asked for SGR mouse reports,
// as xterm would send them; a program that asked for none refuses them.
TEST_F(IpcPaneControl, SendMouseReachesTheProgramInItsEncoding) {
    const int plain = window_running(R"(["sleep","600"])");
    EXPECT_EQ(served(R"({"cmd":"send-mouse","x":1,"y":1)" + at(plain) + "}").value("error", ""),
              "Pane does not accept mouse input");
    const int w = window_running(R"(["sh","-c","printf '\\033[?1000;1006h'; exec )" +
                                 std::string(DVMUX_HEX_ECHO) + R"("])");
    ASSERT_TRUE(shows(w, "READY"));
    const json click = served(R"({"cmd":"send-mouse","action":"click","x":4,"y":2)" + at(w) + "}");
    EXPECT_EQ(click.value("written", 0), 18) << click.dump();
    EXPECT_TRUE(shows(w, "1b5b3c303b353b334d1b5b3c303b353b336d"));
    const json wheel = served(
        R"({"cmd":"send-mouse","action":"wheel-up","mods":["ctrl"],"x":0,"y":0)" + at(w) + "}");
    EXPECT_EQ(wheel.value("written", 0), 10) << wheel.dump();
    EXPECT_TRUE(shows(w, "1b5b3c38303b313b314d"));  // ESC [ < 80 ; 1 ; 1 M
    for (const char *bad :
         {R"("action":"tap")", R"("mods":["hyper"])", R"("button":4)", R"("x":500)"})
        EXPECT_EQ(
            served(R"({"cmd":"send-mouse",)" + std::string(bad) + at(w) + "}").value("status", ""),
            "error")
            << bad;
}

}  // namespace
}  // namespace dvmux::test
