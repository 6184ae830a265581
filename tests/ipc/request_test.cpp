// From request text to reply text without a socket: the exact replies of the
// command table, the order of the lookups, and replies that stay valid JSON
// whatever bytes the request holds.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"
#include "json_check.h"

namespace dvmux::test {
namespace {

struct Exchange {
    std::string request;
    std::string reply;
};

bool registry_lock_is_free() {
    bool taken = false;
    // Another thread, since the registry lock is recursive.
    std::thread([&] {
        dv_server *server = dv_server_instance();
        // Trylock gives 0 only when it took the mutex, so the probe does not hang on a lock left
        // held. What it took it must give back at once.
        taken = pthread_mutex_trylock(&server->lock) == 0;
        if (taken) pthread_mutex_unlock(&server->lock);
    }).join();
    return taken;
}

// Checks what holds for every reply: it exists, leaves the registry lock free and is a reply line.
// The reply is a heap string the caller frees, hence the copy. EXPECT rather than ASSERT, which
// cannot stand in a function that returns a value.
std::string serve(const std::string &request) {
    char *reply = ipc::serve_request(request.c_str());
    EXPECT_NE(reply, nullptr) << request;
    std::string text = reply != nullptr ? reply : "";
    free(reply);
    EXPECT_TRUE(registry_lock_is_free()) << "lock kept after " << request;
    EXPECT_TRUE(is_reply_line(text)) << request << " -> " << text;
    return text;
}

// Serves the rows in order, so a row may depend on the state the rows above it left. A mismatch
// does not stop the table.
void expect_replies(const std::initializer_list<Exchange> &table) {
    for (const Exchange &e : table)
        EXPECT_EQ(without_pids_and_times(serve(e.request)), e.reply) << e.request;
}

const char *const kOk = "{\"status\":\"ok\",\"rc\":0}\n";
const char *const kError = "{\"status\":\"error\",\"rc\":-1}\n";
const char *const kNoData =
    "{\"status\":\"error\",\"rc\":-1,\"written\":-1,\"error\":\"No data to write\"}\n";

class IpcRequest : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        ASSERT_NE(dv_session_create("s", nullptr, 80, 24), nullptr);
    }

    // Runs f on session s under the registry lock. f must return a value, and a copy rather than a
    // pointer into the session, since the lock is gone when the caller gets it. Do not call serve
    // inside f: its probe from another thread would find the lock held. The lookup result goes to
    // f unchecked, so s must still exist if f dereferences it.
    template <typename F>
    static auto locked(F f) {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        auto result = f(dv_session_find("s"));
        dv_server_unlock(server);
        return result;
    }
};

TEST_F(IpcRequest, CommandsWithoutALookup) {
    expect_replies({
        {R"({"cmd":"ping"})", "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n"},
        {"", "{\"status\":\"error\",\"rc\":-1,\"error\":\"Missing cmd\"}\n"},
        {R"({"cmd":5})",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Field 'cmd' must be a string\"}\n"},
        {R"({"command":"ping"})", "{\"status\":\"error\",\"rc\":-1,\"error\":\"Missing cmd\"}\n"},
        // A line break before the value: a document reads it, the field
        // search of a text that is no JSON object does not.
        {"{\"cmd\":\n\"ping\"}", "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n"},
        {"{\"cmd\":\n\"ping\"", "{\"status\":\"error\",\"rc\":-1,\"error\":\"Missing cmd\"}\n"},
        {R"({"cmd":"has-session","name":"s"})", "{\"status\":\"ok\",\"rc\":0,\"exists\":true}\n"},
        {R"({"cmd":"exists","session":"s"})", "{\"status\":\"ok\",\"rc\":0,\"exists\":true}\n"},
        {R"({"cmd":"has-session","session":"","name":"s"})",
         "{\"status\":\"ok\",\"rc\":0,\"exists\":true}\n"},
        {R"({"cmd":"has-session","name":"ghost"})",
         "{\"status\":\"ok\",\"rc\":1,\"exists\":false}\n"},
        {R"({"cmd":"has-session"})", "{\"status\":\"ok\",\"rc\":1,\"exists\":false}\n"},
        {R"({"cmd":"new-session","name":"s"})", "{\"status\":\"ok\",\"rc\":0,\"name\":\"s\"}\n"},
        {R"({"cmd":"new-session"})",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Failed to create session: session name is "
         "required\"}\n"},
        {R"({"cmd":"kill-session","name":"ghost"})", kError},
        {R"({"cmd":"kill","name":"ghost"})", kError},
        {R"({"cmd":"list-sessions"})",
         "{\"status\":\"ok\",\"rc\":0,\"data\":[{\"name\":\"s\",\"windows\":1,\"panes\":1,"
         "\"created\":0,\"active_window\":0,\"attached\":0}]}\n"},
    });
}

// The order is session, active window, command name. So frob on ghost reports the session and frob
// on s the command. PING is not matched to ping and names no session, so it ends at the session
// lookup.
TEST_F(IpcRequest, LookupsComeBeforeTheCommandIsKnown) {
    expect_replies({
        {R"({"cmd":"frob","session":"ghost"})",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Session not found\"}\n"},
        {R"({"cmd":"capture-pane","session":"ghost"})",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Session not found\"}\n"},
        // Commands are compared whole and case-sensitively.
        {R"({"cmd":"PING"})", "{\"status\":\"error\",\"rc\":-1,\"error\":\"Session not found\"}\n"},
        {R"({"cmd":"frob","session":"s"})",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Unknown command 'frob'\"}\n"},
        {R"({"cmd":"ping ","session":"s"})",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Unknown command 'ping '\"}\n"},
        {"{\"cmd\":\"a\\\"b\x01\\\\\",\"session\":\"s\"}",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Unknown command 'a\\\"b\\u0001\\\\'\"}\n"},
    });
    // A session without an active window: only the session commands still run.
    locked([](dv_session *s) { return s->active_window = DV_MAX_WINDOWS - 1; });
    // The active index now names a slot with no window. select-window runs all the same and makes
    // the session usable again: the last row splits window 0, where pane 0 is joined by pane 1.
    expect_replies({
        {R"({"cmd":"split-pane","session":"s"})",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"No active window\"}\n"},
        {R"({"cmd":"frob","session":"s"})",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"No active window\"}\n"},
        {R"({"cmd":"select-window","session":"s","index":0})", kOk},
        {R"({"cmd":"split-pane","session":"s","subcmd":"sleep 100"})",
         "{\"status\":\"ok\",\"rc\":0,\"pane_id\":1}\n"},
    });
}

// The rows form one script; reordering them changes the indexes, pane ids and zoom states
// expected. send-keys counts bytes: one for a, three for b c, one for Enter, together 5.
// toggle-zoom puts the new state in rc, so its 1 is no failure. Missing keys are an ok write of 0
// bytes, but missing data is an error. The kill must follow all rows that need the session.
TEST_F(IpcRequest, SessionAndWindowCommands) {
    expect_replies({
        // "name" names the session and, for new-window, the window too.
        {R"({"cmd":"new-window","name":"s","subcmd":"sleep 100"})",
         "{\"status\":\"ok\",\"rc\":0,\"index\":1}\n"},
        {R"({"cmd":"select-window","session":"s","index":9})", kError},
        {R"({"cmd":"select-window","session":"s","index":1})", kOk},
        {R"({"cmd":"read","session":"s"})",
         "{\"status\":\"ok\",\"rc\":0,\"data\":\"\",\"len\":0}\n"},
        {R"({"cmd":"split-pane","session":"s","horizontal":1,"subcmd":"sleep 100"})",
         "{\"status\":\"ok\",\"rc\":0,\"pane_id\":1}\n"},
        {R"({"cmd":"select-pane","session":"s","pane_id":7})", kError},
        {R"({"cmd":"select-pane","session":"s","pane_id":0})", kOk},
        {R"({"cmd":"resize-pane","session":"s","pane_id":0,"cols":30,"rows":5})", kOk},
        {R"({"cmd":"resize-pane","session":"s","pane_id":7})", kError},
        {R"({"cmd":"toggle-zoom","session":"s","pane_id":7})",
         "{\"status\":\"error\",\"rc\":-1,\"zoomed\":false,\"error\":\"Pane not found\"}\n"},
        {R"({"cmd":"toggle-zoom","session":"s"})",
         "{\"status\":\"ok\",\"rc\":1,\"zoomed\":true}\n"},
        {R"({"cmd":"toggle-zoom","session":"s"})",
         "{\"status\":\"ok\",\"rc\":0,\"zoomed\":false}\n"},
        {R"({"cmd":"set-layout","session":"s","layout":"tiled"})", kOk},
        {R"({"cmd":"set-layout","session":"s"})", kOk},
        {R"({"cmd":"set-sync-panes","session":"s","enable":1})", kOk},
        {R"({"cmd":"set-sync-panes","session":"s"})", kOk},
        {R"({"cmd":"send-keys","session":"s","keys":"a \"b c\" Enter"})",
         "{\"status\":\"ok\",\"rc\":0,\"written\":5}\n"},
        {R"({"cmd":"send-keys","session":"s"})", "{\"status\":\"ok\",\"rc\":0,\"written\":0}\n"},
        {R"({"cmd":"write","session":"s","data":"x\ty\n"})",
         "{\"status\":\"ok\",\"rc\":0,\"written\":4}\n"},
        {R"({"cmd":"write","session":"s","data":""})", kNoData},
        {R"({"cmd":"write","session":"s"})", kNoData},
        {R"({"cmd":"scroll-viewport","session":"s","delta":5})",
         "{\"status\":\"ok\",\"rc\":0,\"offset\":0}\n"},
        {R"({"cmd":"set-size","session":"s","cols":100,"rows":30})", kOk},
        {R"({"cmd":"set-size","session":"s","cols":0})", kError},
        {R"({"cmd":"kill-session","session":"s"})", kOk},
        {R"({"cmd":"has-session","session":"s"})",
         "{\"status\":\"ok\",\"rc\":1,\"exists\":false}\n"},
    });
}

// Slot 0 holds the session's first window, so the three new ones land in 1, 2 and 3. Without a
// name field the window gets win and its slot number.
TEST_F(IpcRequest, NewWindowNamedBySessionFieldGetsThatName) {
    serve(R"({"cmd":"new-window","name":"s"})");
    serve(R"({"cmd":"new-window","session":"s","name":"logs"})");
    serve(R"({"cmd":"new-window","session":"s"})");
    EXPECT_EQ(locked([](dv_session *s) { return std::string(s->windows[1]->name); }), "s");
    EXPECT_EQ(locked([](dv_session *s) { return std::string(s->windows[2]->name); }), "logs");
    EXPECT_EQ(locked([](dv_session *s) { return std::string(s->windows[3]->name); }), "win3");
}

TEST_F(IpcRequest, NewSessionRepliesWithTheStoredNameEscaped) {
    const std::string longest(63, 'n');
    expect_replies({
        {R"({"cmd":"new-session","name":"a\"b\\c","cols":100,"rows":30})",
         "{\"status\":\"ok\",\"rc\":0,\"name\":\"a\\\"b\\\\c\"}\n"},
        {"{\"cmd\":\"new-session\",\"session\":\"" + longest + "\"}",
         "{\"status\":\"ok\",\"rc\":0,\"name\":\"" + longest + "\"}\n"},
        // A longer name is refused, never cut to another session's name.
        {"{\"cmd\":\"new-session\",\"session\":\"" + longest + "nn\"}",
         "{\"status\":\"error\",\"rc\":-1,\"error\":\"Field 'session' is too long (at most 63 "
         "bytes)\"}\n"},
    });
    dv_server_lock(dv_server_instance());
    dv_session *s = dv_session_find("a\"b\\c");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->cols, 100);
    EXPECT_EQ(s->rows, 30);
    dv_server_unlock(dv_server_instance());
}

TEST_F(IpcRequest, ListAndCaptureRepliesCarryTheOperationsTexts) {
    serve(R"({"cmd":"new-window","session":"s","subcmd":"printf 'tab\\tq\"b\\\\'; sleep 100"})");
    const auto capture = [] {
        return locked([](dv_session *s) {
            char *text = dv_session_capture_pane(s, 1, 0, 0);
            std::string out = text;
            free(text);
            return out;
        });
    };
    // The awaited text is the end of what the child prints before it sleeps, so from here on the
    // screen stays still and the direct and the served capture can be compared.
    ASSERT_TRUE(wait_until([&] { return capture().find("q\"b\\") != std::string::npos; }))
        << capture();
    EXPECT_EQ(serve(R"({"cmd":"capture-pane","session":"s","strip_ws":1})"),
              "{\"status\":\"ok\",\"rc\":0,\"data\":\"" + escaped(capture()) + "\"}\n");
    const std::string panes = locked([](dv_session *s) {
        char *list = dv_window_list_panes_json(dv_session_active_window(s));
        std::string out = list;
        free(list);
        return out;
    });
    // The list is JSON already and goes in as a value, without the quotes and escaping the
    // captured text gets.
    EXPECT_EQ(serve(R"({"cmd":"list-panes","session":"s"})"),
              "{\"status\":\"ok\",\"rc\":0,\"data\":" + panes + "}\n");
}

// The reader thread competes for the flood, so each read takes what it finds.
TEST_F(IpcRequest, ReadLimitsItsLengthAndEscapesTheBytes) {
    serve(R"({"cmd":"new-window","session":"s","subcmd":"exec yes 'q\"\\'"})");
    // yes ends its line with a newline and the terminal puts a carriage return before it, so one
    // cycle is five bytes.
    const std::string cycle = "q\"\\\r\n";
    const auto read_len = [&](const char *max_len) {
        const std::string reply = serve(std::string(R"({"cmd":"read","session":"s")") +
                                        (max_len[0] ? ",\"max_len\":" : "") + max_len + "}");
        const std::string head = "{\"status\":\"ok\",\"rc\":0,\"data\":\"";
        const size_t tail = reply.rfind("\",\"len\":");
        if (reply.compare(0, head.size(), head) != 0 || tail == std::string::npos) {
            ADD_FAILURE() << reply;
            return 0;
        }
        const int len = atoi(reply.c_str() + tail + 8);
        std::string data;
        EXPECT_TRUE(decode_json_string(reply.substr(head.size(), tail - head.size()), &data));
        // len counts bytes before escaping, so it is held against the decoded text: a quote takes
        // two characters in the reply but counts as 1. A negative len must come with empty data.
        EXPECT_EQ(data.size(), static_cast<size_t>(std::max(len, 0))) << reply;
        // The bytes are the child's cycle, cut anywhere.
        std::string repeated;
        while (repeated.size() < data.size() + cycle.size()) repeated += cycle;
        // The extra cycle leaves room for any starting point: 7 bytes of data need at least 12,
        // which gives 15, and a match starting at offset 4 ends within them. Empty data is found
        // at once.
        EXPECT_NE(repeated.find(data), std::string::npos) << reply;
        return len;
    };
    // Missing, zero, negative and one above the largest limit all fall back to 4096; 16385 is not
    // lowered to 16384. Twenty reads each, since a single one may find too few bytes waiting to
    // show a wrong limit.
    for (const char *max_len : {"", "0", "-5", "16385"}) {
        for (int i = 0; i < 20; ++i) EXPECT_LE(read_len(max_len), 4096) << max_len;
    }
    int longest = 0;
    // One read over 4096 shows that the given limit took effect. It may take several tries, as a
    // read returns just what has piled up by then.
    EXPECT_TRUE(wait_until([&] {
        longest = std::max(longest, read_len("16384"));
        return longest > 4096;
    })) << longest;
    EXPECT_LE(longest, 16384);
    EXPECT_LE(read_len("3"), 3);
}

TEST_F(IpcRequest, RepliesStayValidJsonForAnyBytes) {
    // Keys and data go to a child that only echoes them, never to a shell.
    serve(R"({"cmd":"new-window","session":"s","subcmd":"exec cat"})");
    // Byte 0 is left out because it would end the request's C string. Only the quote and the
    // backslash are escaped; control bytes and those from 128 up go in raw.
    std::string all_raw;
    for (int c = 1; c < 256; ++c) {
        if (c == '"' || c == '\\') all_raw += '\\';
        all_raw += static_cast<char>(c);
    }
    // Chunks start at 1, 61, 121, 181 and 241, the last with 15 bytes. Sixty stays below the 63
    // bytes a session name keeps, so the reply holds the whole chunk; a step above 63 would get
    // cut names back. raw is the request's spelling, text what it decodes to.
    for (int first = 1; first < 256; first += 60) {
        std::string raw;
        std::string text;
        for (int c = first; c < first + 60 && c < 256; ++c) {
            if (c == '"' || c == '\\') raw += '\\';
            raw += static_cast<char>(c);
            text += static_cast<char>(c);
        }
        EXPECT_EQ(serve("{\"cmd\":\"" + raw + "\",\"session\":\"s\"}"),
                  "{\"status\":\"error\",\"rc\":-1,\"error\":\"Unknown command '" + escaped(text) +
                      "'\"}\n");
        EXPECT_EQ(serve("{\"cmd\":\"new-session\",\"name\":\"" + raw + "\"}"),
                  "{\"status\":\"ok\",\"rc\":0,\"name\":\"" + escaped(text) + "\"}\n");
    }
    // The sessions just made carry these bytes in their names, so the list has to escape them too.
    // From here on the checks inside serve do the testing.
    serve(R"({"cmd":"list-sessions"})");
    serve("{\"cmd\":\"send-keys\",\"session\":\"s\",\"keys\":\"" + all_raw + "\"}");
    serve("{\"cmd\":\"write\",\"session\":\"s\",\"data\":\"" + all_raw + "\"}");
    // What the child echoes comes back through the screen and the raw reads.
    for (int i = 0; i < 20; ++i) {
        // Repeated because the echo arrives in its own time; a round that finds nothing new passes
        // as well.
        serve(R"({"cmd":"read","session":"s"})");
        serve(R"({"cmd":"capture-pane","session":"s","start_line":-5,"end_line":23})");
    }
}

}  // namespace
}  // namespace dvmux::test
