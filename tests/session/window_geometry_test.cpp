// Pane rectangles after splits, presets, zooms and resizes, read back from the
// pane list. Layouts divide sides in single precision: 80 x 0.65 gives 52,
// 25 x 0.5 gives 12 and 13.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

// Checks where panes end up after a sequence of window operations, with a table of cases and one
// separate test for a session with several windows. Each record holds the starting size, the calls
// to make and the expected outcome; the parameterised test creates the session, runs the calls and
// compares the pane list with the record. Many cases turn on the difference between a pane's share
// of the layout and the rectangle it has now, which a zoom or a pane resize changes without
// touching the layout.
constexpr const char *kName = "geom";

struct GeometryCase {
    const char *label;
    int cols, rows;
    std::function<void()> steps;
    std::vector<Rect> rects;  // slot order
    int active;
    int zoomed;  // -1: none
};

// Test names show the label, not the bytes of the record.
void PrintTo(const GeometryCase &c, std::ostream *out) { *out << c.label; }

// The new pane takes half of the active one and becomes active: 1 stacks it below, 0 puts it to
// the right. A failed ASSERT leaves only this helper, so the caller's later steps still run.
void split(int horizontal, int expected_id) {
    ASSERT_EQ(dvmux_split_pane(kName, horizontal, nullptr), expected_id);
}

// Ids count from 1 because pane 0 comes with the session, so this only suits a session not yet
// split.
void splits(int count, int horizontal) {
    for (int i = 1; i <= count; ++i) split(horizontal, i);
}

void layout(const char *name) { ASSERT_EQ(dvmux_set_layout(kName, name), 0); }

const GeometryCase kCases[] = {
    {"split_below", 80, 24, [] { split(1, 1); }, {{0, 0, 80, 12}, {0, 12, 80, 12}}, 1, -1},
    {"split_beside", 80, 24, [] { split(0, 1); }, {{0, 0, 40, 24}, {40, 0, 40, 24}}, 1, -1},
    {"odd_rows_split", 80, 25, [] { split(1, 1); }, {{0, 0, 80, 12}, {0, 12, 80, 13}}, 1, -1},
    {"split_the_new_pane",
     80,
     24,
     [] {
         split(0, 1);
         split(1, 2);
     },
     {{0, 0, 40, 24}, {40, 0, 40, 12}, {40, 12, 40, 12}},
     2,
     -1},
    {"split_a_selected_pane",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_select_pane(kName, 0), 0);
         // Pane 2 takes the lower half of pane 0 but comes last in the expected list, as slots
         // follow creation and not position.
         split(1, 2);
     },
     {{0, 0, 40, 12}, {40, 0, 40, 24}, {0, 12, 40, 12}},
     2,
     -1},
    {"main_vertical_two",
     80,
     24,
     [] {
         split(1, 1);
         layout("main-vertical");
     },
     {{0, 0, 52, 24}, {52, 0, 28, 24}},
     1,
     -1},
    {"main_vertical_hundred_cols",
     100,
     24,
     [] {
         split(1, 1);
         // The float nearest to 0.65 lies slightly below it, so 100 columns give 65 only because
         // the product is rounded to float; kept in double it would be cut to 64.
         layout("main-vertical");
     },
     {{0, 0, 65, 24}, {65, 0, 35, 24}},
     1,
     -1},
    {"main_horizontal_two",
     80,
     24,
     [] {
         split(0, 1);
         layout("main-horizontal");
     },
     {{0, 0, 80, 15}, {0, 15, 80, 9}},
     1,
     -1},
    {"main_horizontal_four",
     80,
     24,
     [] {
         splits(3, 0);
         // 24 x 0.65 is 15.6, cut to 15 rows for the main pane. Below it the width is halved again
         // and again: 80 into 40 and 40, then the second 40 into 20 and 20.
         layout("main-horizontal");
     },
     {{0, 0, 80, 15}, {0, 15, 40, 9}, {40, 15, 20, 9}, {60, 15, 20, 9}},
     3,
     -1},
    {"tiled_three",
     80,
     24,
     [] {
         splits(2, 1);
         layout("tiled");
     },
     {{0, 0, 40, 24}, {40, 0, 40, 12}, {40, 12, 40, 12}},
     2,
     -1},
    {"tiled_two_is_even_horizontal",
     80,
     24,
     [] {
         split(1, 1);
         layout("tiled");
     },
     {{0, 0, 40, 24}, {40, 0, 40, 24}},
     1,
     -1},
    {"even_horizontal_three",
     80,
     24,
     [] {
         splits(2, 1);
         // A third of 80 is cut to 26; the 54 columns left are halved into 27 and 27.
         layout("even-horizontal");
     },
     {{0, 0, 26, 24}, {26, 0, 27, 24}, {53, 0, 27, 24}},
     2,
     -1},
    {"even_vertical_two",
     80,
     24,
     [] {
         split(0, 1);
         layout("even-vertical");
     },
     {{0, 0, 80, 12}, {0, 12, 80, 12}},
     1,
     -1},
    {"unknown_preset_is_even_vertical",
     80,
     24,
     [] {
         split(0, 1);
         layout("grid");
     },
     {{0, 0, 80, 12}, {0, 12, 80, 12}},
     1,
     -1},
    {"preset_keeps_the_active_pane",
     80,
     24,
     [] {
         splits(2, 0);
         ASSERT_EQ(dvmux_select_pane(kName, 0), 0);
         layout("tiled");
     },
     {{0, 0, 40, 24}, {40, 0, 40, 12}, {40, 12, 40, 12}},
     0,
     -1},
    {"zoom_active_pane",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_select_pane(kName, 0), 0);
         // -1 means the active pane, and the result 1 says it is now zoomed. Pane 1 keeps its own
         // rectangle under the zoomed one.
         ASSERT_EQ(dvmux_toggle_zoom(kName, -1), 1);
     },
     {{0, 0, 80, 24}, {40, 0, 40, 24}},
     0,
     0},
    {"zoom_makes_the_pane_active",
     80,
     24,
     [] {
         split(1, 1);
         ASSERT_EQ(dvmux_select_pane(kName, 0), 0);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 1), 1);
     },
     {{0, 0, 80, 12}, {0, 0, 80, 24}},
     1,
     1},
    {"unzoom_restores_the_leaf",
     80,
     24,
     [] {
         split(1, 1);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 0), 1);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 0), 0);
     },
     {{0, 0, 80, 12}, {0, 12, 80, 12}},
     0,
     -1},
    {"zooming_another_pane_leaves_the_first_whole",
     80,
     24,
     [] {
         split(1, 1);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 0), 1);
         // Naming another pane moves the zoom, so the result is 1 again and not 0, and pane 0 is
         // not put back to its 80 x 12 leaf.
         ASSERT_EQ(dvmux_toggle_zoom(kName, 1), 1);
     },
     {{0, 0, 80, 24}, {0, 0, 80, 24}},
     1,
     1},
    {"split_clears_the_zoom",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 1), 1);
         // The split divides the zoomed pane's 40 x 24 leaf, not the 80 x 24 it covered, hence two
         // panes of 40 x 12.
         split(1, 2);
     },
     {{0, 0, 40, 24}, {40, 0, 40, 12}, {40, 12, 40, 12}},
     2,
     -1},
    {"preset_clears_the_zoom",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 0), 1);
         layout("even-vertical");
     },
     {{0, 0, 80, 12}, {0, 12, 80, 12}},
     0,
     -1},
    {"resize_pane_keeps_position_and_layout",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_resize_pane(kName, 1, 30, 10), 0);
     },
     {{0, 0, 40, 24}, {40, 0, 30, 10}},
     1,
     -1},
    {"resize_pane_zero_keeps_each_side",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_resize_pane(kName, 1, 0, 7), 0);
         ASSERT_EQ(dvmux_resize_pane(kName, 0, 0, 0), 0);
     },
     {{0, 0, 40, 24}, {40, 0, 40, 7}},
     1,
     -1},
    {"next_layout_copy_undoes_resize_pane",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_resize_pane(kName, 0, 10, 5), 0);
         // Resizing pane 0 did not select it, so pane 1 is divided here. The split writes every
         // pane's leaf back, which returns pane 0 from 10 x 5 to 40 x 24.
         split(1, 2);
     },
     {{0, 0, 40, 24}, {40, 0, 40, 12}, {40, 12, 40, 12}},
     2,
     -1},
    {"set_size_divides_the_new_size",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_set_size(kName, 120, 40), 0);
     },
     {{0, 0, 60, 40}, {60, 0, 60, 40}},
     1,
     -1},
    {"set_size_keeps_the_zoomed_pane_whole",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 0), 1);
         ASSERT_EQ(dvmux_set_size(kName, 120, 40), 0);
     },
     {{0, 0, 120, 40}, {60, 0, 60, 40}},
     0,
     0},
    {"unzoom_after_set_size_gives_the_new_leaf",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 0), 1);
         ASSERT_EQ(dvmux_set_size(kName, 120, 40), 0);
         // The leaf comes from the layout as divided at 120 x 40, so the pane returns to 60 x 40
         // and not to the 40 x 24 it had before the zoom.
         ASSERT_EQ(dvmux_toggle_zoom(kName, 0), 0);
     },
     {{0, 0, 60, 40}, {60, 0, 60, 40}},
     0,
     -1},
    {"refused_set_size_changes_nothing",
     80,
     24,
     [] {
         split(0, 1);
         ASSERT_EQ(dvmux_set_size(kName, 0, 40), -1);
         // One bad side refuses the whole call: the valid 100 columns must not be applied either.
         ASSERT_EQ(dvmux_set_size(kName, 100, -1), -1);
     },
     {{0, 0, 40, 24}, {40, 0, 40, 24}},
     1,
     -1},
};

class SessionGeometry : public SessionTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(SessionGeometry, PaneRectanglesFollowTheLayout) {
    const GeometryCase &c = GetParam();
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, c.cols, c.rows), 0);
    c.steps();
    // An ASSERT that failed inside the steps only returned from its own function; without this
    // check the rectangles of a half-finished sequence would be compared too.
    if (HasFatalFailure()) return;
    EXPECT_EQ(pane_rects(kName), c.rects);
    for (const PaneInfo &p : list_panes(kName)) {
        EXPECT_EQ(p.active, p.id == c.active) << "pane " << p.id;
        // A record with -1 matches no id, so every pane must then report that it is not zoomed.
        EXPECT_EQ(p.zoomed, p.id == c.zoomed) << "pane " << p.id;
    }
}

// The label becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, SessionGeometry, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.label); });

// A session resize reaches every window, and windows made later get the new size.
TEST_F(SessionTest, SessionGeometryResizeReachesEveryWindow) {
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    ASSERT_EQ(dvmux_split_pane(kName, 1, nullptr), 1);
    ASSERT_EQ(dvmux_new_window(kName, nullptr, nullptr), 1);
    ASSERT_EQ(dvmux_set_size(kName, 100, 30), 0);
    // The new window is the active one, and the list covers the active window alone; window 0 is
    // read after it is selected.
    EXPECT_EQ(pane_rects(kName), (std::vector<Rect>{{0, 0, 100, 30}}));
    ASSERT_EQ(dvmux_select_window(kName, 0), 0);
    EXPECT_EQ(pane_rects(kName), (std::vector<Rect>{{0, 0, 100, 15}, {0, 15, 100, 15}}));
    ASSERT_EQ(dvmux_new_window(kName, nullptr, nullptr), 2);
    EXPECT_EQ(pane_rects(kName), (std::vector<Rect>{{0, 0, 100, 30}}));
}

}  // namespace
}  // namespace dvmux::test
