// Every control command run as a process against a serve of the test's own:
// exit statuses, what is printed, and the effect seen through other commands.
#include <set>
#include <sstream>

#include "cli_harness.h"
#include "json_reply.h"

namespace dvmux::test {
namespace {

using cli::JsonValue;

// Fixture for the tests below, which drive a session by running one dvmux process per step. Its
// helpers use EXPECT checks, so a failed one is recorded and the test goes on. Steps build on the
// state left by earlier ones, so moving one can change window indexes and pane ids further down.
class CliCommands : public CliServeTest {
  protected:
    // Without a session name, --session is left out, as list-sessions needs. The JSON text is
    // parsed into the value returned.
    JsonValue listed(const std::string &cmd, const std::string &session = "") const {
        std::vector<std::string> args = {"--json"};
        if (!session.empty()) args = {"--session", session, "--json"};
        const RunResult r = dvmux(cmd, args);
        JsonValue list;
        // ASSERT macros cannot be used in a function that returns a value, so after a failure here
        // the list goes back as it is and callers check its size.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(cli::parse_json(r.out, &list)) << r.out;
        return list;
    }

    // The pane of that id in the active window's list, or an empty value.
    JsonValue pane(const std::string &session, int id) const {
        // The loop's range binds to a member of the temporary list, which keeps that list alive
        // for the whole loop.
        for (const JsonValue &p : listed("list-panes", session).items)
            if (p.int_of("id", -1) == id) return p;
        // Fields are read from the result with a fallback, so callers pass one that differs from
        // the value they expect; a pane that is not found then fails the check.
        return JsonValue();
    }

    // Output must match exactly and stderr must be empty, so a command that succeeds with a
    // warning does not pass here.
    void expect_ok(const std::string &cmd, const std::vector<std::string> &args,
                   const std::string &out = "") const {
        const RunResult r = dvmux(cmd, args);
        EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
        EXPECT_EQ(r.out, out) << cmd;
        EXPECT_EQ(r.err, "") << cmd;
    }

    // The status must be exactly 1, which keeps usage errors, reported with 2, from passing as
    // refusals. The message may stand anywhere in stderr.
    void expect_failure(const std::string &cmd, const std::vector<std::string> &args,
                        const std::string &message) const {
        const RunResult r = dvmux(cmd, args);
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_EQ(r.out, "") << cmd;
        EXPECT_NE(r.err.find(message), std::string::npos) << cmd << ": " << r.err;
    }
};

// A final newline adds no extra line: "a\nb\n" gives two lines and an empty text none. Blank lines
// in between are kept, so the size can be compared with a row count.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(CliCommands, SessionsAreCreatedTestedListedAndKilled) {
    expect_ok("ping", {});
    expect_ok("new-session", {"--session", "work", "--cols", "100", "--rows", "30"});
    expect_ok("new-session", {"--session", "work"});  // an existing session is kept
    expect_ok("has-session", {"--session", "work"});
    expect_ok("exists", {"--session", "work"});
    for (const char *cmd : {"has-session", "exists"}) {
        const RunResult missing = dvmux(cmd, {"--session", "nope"});
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.out + missing.err, "");  // quiet, for shell tests
    }

    const JsonValue list = listed("list-sessions");
    // Fatal, because the next lines index the first item.
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].text_of("name", ""), "work");
    EXPECT_EQ(list.items[0].int_of("windows", 0), 1);
    // 100 x 30 comes from the first new-session; the repeated one gave no size and must not have
    // changed it.
    EXPECT_EQ(pane("work", 0).int_of("w", 0), 100);
    EXPECT_EQ(pane("work", 0).int_of("h", 0), 30);

    expect_ok("kill-session", {"--session", "work"});
    // The session is already gone, so both spellings of the command fail, each naming itself as it
    // was typed.
    expect_failure("kill", {"--session", "work"}, "kill:");
    expect_failure("kill-session", {"--session", "work"}, "kill-session:");
    EXPECT_EQ(dvmux("has-session", {"--session", "work"}).status, 1);
    const RunResult empty = dvmux("list-sessions", {"--json"});
    EXPECT_EQ(empty.out, "[]\n");
}

TEST_F(CliCommands, SessionListIsAnAlignedTable) {
    expect_ok("new-session", {"--session", "a-rather-long-name"});
    expect_ok("new-session", {"--session", "b"});
    // The session starts with window 0, so the new one prints index 1.
    expect_ok("new-window", {"--session", "b"}, "1\n");
    const std::vector<std::string> lines = lines_of(dvmux("list-sessions").out);
    // One heading and two sessions; the checks below index all three lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("NAME", 0), 0u);
    // Column positions are taken from the heading, so the test holds whatever widths the table
    // chooses.
    const size_t windows_at = lines[0].find("WINDOWS");
    const size_t created_at = lines[0].find("CREATED");
    ASSERT_NE(windows_at, std::string::npos);
    EXPECT_EQ(lines[1].rfind("a-rather-long-name", 0), 0u);
    // The space after b shows that the short name is padded and that no longer name was matched.
    EXPECT_EQ(lines[2].rfind("b ", 0), 0u);
    // In both rows a value must begin right under its heading, with a blank before the window
    // count. The first name has 18 characters, so WINDOWS has to start at offset 19 or later.
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_NE(lines[i][windows_at], ' ') << lines[i];
        EXPECT_EQ(lines[i][windows_at - 1], ' ') << lines[i];
        EXPECT_NE(lines[i][created_at], ' ') << lines[i];
    }
    EXPECT_EQ(lines[2][windows_at], '2');  // b has two windows
}

// Leaving out --session must mean the same session as naming main, so creation and kill go without
// the name and the checks use it.
TEST_F(CliCommands, DefaultSessionIsMain) {
    expect_ok("new-session", {});
    expect_ok("has-session", {"--session", "main"});
    expect_ok("has-session", {});
    expect_ok("kill", {});
    EXPECT_EQ(dvmux("has-session", {"--session", "main"}).status, 1);
}

TEST_F(CliCommands, WindowsAndPanesAreArranged) {
    expect_ok("new-session", {"--session", "s", "--cols", "80", "--rows", "24"});
    // The words after -- are joined with a space into one command line. The splits below give
    // theirs as a single word and through --subcmd.
    expect_ok("new-window", {"--session", "s", "--name", "logs", "--", "sleep", "600"}, "1\n");
    // The new window is now active, so pane 0 here is the one in window 1; pane ids start again at
    // 0 in each of these windows.
    EXPECT_EQ(pane("s", 0).text_of("cmd", ""), "sleep 600");
    expect_ok("select-window", {"--session", "s", "--index", "0"});
    expect_failure("select-window", {"--session", "s", "--index", "9"}, "select-window:");
    // The fallback "?" tells a missing field from an empty command. It also shows that the refused
    // index 9 left window 0 active.
    EXPECT_EQ(pane("s", 0).text_of("cmd", "?"), "");  // window 0 runs the shell

    expect_ok("split-pane", {"--session", "s", "--", "sleep 600"}, "1\n");
    expect_ok("split-pane", {"--session", "s", "--horizontal", "--subcmd", "sleep 601"}, "2\n");
    const JsonValue panes = listed("list-panes", "s");
    ASSERT_EQ(panes.items.size(), 3u);
    EXPECT_TRUE(pane("s", 2).bool_of("active", false));
    EXPECT_EQ(pane("s", 2).text_of("cmd", ""), "sleep 601");
    EXPECT_GT(pane("s", 2).int_of("y", 0), 0);  // below pane 1
    const std::vector<std::string> table = lines_of(dvmux("list-panes", {"--session", "s"}).out);
    // A heading and three panes, so pane N stands in line N + 1.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].rfind("ID", 0), 0u);
    EXPECT_NE(table[1].find("(shell)"), std::string::npos);
    EXPECT_NE(table[3].find("sleep 601"), std::string::npos);

    expect_ok("select-pane", {"--session", "s", "--pane-id", "0"});
    EXPECT_TRUE(pane("s", 0).bool_of("active", false));
    expect_failure("select-pane", {"--session", "s", "--pane-id", "42"}, "select-pane:");

    // Read before the resize, to be compared with the height after it.
    const int64_t height = pane("s", 1).int_of("h", 0);
    expect_ok("resize-pane", {"--session", "s", "--pane-id", "1", "--cols", "20"});
    EXPECT_EQ(pane("s", 1).int_of("w", 0), 20);
    EXPECT_EQ(pane("s", 1).int_of("h", 0), height);  // a side not given is kept

    // The same command zooms and then restores. The fallbacks are the opposite of what is
    // expected, so a missing field fails both checks.
    expect_ok("toggle-zoom", {"--session", "s", "--pane-id", "1"});
    EXPECT_TRUE(pane("s", 1).bool_of("zoomed", false));
    expect_ok("toggle-zoom", {"--session", "s", "--pane-id", "1"});
    EXPECT_FALSE(pane("s", 1).bool_of("zoomed", true));
    expect_failure("toggle-zoom", {"--session", "s", "--pane-id", "77"}, "toggle-zoom:");

    expect_ok("set-layout", {"--session", "s", "--layout", "even-horizontal"});
    // Side by side, all three panes have the full 24 rows and x grows with the id.
    for (int id = 0; id < 3; ++id) EXPECT_EQ(pane("s", id).int_of("h", 0), 24) << id;
    EXPECT_EQ(pane("s", 0).int_of("x", -1), 0);
    EXPECT_GT(pane("s", 2).int_of("x", 0), pane("s", 1).int_of("x", 0));

    // A name that is no preset still arranges the panes, one above the other, and warns.
    const RunResult r = dvmux("set-layout", {"--session", "s", "--layout", "spiral"});
    // Success together with a warning fits neither helper, so the result is checked by hand.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("'spiral' is no preset"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("even-vertical"), std::string::npos) << r.err;
    for (int id = 0; id < 3; ++id) EXPECT_EQ(pane("s", id).int_of("w", 0), 80) << id;
    EXPECT_GT(pane("s", 2).int_of("y", 0), pane("s", 1).int_of("y", 0));

    // Sizes beyond 2000 x 1000 are refused and say so.
    expect_failure("set-size", {"--session", "s", "--cols", "3000", "--rows", "3000"},
                   "1..2000 columns, 1..1000 rows");
    expect_failure("resize-pane", {"--session", "s", "--pane-id", "0", "--cols", "70000"},
                   "resize-pane:");
    expect_failure("new-session", {"--session", "huge", "--cols", "2200000"},
                   "Size out of range (1..2000 columns, 1..1000 rows)");
    // Still the full width from the last layout: the refused sizes changed nothing in this
    // session.
    EXPECT_EQ(pane("s", 0).int_of("w", 0), 80);
}

TEST_F(CliCommands, SyncPanesSendsInputToEveryPane) {
    expect_ok("new-session", {"--session", "s"});
    // The shell has to be at its prompt before the split makes cat's pane the active one, which
    // capture then shows.
    ASSERT_TRUE(wait_for_capture("s", kInnerPrompt));
    expect_ok("split-pane", {"--session", "s", "--", "cat"}, "1\n");
    expect_ok("set-sync-panes", {"--session", "s", "--enable"});
    // The shell turns the sum into 5 while cat repeats the text unchanged, so both-5 can come from
    // the shell alone.
    expect_ok("write", {"--session", "s", "--data", "echo both-$((2+3))\r"});
    ASSERT_TRUE(wait_for_capture("s", "echo both-$((2+3))"));  // cat echoes it
    // Without --enable the command switches the mode off.
    expect_ok("set-sync-panes", {"--session", "s"});
    expect_ok("write", {"--session", "s", "--data", "echo one-$((2+3))\r"});
    ASSERT_TRUE(wait_for_capture("s", "echo one-"));
    expect_ok("select-pane", {"--session", "s", "--pane-id", "0"});
    const std::string shell = capture("s");
    EXPECT_NE(shell.find("both-5"), std::string::npos) << shell;
    // With the mode off, input goes to the active pane, then cat's, so the shell must not have
    // seen it.
    EXPECT_EQ(shell.find("one-"), std::string::npos) << shell;
}

TEST_F(CliCommands, InputAndOutputReachThePane) {
    expect_ok("new-session", {"--session", "io", "--cols", "80", "--rows", "24"});
    ASSERT_TRUE(wait_for_capture("io", kInnerPrompt));
    // The quoted part is typed as text and the bare Enter is a key. Waiting for 42 finds the
    // result, not the echoed command.
    expect_ok("send-keys", {"--session", "io", "--keys", "\"echo keys-$((6*7))\" Enter"});
    EXPECT_TRUE(wait_for_capture("io", "keys-42"));
    expect_ok("write", {"--session", "io", "--data", "echo data-$((7*7))\r"});
    EXPECT_TRUE(wait_for_capture("io", "data-49"));

    const RunResult screen = dvmux("capture-pane", {"--session", "io"});
    EXPECT_EQ(screen.status, 0);
    EXPECT_EQ(lines_of(screen.out).size(), 24u);
    EXPECT_EQ(lines_of(screen.out)[0].size(), 80u);  // blanks kept without --strip-ws

    // A hundred lines overflow the 24 rows and fill the history that the next steps scroll and
    // capture. The newlines around 100 keep the typed command from matching.
    expect_ok("write", {"--session", "io", "--data", "seq 1 100\r"});
    ASSERT_TRUE(wait_for_capture("io", "\n100\n"));
    // The command prints the resulting offset: 5 lines back, then -100 stops at 0, the live
    // screen.
    expect_ok("scroll-viewport", {"--session", "io", "--delta", "5"}, "5\n");
    expect_ok("scroll-viewport", {"--session", "io", "--delta", "-100"}, "0\n");
    // Negative lines count back from the top of the screen into history, and both ends are
    // included: -2 to -1 is two lines.
    const RunResult history = dvmux("capture-pane", {"--session", "io", "--start-line", "-2",
                                                     "--end-line", "-1", "--strip-ws"});
    EXPECT_EQ(history.status, 0);
    EXPECT_EQ(lines_of(history.out).size(), 2u) << history.out;

    expect_ok("set-size", {"--session", "io", "--cols", "60", "--rows", "10"});
    EXPECT_EQ(pane("io", 0).int_of("w", 0), 60);
    EXPECT_EQ(pane("io", 0).int_of("h", 0), 10);

    expect_failure("write", {"--session", "io", "--data", ""}, "write:");
}

TEST_F(CliCommands, ReadPrintsTheRawOutput) {
    expect_ok("new-session", {"--session", "r"});
    expect_ok("new-window", {"--session", "r", "--", "yes read-bytes"}, "1\n");
    std::string got;
    // A read may come before the program has printed anything, so it is repeated until some bytes
    // arrive.
    ASSERT_TRUE(wait_until([&] {
        const RunResult r = dvmux("read", {"--session", "r", "--max-len", "64"});
        EXPECT_EQ(r.status, 0) << r.err;
        got = r.out;
        return !got.empty();
    }));
    EXPECT_LE(got.size(), 64u);
    // A read may start or stop in the middle of a line, so the bytes are checked one by one
    // against the characters of a line. The terminal adds the \r.
    for (char c : got) EXPECT_NE(std::string("read-bytes\r\n").find(c), std::string::npos) << got;
}

TEST_F(CliCommands, WriteLongerThanOneRequestArrivesWhole) {
    expect_ok("new-session", {"--session", "w"});
    expect_ok("new-window", {"--session", "w", "--", "wc -c"}, "1\n");
    // Three requests' worth in lines the terminal's line editor takes, then
    // the end of input for wc.
    std::string data;
    // 100 lines of 99 letters and a newline make the 10000 bytes that wc must count.
    for (int i = 0; i < 100; ++i) data += std::string(99, 'x') + "\n";
    expect_ok("write", {"--session", "w", "--data", data});
    // Ctrl-D ends the input only at the start of a line, which the newline closing the data
    // ensures.
    expect_ok("write", {"--session", "w", "--data", "\x04"});
    EXPECT_TRUE(wait_for_capture("w", "10000"));
}

TEST_F(CliCommands, CommandsOnAMissingSessionFailWithTheDaemonsMessage) {
    // Each entry is a command and the options it needs, so that the missing session is what fails
    // and not the usage check.
    const std::vector<std::vector<std::string>> cases = {
        {"new-window"},
        {"select-window", "--index", "0"},
        {"split-pane"},
        {"select-pane", "--pane-id", "0"},
        {"resize-pane", "--pane-id", "0", "--cols", "10"},
        {"toggle-zoom"},
        {"set-layout", "--layout", "tiled"},
        {"set-sync-panes", "--enable"},
        {"list-panes"},
        {"send-keys", "--keys", "Enter"},
        {"write", "--data", "x"},
        {"read"},
        {"capture-pane"},
        {"scroll-viewport", "--delta", "1"},
        {"set-size", "--cols", "10", "--rows", "5"},
    };
    // Taken by copy, since the command name is removed and the session added.
    for (std::vector<std::string> args : cases) {
        const std::string cmd = args[0];
        args.erase(args.begin());
        args.insert(args.end(), {"--session", "ghost"});
        expect_failure(cmd, args, "Session not found");
    }
}

}  // namespace
}  // namespace dvmux::test
