// The automation commands run as processes against a serve of the test's
// own: typing a command and waiting for its output, exit statuses, the
// window list, kills and respawns, and the errors of bad input.
#include "cli_harness.h"
#include "json_reply.h"

namespace dvmux::test {
namespace {

using cli::JsonValue;

// Each test starts with a session "s" whose window 0 runs a shell, so the first window a test adds
// gets index 1.
class CliAutomation : public CliServeTest {
  protected:
    void SetUp() override {
        CliServeTest::SetUp();
        ASSERT_EQ(dvmux("new-session", {"--session", "s"}).status, 0);
    }

    // Puts the session and --json before the given arguments and parses the reply. A failure is
    // recorded but doesn't stop the test, so callers pass fallbacks that differ from the value
    // they expect, such as true for a "running" that should be false.
    JsonValue json_of(const std::string &cmd, std::vector<std::string> args) const {
        args.insert(args.begin(), {"--session", "s", "--json"});
        const RunResult r = dvmux(cmd, args);
        JsonValue value;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(cli::parse_json(r.out, &value)) << r.out;
        return value;
    }
};

TEST_F(CliAutomation, TypeACommandWaitForItsOutputAndReadIt) {
    // Keys are sent only after the shell has shown its prompt.
    ASSERT_EQ(dvmux("wait-for", {"--session", "s", "--text", kInnerPrompt}).status, 0);
    // The typed line shows "6*7", never its result.
    ASSERT_EQ(dvmux("send-keys", {"--session", "s", "--keys", "\"echo $((6*7))\" Enter"}).status,
              0);
    // The pattern has to fit a whole row. The command stands on row 0 after the prompt, so its
    // output 42 is found on row 1, column 0.
    const RunResult r =
        dvmux("wait-for", {"--session", "s", "--regex", "^4[0-9]$", "--timeout-ms", "10000"});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 tests only the start of the text, so this asks what the output begins
    // with.
    EXPECT_EQ(r.out.rfind("regex version=", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" line=1 column=0"), std::string::npos) << r.out;
    EXPECT_NE(capture("s").find("\n42\n"), std::string::npos);
}

// The line number a wait-for result names.
int line_of(const std::string &out) {
    const size_t at = out.find(" line=");
    return at == std::string::npos ? -1 : atoi(out.c_str() + at + 6);
}

TEST_F(CliAutomation, WaitsAnchoredOnAVersionOrTheStreamSeeNewOutputOnly) {
    ASSERT_EQ(dvmux("wait-for", {"--session", "s", "--text", kInnerPrompt}).status, 0);
    ASSERT_EQ(dvmux("send-keys", {"--session", "s", "--keys", "\"echo READY42\" Enter"}).status, 0);
    const RunResult old = dvmux("wait-for", {"--session", "s", "--regex", "^READY42$"});
    ASSERT_EQ(old.status, 0) << old.err;
    const std::string version = std::to_string(json_of("pane-info", {}).int_of("version", -1));
    ASSERT_EQ(dvmux("send-keys", {"--session", "s", "--keys", "\"sleep 0.3; echo READY42\" Enter"})
                  .status,
              0);
    const RunResult fresh =
        dvmux("wait-for", {"--session", "s", "--after", version, "--regex", "^READY42$"});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_GT(line_of(fresh.out), line_of(old.out)) << old.out << fresh.out;
    const RunResult stream = dvmux("wait-for", {"--session", "s", "--stream", "--from", "0",
                                                "--pattern", "nope", "--pattern", "READY[0-9]+"});
    EXPECT_EQ(stream.status, 0) << stream.err;
    EXPECT_EQ(stream.out.rfind("patterns version=", 0), 0u) << stream.out;
    EXPECT_NE(stream.out.find(" index=1 start="), std::string::npos) << stream.out;
    EXPECT_EQ(
        dvmux("wait-for", {"--session", "s", "--stream", "--from", "x", "--text", "a"}).status, 2);
}

TEST_F(CliAutomation, TimeoutExitsFour) {
    const RunResult r =
        dvmux("wait-for", {"--session", "s", "--text", "never", "--timeout-ms", "50"});
    // A time-out has its own status, apart from the 1 of an error, and is reported on standard
    // output with nothing on standard error.
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.out.rfind("timeout version=", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(CliAutomation, ExitStatusOfAWindowsChild) {
    ASSERT_EQ(dvmux("new-window", {"--session", "s", "--", "sleep 0.1; exit 3"}).out, "1\n");
    ASSERT_EQ(dvmux("select-window", {"--session", "s", "--index", "0"}).status, 0);
    const RunResult r = dvmux("wait-for", {"--session", "s", "--window", "1", "--exit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("exit_status=3"), std::string::npos) << r.out;
    const JsonValue info = json_of("pane-info", {"--window", "1", "--pane", "0"});
    EXPECT_EQ(info.bool_of("running", true), false);
    EXPECT_EQ(info.int_of("exit_status", -1), 3);
    const RunResult lines = dvmux("pane-info", {"--session", "s", "--window", "1"});
    EXPECT_NE(lines.out.find("\nrunning=false\nexit_status=3\n"), std::string::npos) << lines.out;
    EXPECT_NE(lines.out.find("\ncursor.x="), std::string::npos) << lines.out;
    EXPECT_EQ(r.out.find("signal="), std::string::npos) << r.out;
    // The focus stayed on window 0.
    EXPECT_EQ(json_of("pane-info", {}).int_of("window", -1), 0);
    // 143 may be exit 143 or SIGTERM: the line says which.
    ASSERT_EQ(dvmux("new-window", {"--session", "s", "--", "kill -TERM $$"}).out, "2\n");
    const RunResult killed = dvmux("wait-for", {"--session", "s", "--window", "2", "--exit"});
    EXPECT_EQ(killed.status, 0) << killed.err;
    EXPECT_NE(killed.out.find(" exit_status=143 signal=TERM\n"), std::string::npos) << killed.out;
}

TEST_F(CliAutomation, WindowsListedKilledAndRespawned) {
    ASSERT_EQ(dvmux("new-window", {"--session", "s", "--name", "job", "--", "exit 5"}).out, "1\n");
    const RunResult table = dvmux("list-windows", {"--session", "s"});
    EXPECT_EQ(table.out,
              "INDEX  NAME  SIZE   PANES  ACTIVE\n"
              "0      main  80x24  1      no\n"
              "1      job   80x24  1      yes\n");
    // No window is named, so the wait falls to the active one, job. Its child has to be gone
    // before the respawn, which is refused while a pane's program runs.
    ASSERT_EQ(dvmux("wait-for", {"--session", "s", "--exit"}).status, 0);
    EXPECT_EQ(dvmux("respawn-pane", {"--session", "s", "--window", "1"}).status, 0);
    // The printed number is the one kill-pane takes as --pane-id.
    ASSERT_EQ(dvmux("split-pane", {"--session", "s", "--", "sleep 100"}).out, "1\n");
    EXPECT_EQ(dvmux("kill-pane", {"--session", "s", "--pane-id", "1"}).status, 0);
    EXPECT_EQ(dvmux("kill-window", {"--session", "s", "--window", "1"}).status, 0);
    // Only window 0 is left.
    EXPECT_EQ(json_of("list-windows", {}).items.size(), 1u);
}

TEST_F(CliAutomation, BadInputIsRefusedWithAMessage) {
    const struct {
        const char *cmd;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"wait-for", {}, "No wait condition"},
        {"wait-for", {"--regex", "("}, "Bad regex at offset 1: missing closing parenthesis"},
        {"wait-for", {"--text", "x", "--timeout-ms", "-5"}, "Negative timeout"},
        {"wait-for", {"--window", "9", "--exit"}, "Window not found"},
        {"pane-info", {"--pane-id", "4"}, "Pane not found"},
        {"kill-pane", {"--window", "3"}, "Window not found"},
        {"kill-window", {"--window", "3"}, "Window not found"},
        {"respawn-pane", {}, "Pane is running"},
    };
    // The cases share one contract: status 1, nothing on standard output, and the message
    // somewhere in standard error. The last of them relies on window 0's shell still running.
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--session", "s"});
        const RunResult r = dvmux(c.cmd, args);
        EXPECT_EQ(r.status, 1) << c.cmd;
        EXPECT_EQ(r.out, "") << c.cmd;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.cmd << ": " << r.err;
    }
    EXPECT_EQ(dvmux("list-windows", {"--session", "nosuch"}).status, 1);
}

// The examples of the README's automation section run as they stand.
TEST_F(CliAutomation, ShellExampleReadsOutputAndExitStatus) {
    const std::string bin = std::string(dvmux_program());
    const std::string path = bin.substr(0, bin.rfind('/')) + ":" + getenv("PATH");
    const RunResult r = run_program({"/bin/sh", DVMUX_AUTOMATION_SCRIPT},
                                    {{"PATH", path}, {"DVMUX_DAEMON", daemon()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("output:\nfiles="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit status: 3\n"), std::string::npos) << r.out;
}

TEST_F(CliAutomation, CExampleReadsOutputAndExitStatus) {
    // An empty home of its own keeps the example away from the files of whoever runs the tests.
    TempDir home;
    const RunResult r = run_program({DVMUX_AUTOMATION_EXAMPLE}, {{"HOME", home.path()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("output \"sum=42\" at row "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit status 3\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace dvmux::test
