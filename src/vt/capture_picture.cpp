// The html and svg captures: a page with the lines in a pre element of
// styled spans, and a picture with one rectangle per run of background and
// one text element per run of characters. Both show the cursor as a
// reversed cell and quote every character through add_markup_text, which
// gives U+FFFD for what XML or HTML refuse (controls, noncharacters).
#include "vt/capture_formats.h"

namespace dvmux::vt {
namespace {

// Cell size of the picture, in pixels; text is stretched to fill its cells.
constexpr int k_cell_width = 10;
constexpr int k_cell_height = 20;
// Measured down from the top of a row: row 2 starts at 40, so its text stands at y 55.
constexpr int k_baseline = 15;
constexpr int k_font_size = 16;

// The text in before may open a quote, which the caller then closes. The mask keeps the colour to
// six hex digits even for a negative value.
void add_color(text_builder *out, const char *before, int32_t color) {
    out->addf("%s#%06x", before, static_cast<unsigned>(color) & 0xFFFFFFu);
}

// The length is tested before second_half, which reads the cell array directly. Columns past the
// line's end come from cell_at as blanks and are written as spaces.
void add_cells_text(text_builder *out, const logical_line &line, int32_t first, int32_t end) {
    for (int32_t x = first; x < end; ++x)
        if (x >= line.len || !second_half(line.cells, x)) add_markup_text(out, cell_at(line, x));
}

// Both names go into one value because a second text-decoration would replace the first, not add
// to it. Null tells the caller to write no decoration.
const char *decoration(uint16_t attrs) {
    const bool under = attrs & ATTR_UNDERLINE, strike = attrs & ATTR_STRIKE;
    return under && strike ? "underline line-through"
           : under         ? "underline"
           : strike        ? "line-through"
                           : nullptr;
}

// Leaves the span open for the caller to close after the text. Reverse and hidden need no style of
// their own, since picture_style_of has already worked them into the two colours.
void add_span_style(text_builder *out, const picture_style &s) {
    out->add("<span style=\"");
    add_color(out, "color:", s.fg);
    add_color(out, ";background:", s.bg);
    if (s.attrs & ATTR_BOLD) out->add(";font-weight:bold");
    if (s.attrs & ATTR_ITALIC) out->add(";font-style:italic");
    if (const char *d = decoration(s.attrs)) out->addf(";text-decoration:%s", d);
    out->add("\">");
}

// A blank is an empty cell or exactly one space; a space followed by more bytes, such as a
// combining mark, has something to draw.
bool only_spaces(const logical_line &line, int32_t first, int32_t end) {
    for (int32_t x = first; x < end; ++x) {
        const dv_cell &c = cell_at(line, x);
        if (!(c.text[0] == ' ' || c.text[0] == 0) || (c.text[0] == ' ' && c.text[1] != 0))
            return false;
    }
    return true;
}

// SVG paints in document order, so all of the line's backgrounds come before its texts; in a
// single pass, the next run's rectangle could cover a glyph that reaches past its cells.
void add_svg_line(text_builder *out, const logical_line &line, int64_t row) {
    const long top = static_cast<long>(row) * k_cell_height;
    for_each_picture_run(line, [&](int32_t first, int32_t end, const picture_style &s) {
        // write_svg has already filled the whole picture with the default background.
        if (s.bg == picture_bg(line.reverse_screen)) return;
        // A run of cells 3 up to 8 on row 2 gives x 30, y 40, width 50 and height 20.
        out->addf("<rect x=\"%d\" y=\"%ld\" width=\"%d\" height=\"%d\"", first * k_cell_width, top,
                  (end - first) * k_cell_width, k_cell_height);
        add_color(out, " fill=\"", s.bg);
        out->add("\"/>\n");
    });
    for_each_picture_run(line, [&](int32_t first, int32_t end, const picture_style &s) {
        const char *d = decoration(s.attrs);
        // Blanks draw nothing by themselves, but an underline or a strike shows across them, so
        // decorated blanks are kept.
        if (d == nullptr && only_spaces(line, first, end)) return;
        // textLength ties the run to its columns whatever font the viewer picks; otherwise
        // differences in character width would add up along the line.
        out->addf("<text x=\"%d\" y=\"%ld\" textLength=\"%d\" lengthAdjust=\"spacingAndGlyphs\"",
                  first * k_cell_width, top + k_baseline, (end - first) * k_cell_width);
        add_color(out, " fill=\"", s.fg);
        out->add("\"");
        if (s.attrs & ATTR_BOLD) out->add(" font-weight=\"bold\"");
        if (s.attrs & ATTR_ITALIC) out->add(" font-style=\"italic\"");
        if (d) out->addf(" text-decoration=\"%s\"", d);
        out->add(">");
        add_cells_text(out, line, first, end);
        out->add("</text>\n");
    });
}

// Noncharacters: XML refuses U+FFFE and U+FFFF, HTML every one of them.
bool is_noncharacter(uint32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// Whether clean text (well-formed UTF-8) holds a noncharacter.
bool holds_noncharacter(const dv_cell &cell) {
    // Read as unsigned, since the comparisons with 0x80 and above would go wrong where char is
    // signed.
    const auto *t = reinterpret_cast<const unsigned char *>(cell.text);
    for (size_t i = 0; i < 7 && t[i] != 0;) {
        // The lead byte alone gives the length, which holds only for well-formed text starting on
        // a character boundary.
        const size_t n = t[i] < 0x80 ? 1 : t[i] < 0xE0 ? 2 : t[i] < 0xF0 ? 3 : 4;
        // The shift leaves the lead byte's payload: for three bytes 0x7F >> 3 is 0x0F. EF BF BE
        // thus goes from 0xF to 0x3FF to 0xFFFE, a noncharacter.
        uint32_t c = n == 1 ? t[i] : t[i] & (0x7F >> n);
        for (size_t k = 1; k < n && i + k < 7; ++k) c = c << 6 | (t[i + k] & 0x3F);
        if (is_noncharacter(c)) return true;
        i += n;
    }
    return false;
}

}  // namespace

void add_markup_text(text_builder *out, const dv_cell &cell) {
    if (cell.text[0] == 0) return out->add(' ');
    // clean_text has to come first, because holds_noncharacter decodes without checking the bytes.
    if (!clean_text(cell) || holds_noncharacter(cell)) return out->add("\xEF\xBF\xBD", 3);
    // Going byte by byte is enough: every byte of a multi-byte character is 0x80 or above, so it
    // matches no markup character and passes through unchanged.
    for (size_t i = 0; i < 7 && cell.text[i] != 0; ++i) {
        switch (cell.text[i]) {
            case '&':
                out->add("&amp;");
                break;
            case '<':
                out->add("&lt;");
                break;
            case '>':
                out->add("&gt;");
                break;
            case '"':
                out->add("&quot;");
                break;
            case '\'':
                out->add("&#39;");
                break;
            default:
                out->add(cell.text[i]);
        }
    }
}

// The default colours go into the style of the pre element, so runs that look like the default
// need no span.
void write_html(const screen_copy *vt, line_range range, bool join, text_builder *out) {
    const bool reverse = vt->reverse_screen != 0;
    out->add(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>dvmux capture</title>\n"
        "<style>body{margin:0;");
    add_color(out, "background:", picture_bg(reverse));
    out->add("}pre.dvmux{margin:0;padding:0;font-family:'DejaVu Sans Mono',monospace;");
    out->addf("font-size:%dpx;line-height:%dpx;", k_font_size, k_cell_height);
    add_color(out, "color:", picture_fg(reverse));
    add_color(out, ";background:", picture_bg(reverse));
    out->add("}</style></head>\n<body><pre class=\"dvmux\">");
    line_walk walk(vt, range, join);
    logical_line line;
    bool first = true;
    while (walk.next(&line)) {
        // Inside pre a line feed is the line break, so it is written between lines and not after
        // the last.
        if (!first) out->add('\n');
        first = false;
        for_each_picture_run(line, [&](int32_t from, int32_t end, const picture_style &s) {
            // These must be the same colours as in the pre rule above, or unstyled runs would show
            // in the wrong ones.
            const bool plain = s == picture_style{picture_fg(reverse), picture_bg(reverse), 0};
            if (!plain) add_span_style(out, s);
            add_cells_text(out, line, from, end);
            if (!plain) out->add("</span>");
        });
    }
    out->add("</pre></body></html>\n");
}

void write_svg(const screen_copy *vt, line_range range, bool join, text_builder *out) {
    // The root element states its size before any line is written, so the range is measured first.
    // Both walks need the same range and join, or the height would not fit the rows: 24 lines of
    // 80 cells give 800 by 480.
    const walk_size size = measure_walk(vt, range, join);
    const long width = static_cast<long>(size.widest) * k_cell_width;
    const long height = static_cast<long>(size.lines) * k_cell_height;
    out->add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out->addf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%ld\" height=\"%ld\" ", width,
              height);
    out->addf("viewBox=\"0 0 %ld %ld\">\n", width, height);
    out->addf(
        "<style>text{font-family:'DejaVu Sans Mono',monospace;font-size:%dpx;"
        "white-space:pre}</style>\n",
        k_font_size);
    // add_svg_line leaves out rectangles in the default background and relies on this one being
    // beneath.
    out->addf("<rect width=\"%ld\" height=\"%ld\"", width, height);
    add_color(out, " fill=\"", picture_bg(vt->reverse_screen != 0));
    // Without preserved spaces, neighbouring blanks would collapse and textLength would stretch
    // the remaining characters over the wrong columns.
    out->add("\"/>\n<g xml:space=\"preserve\">\n");
    line_walk walk(vt, range, join);
    logical_line line;
    // The row counts lines given by the walk; line.y would not do, as it is negative in the
    // history and skips numbers where rows are joined.
    for (int64_t row = 0; walk.next(&line); ++row) add_svg_line(out, line, row);
    out->add("</g>\n</svg>\n");
}

}  // namespace dvmux::vt
