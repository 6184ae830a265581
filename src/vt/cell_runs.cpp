// Rows of cells as JSON runs of one style (see cell_runs.h).
#include "vt/cell_runs.h"

#include "common/utf8.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

// A cell's text as a JSON string body: a space for an empty cell, U+FFFD for
// bytes that are not well-formed UTF-8.
void add_cell_text(text_builder *out, const dv_cell &cell) {
    const size_t len = strnlen(cell.text, 7);
    if (len == 0) return out->add(" ", 1);
    if (char_count(cell) == 0) return out->add("\xEF\xBF\xBD", 3);
    for (size_t i = 0; i < len; ++i) {
        if (cell.text[i] == '"' || cell.text[i] == '\\') out->add("\\", 1);
        out->add(cell.text + i, 1);
    }
}

// A colour as the reply gives it: RGB, -1, or with palette_entries the entry.
int color_field(int32_t color, unsigned source, bool palette_entries) {
    if (!palette_entries) return color;
    const int entry = palette_entry(color, source);
    return entry >= 0 ? -2 - entry : color;
}

void add_style(text_builder *out, const dv_cell &c, bool palette_entries) {
    out->addf("[%d,%d,%d,", color_field(c.fg, c.ext & k_fg_source, palette_entries),
              color_field(c.bg, (c.ext & k_bg_source) >> k_bg_shift, palette_entries), c.attrs);
}

bool same_style(const dv_cell &a, const dv_cell &b, bool palette_entries) {
    const uint8_t sources = palette_entries ? k_fg_source | k_bg_source : 0;
    return a.fg == b.fg && a.bg == b.bg && a.attrs == b.attrs &&
           (a.ext & sources) == (b.ext & sources);
}

// A cell a run cannot carry, since a client splits runs one character per
// cell: a wide character, or a character with marks.
bool stands_alone(const dv_cell &c) { return c.width == 2 || char_count(c) > 1; }

// The second cell of a wide character, which its first cell stands for.
bool continues_wide(const dv_cell *row, int32_t x) {
    return row[x].width == 0 && x > 0 && row[x - 1].width == 2;
}

}  // namespace

size_t char_length(const unsigned char *t, size_t left) {
    if (t[0] < 0x20 || t[0] == 0x7F) return 0;
    // U+0080..U+009F are C1 controls: a terminal may act on them.
    if (t[0] == 0xC2 && left > 1 && t[1] < 0xA0) return 0;
    return utf8::char_length(t, left);
}

size_t char_count(const dv_cell &cell) {
    const auto *t = reinterpret_cast<const unsigned char *>(cell.text);
    const size_t len = strnlen(cell.text, 7);
    size_t count = 0;
    for (size_t i = 0; i < len; ++count) {
        const size_t n = char_length(t + i, len - i);
        if (n == 0) return 0;
        i += n;
    }
    return count;
}

void add_cell_runs(text_builder *out, const dv_cell *row, int cols, bool palette_entries,
                   const row_links *links) {
    const auto link_of = [&](int32_t x) -> uint8_t {
        if (links == nullptr) return 0;
        const uint8_t id = links->ids[x];
        return id != 0 && links->uris[id] != nullptr ? id : 0;
    };
    // A run's end: its width and, for a link, the URI (printable ASCII but
    // for the two characters JSON escapes).
    const auto close_run = [&](int width, uint8_t link) {
        if (link == 0) return out->addf("\",%d]", width);
        out->addf("\",%d,\"", width);
        for (const char *c = links->uris[link]; *c != '\0'; ++c) {
            if (*c == '"' || *c == '\\') out->add("\\", 1);
            out->add(*c);
        }
        out->add("\"]", 2);
    };
    int32_t end = cols;
    while (end > 0 && is_default_blank(row[end - 1]) && link_of(end - 1) == 0) --end;
    out->add("[", 1);
    bool first_run = true;
    for (int32_t x = 0; x < end;) {
        if (continues_wide(row, x)) {
            ++x;
            continue;
        }
        if (!first_run) out->add(",", 1);
        first_run = false;
        const dv_cell &first = row[x];
        const uint8_t link = link_of(x);
        if (stands_alone(first)) {
            add_style(out, first, palette_entries);
            out->add("\"", 1);
            add_cell_text(out, first);
            close_run(first.width == 2 ? 2 : 1, link);
            ++x;
            continue;
        }
        const bool plain =
            first.fg == COLOR_DEFAULT && first.bg == COLOR_DEFAULT && first.attrs == 0 && link == 0;
        if (!plain) add_style(out, first, palette_entries);
        out->add("\"", 1);
        for (; x < end && same_style(row[x], first, palette_entries) && link_of(x) == link &&
               !stands_alone(row[x]) && !continues_wide(row, x);
             ++x)
            add_cell_text(out, row[x]);
        if (plain)
            out->add("\"", 1);
        else if (link == 0)
            out->add("\"]", 2);
        else
            close_run(1, link);
    }
    out->add("]", 1);
}

}  // namespace dvmux::vt
