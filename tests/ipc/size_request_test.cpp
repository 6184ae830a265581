// Sizes in requests: a size beyond the limits is answered with an error and
// allocates nothing; sizes below 1 still stand for the defaults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"
#include "serve_in_process.h"

namespace dvmux::test {
namespace {

// Replies are compared as whole lines, newline included, so a change in wording, member order or
// limits fails these tests.
constexpr const char kSizeError[] =
    "{\"status\":\"error\",\"rc\":-1,\"error\":\"Size out of range (1..2000 columns, 1..1000 "
    "rows)\"}\n";
// Refused set-size and resize-pane requests get this bare form, without the message new-session
// gives.
constexpr const char kError[] = "{\"status\":\"error\",\"rc\":-1}\n";
constexpr const char kOk[] = "{\"status\":\"ok\",\"rc\":0}\n";

struct Size {
    int cols, rows;
};

// The size is copied out under the server lock; a missing session gives 0x0, which no test here
// expects.
Size session_size(const char *name) {
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session *s = dv_session_find(name);
    const Size size = s != nullptr ? Size{s->cols, s->rows} : Size{0, 0};
    dv_server_unlock(server);
    return size;
}

using IpcSizes = IpcTest;

TEST_F(IpcSizes, NewSessionBeyondTheLimitsIsRefused) {
    // The last case is one column too many with rows at their largest; the others lie far beyond.
    const struct {
        const char *request;
        const char *reply;
    } cases[] = {
        {R"({"cmd":"new-session","name":"a","cols":2200000})", kSizeError},
        {R"({"cmd":"new-session","name":"a","rows":100000})", kSizeError},
        {R"({"cmd":"new-session","name":"a","cols":100000,"rows":100000})", kSizeError},
        {R"({"cmd":"new-session","name":"a","cols":2001,"rows":1000})", kSizeError},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(serve(c.request), c.reply) << c.request;
        // A refusal must leave no session behind, and the next case uses the same name.
        EXPECT_EQ(dv_session_exists("a"), 0) << c.request;
    }
    // Both -3 and 0 are below 1, so they select the defaults and are not refused.
    EXPECT_EQ(serve(R"({"cmd":"new-session","name":"small","cols":-3,"rows":0})"),
              "{\"status\":\"ok\",\"rc\":0,\"name\":\"small\"}\n");
    EXPECT_EQ(session_size("small").cols, DV_DEFAULT_COLS);
    EXPECT_EQ(session_size("small").rows, DV_DEFAULT_ROWS);
}

TEST_F(IpcSizes, SetSizeAndResizePaneBeyondTheLimitsAreRefused) {
    ASSERT_NE(dv_session_create("s", nullptr, 80, 24), nullptr);
    EXPECT_EQ(serve(R"({"cmd":"set-size","session":"s","cols":3000,"rows":3000})"), kError);
    EXPECT_EQ(serve(R"({"cmd":"set-size","session":"s","cols":30000,"rows":30000})"), kError);
    // One dimension out of range is enough: 24 rows would be fine.
    EXPECT_EQ(serve(R"({"cmd":"set-size","session":"s","cols":70000,"rows":24})"), kError);
    EXPECT_EQ(session_size("s").cols, 80);
    // The limits themselves are accepted, and 2000 becomes the width the refused resizes below
    // must leave alone.
    EXPECT_EQ(serve(R"({"cmd":"set-size","session":"s","cols":2000,"rows":1000})"), kOk);
    EXPECT_EQ(session_size("s").cols, 2000);
    EXPECT_EQ(serve(R"({"cmd":"resize-pane","session":"s","pane_id":0,"cols":70000,"rows":5})"),
              kError);
    EXPECT_EQ(serve(R"({"cmd":"resize-pane","session":"s","pane_id":0,"cols":10,"rows":1001})"),
              kError);
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_pane *pane = dv_session_find("s")->windows[0]->panes[0];
    // EXPECT, not ASSERT, because an ASSERT would return with the server still locked. Pane, pty
    // and vt must all agree.
    EXPECT_EQ(pane->width, 2000);
    EXPECT_EQ(pane->pty.cols, 2000);
    EXPECT_EQ(pane->vt->cols, 2000);
    dv_server_unlock(server);
}

}  // namespace
}  // namespace dvmux::test
