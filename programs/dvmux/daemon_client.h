// The program's side of the control protocol: the library's client, with the
// outcome sorted into what the program says about it.
#pragma once

#include <memory>
#include <string>

namespace dvmux::cli {

enum class Exchange {
    ok,         // the request went out and a reply came back
    no_daemon,  // nothing listens there, or it runs as another user, or it closed silently
    bad_path,   // the socket path is unusable: too long, or a '/' in the name or USER
    timed_out,  // connected, but the reply did not come in time
};

class SshLink;

// A connection to whoever listens at the Unix socket path when it runs as
// this user (SO_PEERCRED), with its process id in *pid when given; -1 when
// nothing listens there or another user does.
int connect_same_user(const std::string &path, int *pid = nullptr);

struct DaemonClient {
    std::string path;  // the socket path, or the ssh:// address
    std::string why;   // why the path is unusable; empty when it is fine
    // The ssh connection to a server on another machine (an ssh:// address),
    // shared by the copies of this client; null for this machine's server.
    std::shared_ptr<SshLink> remote;

    // The socket path of a daemon name (empty: the default daemon), or the
    // link of an ssh:// address, which connects on the first request.
    static DaemonClient for_name(const std::string &name);

    // Sends one request and reads the whole reply into *reply. A daemon that
    // stops sending for timeout_ms ends the exchange. *pid, when given,
    // receives the process id of the daemon's host.
    Exchange send(const std::string &request, std::string *reply, int timeout_ms = 10000,
                  int *pid = nullptr) const;
};

}  // namespace dvmux::cli
