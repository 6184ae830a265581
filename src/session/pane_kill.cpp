// Killing panes and windows: the layout closes the gap, the focus moves to a
// neighbour, and a window or session left empty closes too. The records are
// unlinked before their panes are torn down, so nothing can reach a pane
// that is going away.
#include <stdlib.h>
#include <string.h>

#include "session/lifecycle.h"
#include "session/session_internal.h"

namespace dvmux::session {
namespace {

// The pane that takes over the space of pane_id: the first leaf of its
// sibling in the layout, or else the first other pane.
int neighbour_of(const dv_window *window, int pane_id) {
    const dv_layout *leaf = dv_layout_find(window->layout, pane_id);
    if (leaf != nullptr && leaf->parent != nullptr) {
        const dv_layout *node =
            leaf->parent->first == leaf ? leaf->parent->second : leaf->parent->first;
        while (node->kind != DV_LAYOUT_LEAF) node = node->first;
        return node->pane_id;
    }
    for (int i = 0; i < window->pane_count; ++i)
        if (window->panes[i] != nullptr && window->panes[i]->id != pane_id)
            return window->panes[i]->id;
    return -1;
}

void unlink_pane(dv_window *window, const dv_pane *pane) {
    if (pane->id == window->active_pane) window->active_pane = neighbour_of(window, pane->id);
    if (pane->id == window->zoomed_pane) window->zoomed_pane = -1;
    window->layout = dv_layout_remove(window->layout, pane->id);
    int kept = 0;
    for (int i = 0; i < window->pane_count; ++i)
        if (window->panes[i] != pane) window->panes[kept++] = window->panes[i];
    for (int i = kept; i < window->pane_count; ++i) window->panes[i] = nullptr;
    window->pane_count = kept;
}

// The window that takes the focus from index: the nearest lower one, else
// the nearest higher one.
int nearest_window(const dv_session *session, int index) {
    for (int i = index - 1; i >= 0; --i)
        if (session->windows[i] != nullptr) return i;
    for (int i = index + 1; i < session->window_count; ++i)
        if (session->windows[i] != nullptr) return i;
    return -1;
}

void unlink_window(dv_session *session, const dv_window *window) {
    session->windows[window->index] = nullptr;
    if (session->active_window == window->index)
        session->active_window = nearest_window(session, window->index);
    // Indexes never move; only empty slots at the end are given back.
    while (session->window_count > 0 && session->windows[session->window_count - 1] == nullptr)
        --session->window_count;
}

void destroy_window(dv_window *window) {
    panes_destroy(window->panes, window->pane_count);
    dv_layout_free(window->layout);
    free(window);
}

int close_session(dv_session *session) {
    char name[DV_NAME_MAX];
    memcpy(name, session->name, sizeof name);
    dv_session_kill(name);
    return static_cast<int>(closed_too::session);
}

}  // namespace

int live_window_count(const dv_session *session) {
    int live = 0;
    for (int w = 0; w < session->window_count; ++w)
        if (session->windows[w] != nullptr) ++live;
    return live;
}

int kill_window(dv_session *session, int index, const char **error) {
    dv_window *window = target_window(session, index, error);
    if (window == nullptr) return -1;
    if (live_window_count(session) == 1) return close_session(session);
    unlink_window(session, window);
    destroy_window(window);
    return static_cast<int>(closed_too::nothing);
}

int kill_pane(dv_session *session, int index, int pane_id, const char **error) {
    dv_pane *pane = target_pane(session, index, pane_id, error);
    if (pane == nullptr) return -1;
    dv_window *window = target_window(session, index, error);
    if (window->pane_count == 1) {
        const int closed = kill_window(session, window->index, error);
        return closed == static_cast<int>(closed_too::nothing)
                   ? static_cast<int>(closed_too::window)
                   : closed;
    }
    unlink_pane(window, pane);
    window_refit(window);
    panes_destroy(&pane, 1);
    return static_cast<int>(closed_too::nothing);
}

}  // namespace dvmux::session
