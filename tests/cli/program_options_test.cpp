// The program's command line beyond the commands' own options: global
// options before the command word, --version, the set-emulation and
// capture-screen commands, names that would leave /tmp, and a capture too
// large for any fixed buffer.
#include "cli_harness.h"
#include "dvmux.h"
#include "json_reply.h"

namespace dvmux::test {
namespace {

using cli::JsonValue;

// Runs the program as a user would and checks its exit status, printed text and error text.
// run_dvmux takes the whole argument list, so a test can put options before the command word or
// leave the command out; dvmux takes the command and its options apart, and its callers name no
// daemon. Status 2 stands for a command line that is refused, status 1 for a well-formed request
// that fails.
class CliProgram : public CliServeTest {};

TEST_F(CliProgram, GlobalOptionsMayComeBeforeTheCommand) {
    // The option and its value are two words here and one word with '=' in the list-sessions call
    // below, so both spellings are tried ahead of a command.
    ASSERT_EQ(run_dvmux({"--daemon", daemon(), "new-session", "--session", "front"}).status, 0);
    // The capture-pane call further down runs once without a retry, so the prompt has to be on the
    // screen before it.
    ASSERT_TRUE(wait_for_capture("front", kInnerPrompt));
    const RunResult listed = run_dvmux({"--daemon=" + daemon(), "list-sessions", "--json"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    JsonValue list;
    ASSERT_TRUE(cli::parse_json(listed.out, &list)) << listed.out;
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].text_of("name", ""), "front");
    const RunResult captured =
        run_dvmux({"--session", "front", "--daemon", daemon(), "capture-pane", "--strip-ws"});
    EXPECT_EQ(captured.status, 0) << captured.err;
    EXPECT_NE(captured.out.find(kInnerPrompt), std::string::npos) << captured.out;
    // The same option before and after the command is given twice.
    EXPECT_EQ(run_dvmux({"--daemon", daemon(), "ping", "--daemon", daemon()}).status, 2);
}

TEST_F(CliProgram, VersionIsPrinted) {
    for (const char *flag : {"--version", "-V"}) {
        const RunResult r = run_dvmux({flag});
        EXPECT_EQ(r.status, 0) << flag << r.err;
        // The expected text is built from dvmux_version(), so a new version number needs no change
        // here.
        EXPECT_EQ(r.out, std::string("dvmux ") + dvmux_version() + "\n") << flag;
    }
}

TEST_F(CliProgram, HelpCommandShowsTheOverviewOrOneCommand) {
    const RunResult overview = run_dvmux({"help"});
    EXPECT_EQ(overview.status, 0) << overview.err;
    // The two spellings are compared with each other, not with a fixed text, so the help can be
    // reworded freely as long as both print the same.
    EXPECT_EQ(overview.out, run_dvmux({"--help"}).out);
    const RunResult one = run_dvmux({"help", "send-keys"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, run_dvmux({"send-keys", "--help"}).out);
    const RunResult unknown = run_dvmux({"help", "no-such-command"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no-such-command"), std::string::npos) << unknown.err;
}

TEST_F(CliProgram, SetEmulationAndCaptureScreenAreCommands) {
    ASSERT_EQ(dvmux("new-session", {"--session", "e", "--emulation", "basic"}).status, 0);
    EXPECT_EQ(dvmux("set-emulation", {"--session", "e", "--emulation", "xterm"}).status, 0);
    // The option is well formed and only its value is unknown, hence status 1; leaving the option
    // out, as below, is a usage error with status 2.
    const RunResult unknown = dvmux("set-emulation", {"--session", "e", "--emulation", "vt52"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("Unknown emulation"), std::string::npos) << unknown.err;
    EXPECT_EQ(dvmux("set-emulation", {"--session", "e"}).status, 2);

    const RunResult screen = dvmux("capture-screen", {"--session", "e"});
    EXPECT_EQ(screen.status, 0) << screen.err;
    JsonValue reply;
    ASSERT_TRUE(cli::parse_json(screen.out, &reply)) << screen.out;
    // The session was made without --cols and --rows, so these are the default sizes. The fallback
    // 0 makes a missing field fail.
    EXPECT_EQ(reply.int_of("cols", 0), 80);
    EXPECT_EQ(reply.int_of("rows", 0), 24);
    ASSERT_NE(reply.get("screen"), nullptr);
    const std::string since = std::to_string(reply.int_of("version", -1));
    const RunResult same = dvmux("capture-screen", {"--session", "e", "--since", since});
    JsonValue header;
    ASSERT_TRUE(cli::parse_json(same.out, &header)) << same.out;
    // The shell may print between the two requests and move the version on. Only when both replies
    // carry the same version must the second one come without its cells.
    if (header.int_of("version", -1) == reply.int_of("version", -1)) {
        EXPECT_EQ(header.get("screen"), nullptr) << same.out;
    }
}

TEST_F(CliProgram, SlashInTheDaemonNameOrUserIsAUsageError) {
    const RunResult named = run_dvmux({"ping", "--daemon", "a/b"});
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.err.find("the daemon name 'a/b' holds a '/'"), std::string::npos) << named.err;
    // The second argument sets USER for this run only; no daemon is named on the command line.
    const RunResult user = run_dvmux({"ping"}, {{"USER", "x/y"}});
    EXPECT_EQ(user.status, 2);
    EXPECT_NE(user.err.find("the user name 'x/y' (USER) holds a '/'"), std::string::npos)
        << user.err;
}

// 50,000 lines of 200 characters, about 10 MB, printed whole (2 MB under the
// thread sanitizer).
TEST_F(CliProgram, CaptureOfFiftyThousandLongLinesIsPrintedWhole) {
    const int lines = heavy_size(50000, 10000);
    // Each printed line is exactly 200 characters, so at this width it fills one row and none
    // wraps into a second.
    ASSERT_EQ(dvmux("new-session", {"--session", "wide", "--cols", "200"}).status, 0);
    // The sleep keeps the pane's child alive after awk is done.
    ASSERT_EQ(dvmux("new-window",
                    {"--session", "wide", "--",
                     "awk 'BEGIN { for (i = 1; i <= " + std::to_string(lines) +
                         "; i++) { s = sprintf(\"%05d\", i); "
                         "while (length(s) < 200) s = s \"x\"; print s } }'; exec sleep 100"})
                  .status,
              0);
    char last_number[8];
    snprintf(last_number, sizeof last_number, "%05d", lines);
    const std::string last = last_number + std::string(195, 'x');
    // Lines arrive in order, so once the last one is on the screen all earlier ones have been
    // taken in.
    ASSERT_TRUE(wait_until([&] { return capture("wide").find(last) != std::string::npos; },
                           std::chrono::seconds(60)));
    // A negative start reaches into the history and 23 is the last row of the screen: for 50000
    // lines the range spans 50024 rows, more than the lines printed.
    const RunResult r = dvmux("capture-pane", {"--session", "wide", "--strip-ws", "--start-line",
                                               "-" + std::to_string(lines), "--end-line", "23"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want;
    for (int i = 1; i <= lines; ++i) {
        char number[8];
        snprintf(number, sizeof number, "%05d", i);
        want += number + std::string(195, 'x') + "\n";
    }
    const size_t first = r.out.find("00001x");
    ASSERT_NE(first, std::string::npos);
    // Compares just the length of want, so blank rows after the last line do not matter, while a
    // lost, cut or misplaced line does.
    EXPECT_EQ(r.out.compare(first, want.size(), want), 0);
}

}  // namespace
}  // namespace dvmux::test
