// Graphic rendition: the basic colour table, the 256-colour rule and SGR.
// Colours are turned into RGB when selected; the pen's private source bits
// remember which palette entry, if any, each one came from.
#include <array>

#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

constexpr int32_t s_ansi_colors_16[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

constexpr int32_t cube_level(uint32_t level) {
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

// The source bits of a palette index, before shifting for the background.
uint8_t source_of(uint32_t index) {
    return index < 16 ? k_fg_basic : index < 256 ? k_fg_extended : 0;
}

// Sets one pen colour and its source bits; shift is 0 for the foreground.
void set_color(const pen_ref &p, int32_t &color, int shift, int32_t value, uint8_t source) {
    color = value;
    p.ext = static_cast<uint8_t>((p.ext & ~(k_fg_source << shift)) | source << shift);
}

void set_basic(const pen_ref &p, int32_t &color, int shift, int index) {
    set_color(p, color, shift, s_ansi_colors_16[index], k_fg_basic);
}

// Reads the extended colour after a 38 or 48 at params[j]; returns how many
// parameters it took, 1 when the form is incomplete or unknown.
int extended_color(const pen_ref &p, int32_t &color, int shift, const int32_t *params, int count,
                   int j) {
    if (j + 2 < count && params[j + 1] == 5) {
        const auto index = static_cast<uint32_t>(params[j + 2]);
        set_color(p, color, shift, color_256_to_rgb(index), source_of(index));
        return 3;
    }
    if (j + 4 < count && params[j + 1] == 2) {
        set_color(
            p, color, shift,
            (params[j + 2] & 0xFF) << 16 | (params[j + 3] & 0xFF) << 8 | (params[j + 4] & 0xFF), 0);
        return 5;
    }
    return 1;
}

void reset(const pen_ref &p) {
    p.fg = COLOR_DEFAULT;
    p.bg = COLOR_DEFAULT;
    p.attrs = 0;
    p.ext &= k_protected;  // DECSCA's protection is no part of the rendition
}

// Per colour component (0..255): its cube level 0..5, its step 0..3 in the
// basic colours (0x00, 0x55, 0xAA, 0xFF), each -1 when it has none.
struct component_place {
    int8_t level;
    int8_t step;
};

constexpr std::array<component_place, 256> make_places() {
    std::array<component_place, 256> places{};
    for (int c = 0; c < 256; ++c) {
        places[c].level = c == 0 ? 0 : c >= 95 && (c - 55) % 40 == 0 ? (c - 55) / 40 : -1;
        places[c].step = c % 0x55 == 0 ? c / 0x55 : -1;
    }
    return places;
}

constexpr std::array<component_place, 256> k_places = make_places();

// The basic colour of each combination of steps (r * 16 + g * 4 + b), or -1.
constexpr std::array<int8_t, 64> make_basic_by_steps() {
    std::array<int8_t, 64> table{};
    for (auto &entry : table) entry = -1;
    for (int i = 0; i < 16; ++i) {
        const int32_t c = s_ansi_colors_16[i];
        table[k_places[c >> 16 & 0xFF].step * 16 + k_places[c >> 8 & 0xFF].step * 4 +
              k_places[c & 0xFF].step] = static_cast<int8_t>(i);
    }
    return table;
}

constexpr std::array<int8_t, 64> k_basic_by_steps = make_basic_by_steps();

constexpr std::array<int32_t, 256> make_palette() {
    std::array<int32_t, 256> palette{};
    for (uint32_t index = 0; index < 256; ++index) {
        if (index < 16) {
            palette[index] = s_ansi_colors_16[index];
        } else if (index < 232) {
            const uint32_t i = index - 16;
            palette[index] =
                cube_level(i / 36) << 16 | cube_level(i / 6 % 6) << 8 | cube_level(i % 6);
        } else {
            const auto v = static_cast<int32_t>(8 + 10 * (index - 232));
            palette[index] = v << 16 | v << 8 | v;
        }
    }
    return palette;
}

// Looked up rather than computed: colour-heavy output picks entries often.
constexpr std::array<int32_t, 256> k_palette = make_palette();

}  // namespace

int32_t color_256_to_rgb(uint32_t index) { return index > 255 ? COLOR_DEFAULT : k_palette[index]; }

int palette_entry(int32_t color, unsigned source) {
    if (color < 0 || color > 0xFFFFFF) return -1;
    const component_place r = k_places[color >> 16], g = k_places[color >> 8 & 0xFF],
                          b = k_places[color & 0xFF];
    if (source == k_fg_basic)
        return r.step < 0 || g.step < 0 || b.step < 0
                   ? -1
                   : k_basic_by_steps[r.step * 16 + g.step * 4 + b.step];
    if (source != k_fg_extended) return -1;
    if (r.level >= 0 && g.level >= 0 && b.level >= 0)
        return 16 + 36 * r.level + 6 * g.level + b.level;
    const int32_t v = color & 0xFF;
    if (color == (v << 16 | v << 8 | v) && v >= 8 && v <= 238 && (v - 8) % 10 == 0)
        return 232 + (v - 8) / 10;
    return -1;
}

void apply_sgr(const pen_ref &p, const int32_t *params, int count) {
    if (count == 0) reset(p);
    for (int j = 0; j < count;) {
        const int32_t v = params[j];
        int taken = 1;
        if (v == 0)
            reset(p);
        else if (v >= 30 && v <= 37)
            set_basic(p, p.fg, 0, v - 30);
        else if (v >= 40 && v <= 47)
            set_basic(p, p.bg, k_bg_shift, v - 40);
        else if (v >= 90 && v <= 97)
            set_basic(p, p.fg, 0, v - 82);
        else if (v >= 100 && v <= 107)
            set_basic(p, p.bg, k_bg_shift, v - 92);
        else if (v == 38)
            taken = extended_color(p, p.fg, 0, params, count, j);
        else if (v == 48)
            taken = extended_color(p, p.bg, k_bg_shift, params, count, j);
        else if (v == 39)
            set_color(p, p.fg, 0, COLOR_DEFAULT, 0);
        else if (v == 49)
            set_color(p, p.bg, k_bg_shift, COLOR_DEFAULT, 0);
        else
            p.attrs =
                static_cast<uint16_t>((p.attrs | attribute_set_by(v)) & ~attributes_cleared_by(v));
        j += taken;
    }
}

}  // namespace dvmux::vt
