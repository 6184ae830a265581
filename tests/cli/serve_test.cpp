// dvmux serve as a process: where it listens, the refusal of a second serve
// for a live daemon's path, and its end on a signal with no child left.
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "cli_harness.h"
#include "dvmux.h"
#include "json_reply.h"

namespace dvmux::test {
namespace {

using cli::JsonValue;

// Drives the fixture's serve process, serve_, from outside: the tests run dvmux commands against
// its socket path and judge the exit statuses, the printed text, and what the system itself says
// about the socket and the processes. Facts about children, such as pids and start times, have to
// be collected while the serve still runs, because nothing answers for them afterwards. A test
// that ends the serve and wants to go on starts another at the same path, and one that needs other
// options replaces serve_ or runs a second serve on its own path.
class CliServe : public CliServeTest {};

// Output that does not parse gives an empty vector, not a failure here, so callers notice it by
// checking the size or by at(0) throwing.
std::vector<pid_t> pane_pids(const RunResult &listed) {
    JsonValue list;
    std::vector<pid_t> pids;
    if (!cli::parse_json(listed.out, &list)) return pids;
    for (const JsonValue &pane : list.items)
        pids.push_back(static_cast<pid_t>(pane.int_of("pid", 0)));
    return pids;
}

// lstat does not follow links and the file's type is not looked at, so anything left at the path
// counts as existing.
bool socket_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST_F(CliServe, SaysWhereItListensAndAnswers) {
    EXPECT_NE(serve_->err().find("listening at " + daemon()), std::string::npos) << serve_->err();
    struct stat st;
    ASSERT_EQ(lstat(daemon().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits and keeps the permissions: reading and writing for the
    // owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dvmux("ping").status, 0);
}

TEST_F(CliServe, SecondServeForALiveDaemonRefusesAndLeavesItReachable) {
    ASSERT_EQ(dvmux("new-session", {"--session", "kept"}).status, 0);
    const RunResult second = run_dvmux({"serve", "--daemon", daemon()}, serve_env());
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("already answers at " + daemon()), std::string::npos) << second.err;
    // The first daemon still owns the path, with its session.
    EXPECT_EQ(dvmux("has-session", {"--session", "kept"}).status, 0);
}

// A host process that starts a daemon at the path of a live serve is refused
// and leaves the serve and its sessions reachable.
TEST_F(CliServe, LibraryStartBesideALiveServeLeavesItAlone) {
    ASSERT_EQ(dvmux("new-session", {"--session", "kept"}).status, 0);
    EXPECT_EQ(dvmux_daemon_start(daemon().c_str()), -1);
    EXPECT_EQ(std::string(dvmux_last_error()), "Daemon already running at " + daemon());
    EXPECT_TRUE(socket_exists(daemon()));
    EXPECT_EQ(dvmux("has-session", {"--session", "kept"}).status, 0);
    // The start above was refused, yet stopping still returns 0. The ping after it shows that this
    // stop did not reach the serve, which is another process.
    EXPECT_EQ(dvmux_daemon_stop(), 0);
    EXPECT_EQ(dvmux("ping").status, 0);
}

// Every signal that ends a serve kills its sessions' children, removes the
// socket and ends with status 0.
TEST_F(CliServe, SignalEndsItWithEveryChildGone) {
    // Each round ends the serve, so the last step of the loop starts a new one. The session names
    // a and b can then be created again.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        ASSERT_EQ(dvmux("new-session", {"--session", "a"}).status, 0);
        ASSERT_EQ(dvmux("new-session", {"--session", "b"}).status, 0);
        ASSERT_EQ(dvmux("split-pane", {"--session", "b", "--", "sleep", "600"}).status, 0);
        ASSERT_EQ(dvmux("new-window", {"--session", "b", "--", "sleep 600"}).status, 0);
        std::vector<pid_t> pids = pane_pids(dvmux("list-panes", {"--session", "a", "--json"}));
        // list-panes is given only a session, so each window of b is selected before its panes are
        // listed. Session a gives 1 pid, window 1 of b gives 1, and the split window 0 gives 2,
        // which makes the 4 checked below.
        for (const char *window : {"1", "0"}) {
            ASSERT_EQ(dvmux("select-window", {"--session", "b", "--index", window}).status, 0);
            for (pid_t pid : pane_pids(dvmux("list-panes", {"--session", "b", "--json"})))
                pids.push_back(pid);
        }
        ASSERT_EQ(pids.size(), 4u);
        // A pid can be handed to a new process once its owner is gone. The start time, read while
        // the child lives, tells the old child from a newcomer with the same number.
        std::vector<std::string> starts;
        for (pid_t pid : pids) {
            ASSERT_FALSE(process_gone(pid));
            starts.push_back(process_start_time(pid));
        }

        EXPECT_EQ(serve_->stop(sig), 0) << serve_->err();
        for (size_t i = 0; i < pids.size(); ++i)
            EXPECT_TRUE(process_gone(pids[i], starts[i])) << "pane child " << pids[i];
        EXPECT_FALSE(socket_exists(daemon()));
        // Status 3 is what a command gives when no server answers, as opposed to 1 for a request
        // that the server refuses.
        EXPECT_EQ(dvmux("ping").status, 3);
        start_serve();
    }
}

TEST_F(CliServe, PathTooLongIsAUsageError) {
    // 5 + 120 + 5 = 130 characters, more than the 108 bytes that a Unix socket address has for its
    // path on Linux.
    const std::string path = "/tmp/" + std::string(120, 'x') + ".sock";
    const RunResult r = run_dvmux({"serve", "--daemon", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
}

TEST_F(CliServe, KillServerEndsTheServe) {
    ASSERT_EQ(dvmux("new-session", {"--session", "s"}).status, 0);
    const pid_t child = pane_pids(dvmux("list-panes", {"--session", "s", "--json"})).at(0);
    // Both facts about the child must be read before kill-server, since there is nothing left to
    // read them from afterwards.
    const std::string child_start = process_start_time(child);
    const pid_t serve_pid = serve_->pid();
    EXPECT_EQ(dvmux("kill-server").status, 0);
    // Gone when kill-server returns, not some time later.
    EXPECT_TRUE(process_gone(serve_pid));
    EXPECT_TRUE(process_gone(child, child_start));
    // The serve has already ended by itself here, so this collects the exit status it ended with:
    // 0, as after a signal.
    EXPECT_EQ(serve_->stop(SIGTERM), 0);
    EXPECT_EQ(dvmux("kill-server").status, 3);
}

// DVMUX_DAEMON names the server when no --daemon does; --daemon still wins.
TEST_F(CliServe, DvmuxDaemonPicksTheServer) {
    ASSERT_EQ(dvmux("new-session", {"--session", "picked"}).status, 0);
    EnvList env = serve_env();
    env.emplace_back("DVMUX_DAEMON", daemon());
    EXPECT_EQ(run_dvmux({"has-session", "--session", "picked"}, env).status, 0);
    // Nothing listens at none.sock. If the variable won over the option, the session would be
    // found and the status would be 0 instead of 3.
    const RunResult other =
        run_dvmux({"has-session", "--daemon", dir() + "/none.sock", "--session", "picked"}, env);
    EXPECT_EQ(other.status, 3) << other.err;
}

TEST_F(CliServe, ServerInfoTellsWhatTheServerIsAndHolds) {
    ASSERT_EQ(dvmux("new-session", {"--session", "s"}).status, 0);
    const RunResult r = dvmux("server-info");
    ASSERT_EQ(r.status, 0) << r.err;
    JsonValue reply;
    ASSERT_TRUE(cli::parse_json(r.out, &reply)) << r.out;
    const JsonValue *data = reply.get("data");
    ASSERT_NE(data, nullptr) << r.out;
    EXPECT_EQ(data->text_of("version", ""), dvmux_version());
    EXPECT_EQ(data->int_of("protocol", 0), 1);
    EXPECT_EQ(data->int_of("pid", 0), serve_->pid());
    EXPECT_EQ(data->text_of("socket", ""), daemon());
    EXPECT_EQ(data->int_of("sessions", 0), 1);
    EXPECT_EQ(data->int_of("connections", 0), 1) << "the request asking";
    // The fallback is -1 because 0 is the expected value: a reply without the field must not pass.
    EXPECT_EQ(data->int_of("subscribers", -1), 0);
    const JsonValue *limits = data->get("limits");
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->int_of("sessions", 0), DV_MAX_SESSIONS);
    EXPECT_EQ(limits->int_of("request_bytes", 0), 1024 * 1024);
    const JsonValue *commands = data->get("commands");
    ASSERT_NE(commands, nullptr);
    // A lower bound, so that adding a command does not break the test.
    EXPECT_GT(commands->items.size(), 30u);
}

TEST_F(CliServe, SubscribePrintsTheReplyAndTheUpdatesAsLines) {
    ASSERT_EQ(dvmux("new-session", {"--session", "s"}).status, 0);
    ASSERT_EQ(
        dvmux("new-window", {"--session", "s", "--", "printf 'sub-marker\\n'; exec sleep 100"})
            .status,
        0);
    // The marker is on the screen before the subscription's first update reads it.
    ASSERT_EQ(dvmux("wait-for", {"--session", "s", "--window", "1", "--text", "sub-marker",
                                 "--timeout-ms", "10000"})
                  .status,
              0);
    // Once the subscription is served, killing the session ends it.
    std::thread killer([&] {
        // subscribe blocks the main thread until the session ends, so the kill comes from this
        // thread. It waits until the server counts a subscriber, because a session killed earlier
        // would make subscribe fail with "Session not found".
        wait_until([&] {
            return dvmux("server-info").out.find("\"subscribers\":1") != std::string::npos;
        });
        dvmux("kill-session", {"--session", "s"});
    });
    const RunResult r = dvmux("subscribe", {"--session", "s", "--window", "1", "--pane", "0"});
    killer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can only match at the start, so this checks that the reply is the very
    // first line, ahead of any update.
    EXPECT_EQ(r.out.rfind("{\"status\":\"ok\",\"rc\":0}\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("sub-marker"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"event\":\"end\""), std::string::npos) << r.out;
    const RunResult missing = dvmux("subscribe", {"--session", "nope"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Session not found"), std::string::npos) << missing.err;
}

TEST_F(CliServe, LogTellsOfEveryRequestAtItsLevel) {
    const std::string path = dir() + "/logged.sock";
    const std::string log = dir() + "/serve.log";
    ServeProcess logged(path, dir() + "/logged.err", serve_env(), {"--log", log});
    ASSERT_TRUE(logged.wait_ready());
    ASSERT_EQ(run_dvmux({"new-session", "--daemon", path, "--session", "lg"}, serve_env()).status,
              0);
    EXPECT_EQ(
        run_dvmux({"kill-session", "--daemon", path, "--session", "ghost"}, serve_env()).status, 1);
    // The serve is stopped before the log is read, so that the line about the end of listening is
    // in the text too.
    EXPECT_EQ(logged.stop(SIGTERM), 0);
    const std::string text = read_file(log);
    EXPECT_NE(text.find(" info listening at " + path), std::string::npos) << text;
    EXPECT_NE(text.find(" info request pid="), std::string::npos) << text;
    EXPECT_NE(text.find("cmd=\"new-session\" session=\"lg\" status=ok ms="), std::string::npos)
        << text;
    EXPECT_NE(text.find(" error request pid="), std::string::npos) << text;
    EXPECT_NE(text.find("cmd=\"kill-session\" session=\"ghost\" status=error"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" info stopped listening at " + path), std::string::npos) << text;
    EXPECT_EQ(text.find("request_bytes="), std::string::npos) << "sizes are for debug";
    const RunResult bad =
        run_dvmux({"serve", "--daemon", path, "--log", log, "--log-level", "loud"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("error, info or debug"), std::string::npos) << bad.err;
}

// Panes flooding a serve whose history budget is small: every pane prints
// 20,000 lines of 79 cells (25 MiB of history each), and the histories of all
// of them together stay within the 4 MiB, each keeping its newest lines.
TEST_F(CliServe, FloodingPanesStayWithinTheHistoryBudget) {
    // The old serve has to be gone before the new one is constructed. Assigning directly would
    // construct the second while the first still answers at the same path, and it would be
    // refused.
    serve_.reset();
    serve_ = std::make_unique<ServeProcess>(daemon(), dir() + "/serve.err", serve_env(),
                                            std::vector<std::string>{"--history-budget", "4M"});
    ASSERT_TRUE(serve_->wait_ready()) << serve_->err();
    const int k_panes = heavy_size(8, 4);
    // The typed command line shows flo""oded, only the output flooded.
    const std::string flood = "seq -f '%079g' 1 20000; echo flo\"\"oded; exec sleep 600";
    ASSERT_EQ(dvmux("new-session", {"--session", "f", "--cols", "80", "--rows", "24"}).status, 0);
    for (int w = 1; w < k_panes; ++w)
        ASSERT_EQ(dvmux("new-window", {"--session", "f", "--", flood}).status, 0);
    // Window 0 came with the session and runs its shell, so the flood is typed there, while the
    // other windows get it as their command.
    ASSERT_EQ(dvmux("send-keys", {"--session", "f", "--window", "0", "--literal", flood}).status,
              0);
    ASSERT_EQ(dvmux("send-keys", {"--session", "f", "--window", "0", "--keys", "Enter"}).status, 0);
    // Summed over all panes, since the budget is one for the whole serve and not one per pane.
    int64_t cells = 0;
    for (int w = 0; w < k_panes; ++w) {
        SCOPED_TRACE(w);
        const std::string window = std::to_string(w);
        ASSERT_EQ(dvmux("wait-for", {"--session", "f", "--window", window, "--text", "flooded",
                                     "--timeout-ms", "120000"})
                      .status,
                  0);
        // -50000 reaches further back than the 20,000 lines printed, so the capture starts at the
        // oldest line kept. Ending at -1 leaves out the rows still on the screen.
        const RunResult history =
            dvmux("capture-pane", {"--session", "f", "--window", window, "--strip-ws",
                                   "--start-line", "-50000", "--end-line", "-1"});
        ASSERT_EQ(history.status, 0) << history.err;
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = history.out.find('\n', at)) != std::string::npos;
             at = end + 1)
            lines.push_back(history.out.substr(at, end - at));
        ASSERT_FALSE(lines.empty());
        EXPECT_LT(lines.size(), 20000u);
        // The lines are ASCII digits, so one byte stands for one cell.
        for (const std::string &line : lines) cells += static_cast<int64_t>(line.size());
        // The oldest lines went: the newest ones are there, in order.
        const std::string &newest = lines.back();
        ASSERT_EQ(newest.size(), 79u) << newest;
        // The last few lines are still on the 24-row screen, so the newest in the history is
        // somewhat below 20,000. stol reads base 10 by default, so the zeros in front do not
        // matter.
        EXPECT_GT(std::stol(newest), 19900) << newest;
    }
    EXPECT_LE(cells * static_cast<int64_t>(sizeof(dv_cell)), int64_t{4} << 20);
    // The lower bound shows that the budget is used: a serve that dropped nearly all history would
    // pass the upper bound alone.
    EXPECT_GT(cells * static_cast<int64_t>(sizeof(dv_cell)), int64_t{1} << 20);
}

TEST_F(CliServe, HistoryBudgetTakesASize) {
    // Empty, zero, an unknown suffix, a negative number, a fraction, and two sizes too large for
    // 64 bits: the first by its digits alone, the second only once multiplied, as 20,000,000 times
    // even 10^12 is 2 * 10^19, above the unsigned limit of about 1.8 * 10^19.
    for (const char *bad : {"", "0", "12Q", "-1", "1.5G", "99999999999999999999", "20000000T"}) {
        const RunResult r =
            run_dvmux({"serve", "--daemon", dir() + "/x.sock", "--history-budget", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--history-budget takes a size"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace dvmux::test
