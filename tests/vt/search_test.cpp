// Searching the screen and a full history of 50,000 lines: order, line
// numbers, columns, the limit on matches and patterns that do not compile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vt_test_support.h"

namespace dvmux::test {
namespace {

std::string search(dv_vt *vt, const char *regex, int max = 0) {
    char error[256] = "";
    char *text = dv_vt_search(vt, regex, max, error, sizeof error);
    if (text == nullptr) return std::string("ERROR: ") + error;
    std::string out = text;
    std::free(text);
    return out;
}

int count_of(const std::string &reply) {
    const size_t at = reply.rfind("\"count\":");
    return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 8);
}

// 80 x 24 with a full history: lines "line 0" to "line 50099", the cursor on
// the empty last row. The history holds lines 77 to 50076, the screen 50077
// to 50099.
class VtSearchFullHistory : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vt_ = dv_vt_create(80, 24, DV_SCROLLBACK_MAX);
        std::string text;
        for (int i = 0; i < 50100; ++i) text += "line " + std::to_string(i) + "\r\n";
        feed(vt_, text);
    }
    static void TearDownTestSuite() { dv_vt_destroy(vt_); }
    static dv_vt *vt_;
};

dv_vt *VtSearchFullHistory::vt_ = nullptr;

TEST_F(VtSearchFullHistory, LineNumbersAreNegativeInTheHistory) {
    ASSERT_EQ(vt_->sb_count, DV_SCROLLBACK_MAX);
    EXPECT_EQ(search(vt_, "^line 123$"),
              "{\"matches\":[{\"line\":-49954,\"column\":0,\"text\":\"line 123\",\"match\":"
              "\"line 123\"}],\"count\":1,\"more\":false}");
    EXPECT_EQ(search(vt_, "^line 77$").find("\"line\":-50000,"), 13u);
    EXPECT_NE(search(vt_, "^line 50099$").find("\"line\":22,"), std::string::npos);
    // Lines that left the history are gone.
    EXPECT_EQ(count_of(search(vt_, "^line 76$")), 0);
}

TEST_F(VtSearchFullHistory, NewestLineComesFirst) {
    const std::string found = search(vt_, "50(09|07)\\d");
    size_t at = 0;
    int previous = 100;
    for (int i = 0; i < 20; ++i) {
        at = found.find("\"line\":", at);
        ASSERT_NE(at, std::string::npos) << i;
        const int line = std::atoi(found.c_str() + at + 7);
        EXPECT_LT(line, previous);
        previous = line;
        ++at;
    }
    EXPECT_EQ(count_of(found), 20);
    // Far apart in the history, in lines read in separate stretches.
    const std::string apart = search(vt_, "^line (1000|30000|45000)$");
    EXPECT_LT(apart.find("line 45000"), apart.find("line 30000"));
    EXPECT_LT(apart.find("line 30000"), apart.find("line 1000\""));
    EXPECT_EQ(count_of(apart), 3);
    EXPECT_NE(found.find("{\"line\":22,\"column\":5,\"text\":\"line 50099\",\"match\":\"50099\"}"),
              std::string::npos);
}

TEST_F(VtSearchFullHistory, TheLimitOnMatches) {
    struct {
        int max;
        int reported;
        bool more;
    } const cases[] = {
        {0, 100, true},
        {-5, 100, true},
        {3, 3, true},
        {DV_SEARCH_MAX_MATCHES + 1, DV_SEARCH_MAX_MATCHES, true},
    };
    for (const auto &c : cases) {
        const std::string found = search(vt_, "line", c.max);
        EXPECT_EQ(count_of(found), c.reported) << c.max;
        EXPECT_NE(found.find(c.more ? "\"more\":true" : "\"more\":false"), std::string::npos);
    }
    for (int max : {10, 50}) {
        const std::string all = search(vt_, "^line 4999\\d$", max);
        EXPECT_EQ(count_of(all), 10) << max;
        EXPECT_NE(all.find("\"more\":false"), std::string::npos) << max;
    }
    // The limit reached with matches left far back in the history.
    EXPECT_NE(search(vt_, "^line (4999\\d|100)$", 10).find("\"more\":true"), std::string::npos);
}

TEST(VtSearch, PatternsThatDoNotCompileAreErrors) {
    screen_ptr vt = make_screen(20, 3);
    EXPECT_EQ(search(vt.get(), "("),
              "ERROR: Regex does not compile at offset 1: missing closing parenthesis");
    EXPECT_EQ(search(vt.get(), "a{2,1}").rfind("ERROR: Regex does not compile", 0), 0u);
    char error[64] = "";
    EXPECT_EQ(dv_vt_search(vt.get(), nullptr, 0, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "No regex");
    EXPECT_EQ(dv_vt_search(nullptr, "a", 0, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "No screen");
}

// The screen is locked during a search: a pattern that backtracks without
// end gives up with an error instead of holding the pane's output back.
TEST(VtSearch, CostlyPatternsGiveUp) {
    screen_ptr vt = make_screen(80, 4);
    feed(vt.get(), std::string(60, 'a') + "!");
    EXPECT_EQ(search(vt.get(), "(a+)+$"),
              "ERROR: Regex too costly: it ran out of its match limit on a line");
    EXPECT_EQ(count_of(search(vt.get(), "(a+)+!")), 1);
}

TEST(VtSearch, ColumnsCountCellsAndEmptyMatchesMoveOn) {
    screen_ptr vt = make_screen(20, 3);
    dv_vt_set_emulation(vt.get(), DV_EMULATION_XTERM);
    feed(vt.get(), "\xe4\xb8\xad\xe6\x96\x87 abc\r\nxyz   ");
    // Two wide characters take four cells.
    EXPECT_NE(search(vt.get(), "abc").find("\"line\":0,\"column\":5,"), std::string::npos);
    // Trailing blanks are not searched; an empty pattern matches once a position.
    EXPECT_NE(search(vt.get(), "z$").find("\"line\":1,\"column\":2,"), std::string::npos);
    // Rows 2, 1 and 0: an empty row, "xyz" (x, then three empty matches) and
    // seven empty matches around six characters.
    EXPECT_EQ(count_of(search(vt.get(), "x*")), 1 + 4 + 7);
}

TEST(VtSearch, TextThatIsNotUtf8IsSearchedAndReportedSafely) {
    screen_ptr vt = make_screen(20, 2);
    feed(vt.get(), "ab\"\\cd");
    vt->primary[6].text[0] = '\xff';
    vt->primary[7].text[0] = '\x1b';
    const std::string found = search(vt.get(), "cd");
    EXPECT_NE(found.find("\"text\":\"ab\\\"\\\\cd\xef\xbf\xbd\\u001b\""), std::string::npos)
        << found;
}

}  // namespace
}  // namespace dvmux::test
