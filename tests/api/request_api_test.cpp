// dvmux_request serves the daemon's commands in the host's process, and the
// result texts of the dvmux_* functions stay where a host saw them while new
// results fit.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

using ApiRequest = SessionTest;

TEST_F(ApiRequest, ServesTheDaemonsRepliesWithoutADaemon) {
    struct Case {
        const char *request;
        const char *reply;
        const char *last_error;
    };
    const Case cases[] = {
        {"{\"cmd\":\"ping\"}", "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n", ""},
        // Only the first line is the request, as on a connection.
        {"{\"cmd\":\"ping\"}\n{\"cmd\":\"kill\"}",
         "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n", ""},
        {"{\"cmd\":\"nope\",\"session\":\"req\"}",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Unknown command 'nope'\"}\n",
         "Unknown command 'nope'"},
        {"{\"cmd\":\"has-session\",\"session\":\"req\"}",
         "{\"status\":\"ok\",\"rc\":0,\"exists\":true}\n", ""},
        {"{\"cmd\":\"subscribe\",\"session\":\"req\"}",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"subscribe needs a connection of its own\"}\n",
         "subscribe needs a connection of its own"},
    };
    ASSERT_EQ(dvmux_session_new("req", nullptr, nullptr, 80, 24), 0);
    dvmux_daemon_stop();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        const char *reply = dvmux_request(c.request);
        ASSERT_NE(reply, nullptr);
        EXPECT_STREQ(reply, c.reply);
        EXPECT_STREQ(dvmux_last_error(), c.last_error);
    }
    EXPECT_EQ(dvmux_request(nullptr), nullptr);
    EXPECT_STREQ(dvmux_last_error(), "No request");
    const std::string huge = "{\"cmd\":\"ping\",\"x\":\"" + std::string(1024 * 1024, 'a') + "\"}";
    EXPECT_STREQ(dvmux_request(huge.c_str()),
                 "{\"status\":\"error\",\"rc\":-1,\"error\":\"Request too large\"}\n");
}

TEST_F(ApiRequest, ResultTextsStayWhereTheyAreWhileNewResultsFit) {
    ASSERT_EQ(dvmux_session_new("keep-a", nullptr, nullptr, 80, 24), 0);
    ASSERT_EQ(dvmux_session_new("keep-b", nullptr, nullptr, 80, 24), 0);
    const char *longer = dvmux_session_list_json();
    ASSERT_NE(strstr(longer, "keep-b"), nullptr);
    ASSERT_EQ(dvmux_session_kill("keep-b"), 0);
    const char *shorter = dvmux_session_list_json();
    EXPECT_EQ(shorter, longer);
    EXPECT_EQ(strstr(longer, "keep-b"), nullptr);

    const char *first = dvmux_capture_pane("keep-a", 0, 0, 0);
    const char *again = dvmux_capture_pane("keep-a", 0, 0, 0);
    EXPECT_EQ(first, again);
    const char *reply = dvmux_request("{\"cmd\":\"list-sessions\"}");
    EXPECT_EQ(dvmux_request("{\"cmd\":\"ping\"}"), reply);
}

}  // namespace
}  // namespace dvmux::test
