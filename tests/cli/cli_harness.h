// Driving the dvmux program as a user would: runs of the program as a
// process, and a `dvmux serve` of the test's own on a socket in a temporary
// directory, so tests never meet each other's daemons.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace dvmux::test {

// The dvmux program of this build.
const char *dvmux_program();

struct RunResult {
    int status = -1;  // the exit code, 128 + the signal, or -1 after a time-out
    std::string out;
    std::string err;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Runs dvmux with args (stdin on /dev/null) plus env, and waits for it.
RunResult run_dvmux(const std::vector<std::string> &args, const EnvList &env = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs argv (argv[0] a path) the same way.
RunResult run_program(const std::vector<std::string> &argv, const EnvList &env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A `dvmux serve --daemon path` process, ended with SIGTERM (then SIGKILL)
// when the object goes.
class ServeProcess {
  public:
    // options: more arguments of the serve command.
    ServeProcess(const std::string &path, const std::string &err_file, const EnvList &env = {},
                 const std::vector<std::string> &options = {});
    ~ServeProcess();
    ServeProcess(const ServeProcess &) = delete;
    ServeProcess &operator=(const ServeProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Polls until the daemon answers a ping.
    bool wait_ready() const;
    // Sends sig and collects the process: its exit code, 128 + a signal, or
    // -1 when it has not ended in time.
    int stop(int sig);
    std::string err() const { return read_file(err_file_); }

  private:
    std::string path_;
    std::string err_file_;
    pid_t pid_ = -1;
};

// The start time of process pid (from /proc), "" when it is gone.
std::string process_start_time(pid_t pid);

// Whether process pid is gone (a zombie counts as gone); with the start time
// it had, a process that took the number since counts as gone too.
bool process_gone(pid_t pid, const std::string &start_time = "");

// A test with its own serve: SHELL is /bin/sh, USER is the test's own, and
// the shells of the served sessions read an ENV file that sets the prompt.
class CliServeTest : public ::testing::Test {
  protected:
    static constexpr const char *kInnerPs1 = "inner$ ";
    // The prompt as a capture with trailing blanks stripped shows it.
    static constexpr const char *kInnerPrompt = "inner$";

    void SetUp() override;
    void TearDown() override;

    // Runs "dvmux cmd --daemon <ours> args...".
    RunResult dvmux(const std::string &cmd, const std::vector<std::string> &args = {}) const;
    // The active pane's text of a session, trailing blanks stripped.
    std::string capture(const std::string &session) const;
    bool wait_for_capture(const std::string &session, const std::string &text) const;

    const std::string &daemon() const { return daemon_; }
    const std::string &dir() const { return dir_.path(); }
    virtual EnvList serve_env() const;
    void start_serve();

    TempDir dir_;
    std::string daemon_;
    std::unique_ptr<ServeProcess> serve_;

  private:
    std::unique_ptr<ScopedEnv> user_;
    std::unique_ptr<ScopedEnv> shell_;
};

}  // namespace dvmux::test
