// Screen sizes: 1..DV_MAX_COLS columns and 1..DV_MAX_ROWS rows. A size beyond
// makes no screen and resizes nothing, so no request can ask for gigabytes.
#include <gtest/gtest.h>

#include "dvmux.h"

namespace {

// The wanted size is compared only when made is true; refused sizes carry zeros.
struct SizeCase {
    int cols, rows;
    bool made;
    int want_cols, want_rows;
};

TEST(ScreenSizeLimits, CreateKeepsWithinTheLimits) {
    // Zero or a negative number takes the default for that dimension alone, so -5 x 3 becomes the
    // default width by 3 rows. One dimension over its limit refuses the whole screen, even when
    // the other would take its default.
    const SizeCase cases[] = {
        {0, 0, true, DV_DEFAULT_COLS, DV_DEFAULT_ROWS},
        {-5, 3, true, DV_DEFAULT_COLS, 3},
        {DV_MAX_COLS, DV_MAX_ROWS, true, DV_MAX_COLS, DV_MAX_ROWS},
        {DV_MAX_COLS + 1, 10, false, 0, 0},
        {10, DV_MAX_ROWS + 1, false, 0, 0},
        {70000, 0, false, 0, 0},
        {2200000, 2200000, false, 0, 0},
    };
    for (const SizeCase &c : cases) {
        dv_vt *vt = dv_vt_create(c.cols, c.rows, 10);
        EXPECT_EQ(vt != nullptr, c.made) << c.cols << "x" << c.rows;
        if (vt == nullptr) continue;
        EXPECT_EQ(vt->cols, c.want_cols);
        EXPECT_EQ(vt->rows, c.want_rows);
        dv_vt_destroy(vt);
    }
}

TEST(ScreenSizeLimits, ResizeOutsideTheLimitsChangesNothing) {
    dv_vt *vt = dv_vt_create(80, 24, 10);
    ASSERT_NE(vt, nullptr);
    // Text to look for at the end: it must outlast the refused resizes and the accepted one.
    dv_vt_feed(vt, "kept", 4);
    // Unlike creation, a resize treats 0 as out of range and not as a request for the default.
    const int outside[][2] = {
        {0, 10}, {10, 0}, {DV_MAX_COLS + 1, 10}, {10, DV_MAX_ROWS + 1}, {30000, 30000}};
    for (const auto &size : outside) {
        dv_vt_resize(vt, size[0], size[1]);
        EXPECT_EQ(vt->cols, 80);
        EXPECT_EQ(vt->rows, 24);
    }
    dv_vt_resize(vt, DV_MAX_COLS, DV_MAX_ROWS);
    EXPECT_EQ(vt->cols, DV_MAX_COLS);
    EXPECT_EQ(vt->rows, DV_MAX_ROWS);
    // The lock is held while the returned cell pointer is read.
    dv_vt_lock(vt);
    EXPECT_STREQ(dv_vt_get_cell(vt, 0, 0)->text, "k");
    dv_vt_unlock(vt);
    dv_vt_destroy(vt);
}

}  // namespace
