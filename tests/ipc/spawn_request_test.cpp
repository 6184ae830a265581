// Starting a pane's program over the control protocol: "argv" runs without a
// shell, "env" reaches the child, windows and panes start in the session's
// directory, and a program that cannot run is an error reply saying why.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ipc_test_support.h"
#include "serve_in_process.h"

namespace dvmux::test {
namespace {

using nlohmann::json;

// Drives the control protocol's request handling inside the test process and judges it by the JSON
// replies and by what the started programs print. Requests go through served(), which throws on a
// reply that does not parse, an empty one included, so the test fails there. The tests work in
// session "s", which the fixture makes in a fresh temporary directory. Where a program should run,
// its reply's index or pane_id goes to ended_screen(), which waits for the program to end before
// it reads the screen.
json served(const std::string &request) { return json::parse(serve(request)); }

class IpcSpawn : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/dvmux-spawn-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The path goes into the JSON unescaped, which works because it holds only letters,
        // digits, slashes and dashes.
        ASSERT_EQ(served(R"({"cmd":"new-session","name":"s","emulation":"basic","start_dir":")" +
                         dir_ + "\"}")
                      .value("status", ""),
                  "ok");
    }
    void TearDown() override {
        IpcTest::TearDown();
        // rmdir removes only an empty directory, so programs started by these tests must leave no
        // files there.
        rmdir(dir_.c_str());
    }

    // The screen text of window's pane once its program has ended.
    static std::string ended_screen(int window, int pane_id = -1) {
        // Starts with a comma and has no closing brace, because it is appended to an open object:
        // window 1 gives {"cmd":"wait-for",...,"timeout_ms":20000,"window":1,"pane_id":-1}.
        const std::string target =
            ",\"window\":" + std::to_string(window) + ",\"pane_id\":" + std::to_string(pane_id);
        const json waited =
            served(R"({"cmd":"wait-for","session":"s","exit":1,"timeout_ms":20000)" + target + "}");
        // EXPECT and not ASSERT, whose bare return does not compile in a function returning a
        // string. After a timeout the capture still runs and returns what the screen holds by
        // then.
        EXPECT_EQ(waited.value("condition", ""), "exit") << waited.dump();
        const json captured =
            served(R"({"cmd":"capture-pane","session":"s","strip_ws":1)" + target + "}");
        return captured.value("data", "");
    }

    std::string dir_;
};

TEST_F(IpcSpawn, ArgvRunsWithoutAShell) {
    // A shell would split at the two spaces, expand $HOME and end the command at the semicolon;
    // the arguments must come out untouched. The \n is JSON's escape, so printf gets a real
    // newline in its format.
    const json reply = served(
        R"({"cmd":"new-window","session":"s","argv":["printf","[%s][%s]\n","a  b","$HOME;x"]})");
    ASSERT_EQ(reply.value("status", ""), "ok") << reply.dump();
    EXPECT_NE(ended_screen(reply["index"]).find("[a  b][$HOME;x]"), std::string::npos);
}

TEST_F(IpcSpawn, EnvReachesTheChildAndMayReplaceTerm) {
    // COLORTERM is not among the entries, so finding truecolor shows that "env" adds to the
    // child's environment and does not replace it.
    const json reply =
        served(R"({"cmd":"new-window","session":"s","env":{"DV_ONE":"1 2","TERM":"dumb"},)"
               R"("argv":["sh","-c","echo \"<$DV_ONE><$TERM><$COLORTERM>\""]})");
    ASSERT_EQ(reply.value("status", ""), "ok") << reply.dump();
    EXPECT_NE(ended_screen(reply["index"]).find("<1 2><dumb><truecolor>"), std::string::npos);
    // With a command line instead of argv the entries reach it too.
    const json line = served(
        R"({"cmd":"new-window","session":"s","env":{"DV_TWO":"two"},"subcmd":"echo \"<$DV_TWO>\""})");
    EXPECT_NE(ended_screen(line["index"]).find("<two>"), std::string::npos);
}

TEST_F(IpcSpawn, WindowsAndSplitsStartInTheSessionsDirectory) {
    const json window = served(R"({"cmd":"new-window","session":"s","argv":["pwd"]})");
    EXPECT_NE(ended_screen(window["index"]).find(dir_), std::string::npos);
    const json split =
        served(R"({"cmd":"split-pane","session":"s","argv":["sh","-c","pwd; exit 0"]})");
    ASSERT_EQ(split.value("status", ""), "ok") << split.dump();
    // The split named no window, so -1 is passed for it and pane_id alone picks the pane.
    EXPECT_NE(ended_screen(-1, split["pane_id"]).find(dir_), std::string::npos);
    // A directory given wins.
    const json there =
        served(R"({"cmd":"new-window","session":"s","argv":["pwd"],"start_dir":"/"})");
    // Compares the start of the screen, since a search for "/" would also match the session's
    // directory.
    EXPECT_EQ(ended_screen(there["index"]).substr(0, 2), "/\n");
}

// What a respawn names takes the place of the pane's own; what it leaves
// out (here the environment and the directory) the pane keeps. The reply
// tells the new program's pid.
TEST_F(IpcSpawn, RespawnTakesANewProgramAndKeepsWhatItDoesNotName) {
    const json window = served(
        R"({"cmd":"new-window","session":"s","argv":["true"],"env":{"DV_KEPT":"kept"},"start_dir":"/"})");
    const int index = window["index"];
    // Called for its wait alone: the first program has ended before the respawn.
    ended_screen(index);
    // Only argv is named, so "kept" and "/" can come only from the pane. $$ is the pid of the sh
    // that argv starts directly, hence the pid in the reply: pid 4711 prints "second <kept> /
    // 4711".
    const json again =
        served(R"({"cmd":"respawn-pane","session":"s","window":)" + std::to_string(index) +
               R"(,"argv":["sh","-c","echo \"second <$DV_KEPT> $(pwd) $$\""]})");
    ASSERT_EQ(again.value("status", ""), "ok") << again.dump();
    ASSERT_TRUE(again.contains("pid")) << again.dump();
    const std::string pid = std::to_string(again["pid"].get<int>());
    EXPECT_NE(ended_screen(index).find("second <kept> / " + pid), std::string::npos)
        << ended_screen(index);
}

TEST_F(IpcSpawn, BadProgramsAndEnvironmentsAreRefused) {
    struct Case {
        const char *request;
        const char *error;
    };
    const Case cases[] = {
        {R"({"cmd":"new-window","session":"s","argv":["dvmux-no-such-program"]})",
         "Cannot run 'dvmux-no-such-program': No such file or directory"},
        {R"({"cmd":"split-pane","session":"s","argv":["/"]})", "Cannot run '/': Permission denied"},
        {R"({"cmd":"new-session","name":"t","argv":["dvmux-no-such-program","x"]})",
         "Cannot run 'dvmux-no-such-program': No such file or directory"},
        {R"({"cmd":"new-window","session":"s","argv":[]})", "Field 'argv' names no program"},
        {R"({"cmd":"new-window","session":"s","argv":"ls"})",
         "Field 'argv' must be an array of strings"},
        {R"({"cmd":"new-window","session":"s","argv":["ls",1]})",
         "Field 'argv' must be an array of strings"},
        {R"({"cmd":"new-window","session":"s","env":{"A=B":"1"}})",
         "Environment name 'A=B' is empty or holds '=' or a NUL"},
        {R"({"cmd":"new-window","session":"s","env":{"A\u0000B":"1"}})",
         "Environment name 'A' is empty or holds '=' or a NUL"},
        {R"({"cmd":"new-window","session":"s","env":{"":"1"}})",
         "Environment name '' is empty or holds '=' or a NUL"},
        {R"({"cmd":"new-window","session":"s","env":{"A":1}})",
         "Environment value of 'A' must be a string"},
        {R"({"cmd":"new-window","session":"s","env":["A=1"]})",
         "Field 'env' must be an object of strings"},
    };
    for (const Case &c : cases) {
        const json reply = served(c.request);
        EXPECT_EQ(reply.value("status", ""), "error") << c.request;
        // new-window and split-pane keep the member their clients look for.
        EXPECT_EQ(reply.value("index", -1), -1);
        // The default is -1 too, so a reply without the member also passes and one loop serves the
        // different commands.
        EXPECT_EQ(reply.value("pane_id", -1), -1);
        EXPECT_EQ(reply.value("error", ""), c.error) << c.request;
    }
    // Nothing was created by the refused requests.
    EXPECT_EQ(served(R"({"cmd":"list-windows","session":"s"})")["data"].size(), 1u);
    // The default is true, so a reply lacking "exists" fails here instead of passing as absent.
    EXPECT_EQ(served(R"({"cmd":"has-session","name":"t"})").value("exists", true), false);
}

}  // namespace
}  // namespace dvmux::test
