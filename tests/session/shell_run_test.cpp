// Commands run in a live shell through dvmux_run: output, statuses, the
// directory carried from one run to the next, the command list, and the
// runs that are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "dvmux.h"
#include "support/test_support.h"

namespace dvmux::test {
namespace {

// Sends commands to live shells through the public calls and compares the reply with what the
// command wrote. A test calls start() to make a session with the chosen shell, then run(), which
// wraps dvmux_run and folds its reply or its error message into one Ran. The shell comes up in its
// own time, so tests with short time limits first run true with the long default limit. Runs in
// one session share the shell's state: the directory, the grid in use and the command list carry
// over to the next run.
class ShellRun : public ::testing::Test {
  protected:
    TempDir home;
    ScopedEnv user{"USER", ("dvmuxrun" + std::to_string(getpid())).c_str()};
    ScopedEnv home_env{"HOME", home.path().c_str()};
    ScopedEnv histfile{"HISTFILE", "/dev/null"};
    ScopedEnv zdotdir{"ZDOTDIR", nullptr};
    std::string name = "run" + std::to_string(getpid());

    void SetUp() override {
        std::ofstream(home.path() + "/.bashrc") << "PS1='run$ '\n";
        // Having a .zshrc also keeps zsh from starting its new-user set-up, which it offers when
        // the home folder has no startup files.
        std::ofstream(home.path() + "/.zshrc") << "PS1='zrun%# '\n";
    }
    void TearDown() override {
        dvmux_session_kill(name.c_str());
        dvmux_session_kill((name + "b").c_str());
        dvmux_daemon_stop();
    }

    void start(const char *shell, const std::string &session) {
        ScopedEnv shell_env("SHELL", shell);
        ASSERT_EQ(dvmux_session_new(session.c_str(), home.path().c_str(), nullptr, 80, 24), 0)
            << dvmux_last_error();
    }

    struct Ran {
        // Holds the error message instead when ok is false, so ok tells how to read it. The result
        // can be filled even then: exit 5 fails the run yet reports status 5.
        std::string output;
        dvmux_run_result result;
        bool ok;
    };
    Ran run(const std::string &command, int timeout_ms = 10000,
            const std::string *session = nullptr) {
        Ran r{};
        const char *out = dvmux_run((session ? *session : name).c_str(), -1, -1, command.c_str(),
                                    timeout_ms, &r.result);
        r.ok = out != nullptr;
        // The text is copied at once, so a later call into the library cannot change what the test
        // compares; the error is read before another call is made.
        r.output = out ? out : dvmux_last_error();
        return r;
    }
};

TEST_F(ShellRun, ReturnsOutputAndStatusInBash) {
    start("/bin/bash", name);
    // Only the final line end is dropped: a, an empty line and b with its two spaces come back as
    // written. A shell reports death by a signal as 128 plus its number, so INT (2) gives 130 and
    // KILL (9) gives 137. Inside the single quotes $$ is the pid of the inner sh, so bash
    // survives.
    const struct {
        const char *command;
        const char *output;
        int status;
    } cases[] = {
        {"echo hello", "hello", 0},
        {"printf 'no newline'", "no newline", 0},
        {"false", "", 1},
        {"printf 'a\\n\\nb  \\n'; exit_code=4; (exit $exit_code)", "a\n\nb  ", 4},
        {"sh -c 'kill -INT $$'", "", 130},
        {"sh -c 'kill -KILL $$'", "Killed", 137},  // bash reports the signal
        {"echo '\"quoted\" <and> &'", "\"quoted\" <and> &", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        const Ran r = run(c.command);
        ASSERT_TRUE(r.ok) << r.output;
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.result.exit_status, c.status);
        EXPECT_EQ(r.result.timed_out, 0);
        EXPECT_GE(r.result.duration_ms, 0);
    }
}

TEST_F(ShellRun, LongOutputComesWholeFromTheHistory) {
    start("/bin/bash", name);
    const Ran r = run("seq 1 3000");
    ASSERT_TRUE(r.ok) << r.output;
    std::string expected;
    for (int i = 1; i <= 3000; ++i) expected += (i > 1 ? "\n" : "") + std::to_string(i);
    EXPECT_EQ(r.output, expected);
}

TEST_F(ShellRun, DirectoryCarriesOverAndTheCommandListShowsIt) {
    start("/bin/bash", name);
    const std::string sub = home.path() + "/sub dir";
    ASSERT_TRUE(run("mkdir -p '" + sub + "' && cd '" + sub + "'").ok);
    const Ran pwd = run("pwd");
    EXPECT_EQ(pwd.output, sub);
    const char *list = dvmux_commands_json(name.c_str(), -1, -1, 1);
    ASSERT_NE(list, nullptr) << dvmux_last_error();
    const std::string text = list;
    EXPECT_NE(text.find("\"command\":\"pwd\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"directory\":\"" + sub + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"first_line\":\"" + sub + "\""), std::string::npos) << text;
    EXPECT_EQ(text.find("mkdir"), std::string::npos) << "max 1 keeps the last one: " << text;
    const std::string all = dvmux_commands_json(name.c_str(), -1, -1, -1);
    EXPECT_NE(all.find("mkdir"), std::string::npos) << all;
}

TEST_F(ShellRun, TimeoutLeavesTheCommandRunningUntilCtrlC) {
    start("/bin/bash", name);
    ASSERT_TRUE(run("true").ok);  // the shell is up: only the command can run out
    const Ran slow = run("echo started; sleep 30", 300);
    ASSERT_TRUE(slow.ok) << slow.output;
    EXPECT_EQ(slow.result.timed_out, 1);
    EXPECT_EQ(slow.result.exit_status, -1);
    EXPECT_EQ(slow.output, "started");
    ASSERT_GE(dvmux_send_keys(name.c_str(), "C-c"), 0);
    const Ran next = run("echo after");
    EXPECT_EQ(next.output, "after");
    // The run gave up with -1, but the list still records how the command ended later: Ctrl-C
    // sends signal 2, so 128 + 2 = 130.
    const std::string list = dvmux_commands_json(name.c_str(), -1, -1, -1);
    EXPECT_NE(list.find("\"command\":\"echo started; sleep 30\",\"first_line\":\"started\","
                        "\"last_line\":\"started\",\"exit_status\":130"),
              std::string::npos)
        << list;
}

TEST_F(ShellRun, ZshRunsToo) {
    if (access("/bin/zsh", X_OK) != 0) GTEST_SKIP() << "zsh is not installed";
    start("/bin/zsh", name);
    const Ran r = run("print -r -- $((6*7)); false");
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, "42");
    EXPECT_EQ(r.result.exit_status, 1);
}

// The line runs as given: keys typed at the prompt without Enter are dropped,
// and a tab is part of the line, not a completion.
TEST_F(ShellRun, TheCommandLineRunsAsGiven) {
    for (const char *shell : {"/bin/bash", "/bin/zsh"}) {
        SCOPED_TRACE(shell);
        if (access(shell, X_OK) != 0) continue;
        start(shell, name);
        ASSERT_TRUE(run("true").ok);
        // Quoted keys are typed as text, and no Enter follows. Were they still on the line, the
        // run would execute "echo leftover echo mine" and print "leftover echo mine".
        ASSERT_GE(dvmux_send_keys(name.c_str(), "\"echo leftover \""), 0);
        const Ran r = run("echo mine");
        ASSERT_TRUE(r.ok) << r.output;
        EXPECT_EQ(r.output, "mine");
        // The C++ string puts a real tab between a and b. od prints it as \t, so the check does
        // not depend on how a terminal shows tabs; a completion would have swallowed it.
        const Ran tab = run("printf '%s\\n' 'a\tb' | od -An -c");
        ASSERT_TRUE(tab.ok) << tab.output;
        EXPECT_NE(tab.output.find("a  \\t   b"), std::string::npos) << tab.output;
        dvmux_session_kill(name.c_str());
    }
}

TEST_F(ShellRun, TwoPanesRunAtOnce) {
    start("/bin/bash", name);
    const std::string other = name + "b";
    start("/bin/bash", other);
    Ran a, b;
    // Both commands sleep 0.3 s so that the runs overlap. Each thread fills a Ran of its own, read
    // only after the joins.
    std::thread first([&] { a = run("sleep 0.3; echo first", 10000); });
    std::thread second([&] { b = run("sleep 0.3; echo second", 10000, &other); });
    first.join();
    second.join();
    EXPECT_EQ(a.output, "first");
    EXPECT_EQ(b.output, "second");
}

TEST_F(ShellRun, RefusesWhatItCannotRun) {
    start("/bin/bash", name);
    // Spaces alone count as empty. The control characters are Ctrl-C, Escape and Delete, which a
    // terminal would take as keys rather than as text.
    const struct {
        const char *command;
        const char *error;
    } bad[] = {
        {"", "Empty command"},
        {"   ", "Empty command"},
        {"echo a\necho b", "line break"},
        {"echo a\x03", "control character"},
        {"echo \x1b[A", "control character"},
        {"echo a\x7f", "control character"},
    };
    for (const auto &c : bad) {
        const Ran r = run(c.command);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
    }
    EXPECT_EQ(dvmux_run("no-such-session", -1, -1, "true", 1000, nullptr), nullptr);
    EXPECT_STREQ(dvmux_last_error(), "Session not found");

    // A full-screen program holds the alternate grid.
    ASSERT_TRUE(run("true").ok);  // the shell is up: only the command can run out
    const Ran vi = run("printf '\\033[?1049h'; sleep 30", 300);
    EXPECT_EQ(vi.result.timed_out, 1);
    dvmux_send_keys(name.c_str(), "C-c");
    // Ctrl-C ends the sleep, but the pane stays on the alternate grid, so even an idle prompt is
    // refused. Until the interrupt takes effect a run may fail for another reason, hence the check
    // of the message.
    ASSERT_TRUE(wait_until([&] {
        const Ran r = run("true", 200);
        return !r.ok && r.output.find("alternate screen") != std::string::npos;
    }));

    // Back on the main grid, the shell ends during the run.
    const std::string leave = "printf '\\033[?1049l'\r";
    ASSERT_GE(dvmux_write(name.c_str(), leave.data(), static_cast<int>(leave.size())), 0);
    ASSERT_TRUE(wait_until([&] { return run("true", 200).ok; }));
    const Ran gone = run("exit 5");
    // The command ends the shell itself, so the run counts as failed, yet the result still gives
    // the shell's exit status.
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.output, "Pane has exited");
    EXPECT_EQ(gone.result.exit_status, 5);
}

TEST_F(ShellRun, ShellsWithoutMarksAreRefused) {
    start("/bin/sh", name);
    const Ran r = run("true");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.output.find("no shell integration"), std::string::npos) << r.output;
    // Bash does get marks by default, so here the refusal has to come from the session's flag.
    ScopedEnv shell_env("SHELL", "/bin/bash");
    const std::string other = name + "b";
    ASSERT_EQ(
        dvmux_session_new_flags(other.c_str(), nullptr, 80, 24, DVMUX_SESSION_NO_SHELL_INTEGRATION),
        0);
    EXPECT_EQ(dvmux_run(other.c_str(), -1, -1, "true", 1000, nullptr), nullptr);
}

// The output is what the command wrote, not what the screen kept of it.
TEST_F(ShellRun, OutputIsWhatTheCommandWrote) {
    start("/bin/bash", name);
    // At 80 columns this line fills four rows (80 + 80 + 80 + 60), which have to come back as one
    // line.
    const std::string wide(300, 'w');
    const struct {
        const char *label;
        std::string command;
        std::string output;
    } cases[] = {
        {"clear", "clear; echo after-clear", "after-clear"},
        {"tput clear", "tput clear; echo after-tput", "after-tput"},
        {"erase and home", "printf '\\033[2J\\033[H'; echo after-erase", "after-erase"},
        {"tabs", "printf 'a\\tb\\n'", "a\tb"},
        {"a line wider than the pane", "printf '%s\\n' " + wide, wide},
        {"colours", "printf '\\033[31mred\\033[m\\n'", "red"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const Ran r = run(c.command);
        ASSERT_TRUE(r.ok) << r.output;
        EXPECT_EQ(r.output, c.output);
    }
}

// The command list keeps a command's line even when the command cleared the
// screen it was typed on.
// The list's command line and first and last output lines are what the
// command wrote, though it cleared the screen, wrote lines wider than the
// pane or more than its history keeps.
TEST_F(ShellRun, TheCommandListKeepsCommandsThatClearTheScreen) {
    start("/bin/bash", name);
    // What printf '%0300d' 7 writes: 7 padded with zeros to 300 characters, wider than the pane
    // though the typed command is short.
    const std::string wide = std::string(299, '0') + "7";
    const struct {
        std::string command;
        std::string first;
        std::string last;
    } cases[] = {
        {"clear; echo after-clear", "after-clear", "after-clear"},
        {"tput clear; echo after-tput", "after-tput", "after-tput"},
        {"printf '\\033[2J\\033[H'; echo after-erase", "after-erase", "after-erase"},
        {"echo before; clear; printf 'one\\ttab\\ntwo\\nthree\\n'", "before", "three"},
        {"printf '%0300d\\n' 7; echo end", wide, "end"},
        {"seq 60000", "1", "60000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(run(c.command, 60000).ok);
        const char *list = dvmux_commands_json(name.c_str(), -1, -1, 1);
        ASSERT_NE(list, nullptr) << dvmux_last_error();
        // With a maximum of 1 the array holds the run just made; at(0) throws on an empty one,
        // which fails the test.
        const nlohmann::json last = nlohmann::json::parse(list).at(0);
        EXPECT_EQ(last["command"], c.command);
        EXPECT_EQ(last["first_line"], c.first);
        EXPECT_EQ(last["last_line"], c.last);
        EXPECT_EQ(last["exit_status"], 0);
        EXPECT_EQ(last["exit_code"], 0);
        EXPECT_TRUE(last["signal"].is_null());
    }
    // The start of an output the log no longer holds comes from the screen;
    // its end is still the log's.
    ASSERT_TRUE(run("seq 300000", 60000).ok);
    const nlohmann::json big =
        nlohmann::json::parse(dvmux_commands_json(name.c_str(), -1, -1, 1)).at(0);
    EXPECT_EQ(big["last_line"], "300000");
    EXPECT_NE(big["first_line"], "");
}

TEST_F(ShellRun, SixtyThousandLinesComeWholeAndMoreSaysItWasCut) {
    start("/bin/bash", name);
    // seq 60000 writes 348,894 bytes, which fit in the 1 MiB kept; seq 300000 below writes
    // 1,988,895, which do not.
    const Ran r = run("seq 60000", 60000);
    ASSERT_TRUE(r.ok) << r.output;
    ASSERT_EQ(r.result.exit_status, 0);
    EXPECT_EQ(r.output.substr(0, 8), "1\n2\n3\n4\n");
    // 60,000 lines have 59,999 breaks between them, as the last line's own is dropped.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 59999);
    EXPECT_EQ(r.output.substr(r.output.size() - 6), "\n60000");
    // Over the 1 MiB the pane keeps, the newest part comes (the reply's
    // truncated and dropped_bytes say so; see the run output's own test).
    const Ran big = run("seq 300000", 60000);
    ASSERT_TRUE(big.ok) << big.output.substr(0, 100);
    EXPECT_NE(big.output.substr(0, 2), "1\n");
    EXPECT_EQ(big.output.substr(big.output.size() - 7), "\n300000");
}

TEST_F(ShellRun, RunsRingNoBell) {
    start("/bin/bash", name);
    ASSERT_TRUE(run("true").ok);
    auto bells = [&] {
        // The key with its colon takes 8 of the 12 characters, leaving 4 for the count and what
        // follows it. If the key were missing, substr would throw at npos and fail the test.
        const std::string info = dvmux_pane_info_json(name.c_str(), -1, -1);
        return info.substr(info.find("\"bells\":"), 12);
    };
    // Read after the first run, so bells from the shell's start do not count.
    const std::string before = bells();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run("echo quiet").ok);
    EXPECT_EQ(bells(), before);
}

TEST_F(ShellRun, RunBehindAProgramHoldingTheTerminalFailsAtOnce) {
    start("/bin/bash", name);
    ASSERT_TRUE(run("true").ok);
    // A program reading the terminal in front of the shell, as a REPL does.
    ASSERT_GE(dvmux_send_keys(name.c_str(), "\"cat\" Enter"), 0);
    ASSERT_TRUE(wait_until([&] {
        const Ran r = run("true", 2000);
        return !r.ok && r.output == "A command is running in the pane";
    }));
    const auto start_time = std::chrono::steady_clock::now();
    const Ran r = run("true", 30000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "A command is running in the pane");
    // The limit given was 30 s, so an answer within 1 s shows that the run was refused and did not
    // wait for the prompt.
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, std::chrono::seconds(1));
    // On an empty input line Ctrl-D is end of file, which ends cat and gives the shell its
    // terminal back.
    ASSERT_GE(dvmux_send_keys(name.c_str(), "C-d"), 0);
    ASSERT_TRUE(wait_until([&] { return run("true", 2000).ok; }));
}

}  // namespace
}  // namespace dvmux::test
