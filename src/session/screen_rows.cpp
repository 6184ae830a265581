#include "session/screen_rows.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <mutex>

#include "session/pane_watch.h"
#include "session/row_anchors.h"
#include "vt/screen_text.h"
#include "vt/shell_marks.h"

namespace dvmux::session {
namespace {

// What the rows are read from: the screen's cells and state, copied under
// its lock, so the rows are read with the lock let go and the reader
// thread's next feed never waits for them.
struct grid_copy {
    int64_t version = 0;
    int64_t first_line = 0;
    bool alternate = false;
    int32_t cols = 0;
    int32_t rows = 0;
    int32_t cursor_x = 0;
    int32_t cursor_y = 0;
    std::vector<dv_cell> *cells;  // rows x cols
};

// The caller holds the screen's lock.
void copy_grid(dv_vt *vt, grid_copy *out) {
    out->version = vt::change_version(vt);
    out->alternate = vt->alt_active != 0;
    out->first_line = out->alternate ? 0 : vt::first_screen_line(vt);
    out->cols = vt->cols;
    out->rows = vt->rows;
    out->cursor_x = vt->cursor_x;
    out->cursor_y = vt->cursor_y;
    vt::copy_grid_rows(vt, out->cells);
}

// The rows of a copy. A row keeps the change counter of the row it was
// before, as far as the history moved, only when its text is the same.
std::shared_ptr<screen_rows> read_rows(const grid_copy &grid, uint64_t news,
                                       const screen_rows *before) {
    auto rows = std::make_shared<screen_rows>();
    rows->news = news;
    rows->version = grid.version;
    rows->alternate = grid.alternate;
    rows->first_line = grid.first_line;
    rows->rows.resize(static_cast<size_t>(grid.rows));
    vt::screen_line line;
    for (int32_t y = 0; y < grid.rows; ++y) {
        const dv_cell *cells = grid.cells->data() + static_cast<size_t>(y) * grid.cols;
        const int32_t keep_to = y == grid.cursor_y ? grid.cursor_x : 0;
        vt::read_cells_row(cells, grid.cols, keep_to, &line);
        screen_row &row = rows->rows[static_cast<size_t>(y)];
        row.text = std::move(line.text);
        row.column = std::move(line.column);
        row.hash = vt::cells_row_hash(cells, grid.cols, keep_to);
        row.changed = rows->version;
        if (before == nullptr || before->alternate != rows->alternate) continue;
        const int64_t was = y + rows->first_line - before->first_line;
        if (was >= 0 && was < static_cast<int64_t>(before->rows.size()) &&
            before->rows[static_cast<size_t>(was)].text == row.text)
            row.changed = before->rows[static_cast<size_t>(was)].changed;
    }
    for (const screen_row &row : rows->rows) {
        rows->row_start.push_back(rows->joined.size());
        rows->joined += row.text;
        rows->joined += '\n';
    }
    return rows;
}

// The rows now as an anchor; the caller holds the screen's lock.
std::shared_ptr<const row_anchor> read_anchor(dv_vt *vt) {
    auto anchor = std::make_shared<row_anchor>();
    anchor->version = vt::change_version(vt);
    anchor->alternate = vt->alt_active != 0;
    anchor->first_line = anchor->alternate ? 0 : vt::first_screen_line(vt);
    anchor->hashes.reserve(static_cast<size_t>(vt->rows));
    for (int32_t y = 0; y < vt->rows; ++y)
        anchor->hashes.push_back(vt::screen_row_hash(vt, y, y == vt->cursor_y ? vt->cursor_x : 0));
    return anchor;
}

uint64_t news_of(pane_watch *watch) { return watch->news.load(std::memory_order_acquire); }

// Takes the screen's lock unless the pane starts closing meanwhile: its
// teardown may hold the lock while it waits for this reader to let go.
bool lock_screen(pane_watch *watch, dv_vt *vt) {
    for (;;) {
        if (watch->closing.load(std::memory_order_acquire)) return false;
        if (pthread_mutex_trylock(vt->lock) == 0) return true;
        const struct timespec pause = {0, 50000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

bool row_counts(const screen_rows &rows, size_t y, int64_t after, const row_anchor *anchor) {
    if (after < 0) return true;
    if (anchor != nullptr)
        return changed_since(*anchor, rows.first_line, rows.alternate, y, rows.rows[y].hash);
    return rows.rows[y].changed > after;
}

namespace {

// The first occurrence of text in joined (rows ys, or every row when null,
// each starting at its row_start) on a row that counts.
bool find_in(const screen_rows &rows, const std::string &joined,
             const std::vector<size_t> &row_start, const std::vector<size_t> *ys,
             const std::string &text, int64_t after, const row_anchor *anchor, text_found *found) {
    for (size_t at = 0; (at = joined.find(text, at)) != std::string::npos; ++at) {
        const auto next = std::upper_bound(row_start.begin(), row_start.end(), at);
        const size_t i = static_cast<size_t>(next - row_start.begin()) - 1;
        const size_t y = ys != nullptr ? (*ys)[i] : i;
        const screen_row &row = rows.rows[y];
        if (!row_counts(rows, y, after, anchor)) continue;
        const size_t in_row = at - row_start[i];
        found->line = static_cast<int32_t>(y);
        found->column = in_row < row.column.size() ? row.column[in_row]
                                                   : static_cast<int32_t>(row.column.size());
        return true;
    }
    return false;
}

}  // namespace

bool find_text(const screen_rows &rows, const std::string &text, int64_t after,
               const row_anchor *anchor, text_found *found) {
    return find_in(rows, rows.joined, rows.row_start, nullptr, text, after, anchor, found);
}

void collect_fresh_rows(const screen_rows &rows, int64_t since, fresh_rows *out) {
    out->since = since;
    out->ys.clear();
    out->joined.clear();
    out->row_start.clear();
    out->bytes.reset();
    out->all = std::all_of(rows.rows.begin(), rows.rows.end(),
                           [since](const screen_row &row) { return row.changed >= since; });
    if (out->all) return;
    for (size_t y = 0; y < rows.rows.size(); ++y) {
        if (rows.rows[y].changed < since) continue;
        out->ys.push_back(y);
        out->row_start.push_back(out->joined.size());
        out->joined += rows.rows[y].text;
        out->joined += '\n';
    }
    for (const char c : out->joined) out->bytes.set(static_cast<unsigned char>(c));
}

bool find_fresh_text(const screen_rows &rows, const fresh_rows &fresh, const std::string &text,
                     int64_t after, text_found *found) {
    if (fresh.all) return find_text(rows, text, after, nullptr, found);
    if (text.empty() || !fresh.bytes[static_cast<unsigned char>(text.front())] ||
        !fresh.bytes[static_cast<unsigned char>(text.back())])
        return false;
    return find_in(rows, fresh.joined, fresh.row_start, &fresh.ys, text, after, nullptr, found);
}

std::shared_ptr<const screen_rows> current_rows(pane_watch *watch, dv_vt *vt) {
    const uint64_t news = news_of(watch);
    std::lock_guard<std::mutex> rows_hold(watch->rows_mutex);
    if (watch->rows != nullptr && watch->rows->news == news) return watch->rows;
    grid_copy grid;
    grid.cells = &watch->grid_cells;
    {
        std::lock_guard<std::mutex> alive(watch->screen_mutex);
        if (watch->closing.load(std::memory_order_acquire) || !lock_screen(watch, vt))
            return nullptr;
        try {
            copy_grid(vt, &grid);
        } catch (...) {
            pthread_mutex_unlock(vt->lock);
            throw;
        }
        pthread_mutex_unlock(vt->lock);
    }
    std::shared_ptr<screen_rows> rows = read_rows(grid, news, watch->rows.get());
    watch->rows = rows;
    return rows;
}

bool current_version(pane_watch *watch, dv_vt *vt, int64_t *version) {
    std::lock_guard<std::mutex> alive(watch->screen_mutex);
    if (!lock_screen(watch, vt)) return false;
    *version = vt::change_version(vt);
    pthread_mutex_unlock(vt->lock);
    return true;
}

bool shell_at_prompt(pane_watch *watch, dv_vt *vt, bool *at_prompt, uint64_t after) {
    std::lock_guard<std::mutex> alive(watch->screen_mutex);
    if (!lock_screen(watch, vt)) return false;
    char kind = 0;
    uint64_t seq = 0;
    *at_prompt = vt::newest_shell_mark_kind(vt, &kind, &seq) && kind == 'B' && seq > after;
    pthread_mutex_unlock(vt->lock);
    return true;
}

void anchor_reported(pane_watch *watch, dv_vt *vt) {
    if (watch == nullptr || vt == nullptr) return;
    dv_vt_lock(vt);
    try {
        if (!watch->anchors.holds(vt::change_version(vt))) watch->anchors.keep(read_anchor(vt));
    } catch (...) {
        // Without it a wait after this version counts rows by their change counters.
    }
    dv_vt_unlock(vt);
}

void anchor_copied(pane_watch *watch, const copied_rows &copy) {
    if (watch == nullptr || copy.cells == nullptr || watch->anchors.holds(copy.version)) return;
    try {
        auto anchor = std::make_shared<row_anchor>();
        anchor->version = copy.version;
        anchor->first_line = copy.first_line;
        anchor->alternate = copy.alternate;
        anchor->hashes.reserve(static_cast<size_t>(copy.rows));
        for (int32_t y = 0; y < copy.rows; ++y)
            anchor->hashes.push_back(
                vt::cells_row_hash(copy.cells + static_cast<size_t>(y) * copy.cols, copy.cols,
                                   y == copy.cursor_y ? copy.cursor_x : 0));
        watch->anchors.keep(std::move(anchor));
    } catch (...) {
    }
}

bool anchored_version(pane_watch *watch, dv_vt *vt, int64_t *version) {
    std::lock_guard<std::mutex> alive(watch->screen_mutex);
    if (!lock_screen(watch, vt)) return false;
    *version = vt::change_version(vt);
    try {
        if (!watch->anchors.holds(*version)) watch->anchors.keep(read_anchor(vt));
    } catch (...) {
    }
    pthread_mutex_unlock(vt->lock);
    return true;
}

}  // namespace dvmux::session
