// Prompt marks (OSC 133) and the shell's directory (OSC 7): recorded at their
// absolute lines in both profiles, whole or byte by byte, without changing
// what the screen shows.
#include "vt/shell_marks.h"

#include <gtest/gtest.h>

#include <string>

#include "vt/host_queries.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

const std::string kPromptThenCommand =
    "\x1b]7;file://host/home/a%20b\x07"
    "\x1b]133;A\x07$ \x1b]133;B\x07"
    "echo hi\r\n"
    "\x1b]133;C\x1b\\"
    "hi\r\n"
    "\x1b]133;D;3\x07"
    "\x1b]133;A\x07$ \x1b]133;B\x07";

struct Profile {
    int id;
    bool bytewise;
};

// Each test gets a new screen, so lines count from 0 and mark numbers from 1.
class ShellMarks : public ::testing::TestWithParam<Profile> {
  protected:
    screen_ptr screen = make_screen(40, 5, 100);
    void SetUp() override { ASSERT_EQ(dv_vt_set_emulation(screen.get(), GetParam().id), 0); }
    void put(const std::string &bytes) {
        GetParam().bytewise ? feed_bytewise(screen.get(), bytes) : feed(screen.get(), bytes);
    }
};

TEST_P(ShellMarks, RecordsKindLineColumnStatusAndDirectory) {
    put(kPromptThenCommand);
    const auto marks = vt::shell_marks_since(screen.get(), 0);
    ASSERT_EQ(marks.size(), 6u);
    const std::string kinds = {marks[0].kind, marks[1].kind, marks[2].kind,
                               marks[3].kind, marks[4].kind, marks[5].kind};
    EXPECT_EQ(kinds, "ABCDAB");
    EXPECT_EQ(marks[1].line, 0);
    EXPECT_EQ(marks[1].col, 2);
    EXPECT_EQ(marks[2].line, 1);
    EXPECT_EQ(marks[2].col, 0);
    EXPECT_EQ(marks[3].line, 2);
    EXPECT_EQ(marks[3].status, 3);
    // A mark that carries no status reports -1.
    EXPECT_EQ(marks[0].status, -1);
    EXPECT_EQ(marks[3].dir, "/home/a b");
    EXPECT_EQ(marks[5].seq, 6u);
    EXPECT_EQ(vt::newest_shell_mark(screen.get()), 6u);
    // The number passed is the last one already seen and is left out: after 4 come 5 and 6.
    EXPECT_EQ(vt::shell_marks_since(screen.get(), 4).size(), 2u);
    EXPECT_EQ(
        vt::text_between(screen.get(), marks[2].line, marks[2].col, marks[3].line, marks[3].col),
        "hi");
    EXPECT_EQ(
        vt::text_between(screen.get(), marks[1].line, marks[1].col, marks[2].line, marks[2].col),
        "echo hi");
    // The marks draw nothing.
    EXPECT_EQ(row_texts(screen.get()), (std::vector<std::string>{"$ echo hi", "hi", "$", "", ""}));
}

TEST_P(ShellMarks, LinesStayPinnedWhileTheScreenScrollsIntoHistory) {
    put("\x1b]133;C\x07");
    for (int i = 0; i < 30; ++i) put("line " + std::to_string(i) + "\r\n");
    put("\x1b]133;D;0\x07");
    const auto marks = vt::shell_marks_since(screen.get(), 0);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].line, 0);
    EXPECT_EQ(marks[1].line, 30);
    const std::string out =
        vt::text_between(screen.get(), marks[0].line, 0, marks[1].line, marks[1].col);
    std::string expected;
    for (int i = 0; i < 30; ++i) expected += (i ? "\n" : "") + ("line " + std::to_string(i));
    EXPECT_EQ(out, expected);
}

TEST_P(ShellMarks, IgnoresOtherCommandsAndMalformedMarks) {
    // Only the last mark counts: a D whose status is not a number is kept with status -1. AX is
    // refused because text follows its letter directly.
    put("\x1b]133;E\x07\x1b]133;AX\x07\x1b]1337;A\x07\x1b]0;title\x07\x1b]133;D;x\x07");
    const auto marks = vt::shell_marks_since(screen.get(), 0);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].kind, 'D');
    EXPECT_EQ(marks[0].status, -1);
}

TEST_P(ShellMarks, KeepsTheLastThousand) {
    std::string many;
    for (int i = 0; i < 1200; ++i) many += "\x1b]133;A\x07";
    put(many);
    const auto marks = vt::shell_marks_since(screen.get(), 0);
    ASSERT_EQ(marks.size(), vt::k_shell_marks_max);
    // Numbers are not shifted when old marks drop out: of 1200 marks the first 200 go, which
    // leaves 201 to 1200.
    EXPECT_EQ(marks.front().seq, 201u);
    EXPECT_EQ(marks.back().seq, 1200u);
}

// Fed as the pane's reader feeds it, each mark knows the output offset just
// past its sequence, across chunks and a sequence split between them; fed
// otherwise, it knows none.
TEST_P(ShellMarks, MarksKnowTheirOffsetInTheOutput) {
    // The cut falls after the "13" of "133;C", so the C sequence starts in one chunk and ends in
    // the next, and its offset has to include the first chunk's bytes. These two chunks are the
    // same in the bytewise runs; only the put at the end differs.
    const size_t split = kPromptThenCommand.find("133;C") + 2;
    for (const std::string &chunk :
         {kPromptThenCommand.substr(0, split), kPromptThenCommand.substr(split)})
        vt::feed_and_take_answers(screen.get(), chunk.data(), static_cast<int>(chunk.size()),
                                  nullptr, 0);
    const auto marks = vt::shell_marks_since(screen.get(), 0);
    ASSERT_EQ(marks.size(), 6u);
    const std::string ends[] = {"\x1b]133;A\x07", "\x1b]133;B\x07", "\x1b]133;C\x1b\\",
                                "\x1b]133;D;3\x07"};
    size_t from = 0;
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = kPromptThenCommand.find(ends[i], from) + ends[i].size();
        EXPECT_EQ(marks[i].offset, at) << i;
        from = at;
    }
    // The last B mark closes the stream, so its offset is the full length.
    EXPECT_EQ(marks[5].offset, kPromptThenCommand.size());
    put("\x1b]133;A\x07");
    EXPECT_EQ(vt::shell_marks_since(screen.get(), 6).at(0).offset, UINT64_MAX);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ShellMarks,
    ::testing::Values(Profile{DV_EMULATION_BASIC, false}, Profile{DV_EMULATION_BASIC, true},
                      Profile{DV_EMULATION_XTERM, false}, Profile{DV_EMULATION_XTERM, true}),
    [](const auto &param_info) {
        // GoogleTest needs unique names made of letters, digits and underscores, such as
        // "basicWhole" and "xtermBytewise".
        return std::string(param_info.param.id == DV_EMULATION_XTERM ? "xterm" : "basic") +
               (param_info.param.bytewise ? "Bytewise" : "Whole");
    });

TEST(ShellMarksText, SkipsWhatLeftTheHistory) {
    screen_ptr screen = make_screen(20, 3, 5);
    feed(screen.get(), "\x1b]133;C\x07");
    for (int i = 0; i < 20; ++i) feed(screen.get(), std::to_string(i) + "\r\n");
    // Lines 0..17 went to a history of 5 (13..17 kept); 18 and 19 are on the screen.
    EXPECT_EQ(vt::text_between(screen.get(), 0, 0, 20, 0), "13\n14\n15\n16\n17\n18\n19");
}

}  // namespace
}  // namespace dvmux::test
