// Graphic rendition: the colour rules and SGR parameter lists.
#include <gtest/gtest.h>

#include <vector>

#include "vt/vt_internal.h"

namespace dvmux::test {
namespace {

using dvmux::vt::apply_sgr;
using dvmux::vt::color_256_to_rgb;
using dvmux::vt::pen_ref;

// Checks how colours and SGR parameter lists are turned into pen state, with tables of cases run
// through the functions directly and no screen behind them. A pen here holds what the tests
// compare: two colours as 0xRRGGBB, or -1 for the default colour, and a set of attribute bits. The
// last test goes the opposite way from the first: it takes the RGB values that color_256_to_rgb
// gives and asks palette_entry for the index again.
struct pen {
    int32_t fg;
    int32_t bg;
    uint16_t attrs;
};

// Indexes 16 to 231 form a 6x6x6 cube with levels 00, 5F, 87, AF, D7 and FF. For 110, 110 - 16 =
// 94 = 2 * 36 + 3 * 6 + 4, which gives 87, AF, D7. From 232 on, the grey level is 8 + 10 * (index
// - 232), so 244 gives 128, or 0x80. An index above 255 gives -1, the default colour.
TEST(VtRendition, Color256) {
    struct {
        uint32_t index;
        int32_t rgb;
        // clang-format off
    } cases[] = {
        {0, 0x000000},   {3, 0xAA5500},   {7, 0xAAAAAA},   {8, 0x555555},   {15, 0xFFFFFF},
        {16, 0x000000},  {17, 0x00005F},  {21, 0x0000FF},  {196, 0xFF0000}, {231, 0xFFFFFF},
        {110, 0x87AFD7}, {232, 0x080808}, {244, 0x808080}, {255, 0xEEEEEE}, {256, -1},
        {0xFFFFFFFF, -1},
    };
    // clang-format on
    for (const auto &c : cases) EXPECT_EQ(color_256_to_rgb(c.index), c.rgb) << c.index;
}

TEST(VtRendition, ParameterLists) {
    // Every case starts from a pen that differs from the reset one.
    const pen start{0x123456, 0x654321, ATTR_ITALIC};
    // An incomplete or unknown 38 or 48 sequence uses up just the 38 or 48 itself, and the numbers
    // after it are then read as ordinary parameters. So {48, 2, 1, 2} sets dim, bold and dim again
    // and leaves the background alone. A complete sequence uses up its arguments: in {38, 5, 21,
    // 1} the final 1 is bold. Components are masked to 8 bits, so 300 becomes 300 - 256 = 44, or
    // 0x2C.
    struct {
        const char *name;
        std::vector<int32_t> params;
        pen want;
        // clang-format off
    } cases[] = {
        {"no parameters reset", {}, {-1, -1, 0}},
        {"0 resets", {0}, {-1, -1, 0}},
        {"a reset in the middle", {1, 0, 4}, {-1, -1, ATTR_UNDERLINE}},
        {"attributes", {1, 2, 3, 4, 5, 7, 8, 9}, {0x123456, 0x654321, 0xFF}},
        {"8 is hidden, 9 strike", {8}, {0x123456, 0x654321, ATTR_ITALIC | ATTR_HIDDEN}},
        {"9", {9}, {0x123456, 0x654321, ATTR_ITALIC | ATTR_STRIKE}},
        {"22 clears bold and dim", {1, 2, 22}, {0x123456, 0x654321, ATTR_ITALIC}},
        {"23 clears italic", {23}, {0x123456, 0x654321, 0}},
        {"24 25 27 28 29", {4, 5, 7, 8, 9, 24, 25, 27, 28, 29}, {0x123456, 0x654321, ATTR_ITALIC}},
        {"28 clears only hidden", {8, 9, 28}, {0x123456, 0x654321, ATTR_ITALIC | ATTR_STRIKE}},
        {"31", {31}, {0xAA0000, 0x654321, ATTR_ITALIC}},
        {"33 is brown", {33}, {0xAA5500, 0x654321, ATTR_ITALIC}},
        {"91", {91}, {0xFF5555, 0x654321, ATTR_ITALIC}},
        {"47", {47}, {0x123456, 0xAAAAAA, ATTR_ITALIC}},
        {"107", {107}, {0x123456, 0xFFFFFF, ATTR_ITALIC}},
        {"39 and 49", {39, 49}, {-1, -1, ATTR_ITALIC}},
        {"38;5;196", {38, 5, 196}, {0xFF0000, 0x654321, ATTR_ITALIC}},
        {"38;5;3 from the basic table", {38, 5, 3}, {0xAA5500, 0x654321, ATTR_ITALIC}},
        {"38;5;256 is the default", {38, 5, 256}, {-1, 0x654321, ATTR_ITALIC}},
        {"48;2;10;20;30", {48, 2, 10, 20, 30}, {0x123456, 0x0A141E, ATTR_ITALIC}},
        {"components keep 8 bits", {38, 2, 300, 0, 0}, {0x2C0000, 0x654321, ATTR_ITALIC}},
        {"38 last changes nothing", {38}, {0x123456, 0x654321, ATTR_ITALIC}},
        {"38;5 sets blink", {38, 5}, {0x123456, 0x654321, ATTR_ITALIC | ATTR_BLINK}},
        {"38;2;1 sets dim and bold", {38, 2, 1},
         {0x123456, 0x654321, ATTR_ITALIC | ATTR_DIM | ATTR_BOLD}},
        {"38;9;1 sets strike and bold", {38, 9, 1},
         {0x123456, 0x654321, ATTR_ITALIC | ATTR_STRIKE | ATTR_BOLD}},
        {"48;1 sets bold", {48, 1}, {0x123456, 0x654321, ATTR_ITALIC | ATTR_BOLD}},
        {"48;2;1;2 is too short", {48, 2, 1, 2},
         {0x123456, 0x654321, ATTR_ITALIC | ATTR_DIM | ATTR_BOLD}},
        {"reading resumes after the index", {38, 5, 21, 1},
         {0x0000FF, 0x654321, ATTR_ITALIC | ATTR_BOLD}},
        {"reading resumes after the components", {48, 2, 1, 2, 3, 4},
         {0x123456, 0x010203, ATTR_ITALIC | ATTR_UNDERLINE}},
        {"unlisted values are passed over", {6, 26, 53, 1000, 4, 98, 108},
         {0x123456, 0x654321, ATTR_ITALIC | ATTR_UNDERLINE}},
        {"INT32_MAX is unlisted", {INT32_MAX, 38, 5, INT32_MAX}, {-1, 0x654321, ATTR_ITALIC}},
    };
    // clang-format on
    for (const auto &c : cases) {
        // A fresh copy for every case, because apply_sgr writes its result through the references
        // in pen_ref and would otherwise carry one case into the next.
        pen p = start;
        uint8_t sources = 0;
        // For the empty list data() may be null, so the count of 0 must be enough to stop any read
        // while still causing a reset.
        apply_sgr(pen_ref{p.fg, p.bg, p.attrs, sources}, c.params.data(),
                  static_cast<int>(c.params.size()));
        EXPECT_EQ(p.fg, c.want.fg) << c.name;
        EXPECT_EQ(p.bg, c.want.bg) << c.name;
        EXPECT_EQ(p.attrs, c.want.attrs) << c.name;
    }
}

// Each of the 256 entries is found again from its RGB value and the part of
// the palette it was chosen from; a colour outside that part is no entry.
TEST(VtRendition, PaletteEntriesComeBackFromTheirColours) {
    using vt::k_fg_basic;
    using vt::k_fg_extended;
    for (uint32_t i = 0; i < 256; ++i) {
        // The source has to be given because some colours occur in both parts of the palette:
        // black is entry 0 and entry 16, white is 15 and 231.
        const unsigned source = i < 16 ? k_fg_basic : k_fg_extended;
        EXPECT_EQ(vt::palette_entry(color_256_to_rgb(i), source), static_cast<int>(i)) << i;
        // Without a source bit no part of the palette is searched, so even an exact palette colour
        // gives -1.
        EXPECT_EQ(vt::palette_entry(color_256_to_rgb(i), 0), -1) << i;
    }
    EXPECT_EQ(vt::palette_entry(0x000000, k_fg_extended), 16);
    EXPECT_EQ(vt::palette_entry(0xFFFFFF, k_fg_basic), 15);
    EXPECT_EQ(vt::palette_entry(0x123456, k_fg_basic), -1);
    EXPECT_EQ(vt::palette_entry(0x123456, k_fg_extended), -1);
    EXPECT_EQ(vt::palette_entry(0xAAAA00, k_fg_basic), -1);  // brown is 0xAA5500
    // The default colour is not a palette entry, even when the source bit says basic.
    EXPECT_EQ(vt::palette_entry(COLOR_DEFAULT, k_fg_basic), -1);
}

}  // namespace
}  // namespace dvmux::test
