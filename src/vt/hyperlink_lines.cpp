// Hyperlinks of whole lines: the history's, and those a resize moves.
//
// A history line's ids sit in a plane of one byte per cell beside the chunk
// holding its cells, at the same offsets, made for the first linked line of
// the chunk; a chunk whose lines have no link has none. As on the grids, an
// id counts only while its cell has k_linked.
//
// The xterm profile's resize copies, joins, splits and moves cells between
// the grids, a layout and the history in many places. Rather than follow
// each, the ids ride in the cells through it: a cell's last text byte is
// always 0 (a cell keeps at most 7 bytes of text), so for the time of the
// resize, under the screen's lock, it holds the cell's link id, and the ids
// are put back beside the cells wherever they went. The same byte carries the
// ids in a copy of the lines (copy_links_into_cells), which the screen's
// restore text reads. Nothing of it runs for a screen that never had a link.
#include <cstdlib>
#include <cstring>

#include "vt/hyperlink_table.h"
#include "vt/screen_copy.h"

namespace dvmux::vt {
namespace {

history_chunk *chunk_of(const dv_vt *vt, const dv_cell *cells, history_chunk *start) {
    const auto holds = [&](const history_chunk *c) {
        return cells >= const_cast<history_chunk *>(c)->cells() &&
               cells < const_cast<history_chunk *>(c)->cells() + c->size;
    };
    if (start != nullptr && holds(start)) return start;
    if (start != nullptr && start->newer != nullptr && holds(start->newer)) return start->newer;
    for (history_chunk *c = vt->ext->chunk_oldest; c != nullptr; c = c->newer)
        if (holds(c)) return c;
    return nullptr;
}

bool any_linked(const dv_cell *cells, int32_t len) {
    for (int32_t x = 0; x < len; ++x)
        if (cells[x].ext & k_linked) return true;
    return false;
}

void unlink_cells(dv_cell *cells, int32_t len) {
    for (int32_t x = 0; x < len; ++x) cells[x].ext &= static_cast<uint8_t>(~k_linked);
}

size_t grid_cells(const dv_vt *vt) {
    return static_cast<size_t>(vt->cols) * static_cast<size_t>(vt->rows);
}

dv_cell *grid_cells_of(dv_vt *vt, int g) { return g ? vt->alternate : vt->primary; }

}  // namespace

uint8_t *history_ids(const dv_vt *vt, const dv_cell *cells, bool create, history_chunk **hint) {
    history_chunk *chunk = chunk_of(vt, cells, hint != nullptr ? *hint : nullptr);
    if (chunk == nullptr) return nullptr;
    if (hint != nullptr) *hint = chunk;
    if (chunk->link_ids == nullptr && create)
        chunk->link_ids = static_cast<uint8_t *>(std::calloc(chunk->size, 1));
    if (chunk->link_ids == nullptr) return nullptr;
    return chunk->link_ids + (cells - chunk->cells());
}

void link_history_line(dv_vt *vt, const dv_cell *row, dv_cell *line, int32_t len) {
    link_table *t = vt->ext->links;
    if (t->resizing || !any_linked(line, len)) return;
    const dv_cell *grid = vt->primary;
    const bool from_grid =
        t->plane[0] != nullptr && row >= grid && row + len <= grid + grid_cells(vt);
    uint8_t *ids = from_grid ? history_ids(vt, line, true) : nullptr;
    if (ids == nullptr) {
        unlink_cells(line, len);  // better no link than a wrong one
        return;
    }
    std::memcpy(ids, t->plane[0] + (row - grid), static_cast<size_t>(len));
    t->history_linked = true;
}

uint8_t history_link(const dv_vt *vt, line_view line, int32_t x) {
    if (line.cells == nullptr || x < 0 || x >= line.len || !(line.cells[x].ext & k_linked))
        return 0;
    const uint8_t *ids = history_ids(vt, line.cells, false);
    return ids != nullptr ? ids[x] : 0;
}

void mark_history_ids(const dv_vt *vt, bool used[k_links_max + 1]) {
    history_chunk *hint = nullptr;
    for_each_history_line(vt, [&](line_view line) {
        if (!any_linked(line.cells, line.len)) return;
        const uint8_t *ids = history_ids(vt, line.cells, false, &hint);
        for (int32_t x = 0; ids != nullptr && x < line.len; ++x)
            if (line.cells[x].ext & k_linked) used[ids[x]] = true;
    });
}

void free_ids_of_oldest_lines(dv_vt *vt, link_table *t) {
    // Cells of the history holding each id, and the ids the grids hold.
    int64_t held[k_links_max + 1] = {};
    bool on_grid[k_links_max + 1] = {};
    on_grid[vt->ext->link_open] = true;
    for (int g = 0; g < 2 && t->plane[0] != nullptr; ++g) {
        const dv_cell *cells = grid_cells_of(vt, g);
        for (size_t i = 0; i < grid_cells(vt); ++i)
            if (cells[i].ext & k_linked) on_grid[t->plane[g][i]] = true;
    }
    history_chunk *hint = nullptr;
    for_each_history_line(vt, [&](line_view line) {
        const uint8_t *ids = history_ids(vt, line.cells, false, &hint);
        for (int32_t x = 0; ids != nullptr && x < line.len; ++x)
            if (line.cells[x].ext & k_linked) ++held[ids[x]];
    });
    // Nothing to gain while every id the history holds is on a grid too.
    bool gains = false;
    for (int id = 1; id <= k_links_max; ++id) gains = gains || (held[id] > 0 && !on_grid[id]);
    if (!gains) return;
    // Enough at once that a program opening link after link does not walk
    // the history for each.
    constexpr int k_ids_freed = 32;
    int freed = 0;
    hint = nullptr;
    for (int64_t a = 0; a < vt->sb_count && freed < k_ids_freed; ++a) {
        const line_view line = history_slot(vt, (vt->sb_head + a) % vt->sb_capacity);
        if (line.cells == nullptr || line.len <= 0 || !any_linked(line.cells, line.len)) continue;
        const uint8_t *ids = history_ids(vt, line.cells, false, &hint);
        auto *cells = const_cast<dv_cell *>(line.cells);
        for (int32_t x = 0; x < line.len; ++x) {
            if (!(cells[x].ext & k_linked)) continue;
            cells[x].ext &= static_cast<uint8_t>(~k_linked);
            if (ids == nullptr) continue;
            const uint8_t id = ids[x];
            if (--held[id] == 0 && !on_grid[id]) {
                t->uris[id].clear();
                ++freed;
            }
        }
    }
}

// ---- Through a resize ----

void hold_links_in_cells(dv_vt *vt) {
    link_table *t = vt->ext->links;
    if (t == nullptr) return;
    t->resizing = true;
    for (int g = 0; g < 2; ++g) {
        dv_cell *cells = grid_cells_of(vt, g);
        for (size_t i = 0; i < grid_cells(vt); ++i) {
            if (!(cells[i].ext & k_linked)) continue;
            const uint8_t id = t->plane[0] != nullptr ? t->plane[g][i] : 0;
            cells[i].text[7] = static_cast<char>(id);
            if (id == 0) cells[i].ext &= static_cast<uint8_t>(~k_linked);
            // The row may go to the history on the way.
            t->history_linked = t->history_linked || id != 0;
        }
    }
    if (!t->history_linked) return;
    history_chunk *hint = nullptr;
    for_each_history_line(vt, [&](line_view line) {
        if (!any_linked(line.cells, line.len)) return;
        const uint8_t *ids = history_ids(vt, line.cells, false, &hint);
        auto *cells = const_cast<dv_cell *>(line.cells);
        for (int32_t x = 0; x < line.len; ++x) {
            if (!(cells[x].ext & k_linked)) continue;
            const uint8_t id = ids != nullptr ? ids[x] : 0;
            cells[x].text[7] = static_cast<char>(id);
            if (id == 0) cells[x].ext &= static_cast<uint8_t>(~k_linked);
        }
    });
}

namespace {

// The history's part of take_links_from_cells, with take for each cell. A
// linked blank did not read as blank while it held its id, so the resize
// may have kept it at a line's end: such lines are trimmed as a pushed line
// is (a line left with no cell becomes the blank line), and the queue of the
// lines with cells is laid again in order.
template <class Take>
void take_history_links(dv_vt *vt, Take take) {
    dv_vt_ext *ext = vt->ext;
    history_chunk *hint = nullptr;
    int32_t queued = 0;
    for (int64_t a = 0; a < vt->sb_count; ++a) {
        const auto slot = static_cast<int32_t>((vt->sb_head + a) % vt->sb_capacity);
        int32_t len = ext->sb_len[slot];
        if (len <= 0 || vt->scrollback[slot] == nullptr) continue;
        auto *cells = const_cast<dv_cell *>(vt->scrollback[slot]);
        if (any_linked(cells, len)) {
            uint8_t *ids = history_ids(vt, cells, true, &hint);
            for (int32_t x = 0; x < len; ++x) take(cells[x], ids != nullptr ? ids + x : nullptr);
            const uint8_t marks = cells[len - 1].ext & k_rewrapped;
            while (len > 0 && is_blank(cells[len - 1])) --len;
            if (len == 0) {
                if (history_chunk *chunk = chunk_of(vt, cells, hint)) --chunk->lines;
                vt->scrollback[slot] = &ext->blank;
                ext->sb_len[slot] = 0;
                continue;
            }
            cells[len - 1].ext |= marks;
            ext->sb_len[slot] = len;
        }
        ext->filled_slots[(ext->filled_head + queued) % vt->sb_capacity] = slot;
        ++queued;
    }
    ext->filled_count = queued;
    history_retire_empty_oldest(vt);
}

}  // namespace

void take_links_from_cells(dv_vt *vt) {
    link_table *t = vt->ext->links;
    if (t == nullptr) return;
    t->resizing = false;
    // A cell that holds an id and no k_linked (a blank a resize padded
    // with) is cleaned too: the byte must read 0 again.
    const auto take = [](dv_cell &cell, uint8_t *id) {
        const uint8_t held = static_cast<uint8_t>(cell.text[7]);
        cell.text[7] = 0;
        if (!(cell.ext & k_linked)) return;
        if (held == 0 || id == nullptr)
            cell.ext &= static_cast<uint8_t>(~k_linked);
        else
            *id = held;
    };
    bool planes = false;
    for (int g = 0; g < 2; ++g) {
        dv_cell *cells = grid_cells_of(vt, g);
        for (size_t i = 0; i < grid_cells(vt); ++i) {
            if (!planes && (cells[i].ext & k_linked)) planes = ensure_planes(vt, t);
            take(cells[i], planes ? t->plane[g] + i : nullptr);
        }
    }
    if (!planes && t->plane[0] != nullptr && (t->cols != vt->cols || t->rows != vt->rows)) {
        std::free(t->plane[0]);
        std::free(t->plane[1]);
        t->plane[0] = t->plane[1] = nullptr;
    }
    if (t->history_linked) take_history_links(vt, take);
}

// ---- Reading lines as a capture numbers them ----

namespace {

// The ids beside the cells of line y as a capture numbers lines, or null.
const uint8_t *capture_line_ids(const dv_vt *vt, int64_t y, history_chunk **hint) {
    const link_table *t = vt->ext->links;
    if (t == nullptr || y >= vt->rows) return nullptr;
    if (y < 0) {
        const line_view line = capture_line(vt, y);
        return line.cells != nullptr && line.len > 0 ? history_ids(vt, line.cells, false, hint)
                                                     : nullptr;
    }
    if (t->plane[0] == nullptr) return nullptr;
    return plane_row(vt, t, active_grid(vt), static_cast<int32_t>(y));
}

}  // namespace

uint8_t capture_line_link(const dv_vt *vt, int64_t y, int32_t x) {
    const line_view line = capture_line(vt, y);
    if (line.cells == nullptr || x < 0 || x >= line.len || x >= vt->cols ||
        !(line.cells[x].ext & k_linked))
        return 0;
    const uint8_t *ids = capture_line_ids(vt, y, nullptr);
    return ids != nullptr ? ids[x] : 0;
}

void copy_links_into_cells(const dv_vt *vt, screen_copy *copy) {
    if (!has_linked_cells(vt)) return;
    copy->link_uris.assign(k_links_max + 1, std::string());
    for (int id = 1; id <= k_links_max; ++id)
        if (const char *uri = link_uri(vt, static_cast<uint8_t>(id))) copy->link_uris[id] = uri;
    history_chunk *hint = nullptr;
    for (size_t i = 0; i < copy->lines.size(); ++i) {
        const line_view line = copy->lines[i];
        if (line.cells == nullptr || line.cells == &k_blank_cell ||
            !any_linked(line.cells, line.len))
            continue;
        auto *cells = const_cast<dv_cell *>(line.cells);
        const uint8_t *ids = capture_line_ids(vt, copy->first + static_cast<int64_t>(i), &hint);
        for (int32_t x = 0; x < line.len && x < vt->cols; ++x)
            if (cells[x].ext & k_linked) cells[x].text[7] = static_cast<char>(ids ? ids[x] : 0);
    }
}

}  // namespace dvmux::vt
