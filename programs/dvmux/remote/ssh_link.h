// One ssh connection to a remote `dvmux bridge`: a child ssh whose standard
// input takes request lines and whose standard output brings the server's
// lines, each of the server's connections ended by the bridge's closed line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "remote/ssh_target.h"

namespace dvmux::cli {

class SshLink {
  public:
    explicit SshLink(SshTarget target) : target_(std::move(target)) {}
    ~SshLink();
    SshLink(const SshLink &) = delete;
    SshLink &operator=(const SshLink &) = delete;

    // Starts ssh once and waits for the bridge's greeting; false, with
    // error() saying why in words, when ssh or the bridge fails.
    bool ready();
    const std::string &error() const { return error_; }
    const SshTarget &target() const { return target_; }

    enum class Result { ok, lost, timed_out };
    // One request on a server connection of its own: *reply gets every line
    // the server sent before it closed the connection. A server that sends
    // nothing for timeout_ms ends it (the link is then of no further use).
    Result exchange(const std::string &request, std::string *reply, int timeout_ms);

    // A long connection (a subscription): send() writes request bytes, the
    // bytes arrive on read_fd(), and receive() appends the whole lines that
    // came to *out: more while the connection lasts, closed once the server
    // ended it, lost when ssh went.
    bool send(const std::string &bytes, int timeout_ms);
    int read_fd() const { return from_ssh_; }
    enum class Got { more, closed, lost };
    Got receive(std::string *out);

    // Runs "dvmux ARGS..." on the target with this process's standard
    // streams; its exit status, or 3 with the reason said when ssh failed.
    static int run_remote(const SshTarget &target, const std::vector<std::string> &args);

  private:
    bool start();
    bool fail(const std::string &why);
    std::string ssh_error();

    SshTarget target_;
    std::string error_;
    pid_t pid_ = -1;
    int to_ssh_ = -1;
    int from_ssh_ = -1;
    int err_fd_ = -1;  // ssh's standard error, kept in memory to explain a failure
    bool tried_ = false;
    bool ok_ = false;
    bool in_connection_ = false;  // a server connection is open: sent to, not yet closed
    std::string inbox_;           // bytes of a line not yet whole
};

// The ssh program and options: DVMUX_SSH, or "ssh".
std::string ssh_command();

}  // namespace dvmux::cli
