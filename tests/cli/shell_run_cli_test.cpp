// dvmux run and dvmux commands as processes against a serve whose shells are
// bash with prompt marks: output printed, the command's exit status as the
// program's, a timeout exiting 4, the command list, and shells without marks.
#include <signal.h>

#include <fstream>

#include "cli_harness.h"

namespace dvmux::test {
namespace {

// Runs command lines in a session's bash through dvmux run and checks that output and exit status
// come back as the program's own. The fixture gives bash a private home directory with a fixed
// prompt and opens session "s", which the tests share between successive runs, so a command must
// not end that shell or leave it busy.
class CliShellRun : public CliServeTest {
  protected:
    // Written in the constructor, which gtest runs before SetUp, so the file exists before the
    // first shell starts.
    CliShellRun() { std::ofstream(dir() + "/.bashrc") << "PS1='marked$ '\n"; }
    EnvList serve_env() const override {
        return {{"SHELL", "/bin/bash"}, {"HOME", dir()}, {"HISTFILE", "/dev/null"}};
    }
    void SetUp() override {
        CliServeTest::SetUp();
        ASSERT_EQ(dvmux("new-session", {"--session", "s"}).status, 0);
    }
};

TEST_F(CliShellRun, PrintsTheOutputAndExitsWithTheCommandsStatus) {
    RunResult r = dvmux("run", {"--session", "s", "--", "echo", "two words", "$HOME"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "two words $HOME\n");
    r = dvmux("run", {"--session", "s", "--", "echo out; (exit 3)"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "out\n");
    // The command's own codes, those dvmux uses elsewhere included, and signals as shells give
    // them.
    for (const int code : {1, 2, 3, 4, 130}) {
        r = dvmux("run", {"--session", "s", "--", "(exit " + std::to_string(code) + ")"});
        EXPECT_EQ(r.status, code) << r.err;
    }
    r = dvmux("run", {"--session", "s", "--", "sh -c 'kill -TERM $$'"});
    EXPECT_EQ(r.status, 128 + 15) << r.err;
    r = dvmux("run", {"--session", "s", "--json", "--", "true"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"exit_status\":0"), std::string::npos) << r.out;
}

TEST_F(CliShellRun, TimeoutExits124AndCommandsListsTheInterruptedOne) {
    const RunResult slow =
        dvmux("run", {"--session", "s", "--timeout-ms", "200", "--", "echo begun; sleep 30"});
    EXPECT_EQ(slow.status, 124);
    EXPECT_EQ(slow.out, "begun\n");
    EXPECT_NE(slow.err.find("timed out"), std::string::npos) << slow.err;
    ASSERT_EQ(dvmux("send-keys", {"--session", "s", "--keys", "C-c"}).status, 0);
    EXPECT_EQ(dvmux("run", {"--session", "s", "--", "cd /tmp"}).status, 0);
    const RunResult table = dvmux("commands", {"--session", "s"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("130"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("echo begun; sleep 30"), std::string::npos) << table.out;
    const RunResult json = dvmux("commands", {"--session", "s", "--json", "--max", "1"});
    EXPECT_EQ(json.out.rfind("[{\"command\":\"cd /tmp\"", 0), 0u) << json.out;
}

TEST_F(CliShellRun, RefusesShellsWithoutMarksAndBadCommandLines) {
    ASSERT_EQ(dvmux("new-session", {"--session", "plain", "--no-shell-integration"}).status, 0);
    RunResult r = dvmux("run", {"--session", "plain", "--", "true"});
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("no shell integration"), std::string::npos) << r.err;
    r = dvmux("run", {"--session", "s"});
    EXPECT_EQ(r.status, 125);
    r = dvmux("run", {"--session", "s", "--no-such-option"});
    EXPECT_EQ(r.status, 125);
    r = dvmux("run", {"--session", "s", "--", "echo a\necho b"});
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("line break"), std::string::npos) << r.err;
    r = dvmux("run", {"--session", "missing", "--", "true"});
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("Session not found"), std::string::npos) << r.err;
    r = run_dvmux({"run", "--daemon", dir() + "/nobody.sock", "--", "true"});
    EXPECT_EQ(r.status, 125) << r.err;
}

// A session made with --ready answers once its shell shows the prompt, so
// the first capture is not blank and keys typed at once are echoed once.
TEST_F(CliShellRun, ReadySessionShowsItsPromptAtOnce) {
    for (int i = 0; i < 5; ++i) {
        const std::string name = "ready" + std::to_string(i);
        ASSERT_EQ(dvmux("new-session", {"--session", name, "--ready"}).status, 0);
        EXPECT_NE(capture(name).find_first_not_of(" \n"), std::string::npos) << i;
        ASSERT_EQ(dvmux("send-keys", {"--session", name, "--keys", "\"echo once-$((20+3))\" Enter"})
                      .status,
                  0);
        ASSERT_EQ(dvmux("wait-for", {"--session", name, "--text", "once-23"}).status, 0);
        const std::string screen = capture(name);
        EXPECT_EQ(screen.find("echo once"), screen.rfind("echo once")) << screen;
    }
}

// A window, a split pane and a respawned pane made with --ready answer once
// the new shell shows its prompt, so their first capture shows it.
TEST_F(CliShellRun, ReadyPanesShowTheirPromptAtOnce) {
    // Shells slow to draw their prompt, so a reply that did not wait shows a blank pane.
    std::ofstream(dir() + "/.bashrc") << "sleep 0.3; PS1='marked$ '\n";
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(dvmux("new-window", {"--session", "s", "--ready"}).status, 0);
        EXPECT_NE(capture("s").find("marked$"), std::string::npos) << "window " << i;
        ASSERT_EQ(dvmux("split-pane", {"--session", "s", "--ready"}).status, 0);
        EXPECT_NE(capture("s").find("marked$"), std::string::npos) << "pane " << i;
        ASSERT_EQ(dvmux("send-keys", {"--session", "s", "--keys", "exit Enter"}).status, 0);
        ASSERT_EQ(dvmux("wait-for", {"--session", "s", "--exit"}).status, 0);
        ASSERT_EQ(dvmux("respawn-pane", {"--session", "s", "--ready"}).status, 0);
        EXPECT_NE(capture("s").find("marked$"), std::string::npos) << "respawned " << i;
    }
    // A shell killed at its prompt leaves that prompt's mark: the respawned one waits for its own.
    const std::string info = dvmux("pane-info", {"--session", "s"}).out;
    const size_t at = info.find("pid=");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(kill(std::stoi(info.substr(at + 4)), SIGKILL), 0);
    ASSERT_EQ(dvmux("wait-for", {"--session", "s", "--exit"}).status, 0);
    ASSERT_EQ(dvmux("respawn-pane", {"--session", "s", "--ready"}).status, 0);
    EXPECT_NE(capture("s").find("marked$"), std::string::npos) << "respawned after a kill";
    // A shell that takes long to draw its prompt: the reply gives up after the timeout.
    std::ofstream(dir() + "/.bashrc") << "sleep 20; PS1='marked$ '\n";
    const RunResult late =
        dvmux("split-pane", {"--session", "s", "--ready", "--timeout-ms", "300"});
    EXPECT_NE(late.status, 0);
    EXPECT_NE(late.err.find("Timed out waiting for the pane to be ready"), std::string::npos)
        << late.err;
}

}  // namespace
}  // namespace dvmux::test
