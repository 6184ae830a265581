// A row of cells as a JSON list of runs of cells in one style, shared by the
// JSON capture and the capture-screen reply: a string for the default style,
// else [fg,bg,attrs,"text"], one character per cell; a wide character or one
// with marks comes alone as [fg,bg,attrs,"text",width], and a wide one fills
// the next cell too. Cells after the last run are blank.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dvmux.h"
#include "vt/text_builder.h"

namespace dvmux::vt {

// Length of the well-formed UTF-8 character at t, of at most left bytes, or
// 0 for a control character (C0, DEL or C1) or a malformed character.
size_t char_length(const unsigned char *t, size_t left);

// The characters in a cell's text (a character and its marks), 0 when the
// text is empty or holds anything but well-formed printable characters.
size_t char_count(const dv_cell &cell);

// The hyperlinks of a row's cells: ids[x] names the link of cell x (0 none),
// uris[id] its URI (printable ASCII).
struct row_links {
    const uint8_t *ids;
    const char *const *uris;
};

// With palette_entries, a colour chosen from the palette is written as
// -2 - its entry (so -2 to -257) instead of its RGB value. With links, cells
// of a hyperlink come as runs of their own, [fg,bg,attrs,"text",width,"uri"]
// (width 1 but for a wide character); without any the runs are as above.
void add_cell_runs(text_builder *out, const dv_cell *row, int cols, bool palette_entries,
                   const row_links *links = nullptr);

}  // namespace dvmux::vt
