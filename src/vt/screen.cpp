// Screen state: the two grids, the cursor, the primitives that write and
// scroll, resizing, and the viewport offset into the history.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "vt/hyperlinks.h"
#include "vt/screen_size.h"
#include "vt/shell_marks.h"
#include "vt/terminal_modes.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

constexpr int k_default_cols = DV_DEFAULT_COLS;
constexpr int k_default_rows = DV_DEFAULT_ROWS;

// rows x cols blank cells, or null when the size overflows or memory is short.
dv_cell *allocate_grid(int32_t cols, int32_t rows) {
    size_t cells = 0;
    size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(cols), static_cast<size_t>(rows), &cells) ||
        __builtin_mul_overflow(cells, sizeof(dv_cell), &bytes))
        return nullptr;
    auto *grid = static_cast<dv_cell *>(std::malloc(bytes));
    if (grid) fill_blank(grid, cells);
    return grid;
}

// Entry y names the stored row that holds logical row y, so scrolling permutes these numbers
// instead of moving cells. Each of 0..rows-1 must occur exactly once; the identity means logical
// and stored order agree.
int32_t *allocate_identity_map(int32_t rows) {
    auto *map = static_cast<int32_t *>(std::malloc(static_cast<size_t>(rows) * sizeof(int32_t)));
    if (map)
        for (int32_t y = 0; y < rows; ++y) map[y] = y;
    return map;
}

// Everything whose size follows the screen's size. Index 0 is the main grid,
// 1 the alternate one.
struct sized_parts {
    dv_cell *grid[2] = {nullptr, nullptr};
    int32_t *map[2] = {nullptr, nullptr};
    int32_t *extent[2] = {nullptr, nullptr};
    dv_cell *row_spare = nullptr;
    dv_cell *blank_row = nullptr;

    // A failed part does not stop the loop, so on false some parts are set and the others null.
    // The caller must then call release().
    bool allocate(int32_t cols, int32_t rows) {
        bool ok = true;
        for (int g = 0; g < 2; ++g) {
            grid[g] = allocate_grid(cols, rows);
            map[g] = allocate_identity_map(rows);
            extent[g] =
                static_cast<int32_t *>(std::calloc(static_cast<size_t>(rows), sizeof(int32_t)));
            ok = ok && grid[g] && map[g] && extent[g];
        }
        row_spare = allocate_grid(cols, 1);
        blank_row = allocate_grid(cols, 1);
        return ok && row_spare && blank_row;
    }
    // Frees the buffers but leaves the pointers as they were. Copies of this struct share the same
    // buffers, so only one of them may be released.
    void release() {
        for (int g = 0; g < 2; ++g) {
            std::free(grid[g]);
            std::free(map[g]);
            std::free(extent[g]);
        }
        std::free(row_spare);
        std::free(blank_row);
    }
};

// Hands the buffers over to the screen without freeing what it held, so a screen that already has
// a set needs installed(vt).release() first. Buffers and sizes change together because stored rows
// are found by multiplying by cols.
void install(dv_vt *vt, const sized_parts &parts, int32_t cols, int32_t rows) {
    vt->primary = parts.grid[0];
    vt->alternate = parts.grid[1];
    for (int g = 0; g < 2; ++g) {
        vt->ext->row_map[g] = parts.map[g];
        vt->ext->row_extent[g] = parts.extent[g];
    }
    vt->ext->row_spare = parts.row_spare;
    vt->ext->blank_row = parts.blank_row;
    vt->cols = cols;
    vt->rows = rows;
}

// The result borrows the screen's own pointers. After release() on it the screen's pointers dangle
// until install() replaces them or the ext is freed.
sized_parts installed(dv_vt *vt) {
    sized_parts parts;
    parts.grid[0] = vt->primary;
    parts.grid[1] = vt->alternate;
    for (int g = 0; g < 2; ++g) {
        parts.map[g] = vt->ext->row_map[g];
        parts.extent[g] = vt->ext->row_extent[g];
    }
    parts.row_spare = vt->ext->row_spare;
    parts.blank_row = vt->ext->blank_row;
    return parts;
}

// Recursive, so a thread that holds the screen may call a function that locks it again; each lock
// needs its own unlock.
pthread_mutex_t *create_recursive_mutex() {
    auto *mutex = static_cast<pthread_mutex_t *>(std::calloc(1, sizeof(pthread_mutex_t)));
    if (!mutex) return nullptr;
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
             pthread_mutex_init(mutex, &attr) == 0;
        // The attributes are needed only while the mutex is initialised, so they go whether or not
        // that worked.
        pthread_mutexattr_destroy(&attr);
    }
    if (!ok) {
        std::free(mutex);
        return nullptr;
    }
    return mutex;
}

// The release calls come first because they take the whole screen and ext must still be there for
// installed(). Clearing ext and scrollback makes a second run do nothing, which dv_vt_destroy
// relies on: it calls this directly and again through free_screen.
void free_contents(dv_vt *vt) {
    if (vt->ext) {
        history_release(vt);
        release_shell_marks(vt);
        release_terminal_modes(vt);
        release_hyperlinks(vt);
        release_long_osc(vt);
        xterm_release(vt);
        installed(vt).release();
        std::free(vt->ext->sb_len);
        std::free(vt->ext->filled_slots);
        std::free(vt->ext);
        vt->ext = nullptr;
    }
    std::free(vt->scrollback);
    vt->scrollback = nullptr;
}

// The mutex must be unlocked here, since destroying a held one is undefined. It is null when
// creation failed before making it.
void free_screen(dv_vt *vt) {
    free_contents(vt);
    if (vt->lock) {
        pthread_mutex_destroy(vt->lock);
        std::free(vt->lock);
    }
    std::free(vt);
}

bool size_in_limits(int cols, int rows) {
    return cols >= 1 && cols <= DV_MAX_COLS && rows >= 1 && rows <= DV_MAX_ROWS;
}

// A count out of range becomes the maximum, not the nearest bound: 0 or -5 gives
// DV_SCROLLBACK_MAX, so there is no way to ask for no history.
int32_t clamp_history_size(int lines) {
    return lines < 1 || lines > DV_SCROLLBACK_MAX ? DV_SCROLLBACK_MAX : lines;
}

// Brings stored rows into logical order by following the cycles of the row
// map, so every row is copied once; each row's extent travels with it.
void put_rows_in_order(dv_vt *vt, int grid) {
    int32_t *map = vt->ext->row_map[grid];
    int32_t *extent = vt->ext->row_extent[grid];
    dv_cell *base = grid ? vt->alternate : vt->primary;
    const size_t row_bytes = static_cast<size_t>(vt->cols) * sizeof(dv_cell);
    auto stored = [&](int32_t r) {
        return base + static_cast<size_t>(r) * static_cast<size_t>(vt->cols);
    };
    for (int32_t start = 0; start < vt->rows; ++start) {
        // Either the row never moved or an earlier cycle already put it in place.
        if (map[start] == start) continue;
        std::memcpy(vt->ext->row_spare, stored(start), row_bytes);
        const int32_t spare_extent = extent[start];
        int32_t y = start;
        // With map {1, 2, 0} and start 0, row 0 goes to the spare, stored row 1 moves to 0 and row
        // 2 to 1. Then map[2] is the start, so the loop ends and the spare fills row 2.
        while (map[y] != start) {
            const int32_t from = map[y];
            std::memcpy(stored(y), stored(from), row_bytes);
            extent[y] = extent[from];
            map[y] = y;
            y = from;
        }
        std::memcpy(stored(y), vt->ext->row_spare, row_bytes);
        extent[y] = spare_extent;
        map[y] = y;
    }
}

}  // namespace

// Call it before a character is stored. A cursor at x == cols is a pending wrap: filling the last
// column does not move to the next row until another character arrives.
void prepare_write(dv_vt *vt) {
    if (vt->cursor_x >= vt->cols) {
        if (vt->autowrap) {
            // Done while the cursor still stands on the row being left.
            mark_wrapped(vt);
            vt->cursor_x = 0;
            if (++vt->cursor_y > vt->scroll_bottom) {
                scroll_up(vt, vt->scroll_top, vt->scroll_bottom);
                vt->cursor_y = vt->scroll_bottom;
            }
        } else {
            // Without autowrap, further characters keep replacing the last column.
            vt->cursor_x = vt->cols - 1;
        }
    }
    if (vt->cursor_y >= vt->rows) vt->cursor_y = vt->rows - 1;
}

// History takes rows only from the main grid, and only when the band runs from the first row to
// the last. Rows leaving a smaller region are dropped.
bool scroll_feeds_history(const dv_vt *vt, int32_t top, int32_t bottom) {
    const scroll_band band = band_of(vt, top, bottom);
    return band.moves() && top <= 0 && band.b == vt->rows - 1 && vt->alt_active == 0 &&
           vt->sb_capacity > 0;
}

void scroll_up(dv_vt *vt, int32_t top, int32_t bottom) {
    const int grid = active_grid(vt);
    const auto [t, b] = band_of(vt, top, bottom);
    if (t >= b) return;
    if (scroll_feeds_history(vt, top, bottom)) {
        const int32_t used = row_extent(vt, grid, t);
        // The push must precede the map change and clear_row: the departing row's storage becomes
        // the new bottom row and is wiped.
        history_push(vt, grid_row(vt, grid, t), used < vt->cols ? used : vt->cols);
    }
    int32_t *map = vt->ext->row_map[grid];
    const int32_t departing = map[t];
    // With map {0, 1, 2, 3}, t = 1 and b = 3 this ends as {0, 2, 3, 1}; stored row 1 is then
    // cleared as logical row 3.
    std::memmove(map + t, map + t + 1, static_cast<size_t>(b - t) * sizeof(int32_t));
    map[b] = departing;
    vt->ext->rows_moved[grid] = true;
    clear_row(vt, grid, b);
}

// The reverse of scroll_up, but the row leaving at the bottom never goes to the history. Map {0,
// 1, 2, 3} with t = 1 and b = 3 becomes {0, 3, 1, 2}.
void scroll_down(dv_vt *vt, int32_t top, int32_t bottom) {
    const int grid = active_grid(vt);
    const auto [t, b] = band_of(vt, top, bottom);
    if (t >= b) return;
    int32_t *map = vt->ext->row_map[grid];
    const int32_t departing = map[b];
    std::memmove(map + t + 1, map + t, static_cast<size_t>(b - t) * sizeof(int32_t));
    map[t] = departing;
    vt->ext->rows_moved[grid] = true;
    clear_row(vt, grid, t);
}

// Gives the result of n single scrolls with one map rotation, so a huge n costs no more cell work
// than clearing the band.
void scroll_up_by(dv_vt *vt, int32_t top, int32_t bottom, int64_t n) {
    const int grid = active_grid(vt);
    const scroll_band band = band_of(vt, top, bottom);
    if (!band.moves() || n <= 0) return;
    const auto [t, b] = band;
    const int32_t moved = band.moved_by(n);
    if (scroll_feeds_history(vt, top, bottom)) {
        for (int32_t y = t; y < t + moved; ++y) {
            const int32_t used = row_extent(vt, grid, y);
            history_push(vt, grid_row(vt, grid, y), used < vt->cols ? used : vt->cols);
        }
        // Scrolls beyond the moved rows would push out rows that are already blank. If n is 30 and
        // 24 rows moved, 6 blanks follow them.
        history_push_blanks(vt, n - moved);
    }
    int32_t *map = vt->ext->row_map[grid];
    // For a band of rows 0..4 and moved = 2, map {0, 1, 2, 3, 4} becomes {2, 3, 4, 0, 1}, and rows
    // 3 and 4 are cleared.
    std::rotate(map + t, map + t + moved, map + b + 1);
    vt->ext->rows_moved[grid] = true;
    for (int32_t y = b - moved + 1; y <= b; ++y) clear_row(vt, grid, y);
}

void scroll_down_by(dv_vt *vt, int32_t top, int32_t bottom, int64_t n) {
    const int grid = active_grid(vt);
    const scroll_band band = band_of(vt, top, bottom);
    if (!band.moves() || n <= 0) return;
    const auto [t, b] = band;
    const int32_t moved = band.moved_by(n);
    int32_t *map = vt->ext->row_map[grid];
    // The last moved entries come to the front: {0, 1, 2, 3, 4} with moved = 2 becomes {3, 4, 0,
    // 1, 2}, and rows 0 and 1 are cleared.
    std::rotate(map + t, map + b + 1 - moved, map + b + 1);
    vt->ext->rows_moved[grid] = true;
    for (int32_t y = t; y < t + moved; ++y) clear_row(vt, grid, y);
}

void restore_row_order(dv_vt *vt) {
    for (int grid = 0; grid < 2; ++grid) {
        if (!vt->ext->rows_moved[grid]) continue;
        // This needs the map as scrolling left it, so it runs before put_rows_in_order turns the
        // map into the identity.
        order_linked_rows(vt, grid, vt->ext->row_map[grid]);
        put_rows_in_order(vt, grid);
        vt->ext->rows_moved[grid] = false;
    }
}

}  // namespace dvmux::vt

using namespace dvmux::vt;

// Sizes below 1 take the defaults, while sizes above the limits fail with null. Fields not set
// here start at zero from calloc.
dv_vt *dv_vt_create(int cols, int rows, int scrollback_lines) {
    cols = cols < 1 ? k_default_cols : cols;
    rows = rows < 1 ? k_default_rows : rows;
    if (!size_in_limits(cols, rows)) return nullptr;
    auto *vt = static_cast<dv_vt *>(std::calloc(1, sizeof(dv_vt)));
    if (!vt) return nullptr;
    vt->sb_capacity = clamp_history_size(scrollback_lines);
    vt->ext = static_cast<dv_vt_ext *>(std::calloc(1, sizeof(dv_vt_ext)));
    sized_parts parts;
    if (!vt->ext || !parts.allocate(cols, rows)) {
        // The parts are not installed yet, so free_screen would not find them and they are
        // released here.
        parts.release();
        free_screen(vt);
        return nullptr;
    }
    install(vt, parts, cols, rows);
    vt->ext->blank = k_blank_cell;
    vt->ext->profile = &k_default_profile;
    vt->pen_fg = COLOR_DEFAULT;
    vt->pen_bg = COLOR_DEFAULT;
    vt->cursor_visible = 1;
    vt->scroll_bottom = rows - 1;
    vt->autowrap = 1;
    vt->scrollback = static_cast<dv_cell **>(std::calloc(vt->sb_capacity, sizeof(dv_cell *)));
    vt->ext->sb_len = static_cast<int32_t *>(std::calloc(vt->sb_capacity, sizeof(int32_t)));
    vt->ext->filled_slots = static_cast<int32_t *>(std::calloc(vt->sb_capacity, sizeof(int32_t)));
    vt->lock = create_recursive_mutex();
    // From install() on the screen owns the parts, so free_screen alone frees everything.
    if (!vt->scrollback || !vt->ext->sb_len || !vt->ext->filled_slots || !vt->lock) {
        free_screen(vt);
        return nullptr;
    }
    // Joining comes last, so no failure path above has to leave the budget.
    budget_join(vt);
    return vt;
}

void dv_vt_destroy(dv_vt *vt) {
    if (!vt) return;
    budget_leave(vt);
    dv_vt_lock(vt);
    free_contents(vt);
    // Unlocked before free_screen, which destroys the mutex.
    dv_vt_unlock(vt);
    free_screen(vt);
}

// The new buffers are allocated and filled before the old ones go, so a false result leaves the
// screen at its old size with its old buffers.
bool dvmux::vt::resize(dv_vt *vt, int cols, int rows) {
    if (!vt || !size_in_limits(cols, rows)) return false;
    dv_vt_lock(vt);
    ++vt->ext->changes;
    if (cols == vt->cols && rows == vt->rows) {
        dv_vt_unlock(vt);
        return true;
    }
    sized_parts parts;
    if (!parts.allocate(cols, rows)) {
        parts.release();
        dv_vt_unlock(vt);
        return false;
    }
    if (vt->ext->profile->id == DV_EMULATION_XTERM) {
        uint8_t *sizes = nullptr;
        // Links travel inside the cells while the rows are refilled, so they must be taken out
        // again on both ways out: from the old grid after a failure, from the new one after
        // install().
        hold_links_in_cells(vt);
        if (!xterm_fill_resized(vt, parts.grid, parts.extent, cols, rows, &sizes)) {
            take_links_from_cells(vt);
            parts.release();
            dv_vt_unlock(vt);
            return false;
        }
        installed(vt).release();
        install(vt, parts, cols, rows);
        take_links_from_cells(vt);
        xterm_after_reflow(vt, sizes);
        vt->scroll_top = 0;
        vt->scroll_bottom = rows - 1;
        dv_vt_unlock(vt);
        return true;
    }
    // Other profiles crop or pad at the right and bottom. Going from 80x24 to 100x20 keeps rows
    // 0..19 and columns 0..79, and the added columns stay blank.
    const int32_t keep_rows = rows < vt->rows ? rows : vt->rows;
    const int32_t keep_cols = cols < vt->cols ? cols : vt->cols;
    for (int g = 0; g < 2; ++g) {
        for (int32_t y = 0; y < keep_rows; ++y) {
            const size_t to = static_cast<size_t>(y) * static_cast<size_t>(cols);
            // Reading through grid_row lays the rows down in logical order, which is what the new
            // identity map expects.
            std::memcpy(parts.grid[g] + to, grid_row(vt, g, y), keep_cols * sizeof(dv_cell));
            const int32_t extent = row_extent(vt, g, y);
            parts.extent[g][y] = extent < keep_cols ? extent : keep_cols;
        }
    }
    // install() overwrites vt->rows, so the old count is kept for xterm_after_resize.
    const int32_t old_rows = vt->rows;
    installed(vt).release();
    install(vt, parts, cols, rows);
    forget_linked_cells(vt);
    xterm_after_resize(vt, old_rows);
    if (vt->cursor_x >= cols) vt->cursor_x = cols - 1;
    if (vt->cursor_y >= rows) vt->cursor_y = rows - 1;
    vt->scroll_top = 0;
    vt->scroll_bottom = rows - 1;
    dv_vt_unlock(vt);
    return true;
}

void dv_vt_resize(dv_vt *vt, int cols, int rows) { dvmux::vt::resize(vt, cols, rows); }

namespace dvmux::vt {

// A null go_on waits as long as it takes. Otherwise the wait ends once *go_on reads 0, and false
// means the lock is not held and must not be unlocked.
bool lock_for_feed(dv_vt *vt, const uint8_t *go_on) {
    constexpr long kStepNs = 5 * 1000000L;
    // Counted before waiting begins, so lock_after_feeds can see this feed and yield to it; the
    // count drops again whether or not the lock was won.
    __atomic_add_fetch(&vt->ext->feeds_waiting, 1, __ATOMIC_ACQ_REL);
    bool locked = true;
    if (go_on == nullptr) {
        dv_vt_lock(vt);
    } else {
        for (;;) {
            // pthread_mutex_timedlock takes an absolute time, so each round needs a new deadline,
            // 5 ms ahead.
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += kStepNs;
            // tv_nsec must stay below one second: 998000000 + 5000000 becomes one more second and
            // 3000000 ns.
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000L;
            }
            if (pthread_mutex_timedlock(vt->lock, &until) == 0) break;
            // The flag is read only after a failed try, so a free lock is taken even when the flag
            // is already 0.
            if (__atomic_load_n(go_on, __ATOMIC_ACQUIRE) == 0) {
                locked = false;
                break;
            }
        }
    }
    __atomic_sub_fetch(&vt->ext->feeds_waiting, 1, __ATOMIC_ACQ_REL);
    return locked;
}

// After at most 1000 yields it locks regardless, so a steady run of feeds cannot hold a capture
// off for ever.
void lock_after_feeds(dv_vt *vt) {
    // The mutex is not fair: without this a releasing capture retakes it
    // before the woken reader thread runs. The wait is bounded.
    for (int i = 0; i < 1000 && __atomic_load_n(&vt->ext->feeds_waiting, __ATOMIC_ACQUIRE) > 0; ++i)
        sched_yield();
    dv_vt_lock(vt);
}

}  // namespace dvmux::vt

void dv_vt_lock(dv_vt *vt) {
    if (vt) pthread_mutex_lock(vt->lock);
}

void dv_vt_unlock(dv_vt *vt) {
    if (!vt) return;
    // Published while the mutex is still held, so the modes cannot change in between.
    dvmux::vt::publish_input_modes(vt);
    pthread_mutex_unlock(vt->lock);
}

// Moves the viewport by delta and returns the offset reached, kept within 0..sb_count: at 90 of
// 100 lines, a delta of 20 gives 100.
int dv_vt_scroll(dv_vt *vt, int delta) {
    if (!vt) return 0;
    dv_vt_lock(vt);
    ++vt->ext->changes;
    // Added in 64 bits, since a delta near the int limits could overflow 32.
    int64_t offset = static_cast<int64_t>(vt->view_offset) + delta;
    if (offset < 0) offset = 0;
    if (offset > vt->sb_count) offset = vt->sb_count;
    vt->view_offset = static_cast<int32_t>(offset);
    dv_vt_unlock(vt);
    return static_cast<int>(offset);
}
