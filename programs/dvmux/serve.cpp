// dvmux serve: a host process that keeps the sessions its daemon creates,
// until SIGINT, SIGTERM or SIGHUP; then no child of it is left running.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_client.h"
#include "dvmux.h"
#include "program.h"
#include "serve_lock.h"

namespace dvmux::cli {
namespace {

void kill_every_session() {
    dv_server *server = dv_server_instance();
    for (;;) {
        char name[DV_NAME_MAX] = "";
        dv_server_lock(server);
        if (server->session_count > 0) memcpy(name, server->sessions[0]->name, sizeof name);
        dv_server_unlock(server);
        if (name[0] == '\0' || dv_session_kill(name) != 0) break;
    }
    // Killing a session collects its children; this catches any straggler.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// The descriptor and level --log and --log-level name; false with the
// reason said for a level that is none or a file that cannot be opened.
bool open_log(const ParsedArgs &args, int *fd, int *level) {
    *fd = -1;
    *level = DVMUX_LOG_OFF;
    if (!args.has("log")) {
        if (!args.has("log-level")) return true;
        fprintf(stderr, "dvmux serve: --log-level needs --log\n");
        return false;
    }
    const std::string name = args.text("log-level", "info");
    const char *const kLevels[] = {"off", "error", "info", "debug"};
    for (int i = 0; i < 4; ++i)
        if (name == kLevels[i]) *level = i;
    if (*level == DVMUX_LOG_OFF && name != "off") {
        fprintf(stderr, "dvmux serve: --log-level takes error, info or debug, not '%s'\n",
                name.c_str());
        return false;
    }
    const std::string file = args.text("log", "-");
    if (file == "-") {
        *fd = STDERR_FILENO;
        return true;
    }
    *fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (*fd >= 0) return true;
    fprintf(stderr, "dvmux serve: cannot open the log %s: %s\n", file.c_str(), strerror(errno));
    return false;
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// A size of bytes, with K, M, G or T for powers of 1024 (an i or iB, or B,
// may follow); false unless it is a whole number above 0 that fits.
bool parse_size(const std::string &text, size_t *out) {
    size_t at = 0;
    unsigned long long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (value > (ULLONG_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    }
    if (at == 0) return false;
    std::string unit = text.substr(at);
    for (char &c : unit) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    static const char *const kUnits = "KMGT";
    int shift = 0;
    if (!unit.empty() && strchr(kUnits, unit[0]) != nullptr) {
        shift = 10 * static_cast<int>(strchr(kUnits, unit[0]) - kUnits + 1);
        unit.erase(0, 1);
        if (unit == "I" || unit == "IB") unit.clear();
    }
    if (!unit.empty() && unit != "B") return false;
    if (value == 0 || value > (SIZE_MAX >> shift)) return false;
    *out = static_cast<size_t>(value) << shift;
    return true;
}

}  // namespace

int run_serve(const ParsedArgs &args, const char *) {
    if (args.has("history-budget")) {
        size_t budget = 0;
        if (!parse_size(args.text("history-budget", ""), &budget)) {
            fprintf(stderr,
                    "dvmux serve: --history-budget takes a size above 0 such as 512M or 2G, "
                    "not '%s'\n",
                    args.text("history-budget", "").c_str());
            return kExitUsage;
        }
        dvmux_set_history_budget(budget);
    }
    const std::string name = args.text("daemon", "");
    if (name.rfind("ssh://", 0) == 0) {
        fprintf(stderr,
                "dvmux serve: serves this machine; a bridge starts the server on another\n");
        return kExitUsage;
    }
    const DaemonClient client = DaemonClient::for_name(name);
    if (client.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        fprintf(stderr, "dvmux serve: the socket path '%s' is too long (107 bytes at most)\n",
                client.path.c_str());
        return kExitUsage;
    }
    // Starting the daemon removes whatever file is at the path, so a live
    // daemon there must be seen first, or it would be cut off from its clients.
    ServeLock lock;
    const char *daemon = name.empty() ? nullptr : name.c_str();
    if (!lock.acquire(client.path) || dv_ipc_daemon_is_alive(daemon)) {
        fprintf(stderr, "dvmux serve: a daemon already answers at %s; not starting another\n",
                client.path.c_str());
        return kExitFailed;
    }
    int log_fd = -1;
    int log_level = DVMUX_LOG_OFF;
    if (!open_log(args, &log_fd, &log_level)) return kExitUsage;
    dvmux_daemon_set_log(log_fd, log_level);
    // Blocked before any thread starts, so only sigwait below sees them;
    // children start with an empty mask of their own.
    const sigset_t ending = ending_signals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (dvmux_daemon_start(daemon) != 0) {
        fprintf(stderr, "dvmux serve: cannot listen at %s: %s\n", client.path.c_str(),
                dvmux_last_error());
        return kExitFailed;
    }
    fprintf(stderr, "dvmux serve: listening at %s (pid %d); SIGINT or SIGTERM ends it\n",
            client.path.c_str(), static_cast<int>(getpid()));
    int sig = 0;
    while (sigwait(&ending, &sig) != 0) {
    }
    // No request can create a session once the daemon has stopped.
    dvmux_daemon_stop();
    kill_every_session();
    dvmux_daemon_set_log(-1, DVMUX_LOG_OFF);
    if (log_fd > STDERR_FILENO) close(log_fd);
    fprintf(stderr, "dvmux serve: stopped by signal %d\n", sig);
    return kExitOk;
}

}  // namespace dvmux::cli
