// --window and --pane name the pane of send-keys, write, read, capture-pane
// and scroll-viewport without moving the focus; --select 0 opens windows and
// panes in the background; --literal types text as it stands; pipe-pane
// appends a pane's output to a file; failures exit 1 with the reason.
#include <string>

#include "cli_harness.h"
#include "json_reply.h"

namespace dvmux::test {
namespace {

using cli::JsonValue;

// Fixture with one session, w: window 0 runs the shell and stays active, window 1 runs cat in the
// background. The tests aim at window 1 by name and then check that window 0 kept the focus.
class CliPaneOptions : public CliServeTest {
  protected:
    // The base set-up comes first, before any command is run. A failed ASSERT here keeps the test
    // body from running against a half-built session.
    void SetUp() override {
        CliServeTest::SetUp();
        ASSERT_EQ(dvmux("new-session", {"--session", "w"}).status, 0);
        const RunResult r = dvmux("new-window", {"--session", "w", "--select", "0", "--", "cat"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out, "1\n");
    }

    // Looks at the first session, the one these tests have. An empty list or a missing field gives
    // -1, which matches no window.
    int active_window() const {
        const RunResult r = dvmux("list-sessions", {"--json"});
        JsonValue list;
        EXPECT_TRUE(cli::parse_json(r.out, &list)) << r.out;
        return list.items.empty() ? -1
                                  : static_cast<int>(list.items[0].int_of("active_window", -1));
    }

    // The background window's raw output, read until it holds text count times.
    std::string read_until(const std::string &text, int count) const {
        std::string raw;
        // The result of the wait is not checked: on a timeout the text so far is returned, and the
        // caller's own check fails and prints it.
        wait_until([&] {
            // Pieces are joined before counting, so a text split between two reads is still found.
            raw += dvmux("read", {"--session", "w", "--window", "1", "--pane", "0"}).out;
            int n = 0;
            for (size_t at = raw.find(text); at != std::string::npos; at = raw.find(text, at + 1))
                ++n;
            return n >= count;
        });
        return raw;
    }

    // Status 1 stands for a request that was refused, 2 for options that do not fit together.
    void expect_status(const std::string &cmd, const std::vector<std::string> &args, int status,
                       const std::string &message) const {
        const RunResult r = dvmux(cmd, args);
        EXPECT_EQ(r.status, status) << cmd << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << cmd << ": " << r.err;
    }
};

TEST_F(CliPaneOptions, BackgroundPaneIsDrivenWhileTheFocusStays) {
    const std::vector<std::string> pane = {"--session", "w", "--window", "1", "--pane", "0"};
    // Puts the options naming the pane ahead of those of the command.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), pane.begin(), pane.end());
        return extra;
    };
    EXPECT_EQ(dvmux("send-keys", with({"--keys", "ab Enter"})).status, 0);
    // Read as key names, C-c would interrupt cat; with --literal the quotes and letters arrive as
    // characters.
    EXPECT_EQ(dvmux("send-keys", with({"--literal", "\"C-c\" Enter\n"})).status, 0);
    EXPECT_EQ(dvmux("write", with({"--data", "cd\n"})).status, 0);
    // The terminal echoes the line and cat prints it again, hence two. As cd was sent last, the
    // earlier lines have been echoed by then.
    const std::string raw = read_until("cd\r\n", 2);
    EXPECT_NE(raw.find("\"C-c\" Enter\r\n"), std::string::npos) << raw;
    // Twice on the screen too: echoed and printed back, in either order.
    EXPECT_TRUE(wait_until([&] {
        const std::string text = dvmux("capture-pane", with({"--strip-ws"})).out;
        const size_t first = text.find("\"C-c\" Enter\n");
        return first != std::string::npos &&
               text.find("\"C-c\" Enter\n", first + 1) != std::string::npos;
    }));
    // So few lines leave no history to scroll into, so the offset stays 0.
    const RunResult scrolled = dvmux("scroll-viewport", with({"--delta", "1"}));
    EXPECT_EQ(scrolled.status, 0) << scrolled.err;
    EXPECT_EQ(scrolled.out, "0\n");
    EXPECT_EQ(active_window(), 0);

    EXPECT_EQ(dvmux("split-pane", {"--session", "w", "--select", "0", "--", "cat"}).out, "1\n");
    const RunResult panes = dvmux("list-panes", {"--session", "w", "--json"});
    // Pane 0 is still active after the split, now 40 columns wide. The match covers the order and
    // spacing of the JSON fields too.
    EXPECT_NE(
        panes.out.find("\"id\":0,\"window\":0,\"x\":0,\"y\":0,\"w\":40,\"h\":24,\"active\":true"),
        std::string::npos)
        << panes.out;
}

TEST_F(CliPaneOptions, PipePaneAppendsTheOutputToAFile) {
    const std::string path = dir() + "/pane.log";
    EXPECT_EQ(dvmux("pipe-pane", {"--session", "w", "--window", "1", "--file", path}).status, 0);
    EXPECT_EQ(dvmux("write", {"--session", "w", "--window", "1", "--data", "one\n"}).status, 0);
    // The echo and cat's copy, both with the terminal's \r\n. Comparing the whole file also shows
    // that nothing else was written to it.
    EXPECT_TRUE(wait_until([&] { return read_file(path) == "one\r\none\r\n"; })) << read_file(path);
    EXPECT_EQ(dvmux("pipe-pane", {"--session", "w", "--window", "1", "--stop"}).status, 0);
    // The directory "no" does not exist, so opening the file fails and the system's reason is
    // passed on.
    expect_status("pipe-pane", {"--session", "w", "--window", "1", "--file", dir() + "/no/x"}, 1,
                  "Cannot open pipe file: No such file or directory");
}

TEST_F(CliPaneOptions, BadNamesAndOptionsAreRefused) {
    expect_status("send-keys", {"--session", "w", "--window", "7", "--keys", "a"}, 1,
                  "Window not found");
    // Window 1 exists, so the error names the pane instead.
    expect_status("read", {"--session", "w", "--window", "1", "--pane", "9"}, 1, "Pane not found");
    expect_status("write", {"--session", "w", "--window", "7", "--data", "a"}, 1,
                  "Window not found");
    expect_status("capture-pane", {"--session", "w", "--window", "7"}, 1, "Window not found");
    // Exactly one of the two is required: giving neither and giving both end in the same message.
    expect_status("send-keys", {"--session", "w"}, 2, "needs --keys or --literal");
    expect_status("send-keys", {"--session", "w", "--keys", "a", "--literal", "b"}, 2,
                  "needs --keys or --literal");
    expect_status("pipe-pane", {"--session", "w"}, 2, "needs --file PATH or --stop");
    expect_status("scroll-viewport", {"--session", "w", "--pane", "0", "--pane-id", "0"}, 2,
                  "either with --pane or with --pane-id");
    EXPECT_EQ(active_window(), 0);
}

// --strict refuses the whole line at its first word that is no key name, so a
// mistyped or invented name never reaches the program as text.
TEST_F(CliPaneOptions, StrictKeysRefuseUnknownNamesAndTypeNothing) {
    const std::vector<std::string> pane = {"--session", "w", "--window", "1", "--strict"};
    auto with = [&](const std::string &keys) {
        std::vector<std::string> args = pane;
        args.insert(args.end(), {"--keys", keys});
        return args;
    };
    const struct {
        const char *keys;
        const char *unknown;
    } refused[] = {{"a NoSuchKey Enterr", "NoSuchKey"},
                   {"\"fine\" Enterr", "Enterr"},
                   {"C-cc", "C-cc"},
                   {"S-x", "S-x"},
                   {"F13", "F13"},
                   {"c-a", "c-a"}};
    for (const auto &c : refused)
        expect_status("send-keys", with(c.keys), 1,
                      std::string("Unknown key name '") + c.unknown + "'");
    // Names, single characters and quoted texts pass; the first bytes the
    // child echoes are these, so nothing of the refused lines went in.
    ASSERT_EQ(dvmux("send-keys", with("\"two words\" Space x M-y C-Left é Enter")).status, 0);
    const std::string raw = read_until("\r\n", 1);
    EXPECT_EQ(raw.rfind("two words x\x1by\x1b[1;5D", 0), 0u) << raw;
    // Without --strict the specified behaviour stays: the words are typed.
    EXPECT_EQ(
        dvmux("send-keys", {"--session", "w", "--window", "1", "--keys", "Enterr Enter"}).status,
        0);
    EXPECT_NE(read_until("Enterr\r\n", 1).find("Enterr\r\n"), std::string::npos);
}

TEST_F(CliPaneOptions, InputToAnEndedChildFails) {
    // The command ends at once, and its window takes index 2 after the two from the set-up.
    ASSERT_EQ(dvmux("new-window", {"--session", "w", "--select", "0", "--", "true"}).out, "2\n");
    // Keys sent before the exit is noticed may still be accepted, so sending is repeated until it
    // is refused for the right reason.
    EXPECT_TRUE(wait_until([&] {
        const RunResult r = dvmux("send-keys", {"--session", "w", "--window", "2", "--keys", "x"});
        return r.status == 1 && r.err.find("Pane has exited") != std::string::npos;
    }));
}

}  // namespace
}  // namespace dvmux::test
