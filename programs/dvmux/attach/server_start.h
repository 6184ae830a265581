// Starting a server for attach when no daemon answers.
#pragma once

#include <string>

#include "daemon_client.h"

namespace dvmux::cli {

// True when a daemon of ours answers a ping at client's path.
bool daemon_answers(const DaemonClient &client);

// Makes sure a daemon answers under daemon_name: when none does, starts
// "dvmux serve" detached from this process (a new session, standard streams
// on /dev/null) and waits until it answers. False when none answers in time.
bool ensure_server(const std::string &daemon_name, const DaemonClient &client);

}  // namespace dvmux::cli
