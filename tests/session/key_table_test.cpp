// The key names through hex_echo children in both profiles, with the child's
// cursor-keys and keypad modes off and on: the xterm profile follows the
// modes, the basic profile keeps the normal sequences.
#include <gtest/gtest.h>

#include <string>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

// Sends key names to a child that prints the bytes it gets in hex, and compares them with a table.
// Each row runs four times, in the basic and xterm profiles with the child's modes off and on, and
// each run gets a window and child of its own. The order within a run matters: the profile is set
// before the window opens, and keys are sent once the child is ready.
constexpr const char *kName = "keytable";

struct KeyCase {
    const char *label;
    const char *keys;
    std::string normal;       // what the child receives with its modes off
    std::string application;  // with cursor-keys and keypad modes on, in xterm
};

void PrintTo(const KeyCase &c, std::ostream *out) { *out << c.label; }

// Modified cursor keys carry 1 plus 1 for Shift, 2 for Meta and 4 for Control: C-S-Down gives
// 1+1+4 = 6 and C-M-S-Up gives 8. They stay the same in both columns, as the cursor-keys mode
// changes just the plain keys. The control_symbols strings state their length of 7 because they
// begin with a zero byte, where a plain literal would end.
const KeyCase kCases[] = {
    {"arrows", "Up Down Right Left", "\x1b[A\x1b[B\x1b[C\x1b[D", "\x1bOA\x1bOB\x1bOC\x1bOD"},
    {"home_end", "Home End", "\x1b[H\x1b[F", "\x1bOH\x1bOF"},
    {"paging", "PageUp PPage PageDown NPage", "\x1b[5~\x1b[5~\x1b[6~\x1b[6~",
     "\x1b[5~\x1b[5~\x1b[6~\x1b[6~"},
    {"insert_delete", "Insert IC Delete DC", "\x1b[2~\x1b[2~\x1b[3~\x1b[3~",
     "\x1b[2~\x1b[2~\x1b[3~\x1b[3~"},
    {"function_keys", "F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12",
     "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"},
    {"back_tab", "BTab", "\x1b[Z", "\x1b[Z"},
    {"control_letters", "C-a C-b C-m C-z", "\x01\x02\x0d\x1a", "\x01\x02\x0d\x1a"},
    {"control_symbols", "C-@ C-[ C-\\ C-] C-^ C-_ C-Space",
     std::string("\0\x1b\x1c\x1d\x1e\x1f\0", 7), std::string("\0\x1b\x1c\x1d\x1e\x1f\0", 7)},
    {"meta", "M-x M-Enter M-C-a M-F1", "\x1bx\x1b\r\x1b\x01\x1b\x1bOP",
     "\x1bx\x1b\r\x1b\x01\x1b\x1bOP"},
    {"modified_cursor_keys", "S-Up C-Left M-Right C-S-Down S-Home C-End C-M-S-Up",
     "\x1b[1;2A\x1b[1;5D\x1b[1;3C\x1b[1;6B\x1b[1;2H\x1b[1;5F\x1b[1;8A",
     "\x1b[1;2A\x1b[1;5D\x1b[1;3C\x1b[1;6B\x1b[1;2H\x1b[1;5F\x1b[1;8A"},
    {"keypad_enter", "KPEnter Enter", "\r\r", "\x1bOM\r"},
    {"unknown_names_as_they_stand", "C-A S-x M- C-foo F13 c-a", "C-AS-xM-C-fooF13c-a",
     "C-AS-xM-C-fooF13c-a"},
};

struct Setting {
    const char *profile;
    bool modes_on;
};

class SessionKeyTable : public SessionTest, public ::testing::WithParamInterface<KeyCase> {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    }
};

TEST_P(SessionKeyTable, EveryProfileAndMode) {
    const KeyCase &c = GetParam();
    const Setting settings[] = {
        {"basic", false}, {"basic", true}, {"xterm", false}, {"xterm", true}};
    // Window 0 comes with the session, so the four runs expect indexes 1 to 4.
    int window = 0;
    for (const Setting &s : settings) {
        SCOPED_TRACE(std::string(s.profile) + (s.modes_on ? " with modes on" : ""));
        ASSERT_EQ(dvmux_session_set_emulation(kName, s.profile), 0);
        // ESC [?1h turns on the cursor-keys mode and ESC = the keypad mode; they are written
        // before exec, so they are in force by the time the child prints READY.
        const std::string modes = s.modes_on ? "printf '\\033[?1h\\033='; " : "";
        const std::string command =
            "stty raw -echo; " + modes + "exec " + std::string(hex_echo_path());
        ASSERT_EQ(dvmux_new_window(kName, nullptr, command.c_str()), ++window);
        ASSERT_TRUE(wait_hex_ready(kName));
        // The application column applies to one run of the four; in basic with modes on, the
        // normal bytes are still expected.
        const std::string &bytes =
            s.modes_on && std::string(s.profile) == "xterm" ? c.application : c.normal;
        // The result counts bytes, not keys: the four plain arrows give 12.
        EXPECT_EQ(dvmux_send_keys(kName, c.keys), static_cast<int>(bytes.size()));
        ASSERT_EQ(dvmux_write(kName, "!", 1), 1);  // marks the end
        const std::string want = to_hex(bytes) + "21";
        std::string got;
        // Waits for length rather than equality, so wrong bytes end the wait early and show up in
        // the comparison. For the arrows that is 24 digits plus the marker's 2.
        wait_until([&] {
            got = hex_received(kName);
            return got.size() >= want.size();
        });
        EXPECT_EQ(got, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SessionKeyTable, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.label); });

}  // namespace
}  // namespace dvmux::test
