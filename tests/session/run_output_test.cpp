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

// A listed command's output from its marks' offsets: the text between
// them, nothing when the offsets are not just past the marks (a screen fed
// otherwise) or the log does not hold the end mark, and the bytes lost
// before the start.
TEST(RunOutput, CommandOutputFromTheMarksOffsets) {
    OutputLog log(4096);
    add(&log, "$ cmd\r\n\x1b]133;C\x07");
    const uint64_t from = log.end();
    add(&log, "one\ttwo\r\n\x1b[2Jthree\r\n\x1b]133;D;0\x07");
    const uint64_t to = log.end();
    add(&log, "\x1b]133;A\x07$ ");
    uint64_t dropped = 7;
    std::unique_ptr<std::string> text = logged_command_output(log, from, to, &dropped);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, "one\ttwo\nthree");
    EXPECT_EQ(dropped, 0u);
    const struct {
        uint64_t from;
        uint64_t to;
    } wrong[] = {{from - 1, to}, {from, to - 1}, {UINT64_MAX, to}, {from, UINT64_MAX}, {to, from}};
    for (const auto &w : wrong) {
        SCOPED_TRACE(std::to_string(w.from) + " " + std::to_string(w.to));
        EXPECT_EQ(logged_command_output(log, w.from, w.to, &dropped), nullptr);
    }
    // An end mark the log has not got: it waits a moment for it, then gives up.
    EXPECT_EQ(logged_command_output(log, from, log.end() + 10, &dropped), nullptr);
    // A start the log dropped: what is held of the output, and how much went.
    std::string more;
    for (int i = 0; i < 1000; ++i) more += std::to_string(i) + "\r\n";
    add(&log, "\x1b]133;B\x07\x1b]133;C\x07");
    const uint64_t long_from = log.end();
    add(&log, more + "\x1b]133;D;1\x1b\\");
    text = logged_command_output(log, long_from, log.end(), &dropped);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(text->substr(text->size() - 4), "\n999");
}

}  // namespace
}  // namespace dvmux::session
