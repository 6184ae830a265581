// The text and ansi captures. Ansi is text with SGR sequences that, fed to a
// fresh screen of the same size, gives the same cells: palette colours are
// named by their entry (30-37, 90-97, 38;5;N), others as 38;2;R;G;B, a
// joined line is written without a break so that it wraps again, and a
// control character a cell holds as text comes as the glyph attach shows.
#include <array>

#include "common/control_glyph.h"
#include "vt/capture_formats.h"
#include "vt/hyperlinks.h"

namespace dvmux::vt {
namespace {

constexpr char k_replacement[] = "\xEF\xBF\xBD";

// Appends a cell's text: a space for an empty cell, U+FFFD for text that is
// not clean, so no control byte ever reaches the output. With glyphs, a
// control is given as the glyph attach draws for it instead.
void add_text(text_builder *out, const dv_cell &cell, bool glyphs = false) {
    const auto first = static_cast<unsigned char>(cell.text[0]);
    if (first > 0x20 && first < 0x7F && cell.text[1] == 0) return out->add(cell.text[0]);
    if (first == 0) return out->add(' ');
    if (clean_text(cell)) return out->add(cell.text, strnlen(cell.text, 7));
    const unsigned glyph =
        glyphs ? glyph::control_glyph(reinterpret_cast<const unsigned char *>(cell.text), 7) : 0;
    if (glyph == 0) return out->add(k_replacement, 3);
    char text[3];
    glyph::encode_three(glyph, text);
    out->add(text, 3);
}

struct ansi_style {
    int32_t fg;
    int32_t bg;
    uint16_t attrs;
    uint8_t sources;
    bool operator==(const ansi_style &) const = default;
};

constexpr ansi_style k_default_style{COLOR_DEFAULT, COLOR_DEFAULT, 0, 0};

ansi_style style_of(const dv_cell &c) {
    return {c.fg, c.bg, c.attrs, static_cast<uint8_t>(c.ext & (k_fg_source | k_bg_source))};
}

// ";N" for every parameter an SGR of the capture holds (0 to 255).
struct param_text {
    char text[5];
    uint8_t len;
};

constexpr std::array<param_text, 256> make_params() {
    std::array<param_text, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        param_text &p = table[v];
        p.text[p.len++] = ';';
        if (v >= 100) p.text[p.len++] = static_cast<char>('0' + v / 100);
        if (v >= 10) p.text[p.len++] = static_cast<char>('0' + v / 10 % 10);
        p.text[p.len++] = static_cast<char>('0' + v % 10);
    }
    return table;
}

constexpr std::array<param_text, 256> k_params = make_params();

void add_param(text_builder *out, unsigned value) {
    const param_text &p = k_params[value & 0xFF];
    out->add(p.text, p.len);
}

// base is 30 for the foreground, 40 for the background.
void add_color(text_builder *out, int32_t color, unsigned source, int base) {
    if (color < 0) return;
    const int entry = palette_entry(color, source);
    if (entry >= 0 && entry < 8) return add_param(out, base + entry);
    if (entry >= 8 && entry < 16) return add_param(out, base + 60 + entry - 8);
    add_param(out, base + 8);
    if (entry >= 0) {
        out->add(";5", 2);
        return add_param(out, entry);
    }
    out->add(";2", 2);
    add_param(out, color >> 16 & 0xFF);
    add_param(out, color >> 8 & 0xFF);
    add_param(out, color & 0xFF);
}

void add_sgr(text_builder *out, const ansi_style &s) {
    static constexpr struct {
        uint16_t bit;
        char code[3];
    } k_attrs[] = {{ATTR_BOLD, ";1"},      {ATTR_DIM, ";2"},   {ATTR_ITALIC, ";3"},
                   {ATTR_UNDERLINE, ";4"}, {ATTR_BLINK, ";5"}, {ATTR_REVERSE, ";7"},
                   {ATTR_HIDDEN, ";8"},    {ATTR_STRIKE, ";9"}};
    out->add("\x1b[0", 3);
    for (const auto &a : k_attrs)
        if (s.attrs & a.bit) out->add(a.code, 2);
    add_color(out, s.fg, s.sources & k_fg_source, 30);
    add_color(out, s.bg, (s.sources & k_bg_source) >> k_bg_shift, 40);
    out->add('m');
}

// OSC 8 opening the link of an id (closing the one open for 0), for a copy
// with links.
void add_link(text_builder *out, const screen_copy *vt, uint8_t id) {
    out->add("\x1b]8;;", 5);
    if (id != 0) out->add(vt->link_uris[id].data(), vt->link_uris[id].size());
    out->add("\x1b\\", 2);
}

}  // namespace

void write_text(const screen_copy *vt, line_range range, bool join, bool strip, text_builder *out) {
    line_walk walk(vt, range, join);
    logical_line line;
    while (walk.next(&line)) {
        line.cursor = -1;
        const int32_t end = strip ? shown_cells(line) : line.len;
        for (int32_t x = 0; x < end; ++x)
            if (!second_half(line.cells, x)) add_text(out, line.cells[x]);
        if (!strip)
            for (int32_t x = end; x < vt->cols; ++x) out->add(' ');
        out->add('\n');
    }
}

void write_ansi(const screen_copy *vt, line_range range, bool join, text_builder *out) {
    line_walk walk(vt, range, join);
    logical_line line;
    ansi_style pen = k_default_style;
    const bool links = !vt->link_uris.empty();
    uint8_t link = 0;
    bool first = true;
    // A reversed screen is captured as one: the text replays with DECSCNM set.
    if (vt->reverse_screen) out->add("\x1b[?5h");
    while (walk.next(&line)) {
        if (!first) out->add("\r\n", 2);
        first = false;
        line.cursor = -1;
        int32_t end = shown_cells(line);
        // A joined row wraps again only when a cell of the row after it is written.
        if (line.last_row > 0 && end <= line.last_row) end = line.last_row + 1;
        for (int32_t x = 0; x < end; ++x) {
            const dv_cell &cell = cell_at(line, x);
            if (x < line.len && second_half(line.cells, x)) continue;
            const ansi_style style = style_of(cell);
            if (!(style == pen)) {
                if (style == k_default_style)
                    out->add("\x1b[0m", 4);
                else
                    add_sgr(out, style);
                pen = style;
            }
            if (links && copied_link(cell) != link) {
                link = copied_link(cell);
                add_link(out, vt, link);
            }
            add_text(out, cell, true);
        }
        if (link != 0) add_link(out, vt, 0);
        link = 0;
        if (!(pen == k_default_style)) out->add("\x1b[0m", 4);
        pen = k_default_style;
    }
    // A capture that ends with the screen's last row puts the cursor back.
    if (range.last == vt->rows - 1 && range.first <= 0) {
        const int32_t x = vt->cursor_x < vt->cols ? vt->cursor_x : vt->cols - 1;
        out->addf("\x1b[%d;%dH", vt->cursor_y + 1, x + 1);
        if (!vt->cursor_visible) out->add("\x1b[?25l");
    }
}

void write_pen_sgr(const dv_vt *vt, text_builder *out) {
    dv_cell pen = k_blank_cell;
    pen.fg = vt->pen_fg;
    pen.bg = vt->pen_bg;
    pen.attrs = vt->pen_attrs;
    pen.ext = vt->ext->pen_ext;
    write_style_sgr(pen, out);
}

void write_style_sgr(const dv_cell &cell, text_builder *out) {
    const ansi_style style = style_of(cell);
    if (!(style == k_default_style)) add_sgr(out, style);
}

void write_cell_text(const dv_cell &cell, text_builder *out) { add_text(out, cell, true); }

}  // namespace dvmux::vt
