// The budget of every screen's history: screens flooding from many threads
// at a small budget stay within it and share it, an idle screen holding the
// most gives way first, and lowering the budget trims the histories at once.
#include "vt/history_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vt_test_support.h"

namespace dvmux::test {
namespace {

constexpr size_t k_mib = size_t{1} << 20;

// Lines of 80 characters, each line different.
std::string lines_of_text(int first, int count) {
    std::string out;
    for (int i = first; i < first + count; ++i) {
        std::string line = std::to_string(i) + ' ';
        while (line.size() < 80) line += static_cast<char>('a' + line.size() % 26);
        out += line + "\r\n";
    }
    return out;
}

class HistoryBudget : public ::testing::Test {
  protected:
    void TearDown() override { vt::set_history_budget(0); }
};

TEST_F(HistoryBudget, FloodingScreensStayWithinItAndShareIt) {
    constexpr size_t k_budget = 8 * k_mib;
    EXPECT_EQ(vt::set_history_budget(k_budget), k_budget);
    EXPECT_EQ(vt::history_budget(), k_budget);
    constexpr int k_screens = 16;
    std::vector<screen_ptr> screens;
    for (int i = 0; i < k_screens; ++i) screens.push_back(make_screen(80, 24, 50000));
    std::atomic<size_t> most_seen{0};
    std::vector<std::thread> feeders;
    for (int t = 0; t < 8; ++t)
        feeders.emplace_back([&, t] {
            // Each screen gets far more than its share: 20,000 lines of 80 cells.
            for (int round = 0; round < 40; ++round)
                for (int s = t; s < k_screens; s += 8) {
                    feed(screens[s].get(), lines_of_text(round * 500, 500));
                    const size_t now = vt::history_bytes_total();
                    size_t seen = most_seen.load();
                    while (now > seen && !most_seen.compare_exchange_weak(seen, now)) {
                    }
                }
        });
    for (std::thread &f : feeders) f.join();
    EXPECT_LE(most_seen.load(), k_budget);
    EXPECT_LE(vt::history_bytes_total(), k_budget);
    // Each keeps a share, the newest lines, and together they use the budget
    // (8 MiB is about 4,500 lines). A share is not exact: room is made a
    // chunk (about 100 lines) at a time, and a screen whose feeder holds its
    // lock then is passed over, so a neighbour may give two chunks more.
    int64_t lines_kept = 0;
    for (const screen_ptr &vt : screens) {
        lines_kept += vt->sb_count;
        EXPECT_GT(vt->sb_count, 0);
        EXPECT_LT(vt->sb_count, 20000);
        const std::vector<std::string> lines = capture_lines(vt.get(), 1, -1, -1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, 6), "19976 ");  // the last 24 are on the screen
    }
    EXPECT_GT(lines_kept, 16 * 100);
}

TEST_F(HistoryBudget, TheScreenHoldingTheMostGivesWayFirst) {
    vt::set_history_budget(16 * k_mib);
    screen_ptr idle = make_screen(80, 24, 50000);
    feed(idle.get(), lines_of_text(0, 20000));  // as much as the budget lets it
    const int32_t idle_lines = idle->sb_count;
    ASSERT_GT(idle_lines, 9000);
    ASSERT_LT(idle_lines, 19977);
    screen_ptr busy = make_screen(80, 24, 50000);
    feed(busy.get(), lines_of_text(0, 2000));
    // The busy screen's lines came from the idle one, which held the most.
    EXPECT_GT(busy->sb_count, 1950);
    EXPECT_LT(idle->sb_count, idle_lines);
    EXPECT_GT(idle->sb_count, busy->sb_count);
    EXPECT_LE(vt::history_bytes_total(), 16 * k_mib);
}

TEST_F(HistoryBudget, LoweringItTrimsTheHistoriesAtOnce) {
    vt::set_history_budget(64 * k_mib);
    std::vector<screen_ptr> screens;
    for (int i = 0; i < 4; ++i) {
        screens.push_back(make_screen(80, 24, 50000));
        feed(screens.back().get(), lines_of_text(0, 5000));
        EXPECT_EQ(screens.back()->sb_count, 4977);
    }
    ASSERT_GT(vt::history_bytes_total(), 4 * 4000 * 80 * sizeof(dv_cell));
    vt::set_history_budget(2 * k_mib);
    EXPECT_LE(vt::history_bytes_total(), 2 * k_mib);
    for (const screen_ptr &vt : screens) {
        EXPECT_LT(vt->sb_count, 4976);
        EXPECT_GT(vt->sb_count, 0);
        // The oldest lines went: the newest is still the one before the screen.
        EXPECT_EQ(capture_lines(vt.get(), 1, -1, -1)[0].substr(0, 5), "4976 ");
    }
    // Screens freed give their bytes back.
    screens.clear();
    EXPECT_EQ(vt::history_bytes_total(), 0u);
}

// At a budget of about two chunks, screens that hold one chunk each keep
// their lines when another screen finds no room: dropping them would free
// nothing, so the newcomer saves no line instead.
TEST_F(HistoryBudget, AScreenThatCanFreeNothingKeepsItsLines) {
    vt::set_history_budget(400 * 1024);
    screen_ptr a = make_screen(80, 24, 50000);
    feed(a.get(), lines_of_text(0, 400));
    screen_ptr b = make_screen(80, 24, 50000);
    feed(b.get(), lines_of_text(0, 74));
    const int32_t a_lines = a->sb_count, b_lines = b->sb_count;
    EXPECT_GT(a_lines, 50);
    EXPECT_EQ(b_lines, 51);
    screen_ptr c = make_screen(80, 24, 50000);
    feed(c.get(), lines_of_text(0, 74));
    EXPECT_EQ(a->sb_count, a_lines);
    EXPECT_EQ(b->sb_count, b_lines);
    EXPECT_EQ(c->sb_count, 0);
    EXPECT_LE(vt::history_bytes_total(), 400u * 1024);
}

TEST_F(HistoryBudget, TheDefaultIsAQuarterOfTheMemoryAtMost8GiB) {
    const size_t budget = vt::set_history_budget(0);
    EXPECT_EQ(vt::history_budget(), budget);
    EXPECT_LE(budget, size_t{8} << 30);
    EXPECT_GE(budget, 16 * k_mib);
}

}  // namespace
}  // namespace dvmux::test
