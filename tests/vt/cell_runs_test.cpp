// Which bytes the run writer takes for a character: only well-formed UTF-8 a
// strict decoder accepts, so replies built from runs always decode.
#include "vt/cell_runs.h"

#include <gtest/gtest.h>

#include <string>

namespace dvmux::vt {
namespace {

struct CharCase {
    const char *label;
    std::string bytes;
    size_t length;  // 0: not a character
};

void PrintTo(const CharCase &c, std::ostream *out) { *out << c.label; }

class CellRunsChar : public ::testing::TestWithParam<CharCase> {};

TEST_P(CellRunsChar, LengthOfTheCharacter) {
    const CharCase &c = GetParam();
    EXPECT_EQ(char_length(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()),
              c.length);
}

const CharCase kChars[] = {
    {"ascii", "a", 1},
    {"two_bytes", "\xc3\xa9", 2},
    {"three_bytes", "\xe4\xb8\xad", 3},
    {"four_bytes", "\xf0\x9f\x98\x80", 4},
    {"last_code_point", "\xf4\x8f\xbf\xbf", 4},
    {"control", "\x1b", 0},
    {"overlong_two", "\xc0\xaf", 0},
    {"overlong_three", "\xe0\x80\xaf", 0},
    {"overlong_four", "\xf0\x80\x80\xaf", 0},
    {"surrogate", "\xed\xa0\x80", 0},
    {"past_the_last_code_point", "\xf4\x90\x80\x80", 0},
    {"cut_short", "\xe4\xb8", 0},
    {"bad_continuation", "\xe4\x41\xad", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, CellRunsChar, ::testing::ValuesIn(kChars),
                         [](const auto &p) { return std::string(p.param.label); });

}  // namespace
}  // namespace dvmux::vt
