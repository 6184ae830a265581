/*
 * Forks the host with two pipes as its standard input and output, then exchanges single lines with
 * it, each read under a deadline. The constructor consumes the first line, so later reads pair up
 * with questions. Finishing closes both pipes, which gives the host end of input, and reaps it.
 */
#include "host_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace dvmux::test {

HostProcess::HostProcess(const std::vector<std::string> &args) {
    int in[2], out[2];
    // The copies dup2 makes lack close-on-exec, so only descriptors 0 and 1 outlive the exec. A
    // leftover write end of its own input would keep the host from seeing end of input.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(DVMUX_IPC_TEST_HOST));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Were out[1] left open here, a dead host would never show as end of file.
    close(in[0]);
    close(out[1]);
    to_host_ = in[1];
    from_host_ = out[0];
    ready_ = pid_ > 0 && read_line() == "ready";
}

HostProcess::~HostProcess() { finish(); }

std::string HostProcess::read_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        // Recomputed each round, so a host that trickles bytes cannot stretch the 20 seconds.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{from_host_, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return "(no answer)";
        char buf[512];
        const ssize_t n = read(from_host_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "(host gone)";
        // Bytes after the line feed stay for the next call: "a\nb" yields "a" and keeps "b".
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::string HostProcess::ask(const std::string &question) {
    const std::string line = question + "\n";
    if (write(to_host_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return "(host gone)";
    return read_line();
}

int HostProcess::finish() {
    if (pid_ <= 0) return -1;
    close(to_host_);
    close(from_host_);
    to_host_ = from_host_ = -1;
    int status = 0;
    const bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                                  std::chrono::seconds(20));
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // Makes the destructor's call return at once after an explicit finish.
    pid_ = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dvmux::test
