// The table of OSC 8 hyperlinks and the planes of link ids beside the grids
// (see hyperlinks.h).
#include "vt/hyperlinks.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vt/hyperlink_table.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

link_table *table_of(dv_vt *vt) {
    if (vt->ext->links == nullptr) vt->ext->links = new (std::nothrow) link_table();
    return vt->ext->links;
}

void free_planes(link_table *t) {
    for (uint8_t *&p : t->plane) {
        std::free(p);
        p = nullptr;
    }
}

}  // namespace

bool ensure_planes(dv_vt *vt, link_table *t) {
    if (t->plane[0] != nullptr && t->cols == vt->cols && t->rows == vt->rows) return true;
    free_planes(t);
    const size_t cells = static_cast<size_t>(vt->cols) * static_cast<size_t>(vt->rows);
    t->plane[0] = static_cast<uint8_t *>(std::calloc(cells, 1));
    t->plane[1] = static_cast<uint8_t *>(std::calloc(cells, 1));
    if (t->plane[0] == nullptr || t->plane[1] == nullptr) {
        free_planes(t);
        return false;
    }
    t->cols = vt->cols;
    t->rows = vt->rows;
    return true;
}

namespace {

// A URI is kept as printable ASCII (its other bytes percent-encoded, as
// URIs are sent), so a reply carries it without decoding.
bool acceptable_uri(const char *uri, size_t len) {
    if (len == 0 || len > k_link_uri_max) return false;
    for (size_t i = 0; i < len; ++i)
        if (static_cast<unsigned char>(uri[i]) <= 0x20 ||
            static_cast<unsigned char>(uri[i]) >= 0x7F)
            return false;
    return true;
}

// Ids no cell of either grid or the history holds, emptied, but the open one.
void drop_unused(dv_vt *vt, link_table *t) {
    bool used[k_links_max + 1] = {};
    used[vt->ext->link_open] = true;
    if (t->plane[0] != nullptr) {
        for (int g = 0; g < 2; ++g) {
            const dv_cell *cells = g ? vt->alternate : vt->primary;
            const size_t n = static_cast<size_t>(t->cols) * static_cast<size_t>(t->rows);
            for (size_t i = 0; i < n; ++i)
                if (cells[i].ext & k_linked) used[t->plane[g][i]] = true;
        }
    }
    if (t->history_linked) mark_history_ids(vt, used);
    for (int id = 1; id <= k_links_max; ++id)
        if (!used[id]) t->uris[id].clear();
}

// The id of a URI: the one it already has, else a free one (0 when none is).
uint8_t id_for(dv_vt *vt, link_table *t, const char *uri, size_t len) {
    int free_id = 0;
    for (int id = 1; id <= k_links_max; ++id) {
        if (t->uris[id].size() == len && std::memcmp(t->uris[id].data(), uri, len) == 0)
            return static_cast<uint8_t>(id);
        if (free_id == 0 && t->uris[id].empty()) free_id = id;
    }
    const auto first_free = [&] {
        for (int id = 1; id <= k_links_max && free_id == 0; ++id)
            if (t->uris[id].empty()) free_id = id;
    };
    if (free_id == 0) {
        drop_unused(vt, t);
        first_free();
    }
    // The screen's new link goes before the links of old history lines.
    if (free_id == 0 && t->history_linked) {
        free_ids_of_oldest_lines(vt, t);
        first_free();
    }
    if (free_id == 0) return 0;
    try {
        t->uris[free_id].assign(uri, len);
    } catch (...) {
        return 0;
    }
    return static_cast<uint8_t>(free_id);
}

}  // namespace

void note_hyperlink(dv_vt *vt, const char *params_and_uri, bool cut) {
    if (vt->ext->profile->id != DV_EMULATION_XTERM) return;
    vt->ext->link_open = 0;
    const char *sep = std::strchr(params_and_uri, ';');
    if (sep == nullptr || cut) return;
    const char *uri = sep + 1;
    const size_t len = std::strlen(uri);
    if (!acceptable_uri(uri, len)) return;
    if (link_table *t = table_of(vt)) vt->ext->link_open = id_for(vt, t, uri, len);
}

void close_hyperlink(dv_vt *vt) { vt->ext->link_open = 0; }

void mark_linked(dv_vt *vt, int grid, int32_t y, int32_t x, int32_t width) {
    link_table *t = vt->ext->links;
    if (t == nullptr || !ensure_planes(vt, t)) return;
    dv_cell *row = grid_row(vt, grid, y);
    uint8_t *ids = plane_row(vt, t, grid, y);
    for (int32_t i = x; i < x + width && i < vt->cols; ++i) {
        row[i].ext |= k_linked;
        ids[i] = vt->ext->link_open;
    }
}

void move_linked(dv_vt *vt, int grid, int32_t y, int32_t to, int32_t from, int32_t count) {
    const link_table *t = vt->ext->links;
    if (t == nullptr || t->plane[0] == nullptr || count <= 0) return;
    uint8_t *ids = plane_row(vt, t, grid, y);
    std::memmove(ids + to, ids + from, static_cast<size_t>(count));
}

void order_linked_rows(dv_vt *vt, int grid, const int32_t *map) {
    link_table *t = vt->ext->links;
    if (t == nullptr || t->plane[0] == nullptr) return;
    const size_t cols = static_cast<size_t>(t->cols);
    uint8_t *ordered = static_cast<uint8_t *>(std::malloc(cols * static_cast<size_t>(t->rows)));
    if (ordered == nullptr) {
        forget_linked_cells(vt);  // no room to follow the rows: better no link than a wrong one
        return;
    }
    for (int32_t y = 0; y < t->rows; ++y)
        std::memcpy(ordered + static_cast<size_t>(y) * cols,
                    t->plane[grid] + static_cast<size_t>(map[y]) * cols, cols);
    std::free(t->plane[grid]);
    t->plane[grid] = ordered;
}

void forget_linked_cells(dv_vt *vt) {
    link_table *t = vt->ext->links;
    if (t == nullptr || t->plane[0] == nullptr) return;
    for (int g = 0; g < 2; ++g) {
        dv_cell *cells = g ? vt->alternate : vt->primary;
        const size_t n = static_cast<size_t>(vt->cols) * static_cast<size_t>(vt->rows);
        for (size_t i = 0; i < n; ++i) cells[i].ext &= static_cast<uint8_t>(~k_linked);
    }
    free_planes(t);
}

void release_hyperlinks(dv_vt *vt) {
    if (vt->ext->links == nullptr) return;
    free_planes(vt->ext->links);
    delete vt->ext->links;
    vt->ext->links = nullptr;
    vt->ext->link_open = 0;
}

bool has_linked_cells(const dv_vt *vt) {
    const link_table *t = vt->ext->links;
    return t != nullptr && (t->plane[0] != nullptr || t->history_linked);
}

uint8_t viewport_link(const dv_vt *vt, int32_t x, int32_t y) {
    const link_table *t = vt->ext->links;
    if (t == nullptr || x < 0 || y < 0 || x >= vt->cols || y >= vt->rows) return 0;
    const int grid = vt->alt_active == 1 ? 1 : 0;
    const int32_t row = grid == 0 && vt->view_offset > 0 ? y - vt->view_offset : y;
    if (row < 0) {  // a history line the viewport shows
        const int64_t back = -static_cast<int64_t>(row);
        if (back > vt->sb_count) return 0;
        const int64_t at = (vt->sb_head + vt->sb_count - back) % vt->sb_capacity;
        return history_link(vt, history_slot(vt, at), x);
    }
    if (t->plane[0] == nullptr || !(grid_row(vt, grid, row)[x].ext & k_linked)) return 0;
    return plane_row(vt, t, grid, row)[x];
}

uint8_t grid_link(const dv_vt *vt, int grid, int32_t y, int32_t x) {
    const link_table *t = vt->ext->links;
    if (t == nullptr || t->plane[0] == nullptr || x < 0 || y < 0 || x >= t->cols || y >= t->rows ||
        !(grid_row(vt, grid, y)[x].ext & k_linked))
        return 0;
    return plane_row(vt, t, grid, y)[x];
}

const char *link_uri(const dv_vt *vt, uint8_t id) {
    const link_table *t = vt->ext->links;
    if (t == nullptr || id == 0 || t->uris[id].empty()) return nullptr;
    return t->uris[id].c_str();
}

}  // namespace dvmux::vt
