// Window and pane geometry: splitting, selecting, resizing and zooming panes,
// presets, synchronised input and session resizes. The layout tree holds the
// rectangles; every change is copied from the tree to the panes, resizing
// each child's terminal and screen. The caller holds the registry lock.
#include <stdint.h>
#include <stdio.h>

#include "session/lifecycle.h"
#include "session/session_internal.h"

namespace dvmux::session {
namespace {

constexpr int kNoPane = -1;

// Copies the leaves' rectangles below node to their panes, depth-first, first
// child before second. The leaf of keep_id is skipped: that pane keeps its own
// rectangle. False when a screen could not take its new size.
bool copy_leaves(dv_window *window, const dv_layout *node, int keep_id) {
    if (node == nullptr) return true;
    if (node->kind != DV_LAYOUT_LEAF) {
        const bool first = copy_leaves(window, node->first, keep_id);
        return copy_leaves(window, node->second, keep_id) && first;
    }
    if (node->pane_id == keep_id) return true;
    dv_pane *pane = dv_window_find_pane(window, node->pane_id);
    return pane == nullptr || pane_set_geometry(pane, node->x, node->y, node->width, node->height);
}

bool sync_pane_geometries_from_layout(dv_window *window, const dv_layout *node) {
    return copy_leaves(window, node, kNoPane);
}

bool fill_window(dv_window *window, dv_pane *pane) {
    return pane_set_geometry(pane, 0, 0, window->cols, window->rows);
}

// A zoomed pane stays zoomed across a session resize and takes the new whole
// window, so it is resized once, straight to that size, and never cut to its
// leaf on the way.
bool resize_window(dv_window *window, int cols, int rows) {
    window->cols = cols;
    window->rows = rows;
    dv_layout_recalculate(window->layout, 0, 0, cols, rows);
    dv_pane *zoomed = dv_window_find_pane(window, window->zoomed_pane);
    if (zoomed == nullptr) return sync_pane_geometries_from_layout(window, window->layout);
    const bool others = copy_leaves(window, window->layout, zoomed->id);
    return fill_window(window, zoomed) && others;
}

}  // namespace

void window_refit(dv_window *window) { resize_window(window, window->cols, window->rows); }

}  // namespace dvmux::session

using namespace dvmux::session;

extern "C" int dv_window_split_pane(dv_window *window, int horizontal, const char *command,
                                    const char *start_dir) {
    if (window == nullptr || window->pane_count >= DV_MAX_PANES) return -1;
    const int id = window->next_pane_id++;
    // The child starts at the window's size and shrinks to its leaf below.
    dv_pane *pane = pane_create(id, window->index, command, start_dir, window->cols, window->rows,
                                window->emulation);
    if (pane == nullptr) return -1;
    window->panes[window->pane_count++] = pane;
    dv_layout_split(window->layout, window->active_pane, id, horizontal != 0);
    sync_pane_geometries_from_layout(window, window->layout);
    window->active_pane = id;
    window->zoomed_pane = -1;
    return id;
}

extern "C" int dv_window_select_pane(dv_window *window, int pane_id) {
    if (dv_window_find_pane(window, pane_id) == nullptr) return -1;
    window->active_pane = pane_id;
    return 0;
}

extern "C" int dv_window_resize_pane(dv_window *window, int pane_id, int cols, int rows) {
    dv_pane *pane = dv_window_find_pane(window, pane_id);
    if (pane == nullptr || !create_size_in_range(cols, rows)) return -1;
    return pane_set_geometry(pane, pane->x, pane->y, cols > 0 ? cols : pane->width,
                             rows > 0 ? rows : pane->height)
               ? 0
               : -1;
}

extern "C" int dv_window_toggle_zoom(dv_window *window, int pane_id) {
    if (window == nullptr) return -1;
    dv_pane *pane = dv_window_find_pane(window, pane_id < 0 ? window->active_pane : pane_id);
    if (pane == nullptr) return -1;
    if (pane->id == window->zoomed_pane) {
        window->zoomed_pane = -1;
        return sync_pane_geometries_from_layout(window, window->layout) ? 0 : -1;
    }
    window->zoomed_pane = pane->id;
    window->active_pane = pane->id;
    return fill_window(window, pane) ? 1 : -1;
}

extern "C" int dv_window_set_layout(dv_window *window, const char *layout) {
    if (window == nullptr || layout == nullptr) return -1;
    int32_t ids[DV_MAX_PANES];
    int count = 0;
    for (int i = 0; i < window->pane_count; ++i)
        if (window->panes[i] != nullptr) ids[count++] = window->panes[i]->id;
    dv_layout *tree = dv_layout_apply_preset(layout, ids, count, window->cols, window->rows);
    if (tree == nullptr) return -1;
    dv_layout_free(window->layout);
    window->layout = tree;
    snprintf(window->layout_name, sizeof window->layout_name, "%s", layout);
    window->zoomed_pane = -1;
    return sync_pane_geometries_from_layout(window, tree) ? 0 : -1;
}

extern "C" int dv_window_set_sync_panes(dv_window *window, int on) {
    if (window == nullptr) return -1;
    window->sync_panes = on != 0;
    return 0;
}

extern "C" int dv_session_set_size(dv_session *session, int cols, int rows) {
    if (session == nullptr || !size_in_range(cols, rows)) return -1;
    session->cols = cols;
    session->rows = rows;
    bool resized = true;
    for (int i = 0; i < session->window_count; ++i)
        if (session->windows[i] != nullptr)
            resized = resize_window(session->windows[i], cols, rows) && resized;
    return resized ? 0 : -1;
}
