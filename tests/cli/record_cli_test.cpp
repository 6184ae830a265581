// Recordings: dvmux record writes asciicast v2 (valid JSON lines: the header
// with the pane's size, timed output, resizes and input events), and dvmux
// play replays one into a new session that ends on the same screen.
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_harness.h"

namespace dvmux::test {
namespace {

using nlohmann::json;
using CliRecord = CliServeTest;

// Records a session at work, checks the file line by line, then plays it into a second session and
// compares the two screens. The recorded child stops at a read before each stage, so the test
// decides when output comes and can start the recording, resize the pane and stop the recording at
// known points. json_lines parses each line on its own with exceptions off, so a broken line fails
// the test with its text instead of throwing.
std::vector<json> json_lines(const std::string &path) {
    std::vector<json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line, nullptr, false));
        EXPECT_FALSE(lines.back().is_discarded()) << line;
    }
    return lines;
}

TEST_F(CliRecord, ARecordingIsJsonLinesAndPlaysIntoTheSameScreen) {
    // The first read holds all output back until the recording runs, the second keeps the
    // alternate screen up during the resize, and the last keeps the child alive to the end. The 40
    // numbers overfill the 12 rows, so the screen also scrolls.
    ASSERT_EQ(dvmux("new-session",
                    {"--session", "r", "--cols", "60", "--rows", "12", "--", "sh", "-c",
                     "read x; printf '\\033[1;32mgreen\\033[0m \\303\\251 \\344\\270\\255\\n'; "
                     "seq 1 40; printf '\\033[?1049h\\033[3;3Halt'; read y; "
                     "printf '\\033[?1049lend'; read z"})
                  .status,
              0);
    const std::string cast = dir() + "/r.cast";
    ASSERT_EQ(dvmux("record", {"--session", "r", "--input", cast}).status, 0);
    ASSERT_EQ(dvmux("write", {"--session", "r", "--data", "\n"}).status, 0);
    ASSERT_TRUE(wait_for_capture("r", "alt"));
    ASSERT_EQ(dvmux("set-size", {"--session", "r", "--cols", "70", "--rows", "14"}).status, 0);
    ASSERT_EQ(dvmux("write", {"--session", "r", "--data", "\n"}).status, 0);
    // Stopping before this text has arrived could leave the end of the output out of the file.
    ASSERT_TRUE(wait_for_capture("r", "end"));
    ASSERT_EQ(dvmux("record", {"--session", "r", "--stop"}).status, 0);

    const std::vector<json> lines = json_lines(cast);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0]["version"], 2);
    EXPECT_EQ(lines[0]["width"], 60);
    // The header keeps the size at the start; the later 70 by 14 shows up as an "r" event.
    EXPECT_EQ(lines[0]["height"], 12);
    EXPECT_EQ(lines[0]["env"]["TERM"], "xterm-256color");
    bool input = false, resize = false;
    double last = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        // An event is time, kind and data; the shape is asserted first because the lines below
        // index into it.
        ASSERT_TRUE(lines[i].is_array() && lines[i].size() == 3) << lines[i].dump();
        EXPECT_GE(lines[i][0].get<double>(), last);
        last = lines[i][0].get<double>();
        input = input || lines[i][1] == "i";
        resize = resize || (lines[i][1] == "r" && lines[i][2] == "70x14");
    }
    EXPECT_TRUE(input);
    EXPECT_TRUE(resize);

    const RunResult played = dvmux("play", {"--session", "p", "--speed", "50", cast});
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.out, "p\n");
    EXPECT_TRUE(wait_for_capture("p", "end"));
    // The first session has been resized since its recording began, so the screens compared are
    // those after the resize.
    EXPECT_EQ(capture("p"), capture("r"));
}

TEST_F(CliRecord, PlayRefusesWhatIsNoRecording) {
    const std::string file = dir() + "/not.cast";
    // Valid JSON with the wrong version. The temporary stream closes at the end of this statement,
    // so the text is on file before play reads it.
    std::ofstream(file) << "{\"version\":1}\n";
    EXPECT_EQ(dvmux("play", {file}).status, 1);
    EXPECT_EQ(dvmux("play", {}).status, 2);
    // The file alone would give status 1, so status 2 shows that the speed is refused first.
    EXPECT_EQ(dvmux("play", {"--speed", "0", file}).status, 2);
}

}  // namespace
}  // namespace dvmux::test
