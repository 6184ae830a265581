// Children see their pane's size: after each geometry change a shell in every
// pane asks its terminal for its size, and the answer is the pane's rectangle.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

// Runs a table of geometry changes, one test for each row, on a fresh 80x24 session. A row's steps
// split, zoom, arrange or resize the panes; the body then lists them, focuses them one by one and
// compares what the shell there reports with the listed rectangle. The steps take no arguments and
// reach the session through the shared name, so the body has to create it first.
constexpr const char *kName = "sizes";

struct SizeCase {
    const char *label;
    std::function<void()> steps;
};

// Test names show the label, not the bytes of the record.
void PrintTo(const SizeCase &c, std::ostream *out) { *out << c.label; }

const SizeCase kCases[] = {
    {"split_below", [] { ASSERT_EQ(dvmux_split_pane(kName, 1, nullptr), 1); }},
    {"split_beside", [] { ASSERT_EQ(dvmux_split_pane(kName, 0, nullptr), 1); }},
    {"zoom",
     [] {
         ASSERT_EQ(dvmux_split_pane(kName, 0, nullptr), 1);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 0), 1);
     }},
    {"unzoom",
     [] {
         ASSERT_EQ(dvmux_split_pane(kName, 0, nullptr), 1);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 1), 1);
         // The toggle returns the state it leaves: 1 for zoomed, and 0 here as the second call
         // undoes the first.
         ASSERT_EQ(dvmux_toggle_zoom(kName, 1), 0);
     }},
    {"preset",
     [] {
         ASSERT_EQ(dvmux_split_pane(kName, 0, nullptr), 1);
         ASSERT_EQ(dvmux_split_pane(kName, 0, nullptr), 2);
         ASSERT_EQ(dvmux_set_layout(kName, "main-vertical"), 0);
     }},
    {"session_resize",
     [] {
         ASSERT_EQ(dvmux_split_pane(kName, 1, nullptr), 1);
         ASSERT_EQ(dvmux_set_size(kName, 100, 30), 0);
     }},
    {"session_resize_while_zoomed",
     [] {
         ASSERT_EQ(dvmux_split_pane(kName, 1, nullptr), 1);
         ASSERT_EQ(dvmux_toggle_zoom(kName, 1), 1);
         ASSERT_EQ(dvmux_set_size(kName, 100, 30), 0);
     }},
    {"resize_pane",
     [] {
         ASSERT_EQ(dvmux_split_pane(kName, 0, nullptr), 1);
         ASSERT_EQ(dvmux_resize_pane(kName, 0, 33, 11), 0);
     }},
};

class SessionChildSize : public SessionTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SessionChildSize, EveryChildSeesItsPanesSize) {
    ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    GetParam().steps();
    // A failed ASSERT in the steps returns from their lambda alone, so without this check the loop
    // would measure a half-built window.
    if (HasFatalFailure()) return;
    const std::vector<PaneInfo> panes = list_panes(kName);
    // Each row splits at least once, so fewer than two panes means the steps did not work.
    ASSERT_GE(panes.size(), 2u);
    for (const PaneInfo &p : panes) {
        // The size probe takes just the session name, so the pane to measure must be the active
        // one.
        ASSERT_EQ(dvmux_select_pane(kName, p.id), 0);
        // The terminal's answer puts rows before columns, so height comes first: an undivided
        // 80x24 pane would give "24 80".
        EXPECT_EQ(child_terminal_size(kName), std::to_string(p.h) + " " + std::to_string(p.w))
            << "pane " << p.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SessionChildSize, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.label); });

}  // namespace
}  // namespace dvmux::test
