// Requests written by standard encoders: a JSON object is read as a document
// (top-level members, escapes decoded, true and false as flags), and every
// reply decodes strictly whatever bytes went in or came out of a child.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"
#include "json_check.h"
#include "python_json.h"

namespace dvmux::test {
namespace {

std::string serve(const std::string &request) {
    char *reply = ipc::serve_request(request.c_str());
    std::string text = reply != nullptr ? reply : "(no reply)";
    free(reply);
    EXPECT_TRUE(is_reply_line(text)) << request << " -> " << text;
    return text;
}

std::string unknown(const std::string &cmd) {
    return "{\"status\":\"error\",\"rc\":-1,\"error\":\"Unknown command '" + cmd + "'\"}\n";
}

std::string created(const std::string &name) {
    return "{\"status\":\"ok\",\"rc\":0,\"name\":\"" + name + "\"}\n";
}

const char *const kPong = "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n";

class IpcRequestDocument : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        ASSERT_NE(dv_session_create("s", nullptr, 80, 24), nullptr);
    }

    template <typename F>
    static auto locked(const char *name, F f) {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        auto result = f(dv_session_find(name));
        dv_server_unlock(server);
        return result;
    }
};

// Every form in a row names the same request and gets the same reply.
TEST_F(IpcRequestDocument, EquivalentFormsGiveTheSameReply) {
    struct Row {
        std::vector<std::string> forms;
        std::string reply;
    };
    const Row rows[] = {
        {{R"({"cmd":"new-session","name":"café"})", R"({"cmd":"new-session","name":"caf\u00e9"})",
          R"({ "name" : "caf\u00E9" , "cmd" : "new-session" })"},
         created("café")},
        // A surrogate pair is one character, in four bytes of UTF-8.
        {{R"({"cmd":"grin😀","session":"s"})", R"({"cmd":"grin\ud83d\ude00","session":"s"})"},
         unknown("grin😀")},
        {{R"({"cmd":"a\/b\u0041\t","session":"s"})", "{\"cmd\":\"a/bA\\t\",\"session\":\"s\"}"},
         unknown("a/bA\\t")},
        // Members of nested values are not the request's fields.
        {{R"({"opts":{"cmd":"frob","session":"ghost"},"cmd":"ping"})",
          R"({"list":["cmd","frob"],"cmd":"ping"})"},
         kPong},
        // A key quoted inside a value is part of the value.
        {{R"({"cmd":"new-session","name":"x\"cols\":5"})"}, created("x\\\"cols\\\":5")},
        // Integers outside the int range are refused, not wrapped.
        {{R"({"cmd":"select-window","session":"s","index":2147483648})",
          R"({"cmd":"select-window","session":"s","index":-2147483649})",
          R"({"cmd":"select-window","session":"s","index":1e300})",
          R"({"cmd":"select-window","session":"s","index":18446744073709551616})"},
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Field 'index' is out of range "
         "(-2147483648..2147483647)\"}\n"},
        // A fraction is dropped; null leaves the default.
        {{R"({"cmd":"select-window","session":"s","index":0.9})",
          R"({"cmd":"select-window","session":"s","index":null})",
          R"({"cmd":"select-window","session":"s","index":false})"},
         "{\"status\":\"ok\",\"rc\":0}\n"},
        // A value of another type is an error, never the default.
        {{R"({"cmd":"select-window","session":"s","index":"7"})",
          R"({"cmd":"select-window","session":"s","index":[7]})",
          R"({"cmd":"select-window","session":"s","index":{}})"},
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Field 'index' must be an integer\"}\n"},
        {{R"({"cmd":"set-size","session":"s","cols":"120","rows":40})"},
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Field 'cols' must be an integer\"}\n"},
        {{R"({"cmd":"send-keys","session":"s","keys":123})",
          R"({"cmd":"send-keys","session":"s","keys":["a"]})"},
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Field 'keys' must be a string\"}\n"},
        {{R"({"cmd":5,"name":"s"})"},
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Field 'cmd' must be a string\"}\n"},
        {{R"({"cmd":"select-window","session":"s","index":true})",
          R"({"cmd":"select-window","session":"s","index":2147483647})",
          R"({"cmd":"select-window","session":"s","index":-2147483648})"},
         "{\"status\":\"error\",\"rc\":-1}\n"},
        {{R"({"cmd":null})", R"({"session":"s"})"},
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Missing cmd\"}\n"},
    };
    for (const Row &row : rows)
        for (const std::string &form : row.forms) EXPECT_EQ(serve(form), row.reply) << form;
}

// A field's name as a session name, with its number after it, is a name.
TEST_F(IpcRequestDocument, FieldNamesAsValuesAndFlagsAsBooleans) {
    EXPECT_EQ(serve(R"({"cmd":"new-session","name":"rows","cols":100,"rows":30})"),
              created("rows"));
    EXPECT_EQ(locked("rows", [](dv_session *s) { return s->cols * 1000 + s->rows; }), 100030);
    EXPECT_EQ(serve(R"({"cmd":"set-sync-panes","session":"s","enable":true})"),
              "{\"status\":\"ok\",\"rc\":0}\n");
    EXPECT_TRUE(locked("s", [](dv_session *s) { return s->windows[0]->sync_panes; }));
    EXPECT_EQ(serve(R"({"cmd":"set-sync-panes","session":"s","enable":false})"),
              "{\"status\":\"ok\",\"rc\":0}\n");
    EXPECT_FALSE(locked("s", [](dv_session *s) { return s->windows[0]->sync_panes; }));
}

// What Python's json.dumps writes, with ensure_ascii on and off, gets the
// replies of the hand-written requests.
TEST_F(IpcRequestDocument, PythonEncodedRequestsGetTheHandWrittenReplies) {
    struct Case {
        std::string python;
        std::string reply;
    };
    const Case cases[] = {
        {R"({"cmd": "new-session", "name": "caf\u00e9"})", created("café")},
        {R"({"cmd": "new-session", "name": "\u2603 \U0001F600"})", created("☃ 😀")},
        {R"({"cmd": "new-session", "name": "q\"b\\c\td"})", created("q\\\"b\\\\c\\td")},
        {R"({"cmd": "new-session", "name": "rows", "rows": 30})", created("rows")},
        {R"({"cmd": "fr\u00f6b", "session": "s"})", unknown("fröb")},
        {R"({"cmd": "set-sync-panes", "session": "s", "enable": True})",
         "{\"status\":\"ok\",\"rc\":0}\n"},
        {R"({"cmd": "has-session", "name": "caf\u00e9"})",
         "{\"status\":\"ok\",\"rc\":0,\"exists\":true}\n"},
        {R"({"cmd": "select-window", "session": "s", "index": 2**31})",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Field 'index' is out of range "
         "(-2147483648..2147483647)\"}\n"},
    };
    std::vector<std::string> objects;
    for (const Case &c : cases) objects.push_back(c.python);
    const std::vector<std::string> requests = python_dumps(objects);
    ASSERT_EQ(requests.size(), 2 * objects.size());
    EXPECT_NE(requests[0], requests[1]) << "ensure_ascii made no difference";
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(serve(requests[i] + "\n"), cases[i / 2].reply) << requests[i];
}

// Names, keys and child output with bytes that are not UTF-8: every reply
// decodes with Python's strict json.loads on its raw bytes.
TEST_F(IpcRequestDocument, RepliesDecodeStrictlyWhateverTheBytes) {
    // The child prints a lone byte, a cut character, a surrogate and a value
    // above U+10FFFF, and then echoes what it is sent.
    serve(
        R"({"cmd":"new-window","session":"s","subcmd":"printf 'x\\377\\376y\\303(\\355\\240\\200\\364\\220\\200\\200z\\n'; exec cat"})");
    const std::string odd = "caf\xe9\xff\xc3(\xed\xa0\x80\xf4\x90\x80\x80";
    const auto capture = [&] { return serve(R"({"cmd":"capture-pane","session":"s"})"); };
    const auto screen = [&] { return serve(R"({"cmd":"capture-screen","session":"s"})"); };
    ASSERT_TRUE(wait_until([&] { return screen().find("z\"") != std::string::npos; })) << screen();
    std::vector<std::string> replies = {
        screen(),
        serve("{\"cmd\":\"new-session\",\"name\":\"" + odd + "\"}"),
        serve("{\"cmd\":\"" + odd + "\",\"session\":\"s\"}"),
        serve("{\"cmd\":\"send-keys\",\"session\":\"s\",\"keys\":\"" + odd + "\"}"),
        serve("{\"cmd\":\"write\",\"session\":\"s\",\"data\":\"" + odd + "\\n\"}"),
    };
    ASSERT_TRUE(wait_until([&] { return capture().find("caf") != std::string::npos; }))
        << capture();
    for (const char *request :
         {R"({"cmd":"list-sessions"})", R"({"cmd":"capture-pane","session":"s"})",
          R"({"cmd":"capture-screen","session":"s"})",
          R"({"cmd":"read","session":"s","max_len":16384})"})
        replies.push_back(serve(request));
    replies.push_back(serve(
        "{\"cmd\":\"split-pane\",\"session\":\"s\",\"subcmd\":\"exec sleep 100 " + odd + "\"}"));
    replies.push_back(serve(R"({"cmd":"list-panes","session":"s"})"));
    EXPECT_EQ(python_loads_failure(replies), "");
}

// Escapes JSON does not define, short \u escapes and lone surrogates make no
// document, and the field search refuses them as well instead of dropping
// the backslash; U+0000 is refused in names and commands and written whole.
TEST_F(IpcRequestDocument, BadEscapesAndNulAreRefusedNeverCut) {
    const auto bad = [](const char *field) {
        return std::string(
                   "{\"status\":\"error\",\"rc\":-1,\"error\":\"Bad JSON string in field '") +
               field + "'\"}\n";
    };
    const auto nul = [](const char *field) {
        return std::string("{\"status\":\"error\",\"rc\":-1,\"error\":\"Field '") + field +
               "' must not hold U+0000\"}\n";
    };
    struct Case {
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {R"({"cmd":"write","session":"s","data":"\udcff"})", bad("data")},
        {R"({"cmd":"write","session":"s","data":"\ud83d"})", bad("data")},
        {R"({"cmd":"write","session":"s","data":"\ud83dx"})", bad("data")},
        {R"({"cmd":"write","session":"s","data":"\u00"})", bad("data")},
        {R"({"cmd":"write","session":"s","data":"\x41"})", bad("data")},
        {R"({"cmd":"send-keys","session":"s","keys":"a\qb"})", bad("keys")},
        {R"({"cmd":"has-session","session":"a\u00zz"})", bad("session")},
        {R"("cmd":"write" "session":"s" "data":"\x41")", bad("data")},
        // The field search decodes what JSON decodes.
        {R"("cmd":"write" "session":"s" "data":"\u0041\ud83d\ude00\/")",
         "{\"status\":\"ok\",\"rc\":0,\"written\":6}\n"},
        {R"({"cmd":"has-session","session":"a\u0000b"})", nul("session")},
        {R"({"cmd":"ping\u0000x"})", nul("cmd")},
        {R"({"cmd":"send-keys","session":"s","keys":"a\u0000b"})", nul("keys")},
        {R"({"cmd":"write","session":"s","data":"a\u0000b"})",
         "{\"status\":\"ok\",\"rc\":0,\"written\":3}\n"},
        {R"("cmd":"write" "session":"s" "data":"a\u0000bc")",
         "{\"status\":\"ok\",\"rc\":0,\"written\":4}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(serve(c.request), c.reply) << c.request;
}

}  // namespace
}  // namespace dvmux::test
