// A run's output taken from the output log between the shell's marks: the
// text between them, the output so far while the command runs, and a cut
// that says how many bytes the log dropped.
#include "session/run_output.h"

#include <gtest/gtest.h>

#include <string>

namespace dvmux::session {
namespace {

void add(OutputLog *log, const std::string &bytes) { log->append(bytes.data(), bytes.size()); }

TEST(RunOutput, TextBetweenTheMarks) {
    auto log = std::make_shared<OutputLog>();
    add(log.get(), "old output\r\n");
    run_output out(log, log->end());
    add(log.get(), "echo hi\r\n\x1b]133;C\x07");
    out.advance();
    EXPECT_EQ(out.take().text, "");
    add(log.get(), "h");
    add(log.get(), "i\x1b[2J\tthere\r\n");
    out.advance();
    EXPECT_EQ(out.take().text, "hi\tthere");  // so far, while it runs
    add(log.get(), "\x1b]133;D;0\x07\x1b]133;A\x07$ ");
    out.advance();
    const run_output::result r = out.take();
    EXPECT_EQ(r.text, "hi\tthere");
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.dropped_bytes, 0u);
}

TEST(RunOutput, CutOutputSaysHowMuchWentAndKeepsTheNewest) {
    auto log = std::make_shared<OutputLog>(4096);
    run_output out(log, 0);
    add(log.get(), "cmd\r\n\x1b]133;C\x07");
    out.advance();
    std::string all;
    for (int i = 0; i < 2000; ++i) all += std::to_string(i) + "\r\n";
    for (size_t at = 0; at < all.size(); at += 1000) {
        add(log.get(), all.substr(at, 1000));
        out.advance();
    }
    add(log.get(), "\x1b]133;D;0\x07");
    out.advance();
    const run_output::result r = out.take();
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.dropped_bytes, all.size() - (4096 - 10));
    EXPECT_EQ(r.text.substr(r.text.size() - 5), "\n1999");
}

TEST(RunOutput, OutputMarkDroppedUnseenStillEndsAtTheEndMark) {
    auto log = std::make_shared<OutputLog>(64);
    run_output out(log, 0);
    add(log.get(), "cmd\r\n\x1b]133;C\x07" + std::string(200, 'x') + "tail\r\n\x1b]133;D;3\x07");
    out.advance();
    const run_output::result r = out.take();
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.text.substr(r.text.size() - 4), "tail");
    EXPECT_EQ(r.text.find("133"), std::string::npos);
}

}  // namespace
}  // namespace dvmux::session
