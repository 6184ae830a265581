#include "remote/ssh_link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "json_reply.h"

namespace dvmux::cli {
namespace {

// ssh may ask a slow host for a while; a greeting later than this is a failure.
constexpr int kGreetingTimeoutMs = 30000;

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The exit status of pid once it ends within timeout_ms, else -1 (it is killed).
int collect(pid_t pid, int timeout_ms) {
    int status = 0;
    for (int waited = 0;; waited += 5) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) return -1;
        if (waited >= timeout_ms) break;
        const timespec ts{0, 5 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

[[noreturn]] void exec_ssh(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &word : argv) args.push_back(const_cast<char *>(word.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    dprintf(2, "cannot run the ssh program '%s': %s\n", args[0], strerror(errno));
    _exit(255);
}

}  // namespace

std::string ssh_command() {
    const char *env = getenv("DVMUX_SSH");
    return env != nullptr && env[0] != '\0' ? env : "ssh";
}

SshLink::~SshLink() {
    if (to_ssh_ >= 0) close(to_ssh_);
    if (from_ssh_ >= 0) close(from_ssh_);
    if (err_fd_ >= 0) close(err_fd_);
    // Closing its input ends an idle bridge, and so ssh. A connection still
    // open (a subscription) would hold it: ssh is ended, and with it the bridge.
    if (pid_ > 0 && in_connection_) kill(pid_, SIGTERM);
    if (pid_ > 0) collect(pid_, 2000);
}

bool SshLink::fail(const std::string &why) {
    if (error_.empty()) error_ = why;
    ok_ = false;
    return false;
}

std::string SshLink::ssh_error() {
    if (from_ssh_ >= 0) close(from_ssh_);
    from_ssh_ = -1;
    if (to_ssh_ >= 0) close(to_ssh_);
    to_ssh_ = -1;
    const int status = pid_ > 0 ? collect(pid_, 2000) : -1;
    pid_ = -1;
    std::string err;
    if (err_fd_ >= 0) {
        char buf[4096];
        ssize_t n;
        lseek(err_fd_, 0, SEEK_SET);
        while ((n = read(err_fd_, buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    }
    return ssh_failure(target_, status, err);
}

bool SshLink::start() {
    int in[2], out[2];
    err_fd_ = memfd_create("dvmux-ssh-stderr", MFD_CLOEXEC);
    if (err_fd_ < 0 || pipe2(in, O_CLOEXEC) != 0) return fail("cannot make a pipe for ssh");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return fail("cannot make a pipe for ssh");
    }
    std::vector<std::string> args = {"bridge"};
    if (!target_.daemon.empty()) args.insert(args.end(), {"--daemon", target_.daemon});
    const std::vector<std::string> argv = ssh_argv(target_, ssh_command(), args);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err_fd_, 2);
        signal(SIGPIPE, SIG_DFL);
        exec_ssh(argv);
    }
    close(in[0]);
    close(out[1]);
    to_ssh_ = in[1];
    from_ssh_ = out[0];
    if (pid_ < 0) return fail("cannot start ssh");
    return true;
}

bool SshLink::ready() {
    if (tried_) return ok_;
    tried_ = true;
    if (!start()) return false;
    // The first line is the bridge's own: ready with the server's protocol,
    // or the reason it has no server.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kGreetingTimeoutMs);
    for (;;) {
        const size_t end = inbox_.find('\n');
        if (end != std::string::npos) {
            line = inbox_.substr(0, end);
            inbox_.erase(0, end + 1);
            break;
        }
        pollfd pfd{from_ssh_, POLLIN, 0};
        char buf[4096];
        const int ready_count = poll(&pfd, 1, ms_left(deadline));
        if (ready_count < 0 && errno == EINTR) continue;
        const ssize_t n = ready_count > 0 ? read(from_ssh_, buf, sizeof buf) : -1;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return fail(ready_count == 0 ? "ssh to " + target_.host + " did not connect in time"
                                         : ssh_error());
        inbox_.append(buf, static_cast<size_t>(n));
    }
    JsonValue greeting;
    if (!parse_json(line, &greeting) || greeting.text_of("bridge", "").empty())
        return fail("the dvmux on " + target_.host + " did not answer as a bridge does");
    if (greeting.text_of("bridge", "") != "ready")
        return fail("on " + target_.host + ": " +
                    greeting.text_of("error", "the bridge found no server"));
    const int64_t protocol = greeting.int_of("protocol", 0);
    if (protocol < kMinRemoteProtocol)
        return fail("the dvmux server on " + target_.host + " is too old (protocol " +
                    std::to_string(protocol) + "; this dvmux needs " +
                    std::to_string(kMinRemoteProtocol) + " or later)");
    ok_ = true;
    return true;
}

bool SshLink::send(const std::string &bytes, int timeout_ms) {
    if (!ready()) return false;
    in_connection_ = true;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(to_ssh_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return fail(ssh_error());
        pollfd pfd{to_ssh_, POLLOUT, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0)
            return fail("ssh to " + target_.host + " takes no input");
    }
    return true;
}

SshLink::Got SshLink::receive(std::string *out) {
    if (!ok_) return Got::lost;
    char buf[65536];
    const ssize_t n = read(from_ssh_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Got::more;
    if (n <= 0) {
        fail(ssh_error());
        return Got::lost;
    }
    const size_t scan_from = inbox_.size();
    inbox_.append(buf, static_cast<size_t>(n));
    // Whole lines go out as they are; the bridge's closed line ends the connection.
    // inbox_ held no line feed before: its first line starts at 0.
    size_t start = 0;
    for (size_t end = inbox_.find('\n', scan_from); end != std::string::npos;
         end = inbox_.find('\n', start)) {
        if (inbox_.compare(start, end - start, kBridgeClosed) == 0) {
            inbox_.erase(0, end + 1);
            in_connection_ = false;
            return Got::closed;
        }
        out->append(inbox_, start, end + 1 - start);
        start = end + 1;
    }
    inbox_.erase(0, start);
    return Got::more;
}

SshLink::Result SshLink::exchange(const std::string &request, std::string *reply, int timeout_ms) {
    reply->clear();
    if (!send(request.back() == '\n' ? request : request + "\n", timeout_ms)) return Result::lost;
    for (;;) {
        pollfd pfd{from_ssh_, POLLIN, 0};
        const int got = poll(&pfd, 1, timeout_ms);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {
            in_connection_ = true;
            fail("the dvmux server on " + target_.host + " did not answer in time");
            return Result::timed_out;
        }
        switch (receive(reply)) {
            case Got::more:
                break;
            case Got::closed:
                return Result::ok;
            case Got::lost:
                return Result::lost;
        }
    }
}

int SshLink::run_remote(const SshTarget &target, const std::vector<std::string> &args) {
    const std::vector<std::string> argv = ssh_argv(target, ssh_command(), args);
    const int err_fd = memfd_create("dvmux-ssh-stderr", MFD_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        if (err_fd >= 0) dup2(err_fd, 2);
        exec_ssh(argv);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = pid < 0 ? 255 : WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    std::string err;
    char buf[4096];
    ssize_t n;
    lseek(err_fd, 0, SEEK_SET);
    while (err_fd >= 0 && (n = read(err_fd, buf, sizeof buf)) > 0)
        err.append(buf, static_cast<size_t>(n));
    if (err_fd >= 0) close(err_fd);
    if (code != 255 && code != 127) {
        fputs(err.c_str(), stderr);
        return code;
    }
    fprintf(stderr, "dvmux: %s\n", ssh_failure(target, code, err).c_str());
    return 3;
}

}  // namespace dvmux::cli
