#include "attach/server_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "json_reply.h"
#include "json_request.h"
#include "process_paths.h"

namespace dvmux::cli {
namespace {

// Counts only the 5 ms sleeps, 1000 of them; time spent in the pings comes on top.
constexpr int kStartTimeoutMs = 5000;

// Runs in the grandchild: no terminal, no inherited descriptors or signals.
[[noreturn]] void exec_serve(const std::string &program, const std::string &daemon_name) {
    // A blocked signal mask survives exec, so it is emptied here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        // If a standard stream was closed, null_fd may itself be 0, 1 or 2 and must stay open.
        if (null_fd > 2) close(null_fd);
    }
#ifdef SYS_close_range
    syscall(SYS_close_range, 3u, ~0u, 0u);
#endif
    if (daemon_name.empty())
        execl(program.c_str(), "dvmux", "serve", static_cast<char *>(nullptr));
    else
        execl(program.c_str(), "dvmux", "serve", "--daemon", daemon_name.c_str(),
              static_cast<char *>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
}

// Double fork: the server is nobody's child here and outlives attach.
bool spawn_serve(const std::string &daemon_name) {
    const std::string program = own_program();
    if (program.empty()) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) exec_serve(program, daemon_name);
        // The status tells only whether the second fork worked; a failed exec shows up later as a
        // ping that stays unanswered.
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    pid_t done;
    do {
        done = waitpid(child, &status, 0);
    } while (done < 0 && errno == EINTR);
    return done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool daemon_answers(const DaemonClient &client) {
    std::string raw;
    if (client.send(Request("ping").line(), &raw, 1000) != Exchange::ok) return false;
    JsonValue reply;
    return parse_json(raw, &reply) && reply.text_of("data", "") == "pong";
}

bool ensure_server(const std::string &daemon_name, const DaemonClient &client) {
    if (daemon_answers(client)) return true;
    // A server behind ssh is started by the remote bridge, never here.
    if (client.remote) return false;
    if (!spawn_serve(daemon_name)) return false;
    // The server may also lose a race with another one starting: either way
    // some daemon of ours answers soon.
    for (int waited = 0; waited < kStartTimeoutMs; waited += 5) {
        if (daemon_answers(client)) return true;
        const timespec ts{0, 5 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    return false;
}

}  // namespace dvmux::cli
