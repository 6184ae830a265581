// dvmux capture-pane --format and --join, dvmux search and dvmux
// clear-history run as processes against a serve of the test's own.
#include <algorithm>

#include "cli_harness.h"
#include "json_reply.h"

namespace dvmux::test {
namespace {

class CliCapture : public CliServeTest {
  protected:
    void SetUp() override {
        CliServeTest::SetUp();
        // The screen is small on purpose: with 4 rows most of the numbered lines scroll into the
        // history, and with 30 columns the long line has to wrap.
        ASSERT_EQ(dvmux("new-session", {"--session", "s", "--cols", "30", "--rows", "4"}).status,
                  0);
        // Window 1: history lines, a red word and a line that wraps.
        ASSERT_EQ(
            dvmux("new-window", {"--session", "s", "--",
                                 "seq 1 20; printf '\\033[31mred\\033[0m %040d\\n' 9; exec cat"})
                .out,
            "1\n");
        // The row "red " plus 26 digits fills 30 columns, so the last 14 digits wrap. "009" ends
        // that second row and is the last thing printed, so finding it means all the output has
        // arrived. cat then keeps the pane alive.
        ASSERT_TRUE(wait_until([&] {
            return dvmux("capture-pane", {"--session", "s", "--window", "1"}).out.find("009") !=
                   std::string::npos;
        }));
    }
};

TEST_F(CliCapture, FormatsJoinedLinesAndErrors) {
    // No window is named here: the new window 1 is the active one.
    const RunResult ansi = dvmux("capture-pane", {"--session", "s", "--format", "ansi"});
    EXPECT_EQ(ansi.status, 0) << ansi.err;
    EXPECT_NE(ansi.out.find("\x1b[0;31mred\x1b[0m 000"), std::string::npos) << ansi.out;
    // Joining has to undo the wrap: %040d of 9 is 39 zeros and a 9, found here unbroken after "red
    // ". Start line -3 reaches into the history, and 3 is the screen's last row.
    const RunResult joined =
        dvmux("capture-pane", {"--session", "s", "--window", "1", "--join", "--strip-ws",
                               "--start-line", "-3", "--end-line", "3"});
    EXPECT_NE(joined.out.find("red " + std::string(39, '0') + "9\n"), std::string::npos)
        << joined.out;
    const RunResult json = dvmux("capture-pane", {"--session", "s", "--format", "json"});
    cli::JsonValue parsed;
    ASSERT_TRUE(cli::parse_json(json.out, &parsed)) << json.out;
    EXPECT_EQ(parsed.int_of("cols", 0), 30);
    const RunResult bad = dvmux("capture-pane", {"--session", "s", "--format", "tiff"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Unknown format"), std::string::npos) << bad.err;
}

TEST_F(CliCapture, SearchPrintsMatchesNewestFirstAndClearHistoryEmptiesIt) {
    const RunResult found = dvmux("search", {"--session", "s", "--regex", "^1[5-7]$"});
    EXPECT_EQ(found.status, 0) << found.err;
    const std::string lines = found.out;
    // Only 15, 16 and 17 fit the pattern, one line for each.
    ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
    EXPECT_NE(lines.find(":0:17\n"), std::string::npos);
    EXPECT_LT(lines.find(":0:17\n"), lines.find(":0:15\n"));
    // The screen holds 20, the two rows of the long line and the cursor's row, so 1 to 19 lie in
    // the history, where row numbers are negative.
    EXPECT_EQ(lines[0], '-');  // in the history
    // Eleven rows begin with 1, namely 1 and 10 to 19, so the limit cuts the list. The notice goes
    // to standard error and leaves the two matches alone on standard output.
    const RunResult limited = dvmux("search", {"--session", "s", "--regex", "^1", "--max", "2"});
    EXPECT_EQ(std::count(limited.out.begin(), limited.out.end(), '\n'), 2);
    EXPECT_NE(limited.err.find("more matches"), std::string::npos);
    const RunResult bad = dvmux("search", {"--session", "s", "--regex", "a)"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Regex does not compile"), std::string::npos) << bad.err;
    // A missing option is a usage error with status 2, while a pattern that doesn't compile gives
    // 1.
    const RunResult missing = dvmux("search", {"--session", "s"});
    EXPECT_EQ(missing.status, 2);

    EXPECT_EQ(dvmux("clear-history", {"--session", "s"}).status, 0);
    // All three matches were in the history, so nothing is left to find.
    EXPECT_EQ(dvmux("search", {"--session", "s", "--regex", "^1[5-7]$"}).out, "");
}

}  // namespace
}  // namespace dvmux::test
