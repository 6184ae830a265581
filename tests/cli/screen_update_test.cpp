// attach's reading of a subscription's updates: a full update sizes and fills
// the frame, later ones replace the rows they name, and control characters in
// a row never reach a cell as such.
#include <gtest/gtest.h>

#include <string>

#include "attach/screen_frame.h"
#include "json_reply.h"

namespace dvmux::test {
namespace {

using cli::JsonValue;
using cli::ScreenFrame;
using cli::ScreenUpdate;

ScreenUpdate apply_line(const std::string &line, ScreenFrame *frame) {
    JsonValue value;
    EXPECT_TRUE(cli::parse_json(line, &value)) << line;
    return cli::read_update(value, frame);
}

std::string row_text(const ScreenFrame &frame, int y) {
    std::string text;
    for (int x = 0; x < frame.cols; ++x) text += frame.at(x, y).text;
    return text;
}

TEST(CliScreenUpdate, FullThenRowsThatChanged) {
    ScreenFrame frame;
    ASSERT_EQ(apply_line(R"({"event":"update","window":0,"pane_id":2,"version":5,"full":true,)"
                         R"("cols":3,"rows":2,"lines":[[0,["abc"]],[1,[[1,-1,1,"x"]]]],)"
                         R"("cursor":[1,1,1],"input":[1,0,1],"reverse_screen":true,"alive":true,)"
                         R"("live_panes":1})",
                         &frame),
              ScreenUpdate::cells);
    EXPECT_EQ(frame.pane_id, 2);
    EXPECT_TRUE(frame.reverse_screen);
    EXPECT_EQ(row_text(frame, 0), "abc");
    EXPECT_EQ(row_text(frame, 1), "x  ");
    EXPECT_EQ(frame.at(0, 1).fg, 1);
    EXPECT_TRUE(frame.cursor_keys);
    EXPECT_TRUE(frame.bracketed_paste);
    ASSERT_EQ(apply_line(R"({"event":"update","window":0,"pane_id":2,"version":6,)"
                         R"("lines":[[1,["yz"]]],"alive":false,"exit_status":0})",
                         &frame),
              ScreenUpdate::cells);
    EXPECT_EQ(row_text(frame, 0), "abc");
    EXPECT_EQ(row_text(frame, 1), "yz ");
    EXPECT_FALSE(frame.alive);
    EXPECT_EQ(frame.cursor_x, 1);  // kept: the update did not name it
    EXPECT_TRUE(frame.reverse_screen);
    EXPECT_EQ(apply_line(R"({"event":"update","lines":[[2,["out of range"]]]})", &frame),
              ScreenUpdate::malformed);
}

TEST(CliScreenUpdate, ControlCharactersBecomeGlyphs) {
    const struct {
        const char *json_text;
        const char *shown;
    } cases[] = {
        {R"(\u0001)", "\xE2\x90\x81"},  // C0: its control picture
        {R"(\u001b)", "\xE2\x90\x9B"},  // ESC
        {R"(\u007f)", "\xE2\x90\xA1"},  // DEL
        {R"(\u0085)", "\xEF\xBF\xBD"},  // C1: the replacement character
        {R"(\u009b)", "\xEF\xBF\xBD"},  // CSI
        {R"(\u00a0)", "\xC2\xA0"},      // not a control
    };
    for (const auto &c : cases) {
        ScreenFrame frame;
        ASSERT_EQ(apply_line(std::string(R"({"event":"update","full":true,"cols":1,"rows":1,)") +
                                 R"("lines":[[0,[")" + c.json_text + R"("]]]})",
                             &frame),
                  ScreenUpdate::cells)
            << c.json_text;
        EXPECT_STREQ(frame.at(0, 0).text, c.shown) << c.json_text;
    }
}

}  // namespace
}  // namespace dvmux::test
