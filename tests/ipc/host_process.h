// Runs the test host program as a child process with pipes to its standard
// input and output; the child inherits the test's environment, USER included.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dvmux::test {

class HostProcess {
  public:
    // Starts the host and waits (with a deadline) for its "ready" line.
    explicit HostProcess(const std::vector<std::string> &args);
    ~HostProcess();
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    bool ready() const { return ready_; }
    // Sends one question line and returns the answer line without its line feed.
    std::string ask(const std::string &question);
    // Closes the host's input and waits for it; its exit code, or -1.
    int finish();

  private:
    std::string read_line();

    pid_t pid_ = -1;
    int to_host_ = -1;
    int from_host_ = -1;
    bool ready_ = false;
    std::string pending_;
};

}  // namespace dvmux::test
