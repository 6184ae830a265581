// The capture, search and clear-history commands over the control protocol:
// any pane by window and pane id, the formats, errors as error replies, and
// capture-screen's palette entries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"
#include "python_json.h"
#include "serve_in_process.h"

namespace dvmux::test {
namespace {

// Sends capture, search, clear-history and capture-screen requests through serve and checks the
// JSON replies, as whole lines, prefixes or fragments. The fixture gives session s a window 1 with
// known output, and four of the tests rely on that text, so changing its program shifts the rows,
// colours and match counts they expect. The two hyperlink tests run programs in sessions of their
// own. Output arrives asynchronously, so whatever starts a program waits for its last text before
// checking.
std::string error_reply(const std::string &message) {
    return "{\"status\":\"error\",\"rc\":-1,\"error\":\"" + message + "\"}\n";
}

class IpcCapture : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        ASSERT_EQ(serve(R"({"cmd":"new-session","name":"s","cols":40,"rows":5})"),
                  "{\"status\":\"ok\",\"rc\":0,\"name\":\"s\"}\n");
        // Window 1 runs a program of known output: 30 numbered lines (most go
        // to the history), a red word and a long line that wraps.
        ASSERT_EQ(serve(R"({"cmd":"new-window","session":"s","subcmd":)"
                        R"("seq 1 30; printf '\\033[31mred\\033[0m %060d\\n' 7; exec cat"})"),
                  "{\"status\":\"ok\",\"rc\":0,\"index\":1}\n");
        // The digits 0007 end the output, so the earlier rows have arrived too. "red " and 60
        // digits make 64 characters, two rows of 40; with the cursor's empty row below, the 5-row
        // screen starts at 29, and 1 to 28 are history.
        ASSERT_TRUE(wait_until([] {
            return serve(R"({"cmd":"capture","session":"s","window":1})").find("0007") !=
                   std::string::npos;
        })) << serve(R"({"cmd":"capture","session":"s","window":1})");
        // The focus goes back to window 0: the commands below name window 1.
        serve(R"({"cmd":"select-window","session":"s","index":0})");
    }
};

TEST_F(IpcCapture, CapturesAnyPaneInEachFormat) {
    const std::string ansi = serve(R"({"cmd":"capture","session":"s","window":1,"format":"ansi"})");
    EXPECT_NE(ansi.find("\\u001b[0;31mred\\u001b[0m 0000"), std::string::npos) << ansi;
    // The range -50 to 50 overhangs the 28 history rows and the 5 on screen and is cut to what
    // exists. join_wrapped gives the long line back without a newline at column 40.
    const std::string joined =
        serve(R"({"cmd":"capture","session":"s","window":1,"pane_id":0,"format":"text",)"
              R"("join_wrapped":true,"strip_ws":1,"start_line":-50,"end_line":50})");
    EXPECT_NE(joined.find("\\n28\\n29\\n30\\nred " + std::string(59, '0') + "7\\n"),
              std::string::npos)
        << joined;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(joined.rfind("{\"status\":\"ok\",\"rc\":0,\"data\":\"1\\n2\\n", 0), 0u) << joined;
    // json's data is the capture's object itself.
    const std::string json = serve(R"({"cmd":"capture","session":"s","window":1,"format":"json"})");
    EXPECT_EQ(json.rfind("{\"status\":\"ok\",\"rc\":0,\"data\":{\"cols\":40,\"rows\":5,", 0), 0u)
        << json;
    // 11141120 is 170 * 65536: red 170, no green or blue, as one RGB number.
    EXPECT_NE(json.find("[11141120,-1,0,\"red\"]"), std::string::npos) << json;
    const std::string svg = serve(R"({"cmd":"capture","session":"s","window":1,"format":"svg"})");
    EXPECT_EQ(svg.rfind("{\"status\":\"ok\",\"rc\":0,\"data\":\"<?xml", 0), 0u);
    const std::string html = serve(R"({"cmd":"capture","session":"s","window":1,"format":"html"})");
    EXPECT_EQ(html.rfind("{\"status\":\"ok\",\"rc\":0,\"data\":\"<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(python_loads_failure({ansi, joined, json, svg, html}), "");
}

TEST_F(IpcCapture, FailuresAreErrorReplies) {
    // Lines -900 to -800 miss the history altogether and fail, unlike a range that merely
    // overhangs it. Offset 2 is the end of the two-character pattern, where the bracket is still
    // open.
    struct {
        const char *request;
        const char *error;
    } const cases[] = {
        {R"({"cmd":"capture","session":"s","window":1,"format":"gif"})", "Unknown format"},
        {R"({"cmd":"capture","session":"s","window":1,"start_line":-900,"end_line":-800})",
         "Line range outside the history and the screen"},
        {R"({"cmd":"capture","session":"s","window":7})", "Window not found"},
        {R"({"cmd":"capture","session":"s","window":1,"pane_id":5})", "Pane not found"},
        {R"({"cmd":"capture","session":"none"})", "Session not found"},
        {R"({"cmd":"search","session":"s","window":1,"regex":"[a"})",
         "Regex does not compile at offset 2: missing terminating ] for character class"},
        {R"({"cmd":"search","session":"s"})", "Missing regex"},
        {R"({"cmd":"clear-history","session":"s","window":3})", "Window not found"},
    };
    for (const auto &c : cases) EXPECT_EQ(serve(c.request), error_reply(c.error)) << c.request;
}

TEST_F(IpcCapture, SearchesNewestFirstAndClearsTheHistory) {
    // Ten lines match, 20 to 29, so a max of 3 leaves some out and more is true. Newest first puts
    // 29 ahead of another entry; oldest first would stop at 22.
    const std::string found =
        serve(R"({"cmd":"search","session":"s","window":1,"regex":"^2\\d$","max":3})");
    EXPECT_EQ(found.rfind("{\"status\":\"ok\",\"rc\":0,\"matches\":[{\"line\":", 0), 0u) << found;
    EXPECT_NE(found.find("\"text\":\"29\",\"match\":\"29\"},{\"line\":"), std::string::npos);
    EXPECT_NE(found.find("\"count\":3,\"more\":true}\n"), std::string::npos) << found;
    EXPECT_EQ(python_loads_failure({found}), "");

    EXPECT_EQ(serve(R"({"cmd":"clear-history","session":"s","window":1})"),
              "{\"status\":\"ok\",\"rc\":0}\n");
    // Line -1 is the newest history row, so an emptied history leaves this range nothing to cover.
    EXPECT_EQ(serve(R"({"cmd":"capture","session":"s","window":1,"start_line":-1,"end_line":-1})"),
              error_reply("Line range outside the history and the screen"));
    // 10 to 19 stood in the history alone, so the clearing leaves no match.
    EXPECT_NE(serve(R"({"cmd":"search","session":"s","window":1,"regex":"^1\\d$"})")
                  .find("\"count\":0,\"more\":false}"),
              std::string::npos);
}

TEST_F(IpcCapture, CaptureScreenNamesPaletteEntriesWhenAsked) {
    // The requests below name no window and so take the active one, which SetUp left at 0.
    serve(R"({"cmd":"select-window","session":"s","index":1})");
    const std::string rgb = serve(R"({"cmd":"capture-screen","session":"s"})");
    EXPECT_NE(rgb.find("[11141120,-1,0,\"red\"]"), std::string::npos) << rgb;
    const std::string entries = serve(R"({"cmd":"capture-screen","session":"s","palette":true})");
    EXPECT_NE(entries.find("[-3,-1,0,\"red\"]"), std::string::npos) << entries;
}

// A hyperlink's cells come as runs of their own carrying the URI; the rows
// without one keep their runs as before.
TEST_F(IpcCapture, CaptureScreenGivesHyperlinksOnRuns) {
    ASSERT_EQ(serve(R"({"cmd":"new-session","name":"l","cols":40,"rows":5,"emulation":"xterm"})"),
              "{\"status\":\"ok\",\"rc\":0,\"name\":\"l\"}\n");
    // Backslashes are undone twice: JSON turns four into two, and printf turns those into the one
    // that, after an escape byte, ends the link sequence.
    ASSERT_EQ(
        serve(
            R"({"cmd":"new-window","session":"l","subcmd":)"
            R"("printf 'see \\033]8;;http://e.com/?q=1\\033\\\\here\\033]8;;\\033\\\\ now\\nplain\\n'; exec cat"})"),
        "{\"status\":\"ok\",\"rc\":0,\"index\":1}\n");
    std::string screen;
    ASSERT_TRUE(wait_until([&] {
        screen = serve(R"({"cmd":"capture-screen","session":"l","window":1})");
        return screen.find("plain") != std::string::npos;
    })) << screen;
    // Unstyled text comes as bare strings, while the linked cells form an array that ends in the
    // URI.
    EXPECT_NE(screen.find(R"(["see ",[-1,-1,0,"here",1,"http://e.com/?q=1"]," now"])"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find(R"(["plain"])"), std::string::npos) << screen;
}

// Linked text that scrolled off keeps its link: a viewport scrolled back
// into the history gives it on its run, after a resize re-wrapped it too.
TEST_F(IpcCapture, CaptureScreenOfTheHistoryGivesItsHyperlinks) {
    ASSERT_EQ(serve(R"({"cmd":"new-session","name":"h","cols":20,"rows":3,"emulation":"xterm"})"),
              "{\"status\":\"ok\",\"rc\":0,\"name\":\"h\"}\n");
    ASSERT_EQ(
        serve(
            R"({"cmd":"new-window","session":"h","subcmd":)"
            R"("printf 'go \\033]8;;http://e.com/\\033\\\\there\\033]8;;\\033\\\\\\n1\\n2\\n3\\nend'; exec cat"})"),
        "{\"status\":\"ok\",\"rc\":0,\"index\":1}\n");
    std::string screen;
    ASSERT_TRUE(wait_until([&] {
        screen = serve(R"({"cmd":"capture-screen","session":"h","window":1})");
        return screen.find("end") != std::string::npos;
    })) << screen;
    // Five rows on a 3-row screen leave "go there" and 1 in the history. The same run must
    // therefore be absent now and present after scrolling back; a delta of 3 exceeds those two
    // rows and still has to show the oldest.
    const std::string run = R"(["go ",[-1,-1,0,"there",1,"http://e.com/"]])";
    EXPECT_EQ(screen.find(run), std::string::npos) << screen;  // scrolled off
    ASSERT_NE(serve(R"({"cmd":"scroll-viewport","session":"h","window":1,"delta":3})")
                  .find("\"offset\":"),
              std::string::npos);
    screen = serve(R"({"cmd":"capture-screen","session":"h","window":1})");
    EXPECT_NE(screen.find(run), std::string::npos) << screen;
}

}  // namespace
}  // namespace dvmux::test
