// The emulation of sessions over the control protocol: the optional
// "emulation" field of new-session and the set-emulation command, with their
// exact replies and the profile they leave on every pane.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"
#include "serve_in_process.h"
#include "vt/vt_internal.h"

namespace dvmux::test {
namespace {

const char *const kOk = "{\"status\":\"ok\",\"rc\":0}\n";
const char *const kUnknown = "{\"status\":\"error\",\"rc\":-1,\"error\":\"Unknown emulation\"}\n";

// The profile of every pane of the session, as one digit per pane in slot
// order, with the session's own profile first; "" when there is no session.
std::string profiles(const char *name) {
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    std::string out;
    if (dv_session *s = dv_session_find(name)) {
        out += std::to_string(s->emulation) + ":";
        for (int w = 0; w < s->window_count; ++w)
            for (int p = 0; p < s->windows[w]->pane_count; ++p)
                out += std::to_string(s->windows[w]->panes[p]->vt->ext->profile->id);
    }
    dv_server_unlock(server);
    return out;
}

using IpcEmulation = IpcTest;

TEST_F(IpcEmulation, NewSessionTakesTheProfileItNames) {
    EXPECT_EQ(serve(R"({"cmd":"new-session","name":"x","emulation":"xterm"})"),
              "{\"status\":\"ok\",\"rc\":0,\"name\":\"x\"}\n");
    EXPECT_EQ(profiles("x"), "1:1");
    EXPECT_EQ(serve(R"({"cmd":"new-session","name":"d","emulation":"basic"})"),
              "{\"status\":\"ok\",\"rc\":0,\"name\":\"d\"}\n");
    EXPECT_EQ(profiles("d"), "0:0");
    // Without the field or with an empty one, the default profile; one that
    // is no string creates nothing.
    serve(R"({"cmd":"new-session","name":"plain"})");
    serve(R"({"cmd":"new-session","name":"empty","emulation":""})");
    EXPECT_EQ(
        serve(R"({"cmd":"new-session","name":"number","emulation":1})"),
        "{\"status\":\"error\",\"rc\":-1,\"error\":\"Field 'emulation' must be a string\"}\n");
    EXPECT_EQ(profiles("plain"), "0:0");
    EXPECT_EQ(profiles("empty"), "0:0");
    EXPECT_EQ(profiles("number"), "");
    // An unknown name creates nothing.
    EXPECT_EQ(serve(R"({"cmd":"new-session","name":"bad","emulation":"vt52"})"), kUnknown);
    EXPECT_EQ(profiles("bad"), "");
    // An existing session is returned as it is, like its other fields.
    serve(R"({"cmd":"new-session","name":"x","emulation":"basic"})");
    EXPECT_EQ(profiles("x"), "1:1");
}

TEST_F(IpcEmulation, SetEmulationReachesEveryPaneAndLaterOnes) {
    serve(R"({"cmd":"new-session","name":"s"})");
    serve(R"({"cmd":"split-pane","session":"s","subcmd":"sleep 100"})");
    EXPECT_EQ(serve(R"({"cmd":"set-emulation","session":"s","emulation":"xterm"})"), kOk);
    EXPECT_EQ(profiles("s"), "1:11");
    serve(R"({"cmd":"new-window","session":"s","subcmd":"sleep 100"})");
    serve(R"({"cmd":"split-pane","session":"s","subcmd":"sleep 100"})");
    EXPECT_EQ(profiles("s"), "1:1111");
    EXPECT_EQ(serve(R"({"cmd":"set-emulation","name":"s","emulation":"basic"})"), kOk);
    EXPECT_EQ(profiles("s"), "0:0000");
}

TEST_F(IpcEmulation, SetEmulationErrors) {
    serve(R"({"cmd":"new-session","name":"s","emulation":"xterm"})");
    EXPECT_EQ(serve(R"({"cmd":"set-emulation","session":"s","emulation":"Xterm"})"), kUnknown);
    EXPECT_EQ(serve(R"({"cmd":"set-emulation","session":"s"})"), kUnknown);
    EXPECT_EQ(profiles("s"), "1:1");
    EXPECT_EQ(serve(R"({"cmd":"set-emulation","session":"ghost","emulation":"xterm"})"),
              "{\"status\":\"error\",\"rc\":-1,\"error\":\"Session not found\"}\n");
}

}  // namespace
}  // namespace dvmux::test
