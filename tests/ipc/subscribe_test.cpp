// Subscriptions over the daemon's socket: the first update and the updates of
// each kind of change, input on the same connection, the focus followed, the
// ends (session killed, pane closed, daemon stopped), the subscriber cap, and
// a subscriber that does not read while its pane prints without pause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "ipc/ipc_internal.h"
#include "ipc/subscription.h"
#include "ipc_test_support.h"
#include "session/lifecycle.h"
#include "session/pane_watch.h"
#include "session/registry_lock.h"
#include "session/session_internal.h"

namespace dvmux::test {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

json request(const std::string &path, const std::string &line, int timeout_ms = 5000) {
    char *reply = nullptr;
    if (dv_ipc_client_send(path.c_str(), line.c_str(), &reply, timeout_ms) != 0)
        return json{{"failed", ipc::client_error()}};
    json parsed = json::parse(reply, nullptr, false);
    free(reply);
    return parsed;
}

// The text of a row in capture-screen's form.
std::string row_text(const json &row) {
    std::string text;
    for (const json &run : row)
        text += run.is_string() ? run.get<std::string>() : run[3].get<std::string>();
    return text;
}

// A subscription's connection, read line by line with deadlines; it keeps
// the screen the updates so far make.
class Subscriber {
  public:
    explicit Subscriber(const std::string &path, const std::string &line, int rcvbuf = 0) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        send(line);
    }
    ~Subscriber() {
        if (fd_ >= 0) close(fd_);
    }
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    bool send(const std::string &line) {
        const std::string text = line + "\n";
        return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(text.size());
    }

    // The next line, or null at the close or when none comes in time.
    json next(milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = steady_clock::now() + timeout;
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                json line = json::parse(buffer_.substr(0, end), nullptr, false);
                buffer_.erase(0, end + 1);
                apply(line);
                return line;
            }
            if (closed_ || fd_ < 0) return nullptr;
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) return nullptr;
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
            char buf[65536];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                closed_ = true;
            else
                buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    // Reads until a line satisfies pred; that line, or null.
    json until(const std::function<bool(const json &)> &pred,
               milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0) return nullptr;
            json line = next(left);
            if (line.is_null()) return nullptr;
            if (pred(line)) return line;
        }
    }

    // Reads until the screen shows text somewhere.
    bool shows(const std::string &text, milliseconds timeout = std::chrono::seconds(10)) {
        if (screen_has(text)) return true;
        return !until([&](const json &) { return screen_has(text); }, timeout).is_null();
    }

    bool closed_within(milliseconds timeout) {
        const auto deadline = steady_clock::now() + timeout;
        while (!closed_ && steady_clock::now() < deadline)
            next(std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()));
        return closed_;
    }

    const std::vector<std::string> &screen() const { return screen_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool closed_ = false;
    std::string buffer_;
    std::vector<std::string> screen_;

    void apply(const json &line) {
        if (!line.is_object() || line.value("event", "") != "update") return;
        if (line.value("full", false)) screen_.assign(line.value("rows", 0), "");
        if (!line.contains("lines")) return;
        for (const json &row : line["lines"]) {
            const size_t y = row[0].get<size_t>();
            if (y < screen_.size()) screen_[y] = row_text(row[1]);
        }
    }
    bool screen_has(const std::string &text) const {
        for (const std::string &row : screen_)
            if (row.find(text) != std::string::npos) return true;
        return false;
    }
};

bool is_update_with(const json &line, const char *member) {
    return line.is_object() && line.value("event", "") == "update" && line.contains(member);
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        std::getline(status, key);
    }
    return -1;
}

class IpcSubscribe : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        path_ = test_socket_path("sub");
        ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
        ASSERT_EQ(
            call(R"({"cmd":"new-session","name":"s","cols":40,"rows":10,"emulation":"xterm"})")
                ["status"],
            "ok");
    }

    json call(const std::string &line) { return request(path_, line); }

    // A new window of session s running command; its index.
    int window_running(const std::string &command) {
        return call(R"({"cmd":"new-window","session":"s","subcmd":")" + escaped(command) + "\"}")
            .value("index", -1);
    }

    std::string path_;
};

TEST_F(IpcSubscribe, FirstUpdateIsTheWholeScreenAndInputComesBack) {
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s"})");
    EXPECT_EQ(sub.next(), json::parse(R"({"status":"ok","rc":0})"));
    const json first = sub.next();
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["event"], "update");
    EXPECT_EQ(first["full"], true);
    EXPECT_EQ(first["cols"], 40);
    EXPECT_EQ(first["rows"], 10);
    EXPECT_EQ(first["lines"].size(), 10u);
    for (const char *member : {"cursor", "input", "title", "alive", "layout", "version"})
        EXPECT_TRUE(first.contains(member)) << member;
    EXPECT_EQ(first["layout"]["windows"][0]["panes"].size(), 1u);

    ASSERT_TRUE(sub.send(R"({"cmd":"send-keys","keys":"echo sub-$((6*7)) Enter"})"));
    EXPECT_FALSE(sub.until([](const json &l) { return l.value("status", "") == "ok"; }).is_null());
    EXPECT_TRUE(sub.shows("sub-42"));
    ASSERT_TRUE(sub.send(R"({"cmd":"write","data":"echo w-$((2+3))\n"})"));
    EXPECT_TRUE(sub.shows("w-5"));
    // Only the rows that changed come after the first update.
    ASSERT_TRUE(sub.send(R"({"cmd":"write","data":"printf '\\033[H\\033[2Kone-row'\n"})"));
    const json partial = sub.until([](const json &l) {
        if (!is_update_with(l, "lines")) return false;
        for (const json &row : l["lines"])
            if (row_text(row[1]).find("one-row") != std::string::npos) return true;
        return false;
    });
    ASSERT_FALSE(partial.is_null());
    EXPECT_LT(partial["lines"].size(), 10u);
    EXPECT_FALSE(partial.contains("full"));
    ASSERT_TRUE(sub.send("not json"));
    EXPECT_FALSE(sub.until([](const json &l) {
                        return l.value("error", "") == "Input must be a JSON object";
                    })
                     .is_null());
}

// Input sent with the request, in the same write, is served too.
TEST_F(IpcSubscribe, InputSentWithTheRequestIsServed) {
    Subscriber sub(path_,
                   "{\"cmd\":\"subscribe\",\"session\":\"s\"}\n"
                   "{\"cmd\":\"write\",\"data\":\"echo early-$((5*5))\\n\"}");
    ASSERT_EQ(sub.next()["status"], "ok");
    EXPECT_TRUE(sub.shows("early-25"));
}

// Each kind of change reaches the subscriber as the member it changes.
TEST_F(IpcSubscribe, EachKindOfChangeComesAsItsMember) {
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s"})");
    ASSERT_EQ(sub.next()["status"], "ok");
    const json first = sub.next();
    ASSERT_TRUE(first.is_object());
    struct Case {
        const char *input;
        const char *member;
        std::function<bool(const json &)> holds;
    };
    const Case cases[] = {
        {R"(printf '\033]2;my-title\007')", "title", [](const json &v) { return v == "my-title"; }},
        {R"(printf '\033[?1h')", "input", [](const json &v) { return v[0] == 1; }},
        {R"(printf '\033[?2004h')", "input", [](const json &v) { return v[2] == 1; }},
        {R"(printf '\033[?25l')", "cursor", [](const json &v) { return v[2] == 0; }},
        {R"(printf '\033[?5h')", "reverse_screen", [](const json &v) { return v == true; }},
        {R"(printf '\033[?5l')", "reverse_screen", [](const json &v) { return v == false; }},
        {R"(printf '\a')", "bell", [](const json &v) { return v == 1; }},
        {R"(printf '\033[5;7H'; read x)", "cursor",
         [](const json &v) { return v[0] == 6 && v[1] == 4; }},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(call(R"({"cmd":"write","session":"s","data":")" +
                       escaped(std::string(c.input) + "\n") + "\"}")["status"],
                  "ok");
        const json line = sub.until(
            [&](const json &l) { return is_update_with(l, c.member) && c.holds(l[c.member]); });
        EXPECT_FALSE(line.is_null()) << c.input;
    }
    // The pending read ends; then the shell exits and the pane with it.
    call(R"({"cmd":"write","session":"s","data":"\nexit 3\n"})");
    const json exited = sub.until([](const json &l) { return is_update_with(l, "exit_status"); });
    ASSERT_FALSE(exited.is_null());
    EXPECT_EQ(exited["exit_status"], 3);
    EXPECT_EQ(exited["exit_code"], 3);
    EXPECT_TRUE(exited["signal"].is_null());
    EXPECT_EQ(exited["alive"], false);
}

// The version of the update that showed a line anchors a wait exactly: the
// old line does not count, though the screen changed before the wait.
TEST_F(IpcSubscribe, AnUpdatesVersionAnchorsAWait) {
    ASSERT_EQ(window_running("read a; echo READY42; read b; echo READY42; sleep 100"), 1);
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s"})");
    ASSERT_EQ(sub.next()["status"], "ok");
    call(R"({"cmd":"send-keys","session":"s","keys":"Enter"})");
    const json shown = sub.until([&](const json &) {
        for (const std::string &row : sub.screen())
            if (row.find("READY42") != std::string::npos) return true;
        return false;
    });
    ASSERT_TRUE(shown.contains("version")) << shown.dump();
    const int64_t version = shown["version"];
    const std::string after = std::to_string(version);
    call(R"({"cmd":"send-keys","session":"s","keys":"x"})");
    ASSERT_TRUE(sub.shows("x"));
    EXPECT_EQ(
        call(R"({"cmd":"wait-for","session":"s","regex":"^READY42$","timeout_ms":100,"after":)" +
             after + "}")["condition"],
        "timeout");
    call(R"({"cmd":"send-keys","session":"s","keys":"Enter"})");
    const json fresh =
        call(R"({"cmd":"wait-for","session":"s","regex":"^READY42$","timeout_ms":10000,"after":)" +
             after + "}");
    EXPECT_EQ(fresh["condition"], "regex");
    EXPECT_EQ(fresh["line"], 3);
}

// A narrower screen re-wraps its long lines and comes as one full update.
TEST_F(IpcSubscribe, AResizeComesAsOneFullUpdateWithTheLinesReWrapped) {
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s"})");
    ASSERT_EQ(sub.next()["status"], "ok");
    // A window of its own, which the subscription follows: no shell that may
    // drop input typed before its prompt.
    ASSERT_EQ(window_running("printf %60s | tr ' ' A; echo; exec cat"), 1);
    ASSERT_TRUE(sub.shows(std::string(40, 'A')));  // 60 on 40 columns: 40, then 20
    ASSERT_EQ(call(R"({"cmd":"set-size","session":"s","cols":20,"rows":10})")["status"], "ok");
    const json full =
        sub.until([](const json &l) { return is_update_with(l, "full") && l["cols"] == 20; });
    ASSERT_FALSE(full.is_null());
    int rows_of_a = 0;
    for (const std::string &row : sub.screen()) rows_of_a += row == std::string(20, 'A');
    EXPECT_EQ(rows_of_a, 3);
}

// A new window takes the focus and the subscription follows it; a split of
// that window changes the layout and moves the focus to the new pane.
TEST_F(IpcSubscribe, FollowsTheFocusAndTheLayout) {
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s"})");
    ASSERT_EQ(sub.next()["status"], "ok");
    ASSERT_TRUE(sub.next().is_object());
    const int window = window_running("echo in-window-two; exec cat");
    ASSERT_EQ(window, 1);
    const json moved =
        sub.until([](const json &l) { return is_update_with(l, "full") && l["window"] == 1; });
    ASSERT_FALSE(moved.is_null());
    EXPECT_EQ(moved["layout"]["active_window"], 1);
    EXPECT_TRUE(sub.shows("in-window-two"));
    ASSERT_EQ(call(R"({"cmd":"split-pane","session":"s","subcmd":"exec cat"})")["status"], "ok");
    const json split = sub.until([](const json &l) {
        return is_update_with(l, "layout") && l["layout"]["windows"][1]["panes"].size() == 2;
    });
    ASSERT_FALSE(split.is_null());
    EXPECT_EQ(split["pane_id"], split["layout"]["windows"][1]["active_pane"]);
    ASSERT_EQ(call(R"({"cmd":"select-window","session":"s","index":0})")["status"], "ok");
    EXPECT_FALSE(
        sub.until([](const json &l) { return is_update_with(l, "full") && l["window"] == 0; })
            .is_null());
}

// The end of another pane's child changes the session's live panes, which
// the subscriber of the active pane hears of too.
TEST_F(IpcSubscribe, LivePanesFollowOtherPanesEnding) {
    ASSERT_EQ(window_running("exec cat"), 1);
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s"})");
    ASSERT_EQ(sub.next()["status"], "ok");
    const json first = sub.next();
    ASSERT_EQ(first.value("window", -1), 1);
    EXPECT_EQ(first.value("live_panes", 0), 2);
    ASSERT_EQ(
        call(R"({"cmd":"write","session":"s","window":0,"pane_id":0,"data":"exit\n"})")["status"],
        "ok");
    EXPECT_FALSE(sub.until([](const json &l) { return l.value("live_panes", 0) == 1; }).is_null());
}

TEST_F(IpcSubscribe, EndsWhenTheSessionIsKilled) {
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s"})");
    ASSERT_EQ(sub.next()["status"], "ok");
    ASSERT_TRUE(sub.next().is_object());
    ASSERT_EQ(call(R"({"cmd":"kill-session","session":"s"})")["status"], "ok");
    const json end = sub.until([](const json &l) { return l.value("event", "") == "end"; });
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end["reason"], "session ended");
    EXPECT_TRUE(sub.closed_within(std::chrono::seconds(5)));
}

// A named pane is kept when the focus moves; its end ends the subscription.
TEST_F(IpcSubscribe, NamedPaneStaysAndEndsWithItsPane) {
    const int window = window_running("exec cat");
    ASSERT_EQ(window, 1);
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s","window":1,"pane_id":0})");
    ASSERT_EQ(sub.next()["status"], "ok");
    ASSERT_EQ(sub.next()["window"], 1);
    ASSERT_EQ(call(R"({"cmd":"select-window","session":"s","index":0})")["status"], "ok");
    // Input without a pane of its own goes to the named pane, not the focus.
    ASSERT_TRUE(sub.send(R"({"cmd":"write","data":"to-named\n"})"));
    EXPECT_TRUE(sub.shows("to-named"));
    ASSERT_EQ(call(R"({"cmd":"kill-pane","session":"s","window":1,"pane_id":0})")["status"], "ok");
    const json end = sub.until([](const json &l) { return l.value("event", "") == "end"; });
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end["reason"], "pane closed");
    EXPECT_TRUE(sub.closed_within(std::chrono::seconds(5)));
}

TEST_F(IpcSubscribe, RefusedForAMissingSessionOrPane) {
    const struct {
        const char *line;
        const char *error;
    } cases[] = {
        {R"({"cmd":"subscribe","session":"nope"})", "Session not found"},
        {R"({"cmd":"subscribe","session":"s","window":5})", "Window not found"},
        {R"({"cmd":"subscribe","session":"s","window":0,"pane_id":9})", "Pane not found"},
        {R"({"cmd":"subscribe","session":"s","window":99999999999})", nullptr},
    };
    for (const auto &c : cases) {
        Subscriber sub(path_, c.line);
        const json reply = sub.next();
        ASSERT_TRUE(reply.is_object()) << c.line;
        EXPECT_EQ(reply["status"], "error") << c.line;
        if (c.error != nullptr) {
            EXPECT_EQ(reply["error"], c.error) << c.line;
        }
        EXPECT_TRUE(sub.closed_within(std::chrono::seconds(5))) << c.line;
    }
}

TEST_F(IpcSubscribe, AtMostSixtyFourSubscribers) {
    std::vector<std::unique_ptr<Subscriber>> subs;
    for (int i = 0; i < ipc::kMaxSubscribers; ++i) {
        subs.push_back(std::make_unique<Subscriber>(path_, R"({"cmd":"subscribe","session":"s"})"));
        ASSERT_EQ(subs.back()->next()["status"], "ok") << i;
    }
    {
        Subscriber refused(path_, R"({"cmd":"subscribe","session":"s"})");
        EXPECT_EQ(refused.next()["error"], "Too many subscribers");
        EXPECT_TRUE(refused.closed_within(std::chrono::seconds(5)));
    }
    // Other clients are served meanwhile, and every subscriber follows.
    EXPECT_EQ(call(R"({"cmd":"ping"})")["data"], "pong");
    ASSERT_EQ(call(R"({"cmd":"write","session":"s","data":"echo all-$((1+1))\n"})")["status"],
              "ok");
    for (auto &sub : subs) EXPECT_TRUE(sub->shows("all-2"));
    // A place that comes free is taken again.
    subs.pop_back();
    EXPECT_TRUE(wait_until([&] {
        Subscriber again(path_, R"({"cmd":"subscribe","session":"s"})");
        return again.next()["status"] == "ok";
    }));
}

TEST_F(IpcSubscribe, StopEndsEverySubscription) {
    std::vector<std::unique_ptr<Subscriber>> subs;
    for (int i = 0; i < 8; ++i) {
        subs.push_back(std::make_unique<Subscriber>(path_, R"({"cmd":"subscribe","session":"s"})"));
        ASSERT_EQ(subs.back()->next()["status"], "ok");
    }
    auto stopped = std::async(std::launch::async, [] { return dv_ipc_daemon_stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    for (auto &sub : subs) {
        const json end = sub->until([](const json &l) { return l.value("event", "") == "end"; });
        EXPECT_EQ(end.value("reason", ""), "daemon stopped");
        EXPECT_TRUE(sub->closed_within(std::chrono::seconds(5)));
    }
}

// Requests pipelined on a subscription whose peer does not read are served
// one at a time: while a capture's reply waits in the socket, the windows
// asked for after it are not made; once the peer reads, every one is.
TEST_F(IpcSubscribe, PipelinedInputWaitsForEachReplyToBeTaken) {
    ASSERT_EQ(call(R"({"cmd":"set-size","session":"s","cols":200,"rows":50})")["status"], "ok");
    ASSERT_EQ(call(R"({"cmd":"write","session":"s","data":"seq -f %0190g 1 3000\n"})")["status"],
              "ok");
    ASSERT_TRUE(wait_until(
        [&] {
            const json found = call(R"({"cmd":"search","session":"s","regex":"0003000$"})");
            return found.value("rc", -1) == 0 && !found["matches"].empty();
        },
        std::chrono::seconds(30)));
    std::string input = R"({"cmd":"subscribe","session":"s"})";
    input += "\n";
    for (int i = 0; i < 3; ++i)
        input += R"({"cmd":"capture-pane","start_line":-3000,"end_line":49})"
                 "\n";
    for (int i = 0; i < 10; ++i)
        input += R"({"cmd":"new-window","subcmd":"cat"})"
                 "\n";
    Subscriber sub(path_, input.substr(0, input.size() - 1), 4096);
    const auto windows = [&] {
        return call(R"({"cmd":"list-windows","session":"s"})")["data"].size();
    };
    const auto start = steady_clock::now();
    while (steady_clock::now() - start < milliseconds(500)) {
        EXPECT_EQ(windows(), 1u) << "requests served before the peer took a reply";
        std::this_thread::sleep_for(milliseconds(20));
    }
    int ok = 0;
    EXPECT_FALSE(sub.until(
                        [&](const json &l) {
                            if (l.value("status", "") == "ok" && l.contains("index")) ++ok;
                            return ok == 10;
                        },
                        std::chrono::seconds(30))
                     .is_null());
    EXPECT_EQ(windows(), 11u);
}

// A subscriber that takes nothing for seconds while its pane redraws without
// pause: the daemon holds one update for it, not a queue, serves the others,
// and the subscriber, once it reads, catches up with the latest screen.
TEST_F(IpcSubscribe, SlowSubscriberGetsTheLatestScreenAndCostsNoQueue) {
    TempDir dir;
    const std::string stop = dir.path() + "/stop";
    ASSERT_EQ(call(R"({"cmd":"set-size","session":"s","cols":100,"rows":30})")["status"], "ok");
    // Two screens of 3,000 cells of changing colours, drawn in turn: every
    // row differs from one update to the next, so a queue of them would grow
    // by megabytes a second.
    const int window = window_running(
        "a=''; b=''; i=0; while [ $i -lt 3000 ]; do a=\"$a\\033[3$((i%8))mx\"; "
        "b=\"$b\\033[4$((i%8))my\"; i=$((i+1)); done; while [ ! -e " +
        stop +
        " ]; do printf \"\\033[H$a\"; printf \"\\033[H$b\"; done; "
        "printf '\\033[0m\\033[2J\\033[Hfinished'; exec cat");
    ASSERT_EQ(window, 1);
    Subscriber slow(path_, R"({"cmd":"subscribe","session":"s"})", 4096);
    ASSERT_EQ(slow.next()["status"], "ok");
    const auto start = steady_clock::now();
    long long first_version = -1, last_version = -1;
    long settled = -1;
    while (steady_clock::now() - start < std::chrono::seconds(5)) {
        // The reader keeps feeding and other clients are answered.
        const json screen = call(R"({"cmd":"capture-screen","session":"s"})");
        ASSERT_EQ(screen["status"], "ok");
        last_version = screen["version"].get<long long>();
        if (first_version < 0) first_version = last_version;
        ASSERT_EQ(call(R"({"cmd":"ping"})")["data"], "pong");
        // Measured from when the pane's history and the socket's buffers
        // are full, so only a growing queue would add more.
        if (settled < 0 && steady_clock::now() - start > std::chrono::seconds(2))
            settled = rss_kib();
    }
    EXPECT_NE(first_version, last_version);
#ifndef __SANITIZE_ADDRESS__
    // Not under AddressSanitizer, whose quarantine keeps freed blocks resident.
    EXPECT_LT(rss_kib() - settled, 8 * 1024) << "KiB grown";
#endif
    write_file(stop, "");
    ASSERT_TRUE(slow.shows("finished", std::chrono::seconds(60)));
    const json screen = call(R"({"cmd":"capture-screen","session":"s"})");
    ASSERT_EQ(screen["status"], "ok");
    ASSERT_EQ(slow.screen().size(), screen["screen"].size());
    for (size_t y = 0; y < slow.screen().size(); ++y)
        EXPECT_EQ(slow.screen()[y], row_text(screen["screen"][y])) << y;
}

// The modes a front end follows come in updates, all together when one changes.
TEST_F(IpcSubscribe, ModesComeWithTheUpdates) {
    const int w = window_running("cat");
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s","window":)" + std::to_string(w) +
                              R"(,"pane_id":0})");
    ASSERT_EQ(sub.next()["status"], "ok");
    const json first = sub.next();
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["alternate"], false);
    EXPECT_EQ(first["mouse"], json::parse(R"({"tracking":"none","encoding":"default"})"));
    EXPECT_EQ(first["focus_events"], false);
    EXPECT_EQ(first["cursor_shape"], "block");
    EXPECT_TRUE(first["directory"].is_null());
    // cat's terminal echoes what is written, so the sequences reach the screen.
    const std::string modes =
        R"(\u001b[?1049h\u001b[?1002;1006;1004h\u001b[6 q\u001b]7;file://h/tmp\u0007)";
    ASSERT_TRUE(sub.send(R"({"cmd":"write","data":")" + modes + "\"}"));
    const json changed = sub.until([](const json &l) {
        return is_update_with(l, "mouse") && l["mouse"]["tracking"] == "button";
    });
    ASSERT_FALSE(changed.is_null());
    EXPECT_EQ(changed["alternate"], true);
    EXPECT_EQ(changed["mouse"]["encoding"], "sgr");
    EXPECT_EQ(changed["focus_events"], true);
    EXPECT_EQ(changed["cursor_shape"], "bar");
    EXPECT_EQ(changed["cursor_blink"], false);
    EXPECT_EQ(changed["directory"], "/tmp");
    const json info =
        call(R"({"cmd":"pane-info","session":"s","window":)" + std::to_string(w) + "}");
    EXPECT_EQ(info["data"]["mouse"]["tracking"], "button");
    EXPECT_EQ(info["data"]["cursor_shape"], "bar");
}

// A hyperlink's cells come in the updated row as a run carrying the URI.
TEST_F(IpcSubscribe, HyperlinksComeOnTheRunsOfUpdates) {
    const int w = window_running("cat");
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s","window":)" + std::to_string(w) +
                              R"(,"pane_id":0})");
    ASSERT_EQ(sub.next()["status"], "ok");
    ASSERT_TRUE(sub.next().is_object());
    ASSERT_TRUE(sub.send(
        R"({"cmd":"write","data":"go \u001b]8;;https://e.com/x\u001b\\site\u001b]8;;\u001b\\!"})"));
    const json run = json::parse(R"([-1,-1,0,"site",1,"https://e.com/x"])");
    const json changed = sub.until([&](const json &l) {
        if (!is_update_with(l, "lines")) return false;
        for (const json &row : l["lines"])
            for (const json &r : row[1])
                if (r == run) return true;
        return false;
    });
    EXPECT_FALSE(changed.is_null());
}

// The program's end is told once, with how it ended, after its last output;
// clipboard writes only to a peer that asked for them.
TEST_F(IpcSubscribe, ExitAndClipboardEvents) {
    const int w = window_running("read x; printf '\\033]52;c;aGk=\\007last'; exit 3");
    const std::string target = ",\"window\":" + std::to_string(w) + ",\"pane_id\":0";
    Subscriber with(path_, R"({"cmd":"subscribe","session":"s","clipboard":1)" + target + "}");
    Subscriber without(path_, R"({"cmd":"subscribe","session":"s")" + target + "}");
    ASSERT_EQ(with.next()["status"], "ok");
    ASSERT_EQ(without.next()["status"], "ok");
    ASSERT_EQ(call(R"({"cmd":"write","session":"s","data":"go\n")" + target + "}")["status"], "ok");
    const json clip = with.until([](const json &l) { return l.value("event", "") == "clipboard"; });
    ASSERT_FALSE(clip.is_null());
    EXPECT_EQ(clip["selection"], "c");
    EXPECT_EQ(clip["data_b64"], "aGk=");
    for (Subscriber *sub : {&with, &without}) {
        bool saw_last = false, saw_clipboard = false;
        const json exit = sub->until([&](const json &l) {
            saw_clipboard = saw_clipboard || l.value("event", "") == "clipboard";
            if (l.value("event", "") == "update") saw_last = saw_last || sub->screen().size() > 0;
            return l.value("event", "") == "exit";
        });
        ASSERT_FALSE(exit.is_null());
        EXPECT_EQ(exit["exit_status"], 3);
        EXPECT_EQ(exit["exit_code"], 3);
        EXPECT_TRUE(exit["signal"].is_null());
        EXPECT_EQ(exit["window"], w);
        EXPECT_FALSE(saw_clipboard && sub == &without);
        bool shown = false;
        for (const std::string &row : sub->screen())
            shown = shown || row.find("last") != std::string::npos;
        EXPECT_TRUE(shown);
    }
    // Told once: nothing more comes, and the subscription stays.
    EXPECT_TRUE(
        without
            .until([](const json &l) { return l.value("event", "") == "exit"; }, milliseconds(200))
            .is_null());
}

// A program started again that ends before the subscription's next look is
// a second end, told as such (the look held off by the registry lock, which
// the respawn and the end happen under).
TEST_F(IpcSubscribe, AProgramStartedAgainAndEndedBetweenTwoLooksIsToldAgain) {
    const int w = window_running("exit 3");
    const std::string target = ",\"window\":" + std::to_string(w) + ",\"pane_id\":0";
    Subscriber screen(path_, R"({"cmd":"subscribe","session":"s")" + target + "}");
    Subscriber raw(path_, R"({"cmd":"subscribe","session":"s","raw":1)" + target + "}");
    const auto is_exit = [](const json &l) { return l.value("event", "") == "exit"; };
    for (Subscriber *sub : {&screen, &raw}) {
        ASSERT_EQ(sub->next()["status"], "ok");
        ASSERT_FALSE(sub->until(is_exit).is_null());
    }
    {
        session::RegistryLock lock;
        const char *error = "";
        ASSERT_EQ(session::respawn_pane(dv_session_find("s"), w, 0, &error, nullptr), 0) << error;
        dv_pane *pane = session::target_pane(dv_session_find("s"), w, 0, &error);
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(wait_until([&] {
            const session::pane_status status = session::watch_status(pane);
            return status.exited && status.run == 1;
        }));
    }
    for (Subscriber *sub : {&screen, &raw}) {
        const json again = sub->until(is_exit);
        ASSERT_FALSE(again.is_null()) << (sub == &raw ? "raw" : "screen");
        EXPECT_EQ(again["exit_code"], 3);
    }
}

// A clipboard write of 100 KB comes whole; one past the bound of 1 MiB of
// data is dropped whole, and the output after both goes on.
TEST_F(IpcSubscribe, LongClipboardWritesComeWholeOrNotAtAll) {
    const int w = window_running(
        "read x; printf '\\033]52;c;'; head -c 100000 /dev/zero | tr '\\0' A; printf '\\007'; "
        "printf '\\033]52;p;'; head -c 1048580 /dev/zero | tr '\\0' B; printf '\\033\\\\done'");
    const std::string target = ",\"window\":" + std::to_string(w) + ",\"pane_id\":0";
    Subscriber sub(path_, R"({"cmd":"subscribe","session":"s","clipboard":1)" + target + "}");
    ASSERT_EQ(sub.next()["status"], "ok");
    ASSERT_TRUE(sub.next().is_object());
    ASSERT_EQ(call(R"({"cmd":"write","session":"s","data":"go\n")" + target + "}")["status"], "ok");
    std::vector<json> writes;
    const json exit = sub.until([&](const json &l) {
        if (l.value("event", "") == "clipboard") writes.push_back(l);
        return l.value("event", "") == "exit";
    });
    ASSERT_FALSE(exit.is_null());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["selection"], "c");
    EXPECT_TRUE(writes[0]["data_b64"] == std::string(100000, 'A'))
        << writes[0]["data_b64"].get<std::string>().size() << " bytes";
    bool shown = false;
    for (const std::string &row : sub.screen())
        shown = shown || row.find("done") != std::string::npos;
    EXPECT_TRUE(shown);
}

// A raw follower: the snapshot, then the output bytes decoded in order.
class RawReader {
  public:
    RawReader(const std::string &path, const std::string &request, int rcvbuf = 0)
        : sub_(path, request, rcvbuf) {}

    json first() { return sub_.next(); }

    // Reads events until pred holds for the bytes so far (or an exit, when
    // until_exit); false at the deadline or the close.
    bool read(const std::function<bool()> &done, milliseconds timeout = std::chrono::seconds(120)) {
        const auto deadline = steady_clock::now() + timeout;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0) return false;
            const json line = sub_.next(left);
            if (line.is_null()) return false;
            const std::string event = line.value("event", "");
            if (event == "output") {
                std::string bytes;
                EXPECT_TRUE(base64::decode(line["data_b64"].get<std::string>(), &bytes));
                data += bytes;
            } else if (event == "dropped") {
                dropped += line["bytes"].get<uint64_t>();
            } else if (event == "exit") {
                exit = line;
            }
        }
        return true;
    }

    std::string data;
    uint64_t dropped = 0;
    json exit;
    Subscriber sub_;
};

// The stream with CR LF as LF, from after the program's "ready" line when
// the follower joined before it.
std::string without_cr(const std::string &text) {
    const size_t ready = text.rfind("ready\r\n", 0) == 0 ? 7 : 0;
    std::string out;
    out.reserve(text.size());
    for (size_t i = ready; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

TEST_F(IpcSubscribe, RawFollowersGetEveryByteOrAreToldWhatTheyLost) {
    // Several times the output ring, so the slow follower loses bytes.
    const int count = heavy_size(3000000, 1000000);
    const int w = window_running("stty -echo; echo ready; read x; seq 1 " + std::to_string(count));
    const std::string target = ",\"window\":" + std::to_string(w) + ",\"pane_id\":0";
    RawReader fast(path_,
                   R"({"cmd":"subscribe","session":"s","raw":1,"lossless":1)" + target + "}");
    RawReader slow(path_, R"({"cmd":"subscribe","session":"s","raw":1)" + target + "}", 4096);
    ASSERT_EQ(fast.first()["status"], "ok");
    ASSERT_EQ(slow.first()["status"], "ok");
    const json snapshot = fast.first();
    ASSERT_EQ(snapshot["event"], "snapshot");
    EXPECT_TRUE(snapshot["ansi"].is_string());
    ASSERT_EQ(slow.first()["event"], "snapshot");
    ASSERT_EQ(call(R"({"cmd":"wait-for","session":"s","text":"ready")" + target + "}")["condition"],
              "text");
    ASSERT_EQ(call(R"({"cmd":"write","session":"s","data":"go\n")" + target + "}")["status"], "ok");
    std::string expected;
    for (int i = 1; i <= count; ++i) expected += std::to_string(i) + "\n";
    ASSERT_TRUE(fast.read([&] { return !fast.exit.is_null(); }));
    EXPECT_EQ(fast.dropped, 0u);
    const std::string got = without_cr(fast.data);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(fast.exit["exit_status"], 0);
    // The slow one, reading only now, was told of the bytes it lost.
    ASSERT_TRUE(slow.read([&] { return !slow.exit.is_null(); }));
    EXPECT_GT(slow.dropped, 0u);
    // Each joined on its own thread, so "ready" may be in one stream only.
    const auto program_bytes = [](const std::string &data) {
        return data.size() - (data.rfind("ready\r\n", 0) == 0 ? 7 : 0);
    };
    EXPECT_EQ(program_bytes(slow.data) + slow.dropped, program_bytes(fast.data));
}

TEST_F(IpcSubscribe, LosslessFollowerOfFiftyMegabytesOfRandomText) {
    char dir[] = "/tmp/dvmux-raw-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/random.txt";
    std::string expected;
    {
        // Base64 lines of pseudo-random bytes, as base64 -w 76 prints them.
        uint64_t state = 88172645463325252ull;
        std::string bytes(57, '\0');
        while (expected.size() < heavy_size(50u, 10u) * 1000 * 1000) {
            for (char &c : bytes) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                c = static_cast<char>(state);
            }
            expected += base64::encode(bytes) + "\n";
        }
        std::ofstream(file) << expected;
    }
    const int w = window_running("stty -echo; echo ready; read x; cat " + file);
    const std::string target = ",\"window\":" + std::to_string(w) + ",\"pane_id\":0";
    RawReader fast(path_,
                   R"({"cmd":"subscribe","session":"s","raw":1,"lossless":1)" + target + "}");
    ASSERT_EQ(fast.first()["status"], "ok");
    ASSERT_EQ(fast.first()["event"], "snapshot");
    ASSERT_EQ(call(R"({"cmd":"wait-for","session":"s","text":"ready")" + target + "}")["condition"],
              "text");
    ASSERT_EQ(call(R"({"cmd":"write","session":"s","data":"go\n")" + target + "}")["status"], "ok");
    ASSERT_TRUE(fast.read([&] { return !fast.exit.is_null(); }));
    EXPECT_EQ(fast.dropped, 0u);
    const std::string got = without_cr(fast.data);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    unlink(file.c_str());
    rmdir(dir);
}

// A follower joining mid-way: its snapshot and the bytes after it, written
// to a fresh screen, give the pane's screen, on the alternate screen too.
TEST_F(IpcSubscribe, SnapshotAndStreamReplayIntoThePanesScreen) {
    const int w = window_running(
        "printf '\\033[31mred\\033[0m line\\n%.0s' 1 2 3 4 5 6 7 8 9 10 11 12; read x; "
        "printf '\\033[?1049h\\033[2;5Halt \\033[1mbold\\033[?1002;1006h'; read y; "
        "printf '\\033[?1049lback'; read z");
    const std::string target = ",\"window\":" + std::to_string(w) + ",\"pane_id\":0";
    ASSERT_EQ(call(R"({"cmd":"wait-for","session":"s","text":"line")" + target + "}")["condition"],
              "text");
    RawReader raw(path_, R"({"cmd":"subscribe","session":"s","raw":1,"history":50)" + target + "}");
    ASSERT_EQ(raw.first()["status"], "ok");
    const json snapshot = raw.first();
    ASSERT_EQ(snapshot["event"], "snapshot");
    const auto screen_of = [&](const std::string &bytes) {
        dv_vt *vt = dv_vt_create(snapshot["cols"], snapshot["rows"], 1000);
        dv_vt_set_emulation(vt, DV_EMULATION_XTERM);
        dv_vt_feed(vt, bytes.data(), static_cast<int>(bytes.size()));
        char *text = dv_vt_capture_text(vt, 0, 0, 0);
        std::string out = text;
        free(text);
        dv_vt_destroy(vt);
        return out;
    };
    for (const char *step : {"alt ", "back"}) {
        ASSERT_EQ(call(R"({"cmd":"write","session":"s","data":"\n")" + target + "}")["status"],
                  "ok");
        ASSERT_EQ(call(R"({"cmd":"wait-for","session":"s","quiet_ms":200,"text":")" +
                       std::string(step) + "\"" + target + "}")["condition"],
                  "text");
        const std::string pane =
            call(R"({"cmd":"capture-pane","session":"s")" + target + "}")["data"];
        ASSERT_TRUE(raw.read(
            [&] { return screen_of(snapshot["ansi"].get<std::string>() + raw.data) == pane; },
            std::chrono::seconds(10)))
            << step << "\n"
            << pane;
    }
}

// A raw follower's snapshot brings the hyperlinks back: written to a fresh
// terminal (a pane of ours of the same size), capture-screen gives the same
// rows with the same links, on the screen and scrolled back into the history.
TEST_F(IpcSubscribe, RawSnapshotBringsTheHyperlinksBack) {
    const int w = window_running(
        "printf 'a \\033]8;;http://e.com/1\\033\\\\one\\033]8;;\\033\\\\ b\\n%.0s' "
        "1 2 3 4 5 6 7 8 9 10 11 12 13 14; "
        "printf 'long \\033]8;;http://e.com/2\\033\\\\%0100d\\033]8;;\\033\\\\ end' 0; read x");
    const std::string target = ",\"window\":" + std::to_string(w) + ",\"pane_id\":0";
    ASSERT_EQ(call(R"({"cmd":"wait-for","session":"s","text":"end")" + target + "}")["condition"],
              "text");
    RawReader raw(path_, R"({"cmd":"subscribe","session":"s","raw":1,"history":50)" + target + "}");
    ASSERT_EQ(raw.first()["status"], "ok");
    const json snapshot = raw.first();
    ASSERT_EQ(snapshot["event"], "snapshot");
    const std::string file = test_socket_path("links") + ".ansi";
    std::ofstream(file, std::ios::binary) << snapshot["ansi"].get<std::string>();
    const int copy = window_running("stty -opost; cat " + file + "; exec cat");
    const std::string copy_target = ",\"window\":" + std::to_string(copy) + ",\"pane_id\":0";
    ASSERT_EQ(call(R"({"cmd":"wait-for","session":"s","quiet_ms":200,"text":"end")" + copy_target +
                   "}")["condition"],
              "text");
    const auto screen_of = [&](const std::string &pane) {
        return call(R"({"cmd":"capture-screen","session":"s")" + pane + "}")["screen"];
    };
    const json shown = screen_of(target);
    EXPECT_NE(shown.dump().find("http://e.com/2"), std::string::npos) << shown;
    EXPECT_EQ(screen_of(copy_target), shown);
    for (const std::string &t : {target, copy_target})
        call(R"({"cmd":"scroll-viewport","session":"s","delta":6)" + t + "}");
    const json back = screen_of(target);
    EXPECT_NE(back.dump().find("http://e.com/1"), std::string::npos) << back;
    EXPECT_EQ(screen_of(copy_target), back);
    unlink(file.c_str());
}

}  // namespace
}  // namespace dvmux::test
