// The layout tree of a window: leaves are panes, every inner node divides its
// rectangle in two by a ratio. Nothing here locks; the session server changes a
// window's tree only while it holds the registry lock.
#include <stdlib.h>

#include "dvmux.h"

namespace dvmux::layout {
namespace {

constexpr float kMinRatio = 0.1f;
constexpr float kMaxRatio = 0.9f;

bool is_leaf(const dv_layout *node) { return node->kind == DV_LAYOUT_LEAF; }

dv_layout *new_leaf(int pane_id, dv_layout *parent) {
    auto *leaf = static_cast<dv_layout *>(calloc(1, sizeof(dv_layout)));
    if (leaf == nullptr) return nullptr;
    leaf->kind = DV_LAYOUT_LEAF;
    leaf->pane_id = pane_id;
    leaf->ratio = 0.5f;
    leaf->parent = parent;
    return leaf;
}

// A NaN ratio (only a host writing the field itself makes one) counts as too
// small, so the product below is always a finite number that fits an int.
float clamped_ratio(float ratio) {
    if (!(ratio >= kMinRatio)) return kMinRatio;
    if (ratio > kMaxRatio) return kMaxRatio;
    return ratio;
}

// The first child's part of a side. The product is rounded to single precision
// before truncation: 80 x 0.65f must give 52, which a double product misses.
int first_part(int side, float ratio) {
    if (side <= 0) return 0;  // a part of nothing divides into nothing
    const float product = static_cast<float>(side) * clamped_ratio(ratio);
    int part = static_cast<int>(product);
    if (part <= 0) part = 1;
    return part < side ? part : side - 1;
}

void divide(dv_layout *node) {
    const bool stacked = node->kind == DV_LAYOUT_STACKED;
    const int side = stacked ? node->height : node->width;
    const int part = first_part(side, node->ratio);
    const int rest = side > 0 ? side - part : 0;
    if (stacked) {
        dv_layout_recalculate(node->first, node->x, node->y, node->width, part);
        dv_layout_recalculate(node->second, node->x, node->y + part, node->width, rest);
    } else {
        dv_layout_recalculate(node->first, node->x, node->y, part, node->height);
        dv_layout_recalculate(node->second, node->x + part, node->y, rest, node->height);
    }
}

void recalculate_from(dv_layout *root) {
    dv_layout_recalculate(root, root->x, root->y, root->width, root->height);
}

}  // namespace
}  // namespace dvmux::layout

using namespace dvmux::layout;

dv_layout *dv_layout_create_root(int pane_id, int width, int height) {
    dv_layout *root = new_leaf(pane_id, nullptr);
    if (root == nullptr) return nullptr;
    root->width = width > 0 ? width : DV_DEFAULT_COLS;
    root->height = height > 0 ? height : DV_DEFAULT_ROWS;
    return root;
}

void dv_layout_free(dv_layout *node) {
    if (node == nullptr) return;
    dv_layout_free(node->first);
    dv_layout_free(node->second);
    free(node);
}

dv_layout *dv_layout_find(dv_layout *node, int pane_id) {
    if (node == nullptr) return nullptr;
    if (is_leaf(node)) return node->pane_id == pane_id ? node : nullptr;
    dv_layout *found = dv_layout_find(node->first, pane_id);
    return found != nullptr ? found : dv_layout_find(node->second, pane_id);
}

void dv_layout_recalculate(dv_layout *node, int x, int y, int width, int height) {
    if (node == nullptr) return;
    node->x = x;
    node->y = y;
    node->width = width;
    node->height = height;
    if (!is_leaf(node)) divide(node);
}

dv_layout *dv_layout_split(dv_layout *root, int target_pane_id, int new_pane_id, bool horizontal) {
    dv_layout *target = dv_layout_find(root, target_pane_id);
    if (target == nullptr) return nullptr;
    dv_layout *kept = new_leaf(target_pane_id, target);
    dv_layout *added = new_leaf(new_pane_id, target);
    if (kept == nullptr || added == nullptr) {
        free(kept);
        free(added);
        return nullptr;
    }
    // The leaf turns into the inner node in place, so pointers to it (the
    // window's root among them) stay valid.
    target->kind = horizontal ? DV_LAYOUT_STACKED : DV_LAYOUT_SIDE_BY_SIDE;
    target->pane_id = -1;
    target->ratio = 0.5f;
    target->first = kept;
    target->second = added;
    recalculate_from(root);
    return added;
}

dv_layout *dv_layout_remove(dv_layout *root, int pane_id) {
    dv_layout *leaf = dv_layout_find(root, pane_id);
    if (leaf == nullptr) return root;
    dv_layout *parent = leaf->parent;
    if (parent == nullptr) {
        free(leaf);
        return nullptr;
    }
    dv_layout *sibling = parent->first == leaf ? parent->second : parent->first;
    dv_layout *grandparent = parent->parent;
    sibling->parent = grandparent;
    if (grandparent != nullptr) {
        if (grandparent->first == parent)
            grandparent->first = sibling;
        else
            grandparent->second = sibling;
    }
    if (parent == root) {
        sibling->x = root->x;
        sibling->y = root->y;
        sibling->width = root->width;
        sibling->height = root->height;
        root = sibling;
    }
    free(leaf);
    free(parent);
    recalculate_from(root);
    return root;
}
