// The daemon client's side of an ssh:// address: the hook that sends the
// program's requests through a remote bridge instead of this machine's socket.
#pragma once

#include <string>

#include "daemon_client.h"
#include "remote/ssh_link.h"
#include "remote/ssh_target.h"

namespace dvmux::cli {

// The client of an ssh:// address (why set when it is malformed).
DaemonClient remote_client(const std::string &url);

// One request through the link; a failure of ssh or of the bridge is said
// on standard error here, once, and counts as no daemon.
Exchange remote_send(SshLink &link, const std::string &request, std::string *reply, int timeout_ms);

// Whether the failure of a remote link was already said (so the words about
// starting a local server are left out).
bool remote_failure_said();

}  // namespace dvmux::cli
