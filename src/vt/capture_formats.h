// Internals of the styled captures (ansi, html, svg, json): the walk over a
// range of lines that joins wrapped lines, and the writers of each format.
// They read a copy of the lines (screen_copy.h), made under the screen's lock.
#pragma once

#include <vector>

#include "vt/cell_runs.h"
#include "vt/screen_copy.h"
#include "vt/text_builder.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {

// One line as a capture writes it: a row of the screen or of the history, or
// with joining a row and the rows it wrapped onto, end to end.
struct logical_line {
    int64_t y;  // line number of its first row (negative: history)
    const dv_cell *cells;
    int32_t len;          // cells; columns after them are blank
    int32_t cursor;       // the cursor's cell in the line, or -1
    int32_t last_row;     // where its last row starts: 0 unless rows were joined
    bool wraps;           // its last row wrapped onto a row the line leaves out
    bool reverse_screen;  // DECSCNM: the default colours trade places
};

class line_walk {
  public:
    line_walk(const screen_copy *vt, line_range range, bool join);
    // The next line, false after the last.
    bool next(logical_line *out);

  private:
    const screen_copy *vt_;
    line_range range_;
    int64_t y_;
    bool join_;
    std::vector<dv_cell> joined_;
};

// The range of a styled capture: 0 and 0 for the screen, the ends in any
// order, cut to the history and the screen; false when nothing is left.
bool settle_styled_range(const dv_vt *vt, int start_line, int end_line, line_range *out);

// The lines a walk gives and the widest of them in cells (at least cols),
// found ahead without copying cells.
struct walk_size {
    int64_t lines;
    int32_t widest;
};
walk_size measure_walk(const screen_copy *vt, line_range range, bool join);

// The cells of a line that hold something: up to its last cell that is not
// a default blank, the cursor's cell included.
int32_t shown_cells(const logical_line &line);

// A cell's text is well-formed printable UTF-8 (no C0, DEL or C1 control).
bool clean_text(const dv_cell &cell);

// The second cell of a wide character, written with its first.
inline bool second_half(const dv_cell *cells, int32_t x) {
    return cells[x].width == 0 && x > 0 && cells[x - 1].width == 2;
}

// Colours a picture uses for the default foreground and background.
inline constexpr int32_t k_picture_fg = 0xAAAAAA;
inline constexpr int32_t k_picture_bg = 0x000000;
// The same on a screen in reverse video (DECSCNM), where they trade places.
inline int32_t picture_fg(bool reverse_screen) {
    return reverse_screen ? k_picture_bg : k_picture_fg;
}
inline int32_t picture_bg(bool reverse_screen) {
    return reverse_screen ? k_picture_fg : k_picture_bg;
}

// What a cell looks like in a picture: colours resolved, reverse applied
// (the cursor's cell is shown reversed), hidden text in the background colour.
struct picture_style {
    int32_t fg;
    int32_t bg;
    uint16_t attrs;
    bool operator==(const picture_style &) const = default;
};
picture_style picture_style_of(const dv_cell &cell, bool cursor, bool reverse_screen = false);

inline const dv_cell &cell_at(const logical_line &line, int32_t x) {
    return x < line.len ? line.cells[x] : k_blank_cell;
}

// Calls f(first, end, style) for each run of cells [first, end) of a line
// that look alike in a picture, up to its last shown cell; the second half
// of a wide character goes with its first.
template <class F>
void for_each_picture_run(const logical_line &line, F f) {
    const int32_t end = shown_cells(line);
    for (int32_t x = 0; x < end;) {
        const int32_t first = x;
        const picture_style style =
            picture_style_of(cell_at(line, x), x == line.cursor, line.reverse_screen);
        for (++x; x < end; ++x) {
            if (x < line.len && second_half(line.cells, x)) continue;
            if (!(picture_style_of(cell_at(line, x), x == line.cursor, line.reverse_screen) ==
                  style))
                break;
        }
        f(first, x, style);
    }
}

// Appends a cell's text for a page or a picture: markup characters as
// entities, a space for an empty cell, U+FFFD for text that is not clean or
// holds a noncharacter (XML refuses U+FFFE and U+FFFF, HTML all of them).
void add_markup_text(text_builder *out, const dv_cell &cell);

// Writers: each appends the whole capture of the range to out.
void write_text(const screen_copy *vt, line_range range, bool join, bool strip, text_builder *out);
void write_ansi(const screen_copy *vt, line_range range, bool join, text_builder *out);
// The SGR that gives a fresh terminal the screen's pen (nothing for the default pen).
void write_pen_sgr(const dv_vt *vt, text_builder *out);
// The same for the colours and attributes of a cell (or of a pen kept as one).
void write_style_sgr(const dv_cell &cell, text_builder *out);
// A cell's text as write_ansi gives it.
void write_cell_text(const dv_cell &cell, text_builder *out);
void write_html(const screen_copy *vt, line_range range, bool join, text_builder *out);
void write_svg(const screen_copy *vt, line_range range, bool join, text_builder *out);
void write_json_runs(const screen_copy *vt, line_range range, bool join, text_builder *out);

}  // namespace dvmux::vt
