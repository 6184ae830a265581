// The user's shell started with prompt marks: bash and zsh report prompts,
// command starts and ends with their status, and the directory, while the
// user's own startup files, prompt and hooks keep working; other shells and
// sessions that turn it off get no marks.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dvmux.h"
#include "session/pane_ext.h"
#include "session/session_internal.h"
#include "support/test_support.h"
#include "vt/shell_marks.h"

namespace dvmux::test {
namespace {

// Starts a real shell in a pane under a temporary HOME, types at it as a user would, and checks
// the marks the pane's emulator recorded. Startup files have to be written before start(), because
// the shell reads them as it comes up. run() and wait_mark() share a sequence number that the test
// carries from call to call, so a wait looks past marks already consumed. As the tests use them, A
// opens a prompt and holds the directory, B ends the prompt, C is a command's start and D its end
// with the status.
class ShellIntegration : public ::testing::Test {
  protected:
    // Stays above home_env: members are initialised in the order they are declared, and home_env
    // reads this path.
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().c_str()};
    ScopedEnv zdotdir_env{"ZDOTDIR", nullptr};
    ScopedEnv histfile{"HISTFILE", "/dev/null"};
    std::string name = "shellmarks" + std::to_string(getpid());

    void TearDown() override { dv_session_kill(name.c_str()); }

    void write_home_file(const char *file, const std::string &text) {
        std::ofstream(home.path() + "/" + file) << text;
    }

    // Starts the session's shell; the pane's screen, or null.
    dv_vt *start(const char *shell, int options = DV_EMULATION_BASIC) {
        ScopedEnv shell_env("SHELL", shell);
        if (session::session_create(name.c_str(), home.path().c_str(), 80, 24, options) == nullptr)
            return nullptr;
        return pane()->vt;
    }

    dv_pane *pane() { return pane_of(name.c_str()); }

    static dv_pane *pane_of(const char *session) {
        dv_server_lock(dv_server_instance());
        dv_pane *p = dv_window_active_pane(dv_session_active_window(dv_session_find(session)));
        dv_server_unlock(dv_server_instance());
        return p;
    }

    std::string screen() {
        char *text = dv_vt_capture_text(pane()->vt, 1, 0, 0);
        std::string out = text;
        free(text);
        return out;
    }

    void type(const std::string &text) {
        dv_server_lock(dv_server_instance());
        dv_session_write(dv_session_find(name.c_str()), text.data(), static_cast<int>(text.size()));
        dv_server_unlock(dv_server_instance());
    }

    // The next mark of that kind after seq, waited for; its seq is kept.
    bool wait_mark(char kind, uint64_t *seq, vt::shell_mark *out = nullptr) {
        // Marks of other kinds are passed over, and seq moves only on a match. With A at 1 and B
        // at 2, a wait for B from 0 leaves seq at 2, and a later wait from there no longer finds
        // that A. A timeout leaves seq and out as they were.
        return wait_until([&] {
            for (const vt::shell_mark &m : vt::shell_marks_since(pane()->vt, *seq)) {
                if (m.kind != kind) continue;
                *seq = m.seq;
                if (out) *out = m;
                return true;
            }
            return false;
        });
    }

    // Types a command at the prompt and waits for its end; the D mark.
    vt::shell_mark run(const std::string &command, uint64_t *seq) {
        vt::shell_mark end{};
        type(command + "\r");
        // The order matters: a D is accepted only after a C, and the closing wait for B leaves the
        // shell at a prompt, ready for the next command. These are EXPECTs because ASSERT needs a
        // function that returns void.
        EXPECT_TRUE(wait_mark('C', seq)) << screen();
        EXPECT_TRUE(wait_mark('D', seq, &end)) << screen();
        EXPECT_TRUE(wait_mark('B', seq)) << screen();
        return end;
    }
};

TEST_F(ShellIntegration, BashKeepsTheUsersPromptAndHookAndReportsStatuses) {
    write_home_file(".bashrc",
                    "PS1='user-prompt> '\n"
                    "PROMPT_COMMAND='echo -n [user-hook]'\n");
    ASSERT_NE(start("/bin/bash"), nullptr);
    EXPECT_TRUE(pane()->ext->shell_integration);
    uint64_t seq = 0;
    ASSERT_TRUE(wait_mark('B', &seq)) << screen();
    EXPECT_EQ(run("false", &seq).status, 1);
    EXPECT_EQ(run("(exit 7)", &seq).status, 7);
    const vt::shell_mark end = run("mkdir -p sub && cd sub", &seq);
    EXPECT_EQ(end.status, 0);
    vt::shell_mark prompt{};
    // run() has already moved seq to the B of the new prompt, past its A. With D at 10, A at 11
    // and B at 12, a search has to start from 10 to find the A.
    uint64_t after_end = end.seq;
    ASSERT_TRUE(wait_mark('A', &after_end, &prompt));
    EXPECT_EQ(prompt.dir, home.path() + "/sub");
    const std::string text = screen();
    EXPECT_NE(text.find("[user-hook]user-prompt> false"), std::string::npos) << text;
    EXPECT_EQ(text.find("133;"), std::string::npos) << text;
}

TEST_F(ShellIntegration, BashUserHookThatRewritesThePromptStillGetsMarks) {
    // The hook replaces PS1 before each prompt, so marks placed in PS1 once would be lost. n
    // counts the prompts: 1 at the start, 2 after true, 3 after false. A hook run twice per prompt
    // would show 2, 4 and 6, without the dyn-3 checked below.
    write_home_file(".bashrc", "PROMPT_COMMAND='PS1=\"dyn-$((++n))> \"'\n");
    ASSERT_NE(start("/bin/bash"), nullptr);
    uint64_t seq = 0;
    ASSERT_TRUE(wait_mark('B', &seq)) << screen();
    EXPECT_EQ(run("true", &seq).status, 0);
    EXPECT_EQ(run("false", &seq).status, 1);
    EXPECT_NE(screen().find("dyn-3>"), std::string::npos) << screen();
}

TEST_F(ShellIntegration, ZshKeepsTheUsersStartupFilesAndReportsStatuses) {
    if (access("/bin/zsh", X_OK) != 0) GTEST_SKIP() << "zsh is not installed";
    write_home_file(".zshenv", "export FROM_ZSHENV=yes\n");
    write_home_file(".zshrc",
                    "PS1='zsh-user> '\n"
                    "user_precmd() { PS1=\"zsh-user$((++n))> \" }\n"
                    "precmd_functions+=(user_precmd)\n");
    ASSERT_NE(start("/bin/zsh"), nullptr);
    uint64_t seq = 0;
    ASSERT_TRUE(wait_mark('B', &seq)) << screen();
    EXPECT_EQ(run("false", &seq).status, 1);
    // The - form gives "unset" only for a variable that is not set at all; an empty one would
    // print nothing. The typed line does not contain the expected text, so a match must come from
    // the output.
    EXPECT_EQ(run("echo zd=${ZDOTDIR-unset} env=$FROM_ZSHENV", &seq).status, 0);
    const std::string text = screen();
    EXPECT_NE(text.find("zd=unset env=yes"), std::string::npos) << text;
    EXPECT_NE(text.find("zsh-user1> false"), std::string::npos) << text;
}

TEST_F(ShellIntegration, OtherShellsAndSessionsThatTurnItOffGetNoMarks) {
    struct Case {
        const char *shell;
        int options;
    };
    for (const Case c : {Case{"/bin/sh", DV_EMULATION_BASIC},
                         Case{"/bin/bash", DV_EMULATION_BASIC | session::k_no_shell_integration}}) {
        SCOPED_TRACE(c.shell);
        write_home_file(".bashrc", "PS1='plain> '\n");
        ASSERT_NE(start(c.shell, c.options), nullptr);
        EXPECT_FALSE(pane()->ext->shell_integration);
        type("echo $((6*7))\r");
        ASSERT_TRUE(wait_until([&] { return screen().find("42") != std::string::npos; }))
            << screen();
        EXPECT_EQ(vt::newest_shell_mark(pane()->vt), 0u);
        dv_session_kill(name.c_str());
    }
}

// Hosts killed outright leave no init files of their own behind: every
// process uses the one folder of the user.
TEST_F(ShellIntegration, HostsKilledOutrightLeaveNoFoldersBehind) {
    TempDir runtime;
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().c_str());
    ScopedEnv shell_env("SHELL", "/bin/bash");
    for (int host = 0; host < 3; ++host) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            dv_session *session =
                session::session_create("killed", home.path().c_str(), 80, 24, DV_EMULATION_BASIC);
            const char started = session != nullptr && pane_of("killed")->ext->shell_integration;
            if (write(ready[1], &started, 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        // With the parent's copy of the write end closed, a host that dies before writing gives an
        // end of file, and the read returns 0 instead of blocking.
        close(ready[1]);
        char started = 0;
        EXPECT_EQ(read(ready[0], &started, 1), 1);
        close(ready[0]);
        EXPECT_TRUE(started);
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    }
    // At most the shared folder (this process may already use one elsewhere,
    // which its forked hosts share).
    const std::string shared = "dvmux-shell-" + std::to_string(geteuid()) + "-";
    for (const auto &entry : std::filesystem::directory_iterator(runtime.path())) {
        const std::string left = entry.path().filename().string();
        // rfind at position 0 is a prefix test, and exactly 16 characters must follow: for user id
        // 1000 the prefix has 17, the whole name 33. An empty folder passes as well.
        EXPECT_TRUE(left.rfind(shared, 0) == 0 && left.size() == shared.size() + 16) << left;
    }
}

}  // namespace
}  // namespace dvmux::test
