// The pseudo-terminal child: start, environment, size, input and output,
// exit status, stopping, and the descriptors a child may see.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "dvmux.h"
#include "support/test_support.h"

using dvmux::test::ScopedEnv;
using dvmux::test::wait_until;
using namespace std::chrono_literals;

namespace {

// A started child that is always closed, whatever the test's outcome.
struct Child {
    // Stands before open_rc because members are set up in the order of their declaration: the open
    // call fills this record, and clearing it afterwards would wipe the result.
    dv_pty pty{};
    int open_rc;
    Child(const char *command, int cols = 80, int rows = 24, const char *dir = nullptr)
        : open_rc(dv_pty_open(&pty, command, dir, cols, rows)) {}
    // Also runs when an ASSERT leaves the test early. Tests may close the record themselves first,
    // since a second close does nothing.
    ~Child() { dv_pty_close(&pty); }

    // Reads output until it contains text or the deadline passes; returns all of it.
    std::string read_until(const std::string &text, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Text that an earlier call has already collected counts too, as out is never cleared. In
        // that case nothing is read.
        while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            char buf[4096];
            // Waits at most 50 ms at a time, so the deadline is checked again even if the child
            // stays silent.
            const int n = dv_pty_read(&pty, buf, sizeof buf, 50);
            if (n > 0) out.append(buf, n);
            // Zero means that nothing has arrived yet and the loop goes on; a negative result
            // means that no more will come.
            if (n < 0) break;
        }
        return out;
    }
    // Reads until the end of the child's output.
    std::string read_to_end(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // On a timeout the output so far is returned as if it were complete, so callers look for a
        // text in it and do not rely on having reached the end.
        while (std::chrono::steady_clock::now() < deadline) {
            char buf[4096];
            const int n = dv_pty_read(&pty, buf, sizeof buf, 50);
            if (n > 0) out.append(buf, n);
            if (n < 0) break;
        }
        return out;
    }
    bool wait_exit_status(int expected) {
        return wait_until([&] {
            // The call is made for its side effect: it notices that the child has ended and stores
            // exit_status in the record. Without it the status would not change while this waits.
            dv_pty_is_running(&pty);
            return pty.exit_status == expected;
        });
    }
    std::string out;
};

// The exe link under /proc names the final file, while /bin/sh is often a link to another shell,
// so expected paths are resolved before they are compared. A path that cannot be resolved is
// returned as it is.
std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? buf : path;
}

std::string exe_of(pid_t pid) {
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the length has to come from its result. A process that
    // is gone or cannot be read gives an empty string, which matches no program.
    return n > 0 ? std::string(buf, n) : "";
}

std::set<int> open_fds_of(pid_t pid) {
    std::set<int> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = opendir(dir.c_str())) {
        // The entries are named after the descriptor numbers; only "." and ".." have to be
        // skipped. The set stays empty if the process has gone.
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
        closedir(d);
    }
    return fds;
}

// A child of the host's own that waits until the host ends it.
struct HostChild {
    pid_t pid = -1;
    ~HostChild() {
        // Guards the kill below: a pid of -1 would send the signal to every process the test may
        // reach, and 0 to its own process group.
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A host child that got the process id target, which comes round again once
// the ids wrap (sooner where the next id can be set), or one with pid -1.
HostChild fork_with_id(pid_t target, std::chrono::seconds timeout = 30s) {
    HostChild child;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The kernel gives out the id after the one written here, so target - 1 makes target the
        // next. Where the file cannot be opened for writing, the loop just keeps forking until the
        // ids come round.
        if (FILE *f = fopen("/proc/sys/kernel/ns_last_pid", "w")) {
            fprintf(f, "%d", static_cast<int>(target) - 1);
            fclose(f);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // The child only waits for its signal. It leaves with _exit so that it never runs the
            // test program's exit handlers or flushes its copied buffers.
            pause();
            _exit(0);
        }
        if (pid == target) {
            child.pid = pid;
            return child;
        }
        if (pid > 0) {
            // A child with the wrong id is ended and collected at once; otherwise the attempts
            // would pile up as processes and use up ids.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    return child;
}

}  // namespace

TEST(PtyOpen, SizesBelowOneBecomeTheDefault) {
    Child c("stty size", 0, -5);
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_EQ(c.pty.cols, 80);
    EXPECT_EQ(c.pty.rows, 24);
    // stty prints the rows before the columns, the reverse of the order in which they are passed
    // to the open call.
    EXPECT_NE(c.read_to_end().find("24 80"), std::string::npos) << c.out;
}

TEST(PtyOpen, ReportsTheGivenSize) {
    Child c("stty size", 132, 43);
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_NE(c.read_to_end().find("43 132"), std::string::npos) << c.out;
}

TEST(PtyOpen, EmptyCommandStartsTheShellFromTheEnvironment) {
    ScopedEnv shell("SHELL", "/bin/sh");
    // The cast gives both entries the type const char *, without which the list has no common type
    // to loop over.
    for (const char *command : {static_cast<const char *>(nullptr), ""}) {
        Child c(command);
        ASSERT_EQ(c.open_rc, 0);
        // Right after the start the child may not have switched to the shell yet, so the check is
        // repeated until it has.
        EXPECT_TRUE(wait_until([&] { return exe_of(c.pty.pid) == real_path("/bin/sh"); }));
    }
}

TEST(PtyOpen, WithoutShellVariableStartsBash) {
    ScopedEnv shell("SHELL", nullptr);
    // With a home directory that does not exist, bash finds no personal startup file to run.
    ScopedEnv home("HOME", "/nonexistent");
    Child c(nullptr);
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_TRUE(wait_until([&] { return exe_of(c.pty.pid) == real_path("/bin/bash"); }));
}

TEST(PtyOpen, ChildSeesTerminalTypeWhateverTheHostHas) {
    ScopedEnv term("TERM", "dumb");
    ScopedEnv colorterm("COLORTERM", "no");
    ScopedEnv other("DVMUX_TEST_MARK", "kept");
    // TERM and COLORTERM must be replaced although the host has set them, while the third variable
    // must come through unchanged.
    Child c("echo \"[$TERM|$COLORTERM|$DVMUX_TEST_MARK]\"");
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_NE(c.read_to_end().find("[xterm-256color|truecolor|kept]"), std::string::npos) << c.out;
}

TEST(PtyOpen, CommandRunsThroughTheShell) {
    // The pipe, the redirection and the semicolon mean something only to a shell. The letters xyz
    // do not stand in the command, so they can only come from tr.
    Child c("echo abc | tr a-c x-z > /dev/stdout; echo done");
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_NE(c.read_to_end().find("xyz"), std::string::npos) << c.out;
}

TEST(PtyOpen, StartsInTheGivenDirectoryOrStaysWhenItCannot) {
    dvmux::test::TempDir dir;
    {
        Child c("pwd", 80, 24, dir.path().c_str());
        ASSERT_EQ(c.open_rc, 0);
        // The directory is resolved because the temporary path may contain a link, while pwd is
        // expected to print the real one.
        EXPECT_NE(c.read_to_end().find(real_path(dir.path())), std::string::npos) << c.out;
    }
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A directory that cannot be entered does not make the open call fail: the child starts in the
    // directory of the test program.
    Child c("pwd", 80, 24, "/nonexistent/dir");
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_NE(c.read_to_end().find(cwd), std::string::npos) << c.out;
}

TEST(PtyOpen, MissingShellProgramExitsWith127) {
    ScopedEnv shell("SHELL", "/nonexistent/shell");
    Child c(nullptr);
    // The open call succeeds even though the program is missing, because that only comes to light
    // in the child. It is reported through the exit status 127, which shells use for a command not
    // found.
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_TRUE(c.wait_exit_status(127));
    EXPECT_EQ(c.pty.running, 0);
}

TEST(PtyOpen, NullRecordFails) {
    EXPECT_EQ(dv_pty_open(nullptr, "true", nullptr, 80, 24), -1);
    EXPECT_EQ(dv_pty_init_subsystem(), 1);
}

TEST(PtyRead, WaitZeroReturnsAtOnceAndNegativeWaitBlocksForOutput) {
    Child c("read x; echo got-$x");
    ASSERT_EQ(c.open_rc, 0);
    char buf[256];
    // The child is waiting in read and has printed nothing, so a wait of zero returns 0. This has
    // to come before the write, after which the terminal's echo could already be there.
    EXPECT_EQ(dv_pty_read(&c.pty, buf, sizeof buf, 0), 0);
    // The terminal turns the carriage return into a newline, as for the Enter key, and that
    // completes the line for read.
    ASSERT_EQ(dv_pty_write(&c.pty, "go\r", 3), 3);
    // The echo of the input shows just "go"; the text with "got-" can only come from the child.
    EXPECT_NE(c.read_until("got-go").find("got-go"), std::string::npos) << c.out;
    // Bad arguments give -1 rather than 0, which stands for no output yet.
    EXPECT_EQ(dv_pty_read(&c.pty, buf, 0, 0), -1);
    EXPECT_EQ(dv_pty_read(&c.pty, nullptr, 10, 0), -1);
    EXPECT_EQ(dv_pty_read(nullptr, buf, 10, 0), -1);
}

TEST(PtyRead, BlockingReadReturnsWhenOutputArrives) {
    Child c("read x; echo late");
    ASSERT_EQ(c.open_rc, 0);
    ASSERT_EQ(dv_pty_write(&c.pty, "\r", 1), 1);
    std::string got;
    while (got.find("late") == std::string::npos) {
        char buf[256];
        const int n = dv_pty_read(&c.pty, buf, sizeof buf, -1);
        // With a negative wait each read must bring something, so 0 is a failure here. The first
        // bytes may be just the echo of the newline, hence the loop.
        ASSERT_GT(n, 0);
        got.append(buf, n);
    }
}

TEST(PtyRead, AfterExitRemainingOutputThenEnd) {
    Child c("printf 'last words'");
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_NE(c.read_to_end().find("last words"), std::string::npos);
    char buf[64];
    // The end of the output is reported again on a later read, not just once.
    EXPECT_EQ(dv_pty_read(&c.pty, buf, sizeof buf, 0), -1);
    EXPECT_EQ(c.pty.running, 0);
}

TEST(PtyRead, WorksForDescriptorsAbove1024) {
    std::vector<int> filler;
    // A new descriptor gets the lowest free number, so 1100 open ones push the terminal above
    // 1023, the highest number that select can handle.
    for (int i = 0; i < 1100; ++i) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        filler.push_back(fd);
    }
    if (filler.size() < 1100) GTEST_SKIP() << "descriptor limit too low";
    {
        Child c("echo high-fd");
        ASSERT_EQ(c.open_rc, 0);
        // Makes sure that the terminal really got a high number; without that the read below would
        // prove nothing.
        EXPECT_GE(c.pty.master_fd, 1024);
        EXPECT_NE(c.read_to_end().find("high-fd"), std::string::npos) << c.out;
    }
    for (int fd : filler) close(fd);
}

struct ExitCase {
    const char *command;
    int status;
};

class PtyExitStatus : public ::testing::TestWithParam<ExitCase> {};

TEST_P(PtyExitStatus, IsRecordedWhenCollected) {
    Child c(GetParam().command);
    ASSERT_EQ(c.open_rc, 0);
    // The status is asked for before running: the wait is what collects the child, and running is
    // cleared by then.
    EXPECT_TRUE(c.wait_exit_status(GetParam().status)) << c.pty.exit_status;
    EXPECT_EQ(c.pty.running, 0);
    EXPECT_EQ(dv_pty_is_running(&c.pty), 0);
}

// A child ended by a signal is recorded as 128 plus the signal's number, as shells do: SIGTERM is
// 15, which gives 143, and SIGKILL is 9, which gives 137.
INSTANTIATE_TEST_SUITE_P(Cases, PtyExitStatus,
                         ::testing::Values(ExitCase{"exit 3", 3}, ExitCase{"kill -TERM $$", 143},
                                           ExitCase{"kill -KILL $$", 137}, ExitCase{"exit 0", 0}),
                         [](const auto &param_info) {
                             // Test names must be unique, so two cases with the same status would
                             // need another name here.
                             return "Status" + std::to_string(param_info.param.status);
                         });

TEST(PtyKill, DoesNothingWithoutAChild) {
    dv_pty pty{};
    pty.master_fd = -1;
    // The record claims a running child, but its pid is 0. A kill with that id would signal the
    // whole process group of the test program, so the call must do nothing and leave the record as
    // it is.
    pty.running = 1;
    dv_pty_kill(&pty);
    EXPECT_EQ(pty.running, 1);
    dv_pty_kill(nullptr);
}

struct KillCase {
    const char *label;
    const char *command;
    int status;  // 128 + the signal that ended it
};

// Test names show the label, not the bytes of the record.
void PrintTo(const KillCase &k, std::ostream *out) { *out << k.label; }

class PtyKillSignals : public ::testing::TestWithParam<KillCase> {};

// SIGHUP first, as a closing terminal sends; SIGTERM and SIGKILL follow for
// a child that ignores what came before. The child is collected.
TEST_P(PtyKillSignals, EndsTheChildAndCollectsIt) {
    const KillCase &k = GetParam();
    Child c(k.command);
    ASSERT_EQ(c.open_rc, 0);
    // Without this wait the signal could arrive before the shell has set its traps, and the child
    // would end by SIGHUP in all three cases.
    c.read_until("ready");
    dv_pty_kill(&c.pty);
    EXPECT_EQ(c.pty.running, 0);
    EXPECT_EQ(c.pty.exit_status, k.status);
    int status;
    // -1 means that this process has no such child any more; an ended child still waiting to be
    // collected would give its pid.
    EXPECT_EQ(waitpid(c.pty.pid, &status, WNOHANG), -1) << "the child must already be collected";
}

// An ignored signal stays ignored across exec, so in the second case sleep itself ignores SIGHUP
// and falls to SIGTERM. The third case stays in the shell, whose loop goes on when read fails, and
// only SIGKILL ends it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PtyKillSignals,
    ::testing::Values(KillCase{"hangup", "echo ready; exec sleep 60", 128 + SIGHUP},
                      KillCase{"term", "trap '' HUP; echo ready; exec sleep 60", 128 + SIGTERM},
                      KillCase{"kill", "trap '' HUP TERM; echo ready; while :; do read x; done",
                               128 + SIGKILL}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

// A host may collect every child itself (waitpid(-1)) and fork again; the
// child that then gets the old id is the host's, and nothing reaches it.
TEST(PtyKill, NeverHitsTheHostsChildThatGotTheSameId) {
    Child c("exit 0");
    ASSERT_EQ(c.open_rc, 0);
    const pid_t pid = c.pty.pid;
    // Collects the child behind the back of the record, which still holds its pid. From here on
    // the system may give that id to another process.
    ASSERT_TRUE(wait_until([&] { return waitpid(-1, nullptr, WNOHANG) == pid; }));
    EXPECT_EQ(dv_pty_is_running(&c.pty), 0) << "the host collected the child: it has ended";
    // The status went to the other waitpid call, so it is recorded as unknown.
    EXPECT_EQ(c.pty.exit_status, -1);
    HostChild reused = fork_with_id(pid);
    // The check needs the very same id, and whether it comes back in time depends on the system.
    if (reused.pid != pid) GTEST_SKIP() << "process id " << pid << " did not come round again";
    EXPECT_EQ(dv_pty_is_running(&c.pty), 0);
    dv_pty_kill(&c.pty);
    dv_pty_close(&c.pty);
    // 0 means that the process is still this program's child and has not ended. Its pid would mean
    // that a signal had ended it, and -1 that it had been collected.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the host's child was ended or collected";
}

TEST(PtyClose, IsHarmlessTwiceAndCollectsTheChild) {
    Child c("exec sleep 60");
    ASSERT_EQ(c.open_rc, 0);
    // Copied before the close, so that the check below does not depend on what the record holds
    // afterwards.
    const pid_t pid = c.pty.pid;
    dv_pty_close(&c.pty);
    EXPECT_EQ(c.pty.master_fd, -1);
    EXPECT_EQ(c.pty.running, 0);
    dv_pty_close(&c.pty);
    EXPECT_EQ(c.pty.master_fd, -1);
    int status;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
    // A null record is accepted as well.
    dv_pty_close(nullptr);
}

TEST(PtyClose, CollectsAChildWhoseEndWasSeenByARead) {
    Child c("echo bye");
    ASSERT_EQ(c.open_rc, 0);
    c.read_to_end();
    // The read that met the end has already cleared running, so the close cannot go by that flag
    // alone to decide whether a child is left to collect.
    ASSERT_EQ(c.pty.running, 0);
    const pid_t pid = c.pty.pid;
    dv_pty_close(&c.pty);
    int status;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
    // The status of the normal exit is still in the record after the close.
    EXPECT_EQ(c.pty.exit_status, 0);
}

TEST(PtyResize, ChildSeesTheNewSizeAndClosedRecordRefuses) {
    Child c("read x; stty size");
    ASSERT_EQ(c.open_rc, 0);
    // The child is held in read while the size changes, so stty runs only after the resize and
    // must print the new values.
    ASSERT_EQ(dv_pty_resize(&c.pty, 100, 30), 0);
    EXPECT_EQ(c.pty.cols, 100);
    ASSERT_EQ(dv_pty_write(&c.pty, "\r", 1), 1);
    EXPECT_NE(c.read_until("30 100").find("30 100"), std::string::npos) << c.out;
    dv_pty_close(&c.pty);
    EXPECT_EQ(dv_pty_resize(&c.pty, 10, 10), -1);
    // A refused resize leaves the stored size alone: still 100 x 30, not 10 x 10.
    EXPECT_EQ(c.pty.cols, 100);
    EXPECT_EQ(c.pty.rows, 30);
    EXPECT_EQ(dv_pty_resize(nullptr, 10, 10), -1);
}

TEST(PtyWrite, RefusesBadArgumentsAndNeverBlocks) {
    // The shell stops itself, so it stays alive with its terminal open but takes no input.
    Child c("kill -STOP $$");
    ASSERT_EQ(c.open_rc, 0);
    EXPECT_EQ(dv_pty_write(&c.pty, "x", 0), -1);
    EXPECT_EQ(dv_pty_write(&c.pty, nullptr, 1), -1);
    EXPECT_EQ(dv_pty_write(nullptr, "x", 1), -1);
    // The stopped child reads nothing: the terminal fills and then takes no more.
    std::string block(4096, 'a');
    int zero_seen = 0;
    // Writes until a call returns 0, which means that there is no room for now. The limit of 4096
    // blocks of 4096 bytes, 16 MiB, ends the loop if the terminal never fills.
    for (int i = 0; i < 4096 && zero_seen == 0; ++i)
        if (dv_pty_write(&c.pty, block.data(), static_cast<int>(block.size())) == 0) ++zero_seen;
    EXPECT_EQ(zero_seen, 1);
    // Lets the child run on, since a stopped process does not act on a hangup before it is
    // continued.
    kill(c.pty.pid, SIGCONT);
}

TEST(PtyInput, ControlCharactersActAsTheTerminalSays) {
    {
        Child c("read line; echo \"[$line]\"");
        ASSERT_EQ(c.open_rc, 0);
        // Each 0x7f byte erases one character: "abc" becomes "a", and with the "d" the line reads
        // "ad". The literal is split before the "d" because that is a hex digit and would be read
        // as part of the escape. The 7 bytes are three letters, two erases, the "d" and the
        // return.
        ASSERT_EQ(dv_pty_write(&c.pty,
                               "abc\x7f\x7f"
                               "d\r",
                               7),
                  7);
        EXPECT_NE(c.read_until("[ad]").find("[ad]"), std::string::npos) << c.out;
    }
    Child c("echo ready; exec cat");
    ASSERT_EQ(c.open_rc, 0);
    // Makes sure that the child is up and the terminal is in use before the key is sent.
    c.read_until("ready");
    ASSERT_EQ(dv_pty_write(&c.pty, "\x03", 1), 1);
    // Byte 3 is Ctrl-C, which the terminal turns into SIGINT for the program in front. Because of
    // the exec that is the child itself, so its status is 128 + 2 = 130.
    EXPECT_TRUE(c.wait_exit_status(128 + SIGINT));
}

TEST(PtyDescriptors, ChildSeesOnlyItsTerminal) {
    // Another terminal and a descriptor the host left inheritable must not reach the child.
    Child other("exec sleep 60");
    ASSERT_EQ(other.open_rc, 0);
    // dup gives a copy without the close-on-exec flag, so a plain start would hand it on to the
    // child.
    const int leaked = dup(1);
    ASSERT_GE(leaked, 0);
    Child c("exec sleep 60");
    ASSERT_EQ(c.open_rc, 0);
    // Closed only after the child has been started, since it has to be open at that moment for the
    // test to mean anything.
    close(leaked);
    // Waits until the shell has been replaced by sleep, so that descriptors used by the shell are
    // not counted.
    ASSERT_TRUE(wait_until([&] { return exe_of(c.pty.pid).find("sleep") != std::string::npos; }));
    // sleep may hold a locale file open for a moment while it starts; an
    // inherited descriptor would stay.
    const std::set<int> terminal_only{0, 1, 2};
    EXPECT_TRUE(wait_until([&] { return open_fds_of(c.pty.pid) == terminal_only; }))
        << open_fds_of(c.pty.pid).size() << " descriptors open";
    const int flags = fcntl(c.pty.master_fd, F_GETFD);
    // Keeps this end of the terminal out of programs that are started later.
    EXPECT_TRUE(flags & FD_CLOEXEC);
    // Non-blocking mode lets a write to a full terminal return at once instead of waiting for the
    // child to read.
    EXPECT_TRUE(fcntl(c.pty.master_fd, F_GETFL) & O_NONBLOCK);
}
