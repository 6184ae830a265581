// A server on another machine, reached through OpenSSH: the ssh:// address,
// the ssh command line that runs the remote dvmux, and what a failed ssh
// said, in words for the user.
#pragma once

#include <string>
#include <vector>

namespace dvmux::cli {

// The lines the bridge writes of its own, besides what the server sends.
constexpr const char *kBridgeReady = "{\"bridge\":\"ready\"";
constexpr const char *kBridgeClosed = "{\"bridge\":\"closed\"}";
// The oldest server protocol this program speaks to.
constexpr int kMinRemoteProtocol = 1;

struct SshTarget {
    std::string url;   // as given
    std::string user;  // empty: ssh's own choice (~/.ssh/config, the local user)
    std::string host;
    std::string port;    // empty: ssh's own choice
    std::string daemon;  // the remote daemon's name or socket path; empty: the default
};

bool is_ssh_url(const std::string &text);

// Reads ssh://[USER@]HOST[:PORT][/NAME-OR-PATH]; a path follows a second '/'
// (ssh://host//tmp/s.sock). False with *error set for a malformed address.
bool parse_ssh_url(const std::string &url, SshTarget *out, std::string *error);

// The argv of ssh running "dvmux ARGS..." on the target. ssh_command is the
// ssh program and options (DVMUX_SSH, split at blanks; empty: "ssh").
std::vector<std::string> ssh_argv(const SshTarget &target, const std::string &ssh_command,
                                  const std::vector<std::string> &remote_args);

// What an ssh that ended with exit status (or -1 when it is unknown) and
// wrote err to its standard error means, as a sentence naming the host.
std::string ssh_failure(const SshTarget &target, int status, const std::string &err);

}  // namespace dvmux::cli
