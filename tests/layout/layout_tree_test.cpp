/*
 * Exercises the binary layout tree through its C functions, checking both how nodes are linked and
 * which rectangles they get. Trees start as one root leaf and grow by splits; results are then
 * read back by pane id or by following first and second. Tree frees whatever root it holds at the
 * end of its scope, so a call that can replace the root has to hand its result to the owner. An
 * AllocWatch numbers calloc calls from its construction, so it is set up after any tree the case
 * needs and just before the call that has to fail.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "alloc_failure.h"
#include "dvmux.h"
#include "layout_test_util.h"

namespace dvmux::test {
namespace {

// Owns a tree for the length of a test.
struct Tree {
    // Owned, and may be null: the destructor passes null on to dv_layout_free, which
    // NullRecordsAreRefused covers.
    dv_layout *root;
    explicit Tree(dv_layout *r) : root(r) {}
    ~Tree() { dv_layout_free(root); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    // Looks the pane up afresh on each call, because a split moves a pane to another node and a
    // kept pointer would then name the inner node. An absent pane gives a rectangle of -9s, which
    // matches no expected value, so the comparison fails instead of dereferencing null.
    Rect rect(int pane_id) const {
        const dv_layout *leaf = dv_layout_find(root, pane_id);
        return leaf ? rect_of(leaf) : Rect{-9, -9, -9, -9};
    }
};

TEST(LayoutTree, CreateRootMakesOneLeafWithDefaultSizes) {
    struct Case {
        int width, height;
        Rect want;
    };
    // Width and height fall back separately when they are zero or negative: -1 x 7 becomes 80 x 7,
    // keeping the valid height.
    const Case cases[] = {
        {0, -5, {0, 0, 80, 24}},
        {120, 40, {0, 0, 120, 40}},
        {1, 1, {0, 0, 1, 1}},
        {-1, 7, {0, 0, 80, 7}},
    };
    for (const Case &c : cases) {
        Tree t(dv_layout_create_root(3, c.width, c.height));
        ASSERT_NE(t.root, nullptr);
        EXPECT_EQ(rect_of(t.root), c.want) << c.width << " x " << c.height;
        EXPECT_EQ(t.root->kind, DV_LAYOUT_LEAF);
        EXPECT_EQ(t.root->pane_id, 3);
        EXPECT_EQ(t.root->ratio, 0.5f);
        EXPECT_EQ(t.root->first, nullptr);
        EXPECT_EQ(t.root->second, nullptr);
        EXPECT_EQ(t.root->parent, nullptr);
    }
}

// One split node of the given side and ratio, recomputed over a rectangle at
// (3, 5): the first and second child's parts of the divided side.
TEST(LayoutTree, RecalculateDividesInSinglePrecisionWithClamp) {
    // side is the length being divided: the height when stacked, the width otherwise. The
    // undivided length stays 30. For a positive side, first and second add up to it; otherwise
    // both are 0.
    struct Case {
        bool stacked;
        int side;
        float ratio;
        int first, second;
    };
    // The first part is the product cut down to a whole number, and the second is the remainder:
    // 24 * 0.65 is 15.6, giving 15 and 9. 0.65f lies slightly below 0.65, so 80 times it reaches
    // 52 only when rounded to single precision.
    const Case cases[] = {
        {false, 80, 0.65f, 52, 28},  // a double product would give 51
        {true, 24, 0.65f, 15, 9},
        {false, 100, 0.65f, 65, 35},
        {false, 80, 0.5f, 40, 40},
        {true, 25, 0.5f, 12, 13},
        {false, 80, 0.95f, 72, 8},  // used as 0.9
        {true, 80, 0.05f, 8, 72},   // used as 0.1
        {false, 80, NAN, 8, 72},    // a ratio that is no number counts as too small
        {false, 3, 0.1f, 1, 2},     // a part below one cell is raised to one
        {false, 1, 0.5f, 0, 1},     // one cell: the first child gets none
        {true, 1, 0.9f, 0, 1},
        {false, 0, 0.5f, 0, 0},  // nothing to divide: neither child
                                 // gets a cell
        {true, -4, 0.5f, 0, 0},
    };
    for (const Case &c : cases) {
        Tree t(dv_layout_create_root(1, 10, 10));
        ASSERT_NE(dv_layout_split(t.root, 1, 2, c.stacked), nullptr);
        // Set after the split, which would reset it to 0.5. The 10 x 10 size of the root does not
        // matter either, since the recalculation takes its rectangle from the arguments.
        t.root->ratio = c.ratio;
        const int width = c.stacked ? 30 : c.side;
        const int height = c.stacked ? c.side : 30;
        dv_layout_recalculate(t.root, 3, 5, width, height);
        SCOPED_TRACE(testing::Message()
                     << (c.stacked ? "stacked " : "side by side ") << c.side << " x " << c.ratio);
        // The root stores the given size even when it is negative: a side of -4 stays -4 here
        // while both children get 0.
        EXPECT_EQ(rect_of(t.root), (Rect{3, 5, width, height}));
        if (c.stacked) {
            EXPECT_EQ(t.rect(1), (Rect{3, 5, 30, c.first}));
            EXPECT_EQ(t.rect(2), (Rect{3, 5 + c.first, 30, c.second}));
        } else {
            EXPECT_EQ(t.rect(1), (Rect{3, 5, c.first, 30}));
            EXPECT_EQ(t.rect(2), (Rect{3 + c.first, 5, c.second, 30}));
        }
        // NaN compares unequal to itself, so EXPECT_EQ would fail even on an untouched ratio.
        if (std::isnan(c.ratio))
            EXPECT_TRUE(std::isnan(t.root->ratio));
        else
            EXPECT_EQ(t.root->ratio, c.ratio) << "the clamp must not change the stored ratio";
    }
}

TEST(LayoutTree, SplitTurnsTheLeafIntoTheInnerNodeInPlace) {
    Tree t(dv_layout_create_root(0, 80, 24));
    t.root->ratio = 0.8f;  // a leaf's ratio is reset by the split
    // The node that held pane 0 keeps its address and becomes the inner node. Pane 0 moves to a
    // new first child, and the returned node is the second child, holding the new pane.
    dv_layout *added = dv_layout_split(t.root, 0, 5, false);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(t.root->kind, DV_LAYOUT_SIDE_BY_SIDE);
    EXPECT_EQ(t.root->pane_id, -1);
    EXPECT_EQ(t.root->ratio, 0.5f);
    EXPECT_EQ(t.root->parent, nullptr);
    EXPECT_EQ(t.root->second, added);
    EXPECT_EQ(added->pane_id, 5);
    EXPECT_EQ(added->ratio, 0.5f);
    EXPECT_EQ(t.root->first->pane_id, 0);
    EXPECT_EQ(t.root->first->ratio, 0.5f);
    EXPECT_EQ(t.rect(0), (Rect{0, 0, 40, 24}));
    EXPECT_EQ(t.rect(5), (Rect{40, 0, 40, 24}));
    EXPECT_TRUE(tiles_exactly(t.root));

    // An odd height leaves the extra row with the second child: 25 * 0.5 is cut to 12, so pane 1
    // starts at row 12 and gets 13.
    Tree rows(dv_layout_create_root(0, 80, 25));
    ASSERT_NE(dv_layout_split(rows.root, 0, 1, true), nullptr);
    EXPECT_EQ(rows.root->kind, DV_LAYOUT_STACKED);
    EXPECT_EQ(rows.rect(0), (Rect{0, 0, 80, 12}));
    EXPECT_EQ(rows.rect(1), (Rect{0, 12, 80, 13}));
}

// The splits build [[0 / 3] | [1 / [2 | 4]]]. Pane 2 goes from 80 columns to 40 and then 20, and
// its 24 rows become 12.
TEST(LayoutTree, SplitOfANestedLeafRecomputesTheWholeTree) {
    Tree t(dv_layout_create_root(0, 80, 24));
    ASSERT_NE(dv_layout_split(t.root, 0, 1, false), nullptr);
    ASSERT_NE(dv_layout_split(t.root, 1, 2, true), nullptr);
    ASSERT_NE(dv_layout_split(t.root, 0, 3, true), nullptr);
    ASSERT_NE(dv_layout_split(t.root, 2, 4, false), nullptr);
    EXPECT_EQ(t.rect(0), (Rect{0, 0, 40, 12}));
    EXPECT_EQ(t.rect(3), (Rect{0, 12, 40, 12}));
    EXPECT_EQ(t.rect(1), (Rect{40, 0, 40, 12}));
    EXPECT_EQ(t.rect(2), (Rect{40, 12, 20, 12}));
    EXPECT_EQ(t.rect(4), (Rect{60, 12, 20, 12}));
    EXPECT_TRUE(tiles_exactly(t.root));
    EXPECT_EQ(leaves_of(t.root).size(), 5u);

    // A part of no cells split again: its children get nothing either.
    Tree narrow(dv_layout_create_root(0, 1, 5));
    // The single column goes to pane 1, so pane 0 has width 0 when it is split for pane 2.
    ASSERT_NE(dv_layout_split(narrow.root, 0, 1, false), nullptr);
    ASSERT_NE(dv_layout_split(narrow.root, 0, 2, false), nullptr);
    EXPECT_EQ(narrow.rect(0), (Rect{0, 0, 0, 5}));
    EXPECT_EQ(narrow.rect(2), (Rect{0, 0, 0, 5}));
    EXPECT_EQ(narrow.rect(1), (Rect{0, 0, 1, 5}));
}

TEST(LayoutTree, FailedSplitLeavesTheTreeUntouched) {
    Tree t(dv_layout_create_root(0, 80, 24));
    ASSERT_NE(dv_layout_split(t.root, 0, 1, false), nullptr);
    // Kept to show by address that failed splits neither replace nor swap the children.
    dv_layout *const first = t.root->first;
    dv_layout *const second = t.root->second;
    EXPECT_EQ(dv_layout_split(t.root, 7, 8, true), nullptr) << "no such pane";
    // Inner nodes carry pane id -1, so a search that compared ids without checking the kind would
    // match the root.
    EXPECT_EQ(dv_layout_split(t.root, -1, 8, true), nullptr) << "inner nodes are not targets";
    // A split allocates two nodes. With fail_at 0 nothing has been handed out yet; with 1 the
    // first node exists already and has to be released. A new watch in each round restarts the
    // numbering.
    for (int fail_at = 0; fail_at < 2; ++fail_at) {
        AllocWatch watch(fail_at);
        EXPECT_EQ(dv_layout_split(t.root, 1, 8, true), nullptr) << "allocation " << fail_at;
        EXPECT_EQ(watch.live(), 0) << "the node that was allocated is freed";
    }
    EXPECT_EQ(t.root->first, first);
    EXPECT_EQ(t.root->second, second);
    EXPECT_EQ(second->kind, DV_LAYOUT_LEAF);
    EXPECT_EQ(second->pane_id, 1);
    EXPECT_EQ(dv_layout_find(t.root, 8), nullptr);
    EXPECT_TRUE(tiles_exactly(t.root));
}

TEST(LayoutTree, FindReturnsTheFirstLeafDepthFirst) {
    // [[3 / 1] | 1]: the deeper leaf of the first child comes before the
    // shallower second child.
    Tree t(dv_layout_create_root(3, 80, 24));
    ASSERT_NE(dv_layout_split(t.root, 3, 1, false), nullptr);
    // Pane id 1 is already in use, and the split accepts it again; that duplicate makes the search
    // order visible.
    ASSERT_NE(dv_layout_split(t.root, 3, 1, true), nullptr);
    EXPECT_EQ(dv_layout_find(t.root, 1), t.root->first->second);
    EXPECT_EQ(dv_layout_find(t.root, 3), t.root->first->first);
    // The search covers only the subtree it is given, so starting at the second child finds the
    // shallower duplicate.
    EXPECT_EQ(dv_layout_find(t.root->second, 1), t.root->second);
    EXPECT_EQ(dv_layout_find(t.root, -1), nullptr);
    EXPECT_EQ(dv_layout_find(t.root, 2), nullptr);
}

TEST(LayoutTree, RemoveLetsTheSiblingTakeItsParentsPlace) {
    // Only leaf: the tree is gone (a leak shows under the sanitizer build).
    EXPECT_EQ(dv_layout_remove(dv_layout_create_root(0, 80, 24), 0), nullptr);

    // One of the root's two children: the other becomes the root.
    for (int removed = 0; removed < 2; ++removed) {
        dv_layout *root = dv_layout_create_root(0, 80, 24);
        ASSERT_NE(dv_layout_split(root, 0, 1, false), nullptr);
        // Only the returned pointer is owned from here on, since the removal dissolves the old
        // inner root. The survivor grows from 40 columns back to 80.
        Tree t(dv_layout_remove(root, removed));
        ASSERT_NE(t.root, nullptr);
        EXPECT_EQ(t.root->kind, DV_LAYOUT_LEAF);
        EXPECT_EQ(t.root->pane_id, 1 - removed);
        EXPECT_EQ(t.root->parent, nullptr);
        EXPECT_EQ(rect_of(t.root), (Rect{0, 0, 80, 24}));
    }

    // Deeper down: the root stays and the whole tree is recomputed.
    Tree t(dv_layout_create_root(0, 80, 24));
    ASSERT_NE(dv_layout_split(t.root, 0, 1, false), nullptr);
    ASSERT_NE(dv_layout_split(t.root, 1, 2, true), nullptr);
    ASSERT_NE(dv_layout_split(t.root, 2, 3, false), nullptr);
    // A removal below the root keeps the root's address, so t can go on owning it without taking
    // over the result.
    dv_layout *const kept_root = t.root;
    // The tree is [0 | [1 / [2 | 3]]]. Removing 2 lifts 3 into the place of their parent, so it
    // grows from 20 columns at x 60 to 40 columns at x 40.
    EXPECT_EQ(dv_layout_remove(t.root, 2), kept_root);
    EXPECT_EQ(t.root->second->kind, DV_LAYOUT_STACKED);
    EXPECT_EQ(t.root->second->second->pane_id, 3);
    EXPECT_EQ(t.root->second->second->parent, t.root->second);
    EXPECT_EQ(t.rect(3), (Rect{40, 12, 40, 12}));
    // Now the stacked node dissolves as well, and pane 3 becomes the root's direct second child
    // with the full height.
    EXPECT_EQ(dv_layout_remove(t.root, 1), kept_root);
    EXPECT_EQ(t.root->second->pane_id, 3);
    EXPECT_EQ(t.rect(3), (Rect{40, 0, 40, 24}));
    EXPECT_TRUE(tiles_exactly(t.root));

    // An unknown pane: the same root, not even recomputed.
    t.root->first->width = 7;
    // Any recomputation would put the width back to 40, so the 7 surviving shows that none ran.
    EXPECT_EQ(dv_layout_remove(t.root, 42), kept_root);
    EXPECT_EQ(t.root->first->width, 7);
}

TEST(LayoutTree, NullRecordsAreRefused) {
    EXPECT_EQ(dv_layout_find(nullptr, 0), nullptr);
    EXPECT_EQ(dv_layout_split(nullptr, 0, 1, true), nullptr);
    EXPECT_EQ(dv_layout_remove(nullptr, 0), nullptr);
    // These two calls return nothing; getting past them without a crash is the check.
    dv_layout_recalculate(nullptr, 0, 0, 80, 24);
    dv_layout_free(nullptr);
}

TEST(LayoutTree, CreateRootReturnsNullWithoutMemory) {
    // Call 0 is the root's own allocation, so there is no tree to own afterwards.
    AllocWatch watch(0);
    EXPECT_EQ(dv_layout_create_root(0, 80, 24), nullptr);
}

}  // namespace
}  // namespace dvmux::test
