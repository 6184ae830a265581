// Named presets that build a whole layout tree for a list of pane ids. Every
// tree is made with the node operations, so it divides its sides exactly as a
// tree grown by hand would. A preset that runs out of memory frees what it
// built and returns null, never a partial tree.
#include <stdlib.h>
#include <string.h>

#include "dvmux.h"

namespace dvmux::layout {
namespace {

// p0 gets the float nearest 0.65 of the side: 15 of 24 rows, 52 of 80 columns.
constexpr float kMainRatio = 0.65f;

enum class Preset { EvenHorizontal, EvenVertical, MainHorizontal, MainVertical, Tiled };

Preset preset_named(const char *name) {
    if (strcmp(name, "even-horizontal") == 0) return Preset::EvenHorizontal;
    if (strcmp(name, "main-horizontal") == 0) return Preset::MainHorizontal;
    if (strcmp(name, "main-vertical") == 0) return Preset::MainVertical;
    if (strcmp(name, "tiled") == 0) return Preset::Tiled;
    return Preset::EvenVertical;  // also every name that is not a preset
}

// A chain p0 | p1 | ... in one direction. After the i-th split the node just
// made holds n - i panes, so giving it 1 / (n - i) leaves its first pane an
// equal share instead of the half that a split sets.
dv_layout *build_even_chain(const int32_t *pane_ids, int count, int cols, int rows,
                            bool horizontal) {
    if (count <= 0) return nullptr;
    dv_layout *root = dv_layout_create_root(pane_ids[0], cols, rows);
    if (root == nullptr) return nullptr;
    for (int i = 0; i + 1 < count; ++i) {
        dv_layout *leaf = dv_layout_split(root, pane_ids[i], pane_ids[i + 1], horizontal);
        if (leaf == nullptr) {
            dv_layout_free(root);
            return nullptr;
        }
        leaf->parent->ratio = 1.0f / static_cast<float>(count - i);
    }
    return root;
}

dv_layout *build_even_vertical_tree(const int32_t *pane_ids, int count, int cols, int rows) {
    return build_even_chain(pane_ids, count, cols, rows, true);
}

// p0 takes the main share of the root; the others halve the rest one after the
// other in the crossing direction.
dv_layout *build_main_tree(const int32_t *pane_ids, int count, int cols, int rows,
                           bool main_on_top) {
    dv_layout *root = dv_layout_create_root(pane_ids[0], cols, rows);
    if (root == nullptr) return nullptr;
    if (dv_layout_split(root, pane_ids[0], pane_ids[1], main_on_top) == nullptr) {
        dv_layout_free(root);
        return nullptr;
    }
    root->ratio = kMainRatio;
    for (int k = 1; k + 1 < count; ++k) {
        if (dv_layout_split(root, pane_ids[k], pane_ids[k + 1], !main_on_top) == nullptr) {
            dv_layout_free(root);
            return nullptr;
        }
    }
    return root;
}

// Two even columns side by side, the left one holding the first half (rounded
// down) of the panes.
dv_layout *build_tiled_tree(const int32_t *pane_ids, int count, int cols, int rows) {
    const int half = count / 2;
    const int left_cols = cols / 2;
    dv_layout *left = build_even_vertical_tree(pane_ids, half, left_cols, rows);
    dv_layout *right =
        build_even_vertical_tree(pane_ids + half, count - half, cols - left_cols, rows);
    auto *root = static_cast<dv_layout *>(calloc(1, sizeof(dv_layout)));
    if (left == nullptr || right == nullptr || root == nullptr) {
        dv_layout_free(left);
        dv_layout_free(right);
        free(root);
        return nullptr;
    }
    root->kind = DV_LAYOUT_SIDE_BY_SIDE;
    root->pane_id = -1;
    root->ratio = 0.5f;
    root->first = left;
    root->second = right;
    left->parent = root;
    right->parent = root;
    return root;
}

// count is at least 2 here.
dv_layout *build_preset(Preset preset, const int32_t *pane_ids, int count, int cols, int rows) {
    switch (preset) {
        case Preset::EvenHorizontal:
            return build_even_chain(pane_ids, count, cols, rows, false);
        case Preset::EvenVertical:
            return build_even_vertical_tree(pane_ids, count, cols, rows);
        case Preset::MainHorizontal:
            return build_main_tree(pane_ids, count, cols, rows, true);
        case Preset::MainVertical:
            return build_main_tree(pane_ids, count, cols, rows, false);
        case Preset::Tiled:
            return build_tiled_tree(pane_ids, count, cols, rows);
    }
    return nullptr;
}

}  // namespace
}  // namespace dvmux::layout

dv_layout *dv_layout_apply_preset(const char *layout, const int32_t *pane_ids, int count, int cols,
                                  int rows) {
    using namespace dvmux::layout;
    if (layout == nullptr || pane_ids == nullptr || count <= 0) return nullptr;
    // Callers pass the window's size; anything else falls back to the size a
    // new root gets, so the final pass and the root agree.
    if (cols <= 0) cols = DV_DEFAULT_COLS;
    if (rows <= 0) rows = DV_DEFAULT_ROWS;
    if (count == 1) return dv_layout_create_root(pane_ids[0], cols, rows);
    dv_layout *root = build_preset(preset_named(layout), pane_ids, count, cols, rows);
    dv_layout_recalculate(root, 0, 0, cols, rows);
    return root;
}
