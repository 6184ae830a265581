// The automation commands over the control protocol: pane-info,
// list-windows, kill-pane, kill-window and respawn-pane with their replies
// and errors, and wait-for, served in-process and over the socket.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"
#include "serve_in_process.h"
#include "session/pane_ext.h"
#include "session/session_internal.h"
#include "vt/vt_internal.h"

namespace dvmux::test {
namespace {

using nlohmann::json;

// Sends JSON requests about sessions, windows and panes and checks the replies, in most tests by
// handing them to serve in-process and parsing the answer. The fixture opens session "a" with
// window 0, so the first window a test adds there gets index 1. Programs in these windows run at
// their own pace, so tests wait for text, exit, quiet or a polled condition before they judge the
// result. The socket fixture adds a daemon; its tests keep waits open on other threads and mostly
// poll the number of registered waiters before they act on them.
json served(const std::string &request) { return json::parse(serve(request)); }

// Builds the whole raw reply, newline included, so comparing with it also pins the order of the
// fields. The message goes in unescaped and must hold no quotes or backslashes.
std::string error_reply(const char *message) {
    return std::string("{\"status\":\"error\",\"rc\":-1,\"error\":\"") + message + "\"}\n";
}

// The waits in progress on the active pane of a window.
size_t waits_on(const char *session, int window) {
    // The server lock covers the lookup and the copying of the shared pointer. That copy keeps the
    // watch alive after the unlock, so its own mutex is taken without holding the server lock.
    dv_server_lock(dv_server_instance());
    std::shared_ptr<session::pane_watch> watch;
    if (dv_pane *pane = session::target_pane(dv_session_find(session), window, -1, nullptr))
        watch = pane->ext->watch;
    dv_server_unlock(dv_server_instance());
    // A pane that is not found, or has no watch yet, counts as 0 waits, so a test may start
    // polling before the request has arrived.
    if (watch == nullptr) return 0;
    std::lock_guard<std::mutex> lock(watch->mutex);
    return watch->waiters.size();
}

class IpcAutomation : public IpcTest {
  protected:
    // The full reply is compared here, and a fatal failure in SetUp keeps the test body from
    // running without its session.
    void SetUp() override {
        IpcTest::SetUp();
        ASSERT_EQ(serve(R"({"cmd":"new-session","name":"a","emulation":"basic"})"),
                  "{\"status\":\"ok\",\"rc\":0,\"name\":\"a\"}\n");
    }

    // A new window of session "a" running command; its index.
    static int window_running(const std::string &command) {
        // The command lands inside a JSON string, so its quotes and backslashes have to be escaped
        // first.
        const json reply =
            served(R"({"cmd":"new-window","session":"a","subcmd":")" + escaped(command) + "\"}");
        // An error reply has no index. The default of -1 lets the caller's assertion fail instead
        // of the lookup throwing.
        return reply.value("index", -1);
    }

    // Takes the extra members as raw JSON without braces. They follow a comma, so fields must not
    // be empty, and any escaping is up to the caller.
    static json wait_for(const std::string &fields) {
        return served(R"({"cmd":"wait-for","session":"a",)" + fields + "}");
    }
};

TEST_F(IpcAutomation, PaneInfoOfAnyPaneByWindowAndId) {
    const int window = window_running("echo hi; sleep 100");
    ASSERT_EQ(window, 1);
    // Seeing "hi" proves that the command has started before its details are asked for.
    ASSERT_EQ(wait_for(R"("window":1,"text":"hi","timeout_ms":10000)")["condition"], "text");
    // Makes window 0 active, so the next reply can only be about window 1 if the request's own
    // fields were followed.
    ASSERT_EQ(serve(R"({"cmd":"select-window","session":"a","index":0})"),
              "{\"status\":\"ok\",\"rc\":0}\n");
    const json reply = served(R"({"cmd":"pane-info","session":"a","window":1,"pane_id":0})");
    EXPECT_EQ(reply["status"], "ok");
    const json &data = reply["data"];
    EXPECT_EQ(data["window"], 1);
    EXPECT_EQ(data["id"], 0);
    EXPECT_EQ(data["running"], true);
    EXPECT_EQ(data["command"], "echo hi; sleep 100");
    EXPECT_EQ(data["emulation"], "basic");
    // Without the fields: the active window, which stayed where it was.
    EXPECT_EQ(served(R"({"cmd":"pane-info","session":"a"})")["data"]["window"], 0);
}

// Whether the pane's screen re-wraps its lines on a resize.
bool reflows(const char *session, int window, int pane_id) {
    // The lock is held for as long as the pane pointer is in use. A missing pane or screen also
    // gives false, so the tests assert that a request made its pane before they expect false from
    // here.
    dv_server_lock(dv_server_instance());
    const dv_pane *pane = session::target_pane(dv_session_find(session), window, pane_id, nullptr);
    const bool on = pane != nullptr && pane->vt != nullptr && !pane->vt->ext->no_reflow;
    dv_server_unlock(dv_server_instance());
    return on;
}

// "reflow":0 reaches the panes made by the request, and only those.
TEST_F(IpcAutomation, ReflowCanBeTurnedOffWhereTheRequestMakesPanes) {
    ASSERT_EQ(served(R"({"cmd":"new-session","name":"fixed","reflow":0})")["status"], "ok");
    EXPECT_FALSE(reflows("fixed", 0, 0));
    EXPECT_TRUE(reflows("a", 0, 0));
    ASSERT_EQ(
        served(R"({"cmd":"new-window","session":"a","reflow":0,"subcmd":"sleep 100"})")["index"],
        1);
    // Names neither a window nor "reflow": the split goes to the active window 1 and takes over
    // that window's choice.
    ASSERT_EQ(served(R"({"cmd":"split-pane","session":"a","subcmd":"sleep 100"})")["pane_id"], 1);
    EXPECT_FALSE(reflows("a", 1, 0));
    EXPECT_FALSE(reflows("a", 1, 1));  // the window keeps the choice for its panes
    ASSERT_EQ(served(R"({"cmd":"new-window","session":"a","subcmd":"sleep 100"})")["index"], 2);
    ASSERT_EQ(
        served(R"({"cmd":"split-pane","session":"a","reflow":0,"subcmd":"sleep 100"})")["pane_id"],
        1);
    // Pane 1 of window 2 was split off with "reflow":0, and this later split without the field
    // must still reflow. A choice made on a split stays with that pane, while one made on
    // new-window holds for the window.
    ASSERT_EQ(served(R"({"cmd":"split-pane","session":"a","subcmd":"sleep 100"})")["pane_id"], 2);
    EXPECT_TRUE(reflows("a", 2, 0));
    EXPECT_FALSE(reflows("a", 2, 1));
    EXPECT_TRUE(reflows("a", 2, 2));
    EXPECT_TRUE(reflows("a", 0, 0));
}

// DECSCNM shows in pane-info and capture-screen.
TEST_F(IpcAutomation, ReverseScreenIsReported) {
    ASSERT_EQ(served(R"({"cmd":"new-session","name":"x","emulation":"xterm"})")["status"], "ok");
    EXPECT_EQ(served(R"({"cmd":"pane-info","session":"x"})")["data"]["reverse_screen"], false);
    // The raw reply is searched because capture-screen leaves the field out while the screen is
    // not reversed, whereas pane-info reports false.
    EXPECT_EQ(serve(R"({"cmd":"capture-screen","session":"x"})").find("reverse_screen"),
              std::string::npos);
    // JSON decoding turns the double backslash into one, and the shell's printf then turns \033
    // into the escape character.
    ASSERT_EQ(
        served(R"({"cmd":"new-window","session":"x","subcmd":"printf '\\033[?5hrev'; sleep 100"})")
            ["index"],
        1);
    // "rev" is printed after the escape sequence, so once it is on the screen the mode has been
    // handled too.
    ASSERT_EQ(
        served(R"({"cmd":"wait-for","session":"x","window":1,"text":"rev","timeout_ms":10000})")
            ["condition"],
        "text");
    EXPECT_EQ(served(R"({"cmd":"pane-info","session":"x","window":1})")["data"]["reverse_screen"],
              true);
    EXPECT_EQ(served(R"({"cmd":"capture-screen","session":"x","window":1})")["reverse_screen"],
              true);
}

TEST_F(IpcAutomation, MissingTargetsAreErrors) {
    // Each error is compared as a complete reply. In the regex case the pattern (?< is three
    // characters long, so offset 3 is its end, where the name is missing.
    const struct {
        const char *request;
        const char *error;
    } cases[] = {
        {R"({"cmd":"pane-info","session":"none"})", "Session not found"},
        {R"({"cmd":"pane-info","session":"a","window":5})", "Window not found"},
        {R"({"cmd":"pane-info","session":"a","pane_id":3})", "Pane not found"},
        {R"({"cmd":"kill-pane","session":"a","window":0,"pane_id":3})", "Pane not found"},
        {R"({"cmd":"kill-window","session":"a","window":99})", "Window not found"},
        {R"({"cmd":"respawn-pane","session":"a","pane_id":3})", "Pane not found"},
        {R"({"cmd":"respawn-pane","session":"a"})", "Pane is running"},
        {R"({"cmd":"list-windows","session":"none"})", "Session not found"},
        {R"({"cmd":"wait-for","session":"a","window":5,"exit":1})", "Window not found"},
        {R"({"cmd":"wait-for","session":"none","exit":1})", "Session not found"},
        {R"({"cmd":"wait-for","session":"a"})", "No wait condition"},
        {R"({"cmd":"wait-for","session":"a","text":"x","timeout_ms":-1})", "Negative timeout"},
        {R"({"cmd":"wait-for","session":"a","quiet_ms":-1})", "Negative quiet time"},
        {R"({"cmd":"wait-for","session":"a","regex":"(?<"})",
         "Bad regex at offset 3: subpattern name expected"},
    };
    // The list is taken before the refused requests and compared after them, to show that none of
    // them added, removed or switched a window.
    const std::string windows = serve(R"({"cmd":"list-windows","session":"a"})");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(serve(c.request), error_reply(c.error));
    }
    EXPECT_EQ(serve(R"({"cmd":"list-windows","session":"a"})"), windows);
}

TEST_F(IpcAutomation, ListWindowsAndKills) {
    ASSERT_EQ(window_running("sleep 100"), 1);
    ASSERT_EQ(window_running("sleep 100"), 2);
    EXPECT_EQ(
        serve(R"({"cmd":"list-windows","session":"a"})"),
        "{\"status\":\"ok\",\"rc\":0,\"data\":["
        "{\"index\":0,\"name\":\"main\",\"cols\":80,\"rows\":24,\"panes\":1,\"active\":false},"
        "{\"index\":1,\"name\":\"win1\",\"cols\":80,\"rows\":24,\"panes\":1,\"active\":false},"
        "{\"index\":2,\"name\":\"win2\",\"cols\":80,\"rows\":24,\"panes\":1,\"active\":true}"
        "]}\n");
    ASSERT_EQ(served(R"({"cmd":"split-pane","session":"a","subcmd":"sleep 100"})")["pane_id"], 1);
    // Without a window the request works on the active one, window 2. Pane 0 remains there, so the
    // window stays open.
    EXPECT_EQ(serve(R"({"cmd":"kill-pane","session":"a","pane_id":1})"),
              "{\"status\":\"ok\",\"rc\":0,\"window_closed\":false,\"session_closed\":false}\n");
    // Window 1 has a single pane, so killing it closes the window, while the session lives on with
    // windows 0 and 2.
    EXPECT_EQ(serve(R"({"cmd":"kill-pane","session":"a","window":1})"),
              "{\"status\":\"ok\",\"rc\":0,\"window_closed\":true,\"session_closed\":false}\n");
    // Again the active window is meant. That it was window 2 shows below, where window 0 can still
    // be killed by its index.
    EXPECT_EQ(serve(R"({"cmd":"kill-window","session":"a"})"),
              "{\"status\":\"ok\",\"rc\":0,\"session_closed\":false}\n");
    EXPECT_EQ(served(R"({"cmd":"list-sessions"})")["data"][0]["windows"], 1);
    // This is the last window, so the session closes with it, which has-session then confirms.
    EXPECT_EQ(serve(R"({"cmd":"kill-window","session":"a","window":0})"),
              "{\"status\":\"ok\",\"rc\":0,\"session_closed\":true}\n");
    EXPECT_EQ(served(R"({"cmd":"has-session","session":"a"})")["exists"], false);
}

TEST_F(IpcAutomation, RespawnPane) {
    ASSERT_EQ(window_running("exit 4"), 1);
    // A running pane cannot be respawned, so the test first waits until the program has ended.
    const json ended = wait_for(R"("window":1,"exit":true,"timeout_ms":10000)");
    EXPECT_EQ(ended["condition"], "exit");
    EXPECT_EQ(ended["exit_status"], 4);
    // The pid differs from run to run, so only the part of the reply before it is compared.
    EXPECT_EQ(serve(R"({"cmd":"respawn-pane","session":"a","window":1,"pane_id":0})")
                  .rfind("{\"status\":\"ok\",\"rc\":0,\"pid\":", 0),
              0u);
    // The respawn request names no command, and the pane is expected to end with status 4 again.
    EXPECT_EQ(wait_for(R"("window":1,"exit":true,"timeout_ms":10000)")["exit_status"], 4);
}

TEST_F(IpcAutomation, WaitForReplies) {
    ASSERT_EQ(window_running("sleep 0.1; echo '  total: 12'; sleep 0.1; exit 2"), 1);
    const json text = wait_for(R"("window":1,"text":"total","timeout_ms":10000)");
    EXPECT_EQ(text, json::parse(R"({"status":"ok","rc":0,"condition":"text","version":)" +
                                std::to_string(text["version"].get<int64_t>()) +
                                R"(,"line":0,"column":2,"match":"total","exit_status":null,)"
                                R"("exit_code":null,"signal":null})"));
    // The pattern contains a closing parenthesis followed by a quote, which would end a plain raw
    // string; the delimiter j prevents that. JSON decoding leaves \d for the regex.
    const json regex = wait_for(R"j("window":1,"regex":"total: (\\d+)","timeout_ms":10000)j");
    EXPECT_EQ(regex["condition"], "regex");
    EXPECT_EQ(regex["match"], "total: 12");
    const json ended = wait_for(R"("window":1,"exit":true,"timeout_ms":10000)");
    EXPECT_EQ(ended["condition"], "exit");
    EXPECT_EQ(ended["exit_status"], 2);
    // An exit has no place on the screen, so the line is null.
    EXPECT_TRUE(ended["line"].is_null());
    // The ended pane's screen no longer changes: the text cannot come.
    EXPECT_EQ(serve(R"({"cmd":"wait-for","session":"a","window":1,"text":"never"})"),
              "{\"status\":\"error\",\"rc\":-1,\"exit_status\":2,\"exit_code\":2,"
              "\"signal\":null,\"error\":\"Pane has exited\"}\n");
    // Running out of time is not an error: the status stays "ok", and rc 1 together with the
    // condition tells it from a match.
    const json timeout = wait_for(R"("window":0,"text":"never","timeout_ms":50)");
    EXPECT_EQ(timeout["condition"], "timeout");
    EXPECT_EQ(timeout["rc"], 1);
    EXPECT_EQ(timeout["status"], "ok");
}

// exit_status cannot tell "exit 130" from SIGINT; exit_code and signal can,
// in every reply that tells how the pane's program ended.
TEST_F(IpcAutomation, ExitCodesAreToldFromSignals) {
    // status folds both kinds of ending into one number, with a signal counted as 128 plus its
    // number: INT is 2 and gives 130, KILL is 9 and gives 137, TERM is 15 and gives 143. Of code
    // and name exactly one is null in each case.
    struct Case {
        const char *command;
        const char *signal;  // sent with signal-pane, or null
        int status;
        json code;
        json name;
    };
    // With exec, sleep takes the shell's place, so the signal sent from outside ends the very
    // process whose status is reported. In the kill cases $$ is the shell itself.
    const Case cases[] = {
        {"exit 130", nullptr, 130, 130, nullptr},
        {"exit 0", nullptr, 0, 0, nullptr},
        {"exec sleep 100", "INT", 130, nullptr, "INT"},
        {"kill -TERM $$", nullptr, 143, nullptr, "TERM"},
        {"kill -KILL $$", nullptr, 137, nullptr, "KILL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const int window = window_running(c.command);
        ASSERT_GT(window, 0);
        // A ready JSON member that picks the window, put into each request of this round.
        const std::string at = R"("window":)" + std::to_string(window);
        if (c.signal != nullptr) {
            // Waiting for 100 ms without a change gives the shell time to reach its exec before
            // the signal is sent.
            ASSERT_EQ(wait_for(at + R"(,"quiet_ms":100,"timeout_ms":10000)")["condition"], "quiet");
            ASSERT_EQ(served(R"({"cmd":"signal-pane","session":"a",)" + at + R"(,"signal":")" +
                             c.signal + "\"}")["status"],
                      "ok");
        }
        const json ended = wait_for(at + R"(,"exit":true,"timeout_ms":10000)");
        ASSERT_EQ(ended["condition"], "exit") << ended.dump();
        const json info = served(R"({"cmd":"pane-info","session":"a",)" + at + "}")["data"];
        // The pane has ended, so a wait for text fails instead of lasting, and its error reply has
        // to carry the same three fields as the other two.
        const json gone = wait_for(at + R"(,"text":"never")");
        for (const json &reply : {ended, info, gone}) {
            SCOPED_TRACE(reply.dump());
            EXPECT_EQ(reply["exit_status"], c.status);
            EXPECT_EQ(reply["exit_code"], c.code);
            EXPECT_EQ(reply["signal"], c.name);
        }
        EXPECT_EQ(gone["error"], "Pane has exited");
    }
    // While a program is still running, neither field has a value, and both must be null.
    const json running = served(R"({"cmd":"pane-info","session":"a","window":0})")["data"];
    EXPECT_TRUE(running["exit_code"].is_null());
    EXPECT_TRUE(running["signal"].is_null());
}

TEST_F(IpcAutomation, WaitForPatternsAndStreamReplies) {
    ASSERT_EQ(window_running("sleep 0.1; printf 'ab\\033[1mcd\\r\\nxy\\r\\n'; sleep 100"), 1);
    const json patterns = wait_for(R"("window":1,"patterns":["nope","^x(y)$"],"timeout_ms":10000)");
    EXPECT_EQ(patterns["condition"], "patterns");
    EXPECT_EQ(patterns["index"], 1);
    EXPECT_EQ(patterns["line"], 1);
    // Offsets count the raw output, escape sequences included: "ab" takes 0 and 1, the four bytes
    // of the bold sequence take 2 to 5, and "cd" runs from 6 up to 8. The text in before has the
    // sequence removed, and line and column are null because the match is not tied to a screen
    // row.
    const json stream =
        wait_for(R"("window":1,"stream":1,"from":0,"regex":"c.","timeout_ms":10000)");
    EXPECT_EQ(stream,
              json::parse(R"({"status":"ok","rc":0,"condition":"regex","version":)" +
                          std::to_string(stream["version"].get<int64_t>()) +
                          R"(,"line":null,"column":null,"match":"cd","exit_status":null,)"
                          R"("start":6,"end":8,"before":"ab","exit_code":null,"signal":null})"));
    const json none = wait_for(R"("window":1,"stream":1,"text":"never","timeout_ms":10)");
    EXPECT_EQ(none["condition"], "timeout");
    // A stream wait without a match has no start offset to report.
    EXPECT_TRUE(none["start"].is_null());
    EXPECT_EQ(served(R"({"cmd":"wait-for","session":"a","window":1,"patterns":[1]})")["error"],
              "Field 'patterns' is not a list of strings");
}

// The version pane-info reports anchors a wait exactly, though no wait read
// the screen between the old line and the report.
TEST_F(IpcAutomation, WaitAfterTheVersionPaneInfoReported) {
    // Each read holds the program until Enter is sent, so the test decides when the first and the
    // second READY42 appear.
    ASSERT_EQ(window_running("read a; echo READY42; read b; echo READY42; sleep 100"), 1);
    // An anchored wait before the version is told changes nothing.
    EXPECT_EQ(wait_for(R"("window":1,"regex":"^READY42$","after":0,"timeout_ms":0)")["condition"],
              "timeout");
    served(R"({"cmd":"send-keys","session":"a","window":1,"keys":"Enter"})");
    // Polls with capture-pane on purpose: a wait-for here would read the screen and spoil the case
    // under test.
    ASSERT_TRUE(wait_until([] {
        const json screen = served(R"({"cmd":"capture-pane","session":"a","window":1})");
        return screen.value("data", "").find("READY42") != std::string::npos;
    }));
    // Taken while the first READY42 is already on the screen, so that row counts as old for the
    // waits below.
    const int64_t version =
        served(R"({"cmd":"pane-info","session":"a","window":1})")["data"]["version"];
    const std::string after = std::to_string(version);
    // The screen changes before the wait starts: the typed x is new, the old line is not.
    served(R"({"cmd":"send-keys","session":"a","window":1,"keys":"x"})");
    // The echoed x raises the version above the one given, which is all that "since" asks for.
    EXPECT_EQ(wait_for(R"("window":1,"timeout_ms":10000,"since":)" + after)["condition"], "change");
    // The x changed another row. The old READY42 row has not changed since the version, so it must
    // not match, and the wait has to run out.
    EXPECT_EQ(wait_for(R"("window":1,"regex":"^READY42$","timeout_ms":100,"after":)" +
                       after)["condition"],
              "timeout");
    served(R"({"cmd":"send-keys","session":"a","window":1,"keys":"Enter"})");
    const json fresh =
        wait_for(R"("window":1,"regex":"^READY42$","timeout_ms":10000,"after":)" + after);
    EXPECT_EQ(fresh["condition"], "regex");
    EXPECT_EQ(fresh["line"], 3);
}

// Whatever reply a version came from, a wait after it counts exactly the
// rows that changed since, also on a pane no anchored wait has seen.
TEST_F(IpcAutomation, WaitAfterAVersionOfAnyReply) {
    // Each entry gets a version from a different kind of reply. The function receives the JSON
    // member that picks the window and is called once the first READY42 is visible.
    const struct {
        const char *source;
        std::function<int64_t(const std::string &at)> version;
    } sources[] = {
        {"pane-info",
         [](const std::string &at) {
             return served(R"({"cmd":"pane-info","session":"a",)" + at + "}")["data"]["version"]
                 .get<int64_t>();
         }},
        {"capture-screen",
         [](const std::string &at) {
             return served(R"({"cmd":"capture-screen","session":"a",)" + at + "}")["version"]
                 .get<int64_t>();
         }},
        {"a quiet wait",
         [](const std::string &at) {
             // The program is blocked in its second read, so the screen settles and the quiet wait
             // can end.
             return wait_for(at + R"(,"quiet_ms":50,"timeout_ms":10000)")["version"].get<int64_t>();
         }},
        {"a wait that timed out",
         [](const std::string &at) {
             // The program cannot exit while it waits for input, so this wait runs out after 10
             // ms, and its reply still has to carry a version.
             return wait_for(at + R"(,"exit":true,"timeout_ms":10)")["version"].get<int64_t>();
         }},
    };
    for (const auto &source : sources) {
        SCOPED_TRACE(source.source);
        // Each source gets a new window, so its pane has not been touched by the anchored waits of
        // an earlier round.
        const int window = window_running("read a; echo READY42; read b; echo READY42; sleep 100");
        ASSERT_GT(window, 0);
        const std::string at = R"("window":)" + std::to_string(window);
        served(R"({"cmd":"send-keys","session":"a",)" + at + R"(,"keys":"Enter"})");
        ASSERT_TRUE(wait_until([&] {
            return served(R"({"cmd":"capture-pane","session":"a",)" + at + "}")
                       .value("data", "")
                       .find("READY42") != std::string::npos;
        }));
        // The version must be taken before the x is typed; otherwise the "since" wait below would
        // have no change left to find.
        const std::string after = std::to_string(source.version(at));
        // The screen changes before the wait starts: the typed x is new, the old line is not.
        served(R"({"cmd":"send-keys","session":"a",)" + at + R"(,"keys":"x"})");
        ASSERT_EQ(wait_for(at + R"(,"timeout_ms":10000,"since":)" + after)["condition"], "change");
        // Only the row with the x is newer than the version, so the READY42 already shown must not
        // end this wait.
        EXPECT_EQ(
            wait_for(at + R"(,"regex":"^READY42$","timeout_ms":100,"after":)" + after)["condition"],
            "timeout");
        served(R"({"cmd":"send-keys","session":"a",)" + at + R"(,"keys":"Enter"})");
        const json fresh =
            wait_for(at + R"(,"regex":"^READY42$","timeout_ms":10000,"after":)" + after);
        EXPECT_EQ(fresh["condition"], "regex");
        // The rows are the same as in the test before: Enter, old READY42, x, new READY42.
        EXPECT_EQ(fresh["line"], 3);
    }
}

// Runs the same session behind a listening daemon. Requests may go through the socket or straight
// to serve, and both reach the same sessions.
class IpcAutomationSocket : public IpcAutomation {
  protected:
    // The session is made first, so it exists before a client can connect.
    void SetUp() override {
        IpcAutomation::SetUp();
        path_ = test_socket_path("auto");
        ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    }
    // Undoes SetUp in reverse, so the daemon no longer serves when the base class cleans up. One
    // test has already stopped the daemon by then, so a second stop must be allowed.
    void TearDown() override {
        dv_ipc_daemon_stop();
        IpcAutomation::TearDown();
    }
    // Adds the newline that ends a request. Parsing throws on an empty reply, so a test that may
    // get none has to call exchange_raw itself.
    json exchange(const std::string &request) {
        return json::parse(exchange_raw(path_, request + "\n"));
    }
    // Set once in SetUp, before any waiting thread starts, and only read afterwards.
    std::string path_;
};

TEST_F(IpcAutomationSocket, PendingWaitEndsWhenThePaneIsKilled) {
    ASSERT_EQ(window_running("sleep 100"), 1);
    // The request blocks until its wait ends, so it runs on a thread of its own. The future joins
    // that thread at the latest when it is destroyed, which keeps the captured references valid.
    auto waiting = std::async(std::launch::async, [&] {
        return exchange(R"({"cmd":"wait-for","session":"a","window":1,"text":"x",)"
                        R"("timeout_ms":60000})");
    });
    // The kill has to find the wait already registered. If it came first, the request would meet a
    // missing window and get a different error.
    ASSERT_TRUE(wait_until([] { return waits_on("a", 1) == 1; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(json::parse(serve(R"({"cmd":"kill-window","session":"a","window":1})"))["rc"], 0);
    EXPECT_EQ(waiting.get(), json::parse(error_reply("Pane closed")));
    // The wait itself would last 60 seconds, so finishing within 5 shows that the kill ended it
    // and not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A client that calls its request off closes the connection, and the daemon's
// wait ends with it instead of holding its thread until the timeout.
TEST_F(IpcAutomationSocket, CancelledClientRequestEndsTheDaemonsWait) {
    ASSERT_EQ(window_running("sleep 100"), 1);
    // The client's cancel signal: the request is called off once a write makes this descriptor
    // readable.
    const int cancel = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(cancel, 0);
    auto waiting = std::async(std::launch::async, [&] {
        char *reply = nullptr;
        // reply starts as null, so it can be freed whatever the outcome. The error text is fetched
        // straight after the call, on the thread that made it.
        const int rc = ipc::client_send(
            path_.c_str(),
            R"({"cmd":"wait-for","session":"a","window":1,"exit":1,"timeout_ms":60000})", &reply,
            60000, cancel);
        free(reply);
        return std::make_pair(rc, std::string(ipc::client_error()));
    });
    ASSERT_TRUE(wait_until([] { return waits_on("a", 1) == 1; }));
    const auto start = std::chrono::steady_clock::now();
    const uint64_t one = 1;
    // An eventfd takes its value as eight bytes, hence the 64-bit integer.
    ASSERT_EQ(write(cancel, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_EQ(waiting.get(), std::make_pair(-2, std::string("Request cancelled")));
    // The client's return says nothing about the daemon, which notices the closed connection in
    // its own time, so its waiter count is polled down to 0.
    EXPECT_TRUE(wait_until([] { return waits_on("a", 1) == 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    close(cancel);
}

TEST_F(IpcAutomationSocket, StoppingTheDaemonEndsAPendingWait) {
    ASSERT_EQ(window_running("sleep 100"), 1);
    auto waiting = std::async(std::launch::async, [&] {
        return exchange_raw(path_, R"({"cmd":"wait-for","session":"a","window":1,"exit":1,)"
                                   R"("timeout_ms":60000})"
                                   "\n");
    });
    ASSERT_TRUE(wait_until([] { return waits_on("a", 1) == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // Called with the wait still pending; it has to return long before that wait's 60 seconds are
    // over.
    dv_ipc_daemon_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const std::string reply = waiting.get();
    // Both outcomes are accepted: the connection may close before the daemon's last reply gets
    // through, or the client may still receive the error.
    EXPECT_TRUE(reply.empty() || reply == error_reply("Wait interrupted")) << reply;
    // Checked once, without polling: after the stop and the client's return no waiter may be left
    // behind.
    EXPECT_EQ(waits_on("a", 1), 0u);
}

TEST_F(IpcAutomationSocket, OtherClientsAreServedDuringPendingWaits) {
    ASSERT_EQ(window_running("read line; echo got-$line; sleep 100"), 1);
    std::vector<std::future<json>> waits;
    // Four clients wait on the same pane, each on its own connection and thread.
    for (int i = 0; i < 4; ++i)
        waits.push_back(std::async(std::launch::async, [&] {
            return exchange(R"({"cmd":"wait-for","session":"a","window":1,"text":"got-go",)"
                            R"("timeout_ms":60000})");
        }));
    ASSERT_TRUE(wait_until([] { return waits_on("a", 1) == 4; }));
    // Twenty rounds of short requests must be answered while all four waits are still pending.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(exchange(R"({"cmd":"ping"})")["data"], "pong");
        EXPECT_EQ(exchange(R"({"cmd":"pane-info","session":"a","window":1})")["status"], "ok");
    }
    // This is the future's own wait_for. With zero time it only asks for the state, and timeout
    // means that the request has not finished.
    for (auto &w : waits)
        EXPECT_EQ(w.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // One line of input serves all four waits. The echo of "go" does not contain "got-go", so only
    // the program's answer can match.
    EXPECT_EQ(exchange(R"({"cmd":"write","session":"a","window":1,"data":"go\n"})")["status"],
              "ok");
    for (auto &w : waits) EXPECT_EQ(w.get()["condition"], "text");
}

TEST_F(IpcAutomationSocket, QuietAndChangeOverTheSocket) {
    ASSERT_EQ(window_running("echo started; read line; echo got-$line; sleep 100"), 1);
    // Quiet is used to get a version at a moment when the program has gone still and waits for
    // input.
    const json quiet =
        exchange(R"({"cmd":"wait-for","session":"a","window":1,"quiet_ms":50,"timeout_ms":10000})");
    ASSERT_EQ(quiet["condition"], "quiet");
    const int64_t version = quiet["version"];
    auto changed = std::async(std::launch::async, [&] {
        return exchange(R"({"cmd":"wait-for","session":"a","window":1,"since":)" +
                        std::to_string(version) + R"(,"timeout_ms":10000})");
    });
    // Writing only after the wait is registered makes the change end a pending wait, not one that
    // finds it already there.
    ASSERT_TRUE(wait_until([] { return waits_on("a", 1) == 1; }));
    EXPECT_EQ(exchange(R"({"cmd":"write","session":"a","window":1,"data":"x\n"})")["status"], "ok");
    const json reply = changed.get();
    EXPECT_EQ(reply["condition"], "change");
    // The reply must carry a newer version than the one waited from, so it can serve as the next
    // starting point.
    EXPECT_GT(reply["version"].get<int64_t>(), version);
}

TEST_F(IpcAutomationSocket, TextWaitOverTheSocket) {
    ASSERT_EQ(window_running("read line; echo got-$line; sleep 100"), 1);
    auto waiting = std::async(std::launch::async, [&] {
        return exchange(R"({"cmd":"wait-for","session":"a","window":1,"text":"got-go",)"
                        R"("timeout_ms":10000})");
    });
    // The write below names no window and goes to the active one, so window 1 is selected first.
    ASSERT_EQ(json::parse(serve(R"({"cmd":"select-window","session":"a","index":1})"))["rc"], 0);
    serve(R"({"cmd":"write","session":"a","data":"go\n"})");
    // No check for a registered waiter is needed here: the program sleeps after its answer, so
    // "got-go" stays on the screen and a late wait finds it too.
    const json reply = waiting.get();
    EXPECT_EQ(reply["condition"], "text");
    EXPECT_EQ(reply["line"], 1);
}

}  // namespace
}  // namespace dvmux::test
