// dvmux subscribe: the subscription's lines as the daemon sends them, its
// reply first, one JSON object a line, until the daemon ends it.
#include <poll.h>
#include <stdio.h>

#include <string>

#include "attach/pane_feed.h"
#include "daemon_client.h"
#include "json_reply.h"
#include "json_request.h"
#include "program.h"

namespace dvmux::cli {
namespace {

Request subscription(const ParsedArgs &args) {
    Request req("subscribe");
    req.text("session", args.text("session", kDefaultSession));
    for (const char *name :
         {"window", "pane", "pane-id", "palette", "clipboard", "raw", "lossless", "history"})
        if (const GivenOption *opt = args.find(name)) req.number(opt->info->field, opt->number);
    return req;
}

// The first line is the reply: an error ends the command with its message.
bool refused(const std::string &line) {
    JsonValue reply;
    if (parse_json(line, &reply) && reply.text_of("status", "") == "ok") return false;
    fprintf(stderr, "dvmux: subscribe: %s\n",
            reply.text_of("error", "the daemon refused the subscription").c_str());
    return true;
}

}  // namespace

int run_subscribe(const ParsedArgs &args) {
    const std::string daemon = args.text("daemon", "");
    const DaemonClient client = DaemonClient::for_name(daemon);
    if (!client.why.empty()) {
        fprintf(stderr, "dvmux: %s\n", client.why.c_str());
        return kExitUsage;
    }
    PaneFeed feed;
    if (!feed.open(client, subscription(args).line())) {
        report_no_daemon(daemon, client.path);
        return kExitNoDaemon;
    }
    bool first = true;
    for (;;) {
        std::string line;
        while (feed.next_line(&line)) {
            if (first && refused(line)) return kExitFailed;
            first = false;
            fputs(line.c_str(), stdout);
            fputc('\n', stdout);
        }
        // Lines reach a pipe as they come, not when a buffer fills.
        if (fflush(stdout) != 0) return kExitFailed;
        pollfd pfd{feed.fd(), POLLIN, 0};
        if (poll(&pfd, 1, -1) < 0 || !feed.receive()) break;
    }
    std::string rest;
    while (feed.next_line(&rest)) printf("%s\n", rest.c_str());
    if (first) {
        fprintf(stderr, "dvmux: subscribe: the daemon closed without a reply\n");
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace dvmux::cli
