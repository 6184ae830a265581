// Helpers for the layout tests: rectangles that print well, a walk over the
// leaves, and a check that a tree keeps the invariants of the layout.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "dvmux.h"

namespace dvmux::test {

struct Rect {
    int x, y, width, height;
    bool operator==(const Rect &other) const = default;
};

inline void PrintTo(const Rect &r, std::ostream *os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

inline Rect rect_of(const dv_layout *node) { return {node->x, node->y, node->width, node->height}; }

// The leaves in depth-first order, first child before second.
inline void collect_leaves(dv_layout *node, std::vector<dv_layout *> *out) {
    if (node == nullptr) return;
    if (node->kind == DV_LAYOUT_LEAF) {
        out->push_back(node);
        return;
    }
    collect_leaves(node->first, out);
    collect_leaves(node->second, out);
}

inline std::vector<dv_layout *> leaves_of(dv_layout *root) {
    std::vector<dv_layout *> leaves;
    collect_leaves(root, &leaves);
    return leaves;
}

// Every inner node has two children that point back at it and cover its
// rectangle exactly, without a gap or an overlap; leaves have no children.
inline testing::AssertionResult tiles_exactly(const dv_layout *node) {
    if (node->kind == DV_LAYOUT_LEAF) {
        if (node->first || node->second) return testing::AssertionFailure() << "leaf with a child";
        return testing::AssertionSuccess();
    }
    const dv_layout *a = node->first;
    const dv_layout *b = node->second;
    if (!a || !b) return testing::AssertionFailure() << "inner node without two children";
    if (a->parent != node || b->parent != node)
        return testing::AssertionFailure() << "child whose parent is not its node";
    if (node->pane_id != -1) return testing::AssertionFailure() << "inner node with a pane id";
    Rect want_a = rect_of(node), want_b = rect_of(node);
    if (node->kind == DV_LAYOUT_STACKED) {
        want_a.height = a->height;
        want_b.y = node->y + a->height;
        want_b.height = node->height - a->height;
    } else {
        want_a.width = a->width;
        want_b.x = node->x + a->width;
        want_b.width = node->width - a->width;
    }
    if (!(rect_of(a) == want_a) || !(rect_of(b) == want_b))
        return testing::AssertionFailure() << "children do not tile their node " << node->x << ","
                                           << node->y << " " << node->width << "x" << node->height;
    testing::AssertionResult first = tiles_exactly(a);
    return first ? tiles_exactly(b) : first;
}

}  // namespace dvmux::test
