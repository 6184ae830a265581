// A fixture for tests that create sessions through the library: the test
// process gets a user name of its own, so the default daemon that the first
// session starts listens on a socket no other test uses, and every session
// left over is killed and the daemon stopped afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dvmux.h"
#include "support/test_support.h"

namespace dvmux::test {

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char user[64];
        snprintf(user, sizeof user, "dvmuxtest%d", static_cast<int>(getpid()));
        user_ = std::make_unique<ScopedEnv>("USER", user);
        shell_ = std::make_unique<ScopedEnv>("SHELL", "/bin/sh");
    }

    void TearDown() override {
        kill_all_sessions();
        dvmux_daemon_stop();
        shell_.reset();
        user_.reset();
    }

    static void kill_all_sessions() {
        dv_server *server = dv_server_instance();
        for (;;) {
            char name[DV_NAME_MAX] = "";
            dv_server_lock(server);
            if (server->session_count > 0) memcpy(name, server->sessions[0]->name, sizeof name);
            dv_server_unlock(server);
            if (name[0] == '\0' || dv_session_kill(name) != 0) return;
        }
    }

    // Waits until the active pane's capture of the session contains text.
    static bool wait_for_screen(const char *session, const std::string &text,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return wait_until(
            [&] {
                return std::string(dvmux_capture_pane(session, 1, 0, 0)).find(text) !=
                       std::string::npos;
            },
            timeout);
    }

  private:
    std::unique_ptr<ScopedEnv> user_;
    std::unique_ptr<ScopedEnv> shell_;
};

}  // namespace dvmux::test
