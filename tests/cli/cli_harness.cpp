/*
 * Starts programs with fork and execve, gathers their output and exit status, and keeps a daemon
 * running for a test. run_dvmux puts the program's path before the arguments and hands over to
 * run_program, while ServeProcess forks a long-lived child of its own. Both build an ExecPlan
 * before the fork and reap the child through collect. CliServeTest sets USER and SHELL and writes
 * the prompt file before it starts the daemon, then reaches that daemon by its socket path.
 */
#include "cli_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace dvmux::test {
namespace {

// argv and envp built before fork, so the child only calls exec.
struct ExecPlan {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char *> argv;
    std::vector<char *> envp;

    // The pointers are taken only after args and env have their final size, since a later
    // push_back could move the strings and leave them dangling. A copied ExecPlan would still
    // point into the first one's strings.
    ExecPlan(const std::vector<std::string> &a, const EnvList &extra) : args(a) {
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            // Matching through the "=" keeps USER from replacing USERNAME=x; an overridden entry
            // is dropped so that its name appears once.
            for (const auto &kv : extra)
                replaced = replaced || entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
            if (!replaced) env.push_back(entry);
        }
        for (const auto &kv : extra) env.push_back(kv.first + "=" + kv.second);
        for (std::string &s : args) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        for (std::string &s : env) envp.push_back(&s[0]);
        envp.push_back(nullptr);
    }
};

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGKILL, signal 9, gives 137, the same number as a plain exit with code 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Collects pid within timeout; -1 when it has not ended.
int collect(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    int result = -1;
    wait_until(
        [&] {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) result = decode_status(status);
            // waitpid gives 0 while the child runs, so polling goes on; ECHILD ends the wait at
            // once with the result still -1.
            return done == pid || (done < 0 && errno == ECHILD);
        },
        timeout);
    return result;
}

}  // namespace

const char *dvmux_program() { return DVMUX_PROGRAM; }

RunResult run_dvmux(const std::vector<std::string> &args, const EnvList &env,
                    std::chrono::milliseconds timeout) {
    std::vector<std::string> argv = {dvmux_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, env, timeout);
}

RunResult run_program(const std::vector<std::string> &argv, const EnvList &env,
                      std::chrono::milliseconds timeout) {
    ExecPlan plan(argv, env);
    int out_pipe[2], err_pipe[2];
    RunResult result;
    // O_CLOEXEC closes the pipe ends at exec, but the copies dup2 puts on 1 and 2 do not inherit
    // the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execve(plan.argv[0], plan.argv.data(), plan.envp.data());
        // Reached only when execve fails; _exit skips the exit handlers and the stdio buffers
        // copied from the test process.
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file and each run would
    // last until its deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
        // The 50 ms limit brings the loop back to its deadline check even when the program prints
        // nothing.
        if (poll(fds, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and the
            // read of 0 bytes is what retires it.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
                continue;
            }
            close(fds[i].fd);
            // poll ignores negative descriptors, so the other pipe is served alone from here on.
            fds[i].fd = -1;
            --open_pipes;
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    if (open_pipes > 0) kill(pid, SIGKILL);
    const int status = collect(pid, std::chrono::seconds(5));
    // A run killed at the deadline would decode to 137, so it is reported as -1 instead; the
    // output read until then stays in the result.
    result.status = open_pipes > 0 ? -1 : status;
    return result;
}

ServeProcess::ServeProcess(const std::string &path, const std::string &err_file, const EnvList &env,
                           const std::vector<std::string> &extra)
    : path_(path), err_file_(err_file) {
    std::vector<std::string> argv = {dvmux_program(), "serve", "--daemon", path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ExecPlan plan(argv, env);
    const int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_fd, 2);
        execve(plan.argv[0], plan.argv.data(), plan.envp.data());
        _exit(127);
    }
    if (err_fd >= 0) close(err_fd);
}

ServeProcess::~ServeProcess() {
    if (pid_ <= 0) return;
    // After an earlier successful stop pid_ is -1 and the destructor has returned already;
    // otherwise SIGTERM gets 20 seconds before SIGKILL.
    if (stop(SIGTERM) < 0) {
        kill(pid_, SIGKILL);
        collect(pid_, std::chrono::seconds(5));
    }
}

bool ServeProcess::wait_ready() const {
    return wait_until([&] { return run_dvmux({"ping", "--daemon", path_}).status == 0; });
}

int ServeProcess::stop(int sig) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    const int status = collect(pid_, std::chrono::seconds(20));
    // Forgetting a collected pid keeps later calls from signalling a process that reuses the
    // number. After a time-out it is kept, so the destructor can still kill it.
    if (status >= 0) pid_ = -1;
    return status;
}

namespace {

// The fields of /proc/PID/stat after the command's name, or "" when gone.
std::string stat_fields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name may itself hold blanks and parentheses, so the last one counts: "42 (a) b) S 1"
    // yields "S 1".
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() ? text.substr(paren + 2) : "";
}

}  // namespace

std::string process_start_time(pid_t pid) {
    std::istringstream fields(stat_fields(pid));
    std::string field;
    // Field 22 of the line, the 20th after the name: the start time in ticks.
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    return field;
}

bool process_gone(pid_t pid, const std::string &start_time) {
    // Signal 0 delivers nothing and only probes the number. A zombie still passes, hence the look
    // at the state letter below.
    if (kill(pid, 0) != 0) return true;
    const std::string fields = stat_fields(pid);
    if (fields.empty() || fields[0] == 'Z') return true;
    // A busy machine may have given the number to a new process already.
    return !start_time.empty() && process_start_time(pid) != start_time;
}

void CliServeTest::SetUp() {
    ASSERT_FALSE(dir_.path().empty());
    char user[64];
    snprintf(user, sizeof user, "dvmuxclitest%d", static_cast<int>(getpid()));
    user_ = std::make_unique<ScopedEnv>("USER", user);
    shell_ = std::make_unique<ScopedEnv>("SHELL", "/bin/sh");
    daemon_ = dir_.path() + "/d.sock";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon starts.
    std::ofstream(dir_.path() + "/inner.rc") << "PS1='" << kInnerPs1 << "'\n";
    start_serve();
}

void CliServeTest::start_serve() {
    serve_ = std::make_unique<ServeProcess>(daemon_, dir_.path() + "/serve.err", serve_env());
    ASSERT_TRUE(serve_->wait_ready()) << serve_->err();
}

EnvList CliServeTest::serve_env() const {
    return {{"ENV", dir_.path() + "/inner.rc"}, {"SHELL", "/bin/sh"}};
}

void CliServeTest::TearDown() {
    // The daemon is stopped first, while the test's USER and SHELL are still set.
    serve_.reset();
    shell_.reset();
    user_.reset();
}

RunResult CliServeTest::dvmux(const std::string &cmd, const std::vector<std::string> &args) const {
    std::vector<std::string> all = {cmd, "--daemon", daemon_};
    all.insert(all.end(), args.begin(), args.end());
    return run_dvmux(all);
}

std::string CliServeTest::capture(const std::string &session) const {
    return dvmux("capture-pane", {"--session", session, "--strip-ws"}).out;
}

bool CliServeTest::wait_for_capture(const std::string &session, const std::string &text) const {
    return wait_until([&] { return capture(session).find(text) != std::string::npos; });
}

}  // namespace dvmux::test
