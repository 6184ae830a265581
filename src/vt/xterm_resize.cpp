// Resizing in the xterm profile, as the terminals users know do it.
//
// Height: a shrink first drops rows below the cursor, then moves the rows
// leaving the top into the history (the alternate grid drops them), so the
// cursor keeps its row and the rows above it as far as they fit; a grow takes
// history lines back onto the top before it adds blank rows at the bottom.
//
// Width: on the main grid, a line that wrapped by itself (its rows joined by
// the wrap mark) is re-wrapped to the new width, in the history too, and the
// cursor stays on the same character; a row ended by a line feed is cut or
// padded. The alternate grid, and a screen with reflow turned off, only cut
// or pad their rows.
//
// The new rows are laid out in a buffer first, so a screen that cannot get
// the memory keeps everything as it was; only then do the history and the
// new grids change.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "vt/line_moves.h"
#include "vt/xterm_internal.h"

namespace dvmux::vt {
namespace {

// A row of the history or the old grid, read in place.
struct source_row {
    const dv_cell *cells;
    int32_t len;
    uint8_t size;  // line_size
};

bool wraps(const source_row &row) {
    return row.len > 0 && (row.cells[row.len - 1].ext & k_wraps) != 0;
}

struct laid_row {
    size_t at;  // first cell in layout::cells
    int32_t len;
    uint8_t size;
};

// The rows of one grid at the new width, the cursor's among them.
struct layout {
    std::vector<dv_cell> cells;
    std::vector<laid_row> rows;
    int64_t cursor_row = 0;
    int32_t cursor_x = 0;
    // The re-wrapped lines: source rows (old_first, counted from the first
    // source row) and laid-out rows (new_first).
    std::vector<line_move> moves;
    // The absolute line of row 0 of the layout once it is placed.
    int64_t first_line = 0;

    void add(const dv_cell *from, int32_t len, uint8_t size) {
        rows.push_back({cells.size(), len, size});
        cells.insert(cells.end(), from, from + len);
    }
    dv_cell *row_cells(const laid_row &row) { return cells.data() + row.at; }
};

// Where one grid's rows come from: history lines first..newest, then the
// grid's rows; and the row and column of the cursor that anchors it.
struct grid_source {
    const dv_vt *vt;
    int grid;
    int64_t first_history;
    int64_t history_lines;
    int32_t anchor_y;
    int32_t anchor_x;

    int64_t count() const { return history_lines - first_history + vt->rows; }
    int64_t anchor() const { return history_lines - first_history + anchor_y; }
    source_row at(int64_t i) const {
        const int64_t h = first_history + i;
        if (h < history_lines) {
            const int64_t slot = (vt->sb_head + h) % vt->sb_capacity;
            const line_view line = history_slot(vt, slot);
            return {line.cells, line.cells ? line.len : 0, LINE_SINGLE};
        }
        const int32_t y = static_cast<int32_t>(h - history_lines);
        const int32_t extent = row_extent(vt, grid, y);
        const uint8_t *sizes = vt->ext->xterm.line_sizes;
        return {grid_row(vt, grid, y), extent < vt->cols ? extent : vt->cols,
                sizes ? sizes[static_cast<size_t>(grid) * vt->rows + y] : uint8_t{LINE_SINGLE}};
    }
};

// A row kept as it is: cut to the new width, a wide character cut in half
// blanked; a wrap mark no longer at the row's end goes.
void lay_plain_row(layout &out, const source_row &row, int32_t cols, bool width_changed,
                   bool is_anchor, int32_t anchor_x) {
    const int32_t len = row.len < cols ? row.len : cols;
    if (is_anchor) {
        out.cursor_row = static_cast<int64_t>(out.rows.size());
        out.cursor_x = anchor_x >= cols ? cols - 1 : anchor_x;
    }
    out.add(row.cells, len, row.size);
    if (len == 0) return;
    dv_cell *cells = out.row_cells(out.rows.back());
    if (len == cols) xterm_cut_wide_edge(cells, cols);
    if (width_changed) cells[len - 1].ext &= static_cast<uint8_t>(~k_wraps);
}

// The cells of a line joined from rows first..last, without their wrap marks
// and padding; the cursor's offset in it when the anchor row is among them.
int64_t join_line(const grid_source &src, int64_t first, int64_t last, std::vector<dv_cell> &line) {
    line.clear();
    int64_t cursor = -1;
    for (int64_t i = first; i <= last; ++i) {
        const source_row row = src.at(i);
        int32_t take = row.len;
        if (i < last && take > 0) {
            const source_row next = src.at(i + 1);
            if (next.len > 0 && next.cells[0].width == 2 && is_wrap_padding(row.cells[take - 1]))
                --take;
        }
        if (i == src.anchor()) cursor = static_cast<int64_t>(line.size()) + src.anchor_x;
        const size_t from = line.size();
        line.insert(line.end(), row.cells, row.cells + take);
        for (size_t k = from; k < line.size(); ++k)
            line[k].ext &= static_cast<uint8_t>(~k_line_marks);
    }
    while (!line.empty() && is_blank(line.back())) line.pop_back();
    return cursor;
}

// Splits a joined line into rows of cols cells; a wide character that would
// straddle the edge moves to the next row, leaving a blank.
void lay_wrapped_line(layout &out, const std::vector<dv_cell> &line, int64_t cursor,
                      bool cursor_pending, int32_t cols) {
    const size_t total = line.size();
    size_t pos = 0;
    size_t last_start = 0;
    const size_t first_row = out.rows.size();
    bool cursor_placed = false;
    do {
        size_t n = std::min(static_cast<size_t>(cols), total - pos);
        size_t consumed = n;
        if (n == static_cast<size_t>(cols) && pos + n < total && line[pos + n - 1].width == 2) {
            if (n > 1) {
                --n;
                consumed = n;
            } else {
                n = 0;  // a one-column screen has no room for it
                consumed = 2;
            }
        }
        last_start = pos;
        if (!cursor_placed && cursor >= static_cast<int64_t>(pos) &&
            cursor < static_cast<int64_t>(pos + consumed)) {
            out.cursor_row = static_cast<int64_t>(out.rows.size());
            out.cursor_x = static_cast<int32_t>(std::min<int64_t>(cursor - pos, cols - 1));
            cursor_placed = true;
        }
        out.add(line.data() + pos, static_cast<int32_t>(n), LINE_SINGLE);
        pos += consumed;
        if (pos >= total && n > 0) out.cells[out.rows.back().at + n - 1].ext |= k_rewrapped;
        if (pos < total) {  // the row goes on in the next one: mark its last cell
            laid_row &row = out.rows.back();
            while (row.len < cols) {
                out.cells.push_back(k_blank_cell);
                ++row.len;
            }
            out.cells[row.at + cols - 1].ext |= k_wraps;
        }
    } while (pos < total);
    if (cursor < 0 || cursor_placed) return;
    // The cursor stands past the line's text: it keeps its distance from it.
    int64_t rem = cursor - static_cast<int64_t>(last_start);
    if (out.rows.size() == first_row) return;
    out.cursor_row = static_cast<int64_t>(out.rows.size()) - 1;
    while (rem > cols || (rem == cols && !cursor_pending)) {
        out.add(nullptr, 0, LINE_SINGLE);
        ++out.cursor_row;
        rem -= cols;
    }
    out.cursor_x = static_cast<int32_t>(rem);
}

// The rows of one grid at the new width, from history line first_history on.
void lay_out(const grid_source &src, int32_t cols, bool reflow, layout &out) {
    const bool width_changed = cols != src.vt->cols;
    std::vector<dv_cell> line;
    const int64_t count = src.count();
    // Room for every cell at once (a row each, padding aside): growing the
    // buffers by doubling would copy the history several times over.
    size_t cells = 0;
    for (int64_t i = 0; i < count; ++i) cells += static_cast<size_t>(src.at(i).len);
    out.cells.reserve(cells + cells / 16 + static_cast<size_t>(cols));
    out.rows.reserve(static_cast<size_t>(count) * 2);
    for (int64_t i = 0; i < count;) {
        int64_t last = i;
        if (reflow)
            while (last + 1 < count && wraps(src.at(last))) ++last;
        const source_row row = src.at(i);
        if (last == i && !(reflow && was_rewrapped(row.cells, row.len))) {
            lay_plain_row(out, src.at(i), cols, width_changed, i == src.anchor(), src.anchor_x);
        } else {
            const int64_t cursor = join_line(src, i, last, line);
            const int64_t rows_before = static_cast<int64_t>(out.rows.size());
            lay_wrapped_line(out, line, cursor, src.anchor_x >= src.vt->cols, cols);
            out.moves.push_back({i, last - i + 1, rows_before,
                                 static_cast<int64_t>(out.rows.size()) - rows_before});
        }
        i = last + 1;
    }
}

bool history_line_wraps(const dv_vt *vt, int64_t h, uint8_t marks = k_wraps) {
    const line_view line = history_slot(vt, (vt->sb_head + h) % vt->sb_capacity);
    return line.cells && line.len > 0 && (line.cells[line.len - 1].ext & marks);
}

// The history lines a re-wrap changes: from the oldest one that wrapped to
// the start of the line that goes on onto the screen, which is laid out with
// the screen's rows. first is the history's size when no line wrapped.
struct history_span {
    int64_t first;
    int64_t screen_line;
};

history_span wrapped_history(const dv_vt *vt) {
    int64_t first = 0;
    while (first < vt->sb_count && !history_line_wraps(vt, first, k_line_marks)) ++first;
    int64_t tail = vt->sb_count;
    while (tail > first && history_line_wraps(vt, tail - 1)) --tail;
    return {first, tail};
}

struct new_grid {
    dv_cell *cells;
    int32_t *extent;
    uint8_t *sizes;  // null while every line is single width
};

void put_row(const new_grid &to, int32_t y, int32_t cols, const dv_cell *cells, int32_t len,
             uint8_t size) {
    if (len > cols) len = cols;
    if (len > 0)
        std::memcpy(to.cells + static_cast<size_t>(y) * cols, cells,
                    static_cast<size_t>(len) * sizeof(dv_cell));
    dv_cell *row = to.cells + static_cast<size_t>(y) * cols;
    if (len == cols) xterm_cut_wide_edge(row, cols);
    // A history row re-wrapped short of the width (a wide character went on)
    // carries its wrap mark on the screen's last column, as a written row does.
    if (len > 0 && len < cols && (row[len - 1].ext & k_wraps)) {
        row[len - 1].ext &= static_cast<uint8_t>(~k_wraps);
        row[cols - 1].ext |= k_wraps;
        len = cols;
    }
    to.extent[y] = len;
    if (to.sizes) to.sizes[y] = size;
}

// Where one grid's laid-out rows go: the top ones that do not fit into the
// history (main grid) or nowhere, history lines back onto the top when rows
// are missing. Returns the new row of the cursor.
int64_t place_rows(dv_vt *vt, int grid, layout &lay, int64_t kept_history, const new_grid &to,
                   int32_t cols, int32_t rows) {
    int64_t n = static_cast<int64_t>(lay.rows.size());
    if (n > rows) n -= std::min(n - rows, n - 1 - lay.cursor_row);  // rows below the cursor
    const int64_t top = n > rows ? n - rows : 0;
    const bool keeps_history = grid == 0 && vt->sb_capacity > 0;
    if (keeps_history) {
        while (vt->sb_count > kept_history) history_drop_newest(vt);
        lay.first_line = vt->ext->lines_pushed;
        for (int64_t r = 0; r < top; ++r)
            history_push(vt, lay.row_cells(lay.rows[r]), lay.rows[r].len);
    }
    int32_t pulled = 0;
    if (keeps_history)
        pulled = static_cast<int32_t>(std::min<int64_t>(rows - (n - top), vt->sb_count));
    for (int32_t y = pulled - 1; y >= 0; --y) {
        const line_view line = history_newest(vt);
        put_row(to, y, cols, line.cells, line.cells ? line.len : 0, LINE_SINGLE);
        history_drop_newest(vt);
    }
    for (int64_t r = top; r < n; ++r) {
        const laid_row &row = lay.rows[r];
        put_row(to, static_cast<int32_t>(pulled + r - top), cols, lay.row_cells(row), row.len,
                row.size);
    }
    return pulled + lay.cursor_row - top;
}

int32_t clamp_row(int64_t y, int32_t rows) {
    return static_cast<int32_t>(y < 0 ? 0 : y >= rows ? rows - 1 : y);
}

}  // namespace

bool xterm_fill_resized(dv_vt *vt, dv_cell *const grids[2], int32_t *const extents[2], int32_t cols,
                        int32_t rows, uint8_t **sizes_out) {
    *sizes_out = nullptr;
    const bool width_changed = cols != vt->cols;
    const bool reflow = width_changed && !vt->ext->no_reflow;
    const int active = active_grid(vt);
    const xterm_state &x = vt->ext->xterm;
    // The main grid's cursor while the alternate grid shows is the one saved
    // on the way in; the hidden alternate grid keeps its top rows.
    const bool main_saved = active == 1 && x.saved.valid;
    const int32_t anchor_y[2] = {clamp_row(main_saved ? vt->saved_y : vt->cursor_y, vt->rows),
                                 active == 1 ? clamp_row(vt->cursor_y, vt->rows) : 0};
    const int32_t anchor_x[2] = {main_saved ? vt->saved_x : vt->cursor_x,
                                 active == 1 ? vt->cursor_x : 0};
    layout lay[2];
    history_span span{vt->sb_count, vt->sb_count};
    uint8_t *sizes = nullptr;
    try {
        if (reflow) span = wrapped_history(vt);
        const int64_t first_history = span.screen_line;
        for (int g = 0; g < 2; ++g) {
            const grid_source src{vt,           g,           g == 0 ? first_history : vt->sb_count,
                                  vt->sb_count, anchor_y[g], anchor_x[g]};
            lay_out(src, cols, reflow && g == 0, lay[g]);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (x.line_sizes != nullptr) {
        sizes = static_cast<uint8_t *>(std::calloc(2, static_cast<size_t>(rows)));
        if (sizes == nullptr) return false;
    }
    // The history's lines before the one the screen continues are re-wrapped
    // where they lie; that one and the rows after it come from the layout.
    const int64_t laid_out_history = vt->sb_count - span.screen_line;
    // The absolute line of the first laid-out source row, before anything moves.
    const int64_t laid_out_from = vt->ext->lines_pushed - laid_out_history;
    line_moves moves;
    moves.old_cols = vt->cols;
    moves.new_cols = cols;
    line_moves *marks_follow = reflow && vt->ext->shell_marks != nullptr ? &moves : nullptr;
    if (!history_rewrap(vt, span.first, span.screen_line, cols, marks_follow)) {
        std::free(sizes);
        return false;
    }
    const int64_t first_history = vt->sb_count - laid_out_history;
    const int32_t old_cursor_y = vt->cursor_y;
    int64_t cursor_row[2];
    for (int g = 0; g < 2; ++g) {
        const new_grid to{grids[g], extents[g],
                          sizes ? sizes + static_cast<size_t>(g) * rows : nullptr};
        cursor_row[g] = place_rows(vt, g, lay[g], first_history, to, cols, rows);
    }
    vt->cursor_y = clamp_row(cursor_row[active], rows);
    vt->cursor_x = lay[active].cursor_x > cols ? cols : lay[active].cursor_x;
    if (main_saved) {
        vt->saved_y = clamp_row(cursor_row[0], rows);
        vt->saved_x = std::min(lay[0].cursor_x, cols - 1);
    } else {
        // A position saved with DECSC moves with the rows around the cursor.
        vt->saved_y =
            clamp_row(static_cast<int64_t>(vt->saved_y) + vt->cursor_y - old_cursor_y, rows);
        if (vt->saved_x >= cols) vt->saved_x = cols - 1;
    }
    history_trim_spares(vt);
    if (marks_follow != nullptr) {
        try {
            for (const line_move &m : lay[0].moves)
                moves.moves.push_back({laid_out_from + m.old_first, m.old_count,
                                       lay[0].first_line + m.new_first, m.new_count});
            move_shell_marks(vt, moves);
        } catch (const std::bad_alloc &) {
            // No memory for the list: the marks stay on their old lines.
        }
    }
    *sizes_out = sizes;
    return true;
}

}  // namespace dvmux::vt

int dv_vt_set_reflow(dv_vt *vt, int on) {
    if (!vt) return -1;
    dv_vt_lock(vt);
    vt->ext->no_reflow = on == 0;
    dv_vt_unlock(vt);
    return 0;
}
