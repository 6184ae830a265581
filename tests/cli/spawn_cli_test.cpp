// Starting programs from the command line: words after -- run without a
// shell, --cwd and --env reach the child, and a program that cannot run is
// reported with the reason.
#include "cli_harness.h"

namespace dvmux::test {
namespace {

using CliSpawn = CliServeTest;

TEST_F(CliSpawn, WordsAfterTheDashesRunWithItsDirectoryAndEnvironment) {
    ASSERT_EQ(dvmux("new-session", {"--session", "s", "--cwd", "/", "--env", "DV_A=x y", "--env",
                                    "DV_B=2", "--", "sh", "-c", "echo \"[$DV_A][$DV_B][$(pwd)]\""})
                  .status,
              0);
    ASSERT_EQ(dvmux("wait-for", {"--session", "s", "--exit"}).status, 0);
    EXPECT_NE(capture("s").find("[x y][2][/]"), std::string::npos) << capture("s");
    // Several words are not read by a shell: "$HOME" stays as written.
    ASSERT_EQ(dvmux("respawn-pane", {"--session", "s", "--", "echo", "$HOME", "a;b"}).status, 0);
    ASSERT_EQ(dvmux("wait-for", {"--session", "s", "--exit"}).status, 0);
    EXPECT_NE(capture("s").find("$HOME a;b"), std::string::npos) << capture("s");
}

TEST_F(CliSpawn, AProgramThatCannotRunIsReported) {
    ASSERT_EQ(dvmux("new-session", {"--session", "s", "--", "sleep", "600"}).status, 0);
    const RunResult r = dvmux("new-window", {"--session", "s", "--", "dvmux-no-such", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dvmux: new-window: Cannot run 'dvmux-no-such': No such file or directory\n");
    const RunResult bad = dvmux("split-pane", {"--session", "s", "--env", "=1"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--env takes NAME=VALUE, not '=1'"), std::string::npos) << bad.err;
    const RunResult both =
        dvmux("split-pane", {"--session", "s", "--cwd", "/", "--start-dir", "/"});
    EXPECT_EQ(both.status, 2);
}

TEST_F(CliSpawn, WriteTakesBase64ForAnyBytes) {
    ASSERT_EQ(dvmux("new-session", {"--session", "s", "--", "od", "-An", "-tx1"}).status, 0);
    ASSERT_EQ(dvmux("write", {"--session", "s", "--data-b64", "AGH/CgQ="}).out, "");
    EXPECT_TRUE(wait_for_capture("s", "00 61 ff 0a"));
    EXPECT_EQ(dvmux("write", {"--session", "s"}).status, 2);
    EXPECT_EQ(dvmux("write", {"--session", "s", "--data-b64", "!!"}).status, 1);
}

}  // namespace
}  // namespace dvmux::test
