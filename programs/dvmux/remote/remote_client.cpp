#include "remote/remote_client.h"

#include <stdio.h>

namespace dvmux::cli {
namespace {

bool g_failure_said = false;

void say_failure(const SshLink &link) {
    if (g_failure_said) return;
    g_failure_said = true;
    fprintf(stderr, "dvmux: %s\n", link.error().c_str());
}

}  // namespace

DaemonClient remote_client(const std::string &url) {
    DaemonClient client;
    client.path = url;
    SshTarget target;
    if (!parse_ssh_url(url, &target, &client.why)) return client;
    client.remote = std::make_shared<SshLink>(target);
    return client;
}

Exchange remote_send(SshLink &link, const std::string &request, std::string *reply,
                     int timeout_ms) {
    if (!link.ready()) {
        say_failure(link);
        return Exchange::no_daemon;
    }
    switch (link.exchange(request, reply, timeout_ms)) {
        case SshLink::Result::ok:
            // A connection closed without a reply: the server went meanwhile.
            return reply->empty() ? Exchange::no_daemon : Exchange::ok;
        case SshLink::Result::timed_out:
            return Exchange::timed_out;
        case SshLink::Result::lost:
            say_failure(link);
            return Exchange::no_daemon;
    }
    return Exchange::no_daemon;
}

bool remote_failure_said() { return g_failure_said; }

}  // namespace dvmux::cli
