// The daemon's "capture-screen" command, which attach polls: cells with
// their styles, the cursor, the sizes of rows that are not single width, and
// the short reply for an unchanged screen.
#include "attach/screen_frame.h"
#include "cli_harness.h"
#include "daemon_client.h"
#include "dvmux.h"
#include "json_reply.h"
#include "json_request.h"

namespace dvmux::test {
namespace {

using cli::JsonValue;

// Asks the daemon for a pane's screen directly, without the command line, and checks the JSON
// reply, either field by field or after read_screen_reply has turned it into a ScreenFrame. Most
// tests type a printf into the session's shell and ask again until the drawn screen shows up,
// since output arrives some time after the write returns. The version in one reply is handed to
// the next ask, which then gets cells only if the screen has changed.
class CliScreenCommand : public CliServeTest {
  protected:
    // The reply to capture-screen for a session, since a version (-1: none).
    std::string ask(const std::string &session, int64_t since, JsonValue *reply) const {
        cli::Request req("capture-screen");
        req.text("session", session);
        // A negative since leaves the field out, which asks for the full screen.
        if (since >= 0) req.number("since", since);
        std::string raw;
        EXPECT_EQ(cli::DaemonClient::for_name(daemon()).send(req.line(), &raw), cli::Exchange::ok);
        EXPECT_TRUE(cli::parse_json(raw, reply)) << raw;
        return raw;
    }
};

TEST_F(CliScreenCommand, CellsCarryTheirTextStyleAndTheCursor) {
    ASSERT_EQ(dvmux("new-session", {"--session", "s", "--cols", "30", "--rows", "6"}).status, 0);
    ASSERT_TRUE(wait_for_capture("s", kInnerPrompt));
    // The shell receives the backslash escapes as text and printf turns them into bytes; the final
    // \r acts as Enter. The long sleep keeps the next prompt from being drawn over the test's
    // screen.
    ASSERT_EQ(dvmux("write", {"--session", "s", "--data",
                              "printf '\\033[2J\\033[H\\033[4;32mgo\\033[0m \"\\\\ "
                              "\\303\\251\\033[3;5H'; sleep 600\r"})
                  .status,
              0);
    cli::ScreenFrame frame;
    // The cursor move is printed last, so a cursor on row 2 means that the text before it has
    // arrived too.
    ASSERT_TRUE(wait_until([&] {
        JsonValue reply;
        ask("s", -1, &reply);
        return cli::read_screen_reply(reply, &frame) == cli::ScreenUpdate::cells &&
               frame.at(0, 0).text[0] == 'g' && frame.cursor_y == 2;
    }));
    EXPECT_EQ(frame.cols, 30);
    EXPECT_EQ(frame.rows, 6);
    EXPECT_STREQ(frame.at(1, 0).text, "o");
    // Colours are 0xRRGGBB, here the green of SGR 32; after the reset the next cell has -1, the
    // default colour.
    EXPECT_EQ(frame.at(1, 0).fg, 0x00AA00);
    EXPECT_EQ(frame.at(1, 0).attrs, ATTR_UNDERLINE);
    EXPECT_EQ(frame.at(2, 0).fg, -1);
    EXPECT_STREQ(frame.at(3, 0).text, "\"");
    EXPECT_STREQ(frame.at(4, 0).text, "\\");
    EXPECT_STREQ(frame.at(6, 0).text, "\xc3\xa9");
    // Nothing was written to this cell after the clear, and it reads as a space.
    EXPECT_STREQ(frame.at(7, 0).text, " ");
    // Escape positions count from 1 and frame positions from 0, so 3;5 becomes row 2, column 4.
    EXPECT_EQ(frame.cursor_x, 4);
    EXPECT_TRUE(frame.cursor_visible);
    EXPECT_TRUE(frame.alive);
    EXPECT_EQ(frame.window, 0);
    EXPECT_EQ(frame.pane_id, 0);
}

// A new session asks for the xterm profile, which gives characters their
// Unicode width and joins marks to the character before them.
TEST_F(CliScreenCommand, WideCharactersAndMarksKeepTheirCells) {
    ASSERT_EQ(dvmux("new-session", {"--session", "w", "--cols", "20", "--rows", "4"}).status, 0);
    ASSERT_TRUE(wait_for_capture("w", kInnerPrompt));
    // Prints a two-column character, an e followed by a combining acute accent, and an x.
    ASSERT_EQ(dvmux("write", {"--session", "w", "--data",
                              "printf '\\033[2J\\033[H\\344\\270\\255e\\314\\201x'; sleep 600\r"})
                  .status,
              0);
    cli::ScreenFrame frame;
    ASSERT_TRUE(wait_until([&] {
        JsonValue reply;
        ask("w", -1, &reply);
        // The x lands in column 3 only if the wide character takes columns 0 and 1 and the accent
        // takes none after the e in column 2.
        return cli::read_screen_reply(reply, &frame) == cli::ScreenUpdate::cells &&
               frame.at(3, 0).text[0] == 'x';
    }));
    EXPECT_STREQ(frame.at(0, 0).text, "\xe4\xb8\xad");
    EXPECT_EQ(frame.at(0, 0).width, 2);
    // The second column of a wide character is a cell of its own with width 0.
    EXPECT_EQ(frame.at(1, 0).width, 0);
    EXPECT_STREQ(frame.at(2, 0).text, "e\xcc\x81");
    EXPECT_EQ(frame.at(2, 0).width, 1);
    EXPECT_EQ(frame.cursor_x, 4);
}

// Rows of double-width or double-height characters are marked, one size per
// row; a screen without them has no such field.
TEST_F(CliScreenCommand, MarksTheRowsOfDoubleSizedCharacters) {
    ASSERT_EQ(dvmux("new-session", {"--session", "d", "--cols", "20", "--rows", "4"}).status, 0);
    ASSERT_TRUE(wait_for_capture("d", kInnerPrompt));
    JsonValue plain;
    ask("d", -1, &plain);
    EXPECT_EQ(plain.get("line_sizes"), nullptr);
    // ESC #6 makes the first row double width; after the move to the third row, ESC #3 makes that
    // one the top half of double-height characters.
    ASSERT_EQ(
        dvmux("write", {"--session", "d", "--data",
                        "printf '\\033[2J\\033[H\\033#6wide\\033[3;1H\\033#3tall'; sleep 600\r"})
            .status,
        0);
    JsonValue reply;
    // Waits for the last letter of "tall" as well as the first. Cells are indexed by character
    // even on a doubled row, so that letter is in column 3. The reply lives outside the lambda
    // because its sizes are read afterwards.
    ASSERT_TRUE(wait_until([&] {
        ask("d", -1, &reply);
        cli::ScreenFrame frame;
        return cli::read_screen_reply(reply, &frame) == cli::ScreenUpdate::cells &&
               frame.at(0, 2).text[0] == 't' && frame.at(3, 2).text[0] == 'l';
    }));
    const JsonValue *sizes = reply.get("line_sizes");
    ASSERT_NE(sizes, nullptr);
    std::vector<int> got;
    for (const JsonValue &v : sizes->items) got.push_back(static_cast<int>(v.number));
    // One entry per row: 1 for double width, 2 for a double-height top half and 0 for single
    // width.
    EXPECT_EQ(got, (std::vector<int>{1, 0, 2, 0}));
}

TEST_F(CliScreenCommand, UnchangedScreenGetsTheShortReply) {
    ASSERT_EQ(dvmux("new-session", {"--session", "s"}).status, 0);
    // cat prints nothing by itself, so the version holds still between the two requests; a shell
    // could still be drawing its prompt.
    ASSERT_EQ(dvmux("new-window", {"--session", "s", "--", "cat"}).status, 0);
    JsonValue reply;
    ask("s", -1, &reply);
    const int64_t version = reply.int_of("version", -1);
    ASSERT_GE(version, 0);
    ASSERT_NE(reply.get("screen"), nullptr);
    const std::string short_reply = ask("s", version, &reply);
    EXPECT_EQ(reply.get("screen"), nullptr);
    EXPECT_EQ(reply.int_of("version", -1), version);
    EXPECT_LT(short_reply.size(), 200u) << short_reply;

    // Output, a resize and a viewport scroll each count as a change.
    ASSERT_EQ(dvmux("write", {"--session", "s", "--data", "hello\r"}).status, 0);
    // The comma runs ask first and then tests the reply it filled. The old version is sent each
    // time, so cells appear as soon as the output has counted as a change.
    ASSERT_TRUE(
        wait_until([&] { return ask("s", version, &reply), reply.get("screen") != nullptr; }));
    int64_t last = reply.int_of("version", -1);
    ASSERT_EQ(dvmux("set-size", {"--session", "s", "--cols", "50", "--rows", "7"}).status, 0);
    // Asked once without a retry: the resize has to count as a change by the time set-size
    // returns.
    ask("s", last, &reply);
    EXPECT_NE(reply.get("screen"), nullptr);
    EXPECT_EQ(reply.int_of("cols", 0), 50);
    EXPECT_EQ(reply.get("screen")->items.size(), 7u);
    // Taken afresh, so that the resize cannot pass for the change the scroll has to make.
    last = reply.int_of("version", -1);
    ASSERT_EQ(dvmux("scroll-viewport", {"--session", "s", "--delta", "1"}).status, 0);
    ask("s", last, &reply);
    EXPECT_NE(reply.get("screen"), nullptr);
}

TEST_F(CliScreenCommand, CarriesThePanesInputModes) {
    ASSERT_EQ(dvmux("new-session", {"--session", "m"}).status, 0);
    ASSERT_TRUE(wait_for_capture("m", kInnerPrompt));
    JsonValue reply;
    ask("m", -1, &reply);
    cli::ScreenFrame frame;
    ASSERT_EQ(cli::read_screen_reply(reply, &frame), cli::ScreenUpdate::cells);
    EXPECT_FALSE(frame.cursor_keys || frame.keypad || frame.bracketed_paste);
    // Turns on application cursor keys, the application keypad and bracketed paste, the three
    // modes that were off above.
    ASSERT_EQ(dvmux("write", {"--session", "m", "--data",
                              "printf '\\033[?1h\\033=\\033[?2004h'; sleep 600\r"})
                  .status,
              0);
    EXPECT_TRUE(wait_until([&] {
        ask("m", -1, &reply);
        return cli::read_screen_reply(reply, &frame) == cli::ScreenUpdate::cells &&
               frame.cursor_keys && frame.keypad && frame.bracketed_paste;
    }));
}

TEST_F(CliScreenCommand, ReportsWhenThePanesChildHasEnded) {
    ASSERT_EQ(dvmux("new-session", {"--session", "s"}).status, 0);
    ASSERT_EQ(dvmux("new-window", {"--session", "s", "--", "true"}).status, 0);
    JsonValue reply;
    // A reply without the field counts as alive, so only an explicit false ends the wait.
    ASSERT_TRUE(wait_until([&] { return ask("s", -1, &reply), !reply.bool_of("alive", true); }));
    EXPECT_EQ(reply.int_of("live_panes", 0), 1);  // the shell of window 0
    // The new window stays the one shown although its child has ended.
    EXPECT_EQ(reply.int_of("window", -1), 1);
}

TEST_F(CliScreenCommand, MissingSessionIsAnError) {
    JsonValue reply;
    // The exchange itself succeeds, so the checks inside ask still hold; the failure is told in
    // the reply's own fields.
    ask("ghost", -1, &reply);
    EXPECT_EQ(reply.text_of("status", ""), "error");
    EXPECT_EQ(reply.text_of("error", ""), "Session not found");
}

}  // namespace
}  // namespace dvmux::test
