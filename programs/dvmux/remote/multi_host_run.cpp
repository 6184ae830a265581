// dvmux run --hosts: one command line in a session on each host at once,
// each through a dvmux run of its own over ssh; each host's output under a
// header as soon as its run ends, then a table of exit statuses in the order
// given. With --json, one JSON line a host instead, as each ends.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "json_reply.h"
#include "process_paths.h"
#include "program.h"
#include "remote/ssh_target.h"

namespace dvmux::cli {
namespace {

struct HostRun {
    std::string host;
    std::string url;
    std::string session;
    pid_t pid = -1;
    int out_fd = -1;  // the run's standard output (and error, without --json), in memory
    int err_fd = -1;  // with --json: the run's standard error, in memory
    int status = -1;
};

std::vector<std::string> split_hosts(const std::string &list) {
    std::vector<std::string> hosts;
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string host = list.substr(at, end - at);
        const size_t first = host.find_first_not_of(" \t");
        if (first != std::string::npos)
            hosts.push_back(host.substr(first, host.find_last_not_of(" \t") + 1 - first));
        at = end + 1;
    }
    return hosts;
}

bool read_host_file(const std::string &path, std::vector<std::string> *hosts) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        for (const std::string &host : split_hosts(line)) hosts->push_back(host);
    }
    return true;
}

// A host names the remote daemon of --daemon when it names none itself.
std::string host_url(const std::string &host, const std::string &daemon) {
    if (is_ssh_url(host)) return host;
    const bool plain_name = !daemon.empty() && !is_ssh_url(daemon);
    return "ssh://" + host + (plain_name ? "/" + daemon : "");
}

int run_and_wait(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &word : argv) args.push_back(const_cast<char *>(word.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
}

// In the child of one host: the session is made when missing, then run.
[[noreturn]] void run_host(const HostRun &run, const ParsedArgs &args) {
    dup2(run.out_fd, STDOUT_FILENO);
    dup2(run.err_fd >= 0 ? run.err_fd : run.out_fd, STDERR_FILENO);
    const std::string program = own_program("dvmux");
    const std::string &session = run.session;
    const int made =
        run_and_wait({program, "new-session", "--daemon", run.url, "--session", session});
    if (made != kExitOk) _exit(made);
    std::vector<std::string> flags;
    for (const char *name : {"json", "screen"})
        if (const GivenOption *opt = args.find(name); opt != nullptr && opt->number != 0)
            flags.push_back(std::string("--") + name);
    std::vector<std::string> argv = {program, "run", "--daemon", run.url, "--session", session};
    for (const char *name : {"window", "pane-id", "pane", "timeout-ms"})
        if (const GivenOption *opt = args.find(name))
            argv.insert(argv.end(), {std::string("--") + name, std::to_string(opt->number)});
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back("--");
    argv.insert(argv.end(), args.trailing.begin(), args.trailing.end());
    fflush(nullptr);
    _exit(run_and_wait(argv));
}

std::string contents(int fd) {
    std::string text;
    char buf[65536];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

std::string json_quoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One host's end, printed the moment it comes.
void print_host(const HostRun &run, bool json) {
    std::string out = run.out_fd >= 0 ? contents(run.out_fd) : "no output could be kept\n";
    if (json) {
        // The run's reply as it printed it; null when it printed none (the failure is in stderr).
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        JsonValue reply;
        const bool is_reply = parse_json(out, &reply) && reply.kind == JsonValue::Kind::object;
        const std::string err = run.err_fd >= 0 ? contents(run.err_fd) : "";
        printf("{\"host\":%s,\"exit\":%d,\"reply\":%s,\"stderr\":%s}\n",
               json_quoted(run.host).c_str(), run.status, is_reply ? out.c_str() : "null",
               json_quoted(err).c_str());
    } else {
        if (!out.empty() && out.back() != '\n') out += '\n';
        printf("=== %s (exit %d)\n%s", run.host.c_str(), run.status, out.c_str());
    }
    fflush(stdout);
}

}  // namespace

int run_on_hosts(const ParsedArgs &args) {
    const CommandInfo *cmd = find_command("run");
    std::vector<std::string> hosts = split_hosts(args.text("hosts", ""));
    if (args.has("hosts-file") && !read_host_file(args.text("hosts-file", ""), &hosts)) {
        fprintf(stderr, "dvmux run: cannot read the hosts file %s\n",
                args.text("hosts-file", "").c_str());
        return kExitUsage;
    }
    if (hosts.empty()) return usage_error(cmd, "--hosts names no host");
    if (args.trailing.empty()) return usage_error(cmd, "run needs the command after --");
    std::vector<HostRun> runs;
    for (const std::string &host : hosts) {
        HostRun run;
        run.host = host;
        run.url = host_url(host, args.text("daemon", ""));
        SshTarget target;
        std::string error;
        if (!parse_ssh_url(run.url, &target, &error)) return usage_error(cmd, error);
        // A host given twice runs the command twice, in a session each: two
        // runs in one pane would refuse each other.
        int earlier = 0;
        for (const HostRun &other : runs) earlier += other.url == run.url;
        run.session = args.text("session", kDefaultSession);
        if (earlier > 0) run.session += "-" + std::to_string(earlier + 1);
        runs.push_back(run);
    }
    const GivenOption *json_opt = args.find("json");
    const bool json = json_opt != nullptr && json_opt->number != 0;
    fflush(nullptr);
    size_t running = 0;
    for (HostRun &run : runs) {
        run.out_fd = memfd_create("dvmux-host-run", MFD_CLOEXEC);
        if (json) run.err_fd = memfd_create("dvmux-host-run-err", MFD_CLOEXEC);
        if (run.out_fd < 0 || (json && run.err_fd < 0)) continue;
        run.pid = fork();
        if (run.pid == 0) run_host(run, args);
        if (run.pid > 0) ++running;
    }
    bool all_ok = true;
    for (HostRun &run : runs) {
        if (run.pid > 0) continue;
        run.status = kExitFailed;  // never started
        print_host(run, json);
    }
    while (running > 0) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0 && errno == EINTR) continue;
        if (pid < 0) break;
        for (HostRun &run : runs) {
            if (run.pid != pid) continue;
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed;
            --running;
            print_host(run, json);
        }
    }
    for (HostRun &run : runs) {
        all_ok = all_ok && run.status == 0;
        if (run.out_fd >= 0) close(run.out_fd);
        if (run.err_fd >= 0) close(run.err_fd);
    }
    if (json) return all_ok ? kExitOk : kExitFailed;
    size_t width = 4;
    for (const HostRun &run : runs) width = std::max(width, run.host.size());
    printf("\n%-*s  EXIT\n", static_cast<int>(width), "HOST");
    for (const HostRun &run : runs)
        printf("%-*s  %d\n", static_cast<int>(width), run.host.c_str(), run.status);
    return all_ok ? kExitOk : kExitFailed;
}

}  // namespace dvmux::cli
