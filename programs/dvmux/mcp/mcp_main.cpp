// dvmux mcp: the sessions as tools for an AI agent, over the Model Context
// Protocol on stdin and stdout. Only protocol messages go to stdout;
// diagnostics go to stderr.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "attach/server_start.h"
#include "mcp/server.h"
#include "program.h"

namespace dvmux::cli {
namespace {

std::set<std::string> split_names(const std::string &list) {
    std::set<std::string> names;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) names.insert(list.substr(at, comma - at));
        at = comma + 1;
    }
    return names;
}

volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

// SIGTERM, SIGINT and SIGHUP end the server as the end of stdin does, so its
// sessions are still killed. The server's own threads take no signals, so
// one interrupts the read here (no SA_RESTART).
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

// Reads the client's lines until stdin closes or a stop signal comes.
void serve_stdin(mcp::Server *server) {
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while (!g_stop && (len = getline(&line, &cap, stdin)) >= 0) {
        std::string text(line, static_cast<size_t>(len));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        server->handle_line(text);
    }
    free(line);
}

}  // namespace

int run_mcp(const ParsedArgs &args) {
    // A client that goes away leaves writes to a closed pipe: they fail, and
    // the end of stdin ends the server.
    signal(SIGPIPE, SIG_IGN);
    const std::string daemon_name = args.text("daemon", "");
    const DaemonClient client = DaemonClient::for_name(daemon_name);
    if (!client.why.empty()) {
        fprintf(stderr, "dvmux mcp: %s\n", client.why.c_str());
        return kExitUsage;
    }
    if (!ensure_server(daemon_name, client)) {
        report_no_daemon(daemon_name, client.path);
        return kExitNoDaemon;
    }
    const std::string prefix = args.text("session-prefix", "mcp-");
    if (prefix.empty()) {
        fprintf(stderr, "dvmux mcp: --session-prefix needs a text\n");
        return kExitUsage;
    }
    mcp::Daemon daemon(daemon_name.empty() ? std::string() : client.path);
    mcp::SessionPolicy policy(prefix, split_names(args.text("allow-session", "")));
    catch_stop_signals();
    {
        mcp::Server server(daemon, policy, stdout);
        serve_stdin(&server);
        server.finish();
    }
    if (!args.has("keep"))
        for (const std::string &name : policy.own()) {
            try {
                daemon.call({{"cmd", "kill-session"}, {"session", name}}, -1);
            } catch (const mcp::ToolFailure &failure) {
                fprintf(stderr, "dvmux mcp: session %s was not killed: %s\n", name.c_str(),
                        failure.what());
            }
        }
    return kExitOk;
}

}  // namespace dvmux::cli
