// dvmux kill-server: ends the serve process behind a daemon with SIGTERM, as
// a person would, after making sure it is one.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "daemon_client.h"
#include "json_request.h"
#include "program.h"
#include "remote/ssh_link.h"

namespace dvmux::cli {
namespace {

constexpr int kEndTimeoutMs = 5000;

std::string read_text(const std::string &path, size_t limit) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    std::string text(limit, '\0');
    text.resize(fread(&text[0], 1, limit, f));
    fclose(f);
    return text;
}

// Whether pid runs "dvmux serve": another host program's daemon is not ours to end.
bool is_serve_process(int pid) {
    const std::string cmdline = read_text("/proc/" + std::to_string(pid) + "/cmdline", 4096);
    const size_t first_end = cmdline.find('\0');
    if (first_end == std::string::npos) return false;
    const std::string program = cmdline.substr(0, first_end);
    const size_t slash = program.rfind('/');
    const std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
    return base == "dvmux" && cmdline.compare(first_end + 1, 6, "serve\0", 6) == 0;
}

// Gone, or a zombie its parent has not collected yet.
bool has_ended(int pid) {
    if (kill(pid, 0) != 0) return true;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat", 512);
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

}  // namespace

int run_kill_server(const ParsedArgs &args) {
    const std::string name = args.text("daemon", "");
    if (is_ssh_url(name)) {
        // The server's process is on that machine: its own dvmux ends it.
        SshTarget target;
        std::string error;
        if (!parse_ssh_url(name, &target, &error)) return usage_error(nullptr, error);
        std::vector<std::string> remote = {"kill-server"};
        if (!target.daemon.empty()) remote.insert(remote.end(), {"--daemon", target.daemon});
        return SshLink::run_remote(target, remote);
    }
    const DaemonClient client = DaemonClient::for_name(name);
    std::string reply;
    int pid = -1;
    if (client.send(Request("ping").line(), &reply, 2000, &pid) != Exchange::ok) {
        report_no_daemon(name, client.path);
        return kExitNoDaemon;
    }
    if (pid <= 1 || pid == getpid() || !is_serve_process(pid)) {
        fprintf(stderr,
                "dvmux: the daemon at %s lives in another program (pid %d); not ending it\n",
                client.path.c_str(), pid);
        return kExitFailed;
    }
    if (kill(pid, SIGTERM) != 0) {
        fprintf(stderr, "dvmux: cannot signal the server (pid %d): %s\n", pid, strerror(errno));
        return kExitFailed;
    }
    // Done once the process is gone, so a serve started next finds the path free.
    for (int waited = 0; waited < kEndTimeoutMs; waited += 5) {
        if (has_ended(pid)) return kExitOk;
        const timespec ts{0, 5 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    fprintf(stderr, "dvmux: the server (pid %d) did not end within %d s\n", pid,
            kEndTimeoutMs / 1000);
    return kExitFailed;
}

}  // namespace dvmux::cli
