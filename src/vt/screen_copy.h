// A copy of the lines a capture needs, taken under the screen's lock so the
// capture formats them with the lock let go: a busy or huge pane's feeds and
// other readers never wait behind the formatting.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "vt/vt_internal.h"

namespace dvmux::vt {

// The fields the captures read keep the screen's names, so a writer reads a
// copy as it would read the screen.
struct screen_copy {
    int32_t cols = 0;
    int32_t rows = 0;
    int32_t cursor_x = 0;
    int32_t cursor_y = 0;
    int32_t cursor_visible = 0;
    int32_t alt_active = 0;
    int32_t reverse_screen = 0;  // DECSCNM, which the pictures and ansi follow
    int64_t sb_count = 0;
    int64_t first = 0;  // line number of lines[0]
    std::vector<dv_cell> cells;
    std::vector<line_view> lines;  // first, first + 1, ...: pointers into cells
    // With links (copy_links_into_cells): the URI of each id, and each
    // linked cell's id in its last text byte; empty otherwise.
    std::vector<std::string> link_uris;
    // Set before copy_screen: copy the links too (the captures that show them).
    bool with_links = false;
};

// Copies lines range.first..range.last (those that exist) and the cursor; call
// it with the screen locked. Throws std::bad_alloc when there is no room.
void copy_screen(const dv_vt *vt, line_range range, screen_copy *out);

// Line y of the copy, as capture_line gives it for the screen.
line_view capture_line(const screen_copy *copy, int64_t y);

// Test hook: called once a capture has copied its lines and let the screen
// go, before it formats them. Null (the default) calls nothing.
extern void (*g_after_capture_copy)(dv_vt *vt);

// Locks the screen after waiting feeds, settles the range with settle(vt),
// copies it, lets the lock go and calls the hook. Returns the settled range;
// throws std::bad_alloc (with the lock let go) when the copy finds no room.
template <class Settle>
line_range copy_for_capture(dv_vt *vt, Settle settle, screen_copy *out) {
    lock_after_feeds(vt);
    line_range range{};
    try {
        range = settle(vt);
        copy_screen(vt, range, out);
    } catch (...) {
        dv_vt_unlock(vt);
        throw;
    }
    dv_vt_unlock(vt);
    if (g_after_capture_copy != nullptr) g_after_capture_copy(vt);
    return range;
}

// Lines start_line..end_line as the captures settle them, copied, then
// formatted by format(copy, range) with the lock let go; null when there is
// no room for the copy or the result.
template <class Format>
char *capture_copied_lines(dv_vt *vt, int start_line, int end_line, Format format) {
    screen_copy copy;
    try {
        const line_range range = copy_for_capture(
            vt, [&](const dv_vt *locked) { return capture_range(locked, start_line, end_line); },
            &copy);
        return format(&copy, range);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace dvmux::vt
