// Graphic rendition: the basic colour table, the 256-colour rule and SGR.
// Colours are turned into RGB when selected, so cells never hold an index.
#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

constexpr int32_t s_ansi_colors_16[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

int32_t cube_level(uint32_t level) {
    return level == 0 ? 0 : static_cast<int32_t>(55 + 40 * level);
}

// The attribute bit an SGR value sets, or 0.
uint16_t attribute_set_by(int32_t value) {
    switch (value) {
        case 1:
            return ATTR_BOLD;
        case 2:
            return ATTR_DIM;
        case 3:
            return ATTR_ITALIC;
        case 4:
            return ATTR_UNDERLINE;
        case 5:
            return ATTR_BLINK;
        case 7:
            return ATTR_REVERSE;
        case 8:
            return ATTR_HIDDEN;
        case 9:
            return ATTR_STRIKE;
        default:
            return 0;
    }
}

// The attribute bits an SGR value clears, or 0.
uint16_t attributes_cleared_by(int32_t value) {
    switch (value) {
        case 22:
            return ATTR_BOLD | ATTR_DIM;
        case 23:
            return ATTR_ITALIC;
        case 24:
            return ATTR_UNDERLINE;
        case 25:
            return ATTR_BLINK;
        case 27:
            return ATTR_REVERSE;
        case 28:
            return ATTR_HIDDEN;
        case 29:
            return ATTR_STRIKE;
        default:
            return 0;
    }
}

// Reads the extended colour after a 38 or 48 at params[j]; returns how many
// parameters it took, 1 when the form is incomplete or unknown.
int extended_color(int32_t &color, const int32_t *params, int count, int j) {
    if (j + 2 < count && params[j + 1] == 5) {
        color = color_256_to_rgb(static_cast<uint32_t>(params[j + 2]));
        return 3;
    }
    if (j + 4 < count && params[j + 1] == 2) {
        color = (params[j + 2] & 0xFF) << 16 | (params[j + 3] & 0xFF) << 8 | (params[j + 4] & 0xFF);
        return 5;
    }
    return 1;
}

void reset(const pen_ref &p) {
    p.fg = COLOR_DEFAULT;
    p.bg = COLOR_DEFAULT;
    p.attrs = 0;
}

}  // namespace

int32_t color_256_to_rgb(uint32_t index) {
    if (index > 255) return COLOR_DEFAULT;
    if (index < 16) return s_ansi_colors_16[index];
    if (index < 232) {
        const uint32_t i = index - 16;
        return cube_level(i / 36) << 16 | cube_level(i / 6 % 6) << 8 | cube_level(i % 6);
    }
    const int32_t v = static_cast<int32_t>(8 + 10 * (index - 232));
    return v << 16 | v << 8 | v;
}

void apply_sgr(const pen_ref &p, const int32_t *params, int count) {
    if (count == 0) reset(p);
    for (int j = 0; j < count;) {
        const int32_t v = params[j];
        int taken = 1;
        if (v == 0)
            reset(p);
        else if (v >= 30 && v <= 37)
            p.fg = s_ansi_colors_16[v - 30];
        else if (v >= 40 && v <= 47)
            p.bg = s_ansi_colors_16[v - 40];
        else if (v >= 90 && v <= 97)
            p.fg = s_ansi_colors_16[v - 82];
        else if (v >= 100 && v <= 107)
            p.bg = s_ansi_colors_16[v - 92];
        else if (v == 38)
            taken = extended_color(p.fg, params, count, j);
        else if (v == 48)
            taken = extended_color(p.bg, params, count, j);
        else if (v == 39)
            p.fg = COLOR_DEFAULT;
        else if (v == 49)
            p.bg = COLOR_DEFAULT;
        else
            p.attrs =
                static_cast<uint16_t>((p.attrs | attribute_set_by(v)) & ~attributes_cleared_by(v));
        j += taken;
    }
}

}  // namespace dvmux::vt
