// Key texts typed into real children, checked by the bytes each child
// received: a hex_echo child prints every byte as hex, and a NUL written
// after the keys marks the end, so extra or missing bytes show.
#include <gtest/gtest.h>

#include <string>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

constexpr const char *kName = "keys";

struct KeysCase {
    const char *label;
    const char *keys;
    std::string bytes;  // what each child receives
    int plain;          // result with one pane
    int synced;         // result in synchronised mode
};

// Test names show the label, not the bytes of the record.
void PrintTo(const KeysCase &c, std::ostream *out) { *out << c.label; }

const KeysCase kCases[] = {
    {"enter", "Enter", "\r", 1, 1},
    {"control_c", "C-c", "\x03", 1, 1},
    {"names_are_case_sensitive", "c-c ENTER", "c-cENTER", 8, 8},
    {"separating_spaces_are_not_sent", "ls -la Enter", "ls-la\r", 6, 6},
    {"quoted_text_keeps_spaces", "\"ls -la\" Enter", "ls -la\r", 7, 7},
    {"unterminated_quote_runs_to_the_end", "\"echo hi", "echo hi", 7, 7},
    {"empty_quotes_fail_alone", "\"\"", "", -1, 0},
    {"empty_quotes_between_tokens", "a \"\" b", "ab", 1, 2},
    {"text_after_a_closing_quote_is_a_token", "\"a\"b \"c d\"", "abc d", 5, 5},
    {"quote_inside_a_word_is_plain", "say\"x\" y", "say\"x\"y", 7, 7},
    {"arrows", "Up Up Down Left Right", "\x1b[A\x1b[A\x1b[B\x1b[D\x1b[C", 15, 15},
    {"other_names", "Space Tab BSpace Escape Esc C-d C-z KPEnter", "\x20\x09\x7f\x1b\x1b\x04\x1a\r",
     8, 8},
    {"only_spaces_separate", "a\tb  c", "a\tbc", 4, 4},
    {"spaces_only", "   ", "", 0, 0},
    {"empty_text", "", "", 0, 0},
};

// Waits until the active pane's child has received exactly expected and then
// the NUL marker.
void expect_received(const std::string &expected) {
    const std::string want = to_hex(expected) + "00";
    std::string got;
    wait_until([&] {
        got = hex_received(kName);
        return got.size() >= want.size();
    });
    EXPECT_EQ(got, want);
}

class SessionKeys : public SessionTest, public ::testing::WithParamInterface<KeysCase> {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
        ASSERT_EQ(dvmux_new_window(kName, nullptr, hex_echo_path()), 1);
    }
};

TEST_P(SessionKeys, OnePaneReceivesTheTranslation) {
    const KeysCase &c = GetParam();
    ASSERT_TRUE(wait_hex_ready(kName));
    EXPECT_EQ(dvmux_send_keys(kName, c.keys), c.plain);
    ASSERT_EQ(dvmux_write(kName, "", 1), 1);
    expect_received(c.bytes);
}

TEST_P(SessionKeys, EverySyncedPaneReceivesTheTranslation) {
    const KeysCase &c = GetParam();
    ASSERT_EQ(dvmux_split_pane(kName, 0, hex_echo_path()), 1);
    ASSERT_EQ(dvmux_split_pane(kName, 1, hex_echo_path()), 2);
    for (int id = 0; id < 3; ++id) {
        ASSERT_EQ(dvmux_select_pane(kName, id), 0);
        ASSERT_TRUE(wait_hex_ready(kName)) << "pane " << id;
    }
    ASSERT_EQ(dvmux_set_sync_panes(kName, 1), 0);
    EXPECT_EQ(dvmux_send_keys(kName, c.keys), c.synced);
    ASSERT_EQ(dvmux_write(kName, "", 1), 1);
    for (int id = 0; id < 3; ++id) {
        SCOPED_TRACE("pane " + std::to_string(id));
        ASSERT_EQ(dvmux_select_pane(kName, id), 0);
        expect_received(c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SessionKeys, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.label); });

// Without synchronisation only the active pane is typed into.
TEST_F(SessionKeys, UnsyncedKeysReachOnlyTheActivePane) {
    ASSERT_EQ(dvmux_split_pane(kName, 0, hex_echo_path()), 1);
    ASSERT_TRUE(wait_hex_ready(kName));
    ASSERT_EQ(dvmux_select_pane(kName, 0), 0);
    ASSERT_TRUE(wait_hex_ready(kName));
    EXPECT_EQ(dvmux_send_keys(kName, "a Enter"), 2);
    ASSERT_EQ(dvmux_write(kName, "", 1), 1);
    expect_received("a\r");
    ASSERT_EQ(dvmux_select_pane(kName, 1), 0);
    ASSERT_EQ(dvmux_write(kName, "", 1), 1);
    expect_received("");
}

// With no active pane the tokens are dropped and add nothing.
TEST_F(SessionKeys, NoActivePaneDropsTheTokens) {
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session_active_window(dv_session_find(kName))->active_pane = 99;
    dv_server_unlock(server);
    EXPECT_EQ(dvmux_send_keys(kName, "a \"\" Enter"), 0);
    EXPECT_EQ(dvmux_write(kName, "a", 1), -1);
    char buf[8];
    EXPECT_EQ(dvmux_read(kName, buf, sizeof buf), -1);
    EXPECT_STREQ(dvmux_capture_pane(kName, 1, 0, 0), "");
    EXPECT_EQ(dvmux_scroll_viewport(kName, -1, 1), 0);
    EXPECT_STREQ(dvmux_last_error(), "Pane not found");
}

}  // namespace
}  // namespace dvmux::test
