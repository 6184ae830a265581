/*
 * Checks the trees that dv_layout_apply_preset builds from a name, a list of pane ids and a size.
 * Fixed tables pin the exact rectangles and stored ratios for small cases, and a sweep over the
 * presets, several sizes and pane counts checks the general rules: one leaf per pane, in id order,
 * tiling the area. The last test fails the allocations one by one to show that a half-built tree
 * is given back. A small owner frees most trees, while that test frees its own inside the watch so
 * that the count of live blocks means something.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "alloc_failure.h"
#include "dvmux.h"
#include "layout_test_util.h"

namespace dvmux::test {
namespace {

// The names with a tree of their own. Other names, such as "grid" in the tests below, get the
// even-vertical tree.
const char *const kPresets[] = {"even-horizontal", "even-vertical", "main-horizontal",
                                "main-vertical", "tiled"};

struct Preset {
    // Null when the preset could not be built, so tests check it before they look inside. Freeing
    // a null root does nothing.
    dv_layout *root;
    Preset(const char *name, const std::vector<int32_t> &ids, int cols, int rows)
        : root(dv_layout_apply_preset(name, ids.data(), static_cast<int>(ids.size()), cols, rows)) {
    }
    ~Preset() { dv_layout_free(root); }
    Preset(const Preset &) = delete;
    Preset &operator=(const Preset &) = delete;
};

std::vector<int32_t> ids_upto(int n) {
    std::vector<int32_t> ids;
    for (int i = 0; i < n; ++i) ids.push_back(i);
    return ids;
}

// Pane p(i) gets rects[i]; the ids default to 0 .. n - 1.
struct Case {
    // The rectangles follow the order of the ids, not of their values: with the ids 9, 4, 31 the
    // first rectangle belongs to pane 9.
    const char *name;
    int cols, rows;
    std::vector<Rect> rects;
    // Left empty, the list is filled with 0 .. n - 1, where n is the number of rectangles.
    std::vector<int32_t> ids = {};
};

TEST(LayoutPresets, RectanglesOfEveryPreset) {
    // Each part is cut down to whole cells and the rest is passed on. Three even panes on 80
    // columns: a third is 26, and half of the remaining 54 is 27 and 27. Twelve panes on 120
    // columns: a twelfth is raised to a tenth, which gives 12; a tenth of 108 gives 10, a tenth of
    // 98 gives 9, and a ninth of 89 gives 9, which leaves 80 for eight panes of 10. The tiled
    // preset puts n / 2 panes in the left column, so 5 panes become 2 and 3.
    const Case cases[] = {
        {"even-horizontal", 80, 24, {{0, 0, 40, 24}, {40, 0, 40, 24}}},
        {"even-vertical", 80, 24, {{0, 0, 80, 12}, {0, 12, 80, 12}}},
        {"main-horizontal", 80, 24, {{0, 0, 80, 15}, {0, 15, 80, 9}}},
        {"main-vertical", 80, 24, {{0, 0, 52, 24}, {52, 0, 28, 24}}},
        {"tiled", 80, 24, {{0, 0, 40, 24}, {40, 0, 40, 24}}},
        {"grid", 80, 24, {{0, 0, 80, 12}, {0, 12, 80, 12}}},
        // Even chains give every pane its share where the sizes allow.
        {"even-vertical", 80, 24, {{0, 0, 80, 8}, {0, 8, 80, 8}, {0, 16, 80, 8}}},
        {"even-horizontal", 80, 24, {{0, 0, 26, 24}, {26, 0, 27, 24}, {53, 0, 27, 24}}},
        {"even-horizontal",
         80,
         24,
         {{0, 0, 20, 24}, {20, 0, 20, 24}, {40, 0, 20, 24}, {60, 0, 20, 24}}},
        {"even-vertical", 80, 24, {{0, 0, 80, 6}, {0, 6, 80, 6}, {0, 12, 80, 6}, {0, 18, 80, 6}}},
        {"even-vertical",
         80,
         24,
         {{0, 0, 80, 4}, {0, 4, 80, 5}, {0, 9, 80, 5}, {0, 14, 80, 5}, {0, 19, 80, 5}}},
        {"even-horizontal",
         100,
         30,
         {{0, 0, 10, 30},
          {10, 0, 10, 30},
          {20, 0, 10, 30},
          {30, 0, 10, 30},
          {40, 0, 10, 30},
          {50, 0, 10, 30},
          {60, 0, 10, 30},
          {70, 0, 10, 30},
          {80, 0, 10, 30},
          {90, 0, 10, 30}}},
        // Beyond ten panes the first shares are clamped to a tenth.
        {"even-horizontal",
         120,
         10,
         {{0, 0, 12, 10},
          {12, 0, 10, 10},
          {22, 0, 9, 10},
          {31, 0, 9, 10},
          {40, 0, 10, 10},
          {50, 0, 10, 10},
          {60, 0, 10, 10},
          {70, 0, 10, 10},
          {80, 0, 10, 10},
          {90, 0, 10, 10},
          {100, 0, 10, 10},
          {110, 0, 10, 10}}},
        // The main presets halve what is left, one pane after the other.
        {"main-horizontal",
         80,
         24,
         {{0, 0, 80, 15}, {0, 15, 40, 9}, {40, 15, 20, 9}, {60, 15, 20, 9}}},
        {"main-vertical",
         80,
         24,
         {{0, 0, 52, 24}, {52, 0, 28, 12}, {52, 12, 28, 6}, {52, 18, 28, 6}}},
        {"main-vertical", 100, 40, {{0, 0, 65, 40}, {65, 0, 35, 20}, {65, 20, 35, 20}}},
        {"tiled", 80, 24, {{0, 0, 40, 24}, {40, 0, 40, 12}, {40, 12, 40, 12}}},
        {"tiled", 80, 24, {{0, 0, 40, 12}, {0, 12, 40, 12}, {40, 0, 40, 12}, {40, 12, 40, 12}}},
        {"tiled",
         81,
         24,
         {{0, 0, 40, 12}, {0, 12, 40, 12}, {40, 0, 41, 8}, {40, 8, 41, 8}, {40, 16, 41, 8}}},
        // The ids are used as they are given.
        {"even-horizontal", 80, 24, {{0, 0, 26, 24}, {26, 0, 27, 24}, {53, 0, 27, 24}}, {0, 3, 7}},
        {"tiled", 80, 24, {{0, 0, 40, 24}, {40, 0, 40, 12}, {40, 12, 40, 12}}, {9, 4, 31}},
    };
    for (const Case &c : cases) {
        const std::vector<int32_t> ids = c.ids.empty() ? ids_upto(c.rects.size()) : c.ids;
        Preset p(c.name, ids, c.cols, c.rows);
        SCOPED_TRACE(testing::Message() << c.name << " with " << ids.size() << " panes at "
                                        << c.cols << " x " << c.rows);
        ASSERT_NE(p.root, nullptr);
        EXPECT_EQ(rect_of(p.root), (Rect{0, 0, c.cols, c.rows}));
        // The lookups below would not notice an extra leaf with an unknown or repeated id, so the
        // leaves are counted as well.
        EXPECT_EQ(leaves_of(p.root).size(), ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            const dv_layout *leaf = dv_layout_find(p.root, ids[i]);
            ASSERT_NE(leaf, nullptr) << "pane " << ids[i];
            EXPECT_EQ(rect_of(leaf), c.rects[i]) << "pane " << ids[i];
        }
        EXPECT_TRUE(tiles_exactly(p.root));
    }
}

TEST(LayoutPresets, OnePaneIsOneLeafWhateverTheName) {
    // With one pane there is nothing to divide, so even an unknown or empty name gives the same
    // single leaf.
    for (const char *name : {"even-horizontal", "even-vertical", "main-horizontal", "main-vertical",
                             "tiled", "grid", ""}) {
        Preset p(name, {6}, 100, 30);
        ASSERT_NE(p.root, nullptr) << name;
        EXPECT_EQ(p.root->kind, DV_LAYOUT_LEAF) << name;
        EXPECT_EQ(p.root->pane_id, 6) << name;
        EXPECT_EQ(rect_of(p.root), (Rect{0, 0, 100, 30})) << name;
    }
}

// The nodes in depth-first order, compared field by field.
void expect_same_tree(const dv_layout *a, const dv_layout *b) {
    // This assertion leaves only the current call, so the callers further up go on with the other
    // branches. Once it has passed, both nodes are null or neither is, and checking one of them is
    // enough.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (a == nullptr) return;
    EXPECT_EQ(a->kind, b->kind);
    EXPECT_EQ(a->pane_id, b->pane_id);
    EXPECT_EQ(a->ratio, b->ratio);
    EXPECT_EQ(rect_of(a), rect_of(b));
    expect_same_tree(a->first, b->first);
    expect_same_tree(a->second, b->second);
}

TEST(LayoutPresets, UnknownNamesBuildTheEvenVerticalTree) {
    // A name has to match exactly: a capital letter or a trailing space makes it unknown.
    for (const char *name : {"grid", "Tiled", "even-horizontal ", ""}) {
        for (int n : {2, 3, 6}) {
            Preset want("even-vertical", ids_upto(n), 80, 24);
            Preset got(name, ids_upto(n), 80, 24);
            SCOPED_TRACE(testing::Message() << "\"" << name << "\" with " << n << " panes");
            expect_same_tree(got.root, want.root);
        }
    }
}

// Follows a chain of inner nodes of one kind down its second children.
std::vector<float> chain_ratios(const dv_layout *node, int kind) {
    std::vector<float> ratios;
    for (; node != nullptr && node->kind == kind; node = node->second)
        ratios.push_back(node->ratio);
    return ratios;
}

TEST(LayoutPresets, StoredRatiosOfTheChains) {
    const int n = 5;
    // A node with k panes below it gives 1 / k to its first child. With five panes the first takes
    // 1/5, and the next takes 1/4 of the remaining 4/5, which is 1/5 again. The comparison is
    // exact, so the ratios must come from the same single precision division.
    const std::vector<float> even = {1.0f / 5, 1.0f / 4, 1.0f / 3, 1.0f / 2};
    Preset horizontal("even-horizontal", ids_upto(n), 80, 24);
    EXPECT_EQ(chain_ratios(horizontal.root, DV_LAYOUT_SIDE_BY_SIDE), even);
    Preset vertical("even-vertical", ids_upto(n), 80, 24);
    EXPECT_EQ(chain_ratios(vertical.root, DV_LAYOUT_STACKED), even);

    // The first pane takes 0.65 of the height and the other four share the row below. Three splits
    // of one half each give them 1/2, 1/4, 1/8 and 1/8 of the width.
    Preset main("main-horizontal", ids_upto(n), 80, 24);
    ASSERT_NE(main.root, nullptr);
    EXPECT_EQ(main.root->kind, DV_LAYOUT_STACKED);
    EXPECT_EQ(main.root->ratio, 0.65f);
    EXPECT_EQ(chain_ratios(main.root->second, DV_LAYOUT_SIDE_BY_SIDE),
              (std::vector<float>{0.5f, 0.5f, 0.5f}));

    // Five panes are dealt as two on the left and three on the right. Each column is an even chain
    // of its own, hence one ratio on the left and two on the right.
    Preset tiled("tiled", ids_upto(n), 80, 24);
    ASSERT_NE(tiled.root, nullptr);
    EXPECT_EQ(tiled.root->ratio, 0.5f);
    EXPECT_EQ(chain_ratios(tiled.root->first, DV_LAYOUT_STACKED), (std::vector<float>{0.5f}));
    EXPECT_EQ(chain_ratios(tiled.root->second, DV_LAYOUT_STACKED),
              (std::vector<float>{1.0f / 3, 0.5f}));
}

// Every preset, up to a full window of panes, at a few sizes: each pane has
// exactly one leaf, in id order, and the leaves tile the whole area.
TEST(LayoutPresets, EveryTreeTilesTheAreaWithOneLeafPerPane) {
    // On the 1 x 1 area all but one pane end up without a cell, and the tree must still have a
    // leaf for each and tile exactly.
    const Rect sizes[] = {{0, 0, 80, 24}, {0, 0, 1, 1}, {0, 0, 7, 300}, {0, 0, 250, 60}};
    for (const char *name : kPresets) {
        for (const Rect &size : sizes) {
            for (int n = 1; n <= DV_MAX_PANES; ++n) {
                std::vector<int32_t> ids;
                // The ids start at 100 and go up in steps of 3, so a tree that stored positions
                // instead of the given ids would be caught.
                for (int i = 0; i < n; ++i) ids.push_back(100 + 3 * i);
                Preset p(name, ids, size.width, size.height);
                SCOPED_TRACE(testing::Message() << name << " with " << n << " panes at "
                                                << size.width << " x " << size.height);
                ASSERT_NE(p.root, nullptr);
                EXPECT_EQ(p.root->parent, nullptr);
                EXPECT_EQ(rect_of(p.root), size);
                const std::vector<dv_layout *> leaves = leaves_of(p.root);
                // Must hold before the loop below, which indexes the leaves by the number of ids.
                ASSERT_EQ(leaves.size(), ids.size());
                for (int i = 0; i < n; ++i) EXPECT_EQ(leaves[i]->pane_id, ids[i]);
                EXPECT_TRUE(tiles_exactly(p.root));
            }
        }
    }
}

TEST(LayoutPresets, MissingInputGivesNull) {
    // Two usable ids, so in each call below just one argument is the reason for the null.
    const int32_t ids[] = {1, 2};
    EXPECT_EQ(dv_layout_apply_preset(nullptr, ids, 2, 80, 24), nullptr);
    EXPECT_EQ(dv_layout_apply_preset("tiled", ids, 0, 80, 24), nullptr);
    EXPECT_EQ(dv_layout_apply_preset("tiled", ids, -1, 80, 24), nullptr);
    EXPECT_EQ(dv_layout_apply_preset("tiled", nullptr, 2, 80, 24), nullptr);
}

TEST(LayoutPresets, SizesBelowOneCellFallBackToTheDefault) {
    Preset p("even-horizontal", ids_upto(2), 0, -3);
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(rect_of(p.root), (Rect{0, 0, 80, 24}));
    // The default also reaches the children: half of 80 columns puts the second pane at column 40.
    EXPECT_EQ(rect_of(p.root->second), (Rect{40, 0, 40, 24}));
}

// Fails each allocation a preset makes in turn: the preset gives null and
// every node it had made is freed again.
TEST(LayoutPresets, FailedAllocationGivesNullAndLeaksNothing) {
    for (const char *name : kPresets) {
        for (int n : {1, 2, 3, 5, 8}) {
            const std::vector<int32_t> ids = ids_upto(n);
            int needed = 0;
            {
                // A first run without a failure counts the allocations. It has its own block so
                // that this watch ends before the next one begins, as both use the same counters.
                AllocWatch count;
                dv_layout_free(dv_layout_apply_preset(name, ids.data(), n, 80, 24));
                needed = count.calls();
            }
            // A tree with n leaves in which every inner node has two children has n - 1 inner
            // nodes: 5 panes need 5 + 4 = 9 nodes.
            EXPECT_EQ(needed, 2 * n - 1) << name << " with " << n << " panes: one per node";
            for (int fail_at = 0; fail_at < needed; ++fail_at) {
                AllocWatch watch(fail_at);
                dv_layout *root = dv_layout_apply_preset(name, ids.data(), n, 80, 24);
                EXPECT_EQ(root, nullptr)
                    << name << " with " << n << " panes, allocation " << fail_at;
                // Does nothing for the expected null. If a tree did come back, it is freed here,
                // so the live count below tells of lost nodes only.
                dv_layout_free(root);
                EXPECT_EQ(watch.live(), 0)
                    << name << " with " << n << " panes, allocation " << fail_at;
            }
        }
    }
}

}  // namespace
}  // namespace dvmux::test
