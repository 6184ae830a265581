// Helpers of the control-channel tests: raw socket peers that speak bytes to a
// daemon, per-test socket paths and user names, and reply normalisation.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "dvmux.h"
#include "support/test_support.h"

namespace dvmux::test {

// A connected client socket that the test drives byte by byte.
class RawPeer {
  public:
    explicit RawPeer(const std::string &path);
    ~RawPeer();
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string &bytes);
    // Marks the end of the request without a line feed.
    void finish_sending();
    // Everything the daemon writes until it closes; closed() tells whether it did
    // within timeout.
    std::string read_to_close(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool closed() const { return closed_; }
    // The next line the daemon writes, with its line feed; "" when none came in time.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    int fd_ = -1;
    bool closed_ = false;
    std::string pending_;  // bytes read past the last line read_line gave
};

// One whole request over a fresh connection: the reply, read to the close.
std::string exchange_raw(const std::string &path, const std::string &request);

// The reply's "pid" and "created" numbers replaced by 0, so lists compare exactly.
std::string without_pids_and_times(const std::string &reply);

// text escaped as a JSON string body.
std::string escaped(const std::string &text);

// A socket path of this test process: /tmp/dvmux-ipctest-<pid>-<tag>.sock.
std::string test_socket_path(const char *tag);

bool file_exists(const std::string &path);

// Gives the test process a user name of its own, a plain shell, and kills its
// sessions and stops its daemon afterwards.
class IpcTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The default daemon's path for this test's user.
    static std::string default_path();
    static void kill_all_sessions();

  private:
    std::unique_ptr<ScopedEnv> user_;
    std::unique_ptr<ScopedEnv> shell_;
};

}  // namespace dvmux::test
