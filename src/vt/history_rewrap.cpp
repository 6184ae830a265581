// Re-wrapping history lines where their cells lie. The rows of a line that
// wrapped were pushed one after another, so their cells sit end to end in a
// chunk: the new rows are new views of the same cells, and only the wrap
// marks move. No cell is copied unless a blank that padded a wide character
// onto the next row goes (the rest of the line then moves up by one cell), so
// a full history re-wraps in about the time its slots take to walk.
//
// Where a line's rows are not end to end (a chunk ended between them), each
// stretch is split on its own, so one of its rows can come out shorter than
// the width; a wide character that would straddle the new edge ends its row
// one cell early instead of being padded. Both read the same when the rows
// are joined again.
#include <new>
#include <vector>

#include "vt/history_chunk.h"
#include "vt/line_moves.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

struct view {
    dv_cell *cells;
    int32_t len;
};

bool view_wraps(const view &line) {
    return line.len > 0 && (line.cells[line.len - 1].ext & k_wraps) != 0;
}

// A cell run of a line whose rows lie end to end.
struct stretch {
    dv_cell *first;
    dv_cell *end;
};

// The most rows a stretch of n cells can split into at cols columns.
size_t rows_bound(size_t n, int32_t cols) {
    const size_t per_row = cols > 1 ? static_cast<size_t>(cols) - 1 : 1;
    return (n + per_row - 1) / per_row;
}

// Joins rows[0..n-1] of one line into stretches, dropping the padding blanks
// and the wrap marks; cells move only to close the gap a padding leaves.
void join_rows(const view *rows, int64_t n, std::vector<stretch> &out) {
    out.clear();
    dv_cell *write = nullptr;
    const dv_cell *expected = nullptr;  // where the next row would lie end to end
    for (int64_t k = 0; k < n; ++k) {
        const view &row = rows[k];
        if (row.len <= 0) continue;
        int32_t take = row.len;
        if (k + 1 < n && rows[k + 1].len > 0 && rows[k + 1].cells[0].width == 2 &&
            is_wrap_padding(row.cells[take - 1]))
            --take;
        if (row.cells != expected) {
            out.push_back({row.cells, row.cells});
            write = row.cells;
        }
        if (write != row.cells)
            std::memmove(write, row.cells, static_cast<size_t>(take) * sizeof(dv_cell));
        if (take > 0) write[take - 1].ext &= static_cast<uint8_t>(~k_line_marks);
        write += take;
        out.back().end = write;
        expected = row.cells + row.len;
    }
}

// Splits the stretches of a line into rows of at most cols cells, marking
// every row but the last as going on in the next.
void split_line(dv_vt *vt, const std::vector<stretch> &parts, int32_t cols,
                std::vector<view> &out) {
    const size_t first = out.size();
    for (const stretch &part : parts) {
        for (dv_cell *p = part.first; p < part.end;) {
            const int64_t left = part.end - p;
            int32_t n = static_cast<int32_t>(left < cols ? left : cols);
            // A wide character whose second half would begin the next row.
            if (n == cols && n < left && p[n - 1].width == 2) n = n > 1 ? n - 1 : 2;
            out.push_back({p, n});
            p += n;
        }
    }
    if (out.size() == first) {
        out.push_back({&vt->ext->blank, 0});
        return;
    }
    for (size_t r = first; r + 1 < out.size(); ++r) out[r].cells[out[r].len - 1].ext |= k_wraps;
    view &last = out.back();
    while (last.len > 0 && is_blank(last.cells[last.len - 1])) --last.len;
    if (last.len == 0)
        last.cells = &vt->ext->blank;
    else
        last.cells[last.len - 1].ext |= k_rewrapped;
}

// Finds the chunk of each line, taken oldest first, walking the chunks once.
struct chunk_cursor {
    history_chunk *oldest;
    history_chunk *at;
    history_chunk *find(const dv_cell *cells) {
        for (int pass = 0; pass < 2; ++pass, at = oldest)
            for (; at; at = at->newer)
                if (cells >= at->cells() && cells < at->cells() + at->used) return at;
        return nullptr;
    }
};

// The lines in order, oldest first, into the ring from slot 0: the slots,
// the queue of lines with cells and every chunk's count of lines follow.
void install_lines(dv_vt *vt, const std::vector<view> &lines, size_t from) {
    dv_vt_ext *ext = vt->ext;
    for (history_chunk *c = ext->chunk_oldest; c; c = c->newer) c->lines = 0;
    chunk_cursor cursor{ext->chunk_oldest, ext->chunk_oldest};
    const int32_t count = static_cast<int32_t>(lines.size() - from);
    ext->filled_head = 0;
    ext->filled_count = 0;
    for (int32_t slot = 0; slot < count; ++slot) {
        const view &line = lines[from + static_cast<size_t>(slot)];
        vt->scrollback[slot] = line.len > 0 ? line.cells : &ext->blank;
        ext->sb_len[slot] = line.len > 0 ? line.len : 0;
        if (line.len <= 0) continue;
        ext->filled_slots[ext->filled_count++] = slot;
        if (history_chunk *chunk = cursor.find(line.cells)) ++chunk->lines;
    }
    for (int32_t slot = count; slot < ext->slots_touched; ++slot) {
        vt->scrollback[slot] = &ext->blank;
        ext->sb_len[slot] = 0;
    }
    if (count > ext->slots_touched) ext->slots_touched = count;
    vt->sb_head = 0;
    vt->sb_count = count;
    if (vt->view_offset > count) vt->view_offset = count;
    history_retire_empty_oldest(vt);
}

}  // namespace

bool history_rewrap(dv_vt *vt, int64_t first, int64_t end, int32_t cols, line_moves *moves) {
    const int64_t count = vt->sb_count;
    if (first < 0 || end > count || first >= end) return true;
    std::vector<view> old;
    std::vector<view> lines;
    std::vector<stretch> parts;
    try {
        old.reserve(static_cast<size_t>(count));
        size_t bound = static_cast<size_t>(count);
        size_t longest = 0;
        size_t rows_of_line = 0;
        for (int64_t a = 0; a < count; ++a) {
            const line_view line = history_slot(vt, (vt->sb_head + a) % vt->sb_capacity);
            const view v{const_cast<dv_cell *>(line.cells), line.cells ? line.len : 0};
            old.push_back(v);
            if (a >= first && a < end) {
                bound += rows_bound(static_cast<size_t>(v.len), cols) + 1;
                rows_of_line = view_wraps(v) ? rows_of_line + 1 : 0;
                if (rows_of_line + 1 > longest) longest = rows_of_line + 1;
            }
        }
        lines.reserve(bound);
        parts.reserve(longest + 1);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // The absolute line of the oldest one, which stays as the lines change.
    const int64_t base = vt->ext->lines_pushed - count;
    if (moves != nullptr) {
        try {
            moves->moves.reserve(static_cast<size_t>(end - first));
        } catch (const std::bad_alloc &) {
            moves = nullptr;  // the marks then stay where they were
        }
    }
    // From here on nothing allocates: the vectors hold the most they can need.
    lines.assign(old.begin(), old.begin() + first);
    for (int64_t i = first; i < end;) {
        int64_t last = i;
        while (last + 1 < end && view_wraps(old[static_cast<size_t>(last)])) ++last;
        const view &line = old[static_cast<size_t>(i)];
        if (last == i && !was_rewrapped(line.cells, line.len)) {
            lines.push_back(line);
        } else {
            const size_t rows_before = lines.size();
            join_rows(old.data() + i, last - i + 1, parts);
            split_line(vt, parts, cols, lines);
            if (moves != nullptr)
                moves->moves.push_back({base + i, last - i + 1,
                                        base + static_cast<int64_t>(rows_before),
                                        static_cast<int64_t>(lines.size() - rows_before)});
        }
        i = last + 1;
    }
    const size_t kept_tail = static_cast<size_t>(count - end);
    // The oldest lines make way when the re-wrapped ones are more than the ring holds.
    const size_t total = lines.size() + kept_tail;
    const size_t capacity = static_cast<size_t>(vt->sb_capacity);
    const size_t from = total > capacity ? total - capacity : 0;
    for (size_t k = 0; k < kept_tail && lines.size() < lines.capacity(); ++k)
        lines.push_back(old[static_cast<size_t>(end) + k]);
    install_lines(vt, lines, from);
    // Lines that leave the ring were pushed all the same.
    vt->ext->lines_pushed += static_cast<int64_t>(lines.size()) - count;
    return true;
}

}  // namespace dvmux::vt
