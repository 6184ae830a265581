// A `dvmux serve` started on a socket path for a benchmark, asked requests
// through the program's own client, and stopped with SIGTERM.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "child_timing.h"
#include "daemon_client.h"
#include "json_request.h"

namespace dvmux::bench {

// Ties a child serve process to the lifetime of an object: construction spawns it and pings until
// it answers, destruction stops and reaps it. Construction does not throw when the start fails, so
// callers check up() before they time anything.
class ServedDaemon {
  public:
    ServedDaemon(const std::string &program, const std::string &path)
        : path_(path), client_(cli::DaemonClient::for_name(path)) {
        pid_ = spawn({program, "serve", "--daemon", path_}, true);
        // Up to 1000 pings with 5 ms between them give a slow start about 5 s plus the pings' own
        // time; a failed fork skips the loop and leaves up_ false.
        for (int i = 0; pid_ > 0 && i < 1000 && !up_; ++i) {
            up_ = ask(cli::Request("ping"));
            if (!up_) sleep_ms(5);
        }
    }
    ~ServedDaemon() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    ServedDaemon(const ServedDaemon &) = delete;
    ServedDaemon &operator=(const ServedDaemon &) = delete;

    bool up() const { return up_; }
    pid_t pid() const { return pid_; }
    const std::string &path() const { return path_; }

    bool ask(const cli::Request &req) const {
        std::string reply;
        return client_.send(req.line(), &reply) == cli::Exchange::ok;
    }

  private:
    std::string path_;
    cli::DaemonClient client_;
    pid_t pid_ = -1;
    bool up_ = false;
};

}  // namespace dvmux::bench
