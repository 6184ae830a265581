// Pane status and lifecycle through the exported functions: what pane-info
// reports of running and ended children, the window list, kill-pane and
// kill-window closing gaps and moving the focus, respawn-pane, the public
// wait, and the host's default emulation profile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "pane_probe.h"
#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

using nlohmann::json;

// Takes the panes and windows of a session through start, end, respawn and kill, and reads the
// outcome back as parsed JSON. The helpers wrap the exported calls with the shared session name.
// Children run at their own pace, so wait_exit and wait_text hold a test until the child has
// reached the state to be checked. The fixture creates the session with window 0, so the first
// window a test adds gets index 1. As a target, -1 stands for the active window or pane.
constexpr const char *kName = "life";

// A null answer becomes a JSON null instead of reaching the parser, so a missing target shows up
// as a failed comparison.
json pane_info(int window = -1, int pane_id = -1) {
    const char *text = dvmux_pane_info_json(kName, window, pane_id);
    return text != nullptr ? json::parse(text) : json();
}

json windows() {
    const char *text = dvmux_list_windows_json(kName);
    return text != nullptr ? json::parse(text) : json();
}

std::vector<int> window_indexes() {
    std::vector<int> indexes;
    for (const json &w : windows()) indexes.push_back(w["index"]);
    return indexes;
}

// Names no condition at all: passed on unchanged, the wait is refused with "No wait condition".
// Callers fill in the one field they need.
dvmux_wait_conditions no_conditions() {
    dvmux_wait_conditions conditions{};
    conditions.since = -1;
    return conditions;
}

// Waits for the end of the child in that window's active pane; its status.
int wait_exit(int window) {
    dvmux_wait_conditions conditions = no_conditions();
    conditions.exit = 1;
    dvmux_wait_result result{};
    // Gives -2 when the wait ends in another way, which cannot be confused with the -1 that
    // exit_status holds while a child is still running.
    if (dvmux_wait_for(kName, window, -1, &conditions, 10000, &result) != DVMUX_WAIT_EXIT)
        return -2;
    return result.exit_status;
}

// Returns the wait's own result, so callers compare it with DVMUX_WAIT_TEXT.
int wait_text(int window, const char *text) {
    dvmux_wait_conditions conditions = no_conditions();
    conditions.text = text;
    return dvmux_wait_for(kName, window, -1, &conditions, 10000, nullptr);
}

class Lifecycle : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(dvmux_session_new(kName, nullptr, nullptr, 80, 24), 0);
    }
};

TEST_F(Lifecycle, PaneInfoOfARunningChild) {
    TempDir dir;
    // The title is written before "ready" in the same output, so once that text is on the screen
    // the title has been handled too. With exec the sleep takes over the shell's process and keeps
    // its directory.
    const std::string command =
        "cd '" + dir.path() + "' && printf '\\033]2;my-title\\007ready\\n' && exec sleep 100";
    ASSERT_EQ(dvmux_new_window(kName, "work", command.c_str()), 1);
    ASSERT_EQ(wait_text(1, "ready"), DVMUX_WAIT_TEXT);
    const json info = pane_info(1, 0);
    EXPECT_EQ(info["id"], 0);
    EXPECT_EQ(info["window"], 1);
    EXPECT_EQ(info["active"], true);
    EXPECT_GT(info["pid"].get<int>(), 0);
    EXPECT_EQ(info["running"], true);
    EXPECT_TRUE(info["exit_status"].is_null());
    EXPECT_EQ(info["title"], "my-title");
    // The temporary directory may be reached through a symbolic link, while the reported path is
    // the resolved one.
    EXPECT_EQ(info["cwd"], std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(info["cols"], 80);
    EXPECT_EQ(info["rows"], 24);
    // "ready" and its line end leave the cursor at the start of the second row, counted from zero.
    EXPECT_EQ(info["cursor"]["x"], 0);
    EXPECT_EQ(info["cursor"]["y"], 1);
    EXPECT_EQ(info["emulation"], "basic");
    EXPECT_EQ(info["alternate"], false);
    EXPECT_EQ(info["input"]["cursor_keys"], false);
    EXPECT_GT(info["version"].get<int64_t>(), 0);
    EXPECT_EQ(info["command"], command);
    EXPECT_EQ(info["output_dropped"], 0);
    EXPECT_EQ(info["pipe"], json::parse(R"({"active":false,"error":null})"));
}

TEST_F(Lifecycle, ChangeCounterGrowsWithOutput) {
    // The read keeps the child silent until the test writes a line, which gives the counter a
    // stable value to start from.
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "read line; echo got-$line; sleep 100"), 1);
    dvmux_wait_conditions quiet = no_conditions();
    quiet.quiet_ms = 50;
    dvmux_wait_result before{};
    ASSERT_EQ(dvmux_wait_for(kName, 1, 0, &quiet, 10000, &before), DVMUX_WAIT_QUIET);
    EXPECT_EQ(pane_info(1, 0)["version"], before.version);
    ASSERT_EQ(dvmux_write(kName, "x\n", 2), 2);
    dvmux_wait_conditions since = no_conditions();
    // The starting point was taken before the write, so a change that lands between the write and
    // this wait still counts.
    since.since = before.version;
    dvmux_wait_result after{};
    ASSERT_EQ(dvmux_wait_for(kName, 1, 0, &since, 10000, &after), DVMUX_WAIT_CHANGE);
    EXPECT_GT(after.version, before.version);
    // More output may arrive after the wait returns, for instance the echoed input first and the
    // got-x line later, so the counter may already be higher.
    EXPECT_GE(pane_info(1, 0)["version"].get<int64_t>(), after.version);
}

// The status folds codes and signals together; dvmux_pane_exit and the
// info's exit_code and signal keep them apart.
TEST_F(Lifecycle, ExitStatusIsTheCodeOr128PlusTheSignal) {
    const struct {
        const char *command;
        int status;
        int code;
        int signal;
    } cases[] = {{"exit 3", 3, 3, 0},
                 {"true", 0, 0, 0},
                 {"exit 137", 137, 137, 0},
                 {"kill -9 $$", 137, -1, 9},
                 {"kill -TERM $$", 143, -1, 15}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        const int window = dvmux_new_window(kName, nullptr, c.command);
        ASSERT_GT(window, 0);
        EXPECT_EQ(wait_exit(window), c.status);
        const json info = pane_info(window, 0);
        EXPECT_EQ(info["running"], false);
        EXPECT_EQ(info["exit_status"], c.status);
        EXPECT_TRUE(info["cwd"].is_null());
        EXPECT_EQ(info["exit_code"], c.code >= 0 ? json(c.code) : json());
        EXPECT_EQ(info["signal"], c.signal == 9    ? json("KILL")
                                  : c.signal == 15 ? json("TERM")
                                                   : json());
        int32_t code = -2;
        int32_t signal = -2;
        EXPECT_EQ(dvmux_pane_exit(kName, window, 0, &code, &signal), 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(signal, c.signal);
    }
    int32_t code = -2;
    int32_t signal = -2;
    EXPECT_EQ(dvmux_pane_exit(kName, 0, 0, &code, &signal), 0);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(signal, 0);
    EXPECT_EQ(dvmux_pane_exit(kName, 0, 9, nullptr, nullptr), -1);
    EXPECT_STREQ(dvmux_last_error(), "Pane not found");
    EXPECT_EQ(dvmux_pane_exit(nullptr, 0, 0, nullptr, nullptr), -1);
}

// The reader sees the end with no look at the child after each read: from
// its process descriptor or the terminal's hang-up, while a process it left
// behind sleeps or prints without end.
TEST_F(Lifecycle, EndIsSeenWhenTheChildLeavesProcessesBehind) {
    const struct {
        const char *command;
        int status;
    } cases[] = {{"sleep 60 & exit 7", 7}, {"yes & exit 3", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        const int window = dvmux_new_window(kName, nullptr, c.command);
        ASSERT_GT(window, 0);
        EXPECT_EQ(wait_exit(window), c.status);
        EXPECT_EQ(pane_info(window, 0)["running"], false);
        EXPECT_EQ(dvmux_kill_window(kName, window), 0);
    }
}

TEST_F(Lifecycle, WindowListShowsEveryWindow) {
    ASSERT_EQ(dvmux_new_window(kName, "second", "sleep 100"), 1);
    ASSERT_EQ(dvmux_split_pane(kName, 0, "sleep 100"), 1);
    // Moves the focus off the newest window, so the active flag is shown to follow the selection
    // and not the order of creation.
    ASSERT_EQ(dvmux_select_window(kName, 0), 0);
    const json list = windows();
    ASSERT_EQ(list.size(), 2u);
    // Compares the whole object, so an added or missing field fails here as well.
    EXPECT_EQ(list[0], json::parse(R"({"index":0,"name":"main","cols":80,"rows":24,"panes":1,)"
                                   R"("active":true})"));
    EXPECT_EQ(list[1]["name"], "second");
    EXPECT_EQ(list[1]["panes"], 2);
    EXPECT_EQ(list[1]["active"], false);
}

TEST_F(Lifecycle, KillPaneGivesItsSpaceToItsNeighbour) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 1);
    ASSERT_EQ(dvmux_split_pane(kName, 0, "sleep 100"), 1);  // beside 0
    ASSERT_EQ(dvmux_split_pane(kName, 1, "sleep 100"), 2);  // below 1
    // Pane 2 has the focus as the latest split, so this kill must hand on both its space and the
    // focus.
    ASSERT_EQ(dvmux_kill_pane(kName, 1, 2), 0);
    // Pane 1 takes the whole right half back and the focus.
    const std::vector<PaneInfo> panes = list_panes(kName);
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_EQ(pane_rects(kName)[0], (Rect{0, 0, 40, 24}));
    EXPECT_EQ(pane_rects(kName)[1], (Rect{40, 0, 40, 24}));
    EXPECT_TRUE(panes[1].active);
    // A pane that is not active leaves the focus where it is.
    ASSERT_EQ(dvmux_kill_pane(kName, 1, 0), 0);
    // The list closes up while ids stay: its first entry is now pane 1, which has grown to the
    // full 80 columns.
    EXPECT_EQ(pane_rects(kName)[0], (Rect{0, 0, 80, 24}));
    EXPECT_EQ(pane_info(1, -1)["id"], 1);
}

TEST_F(Lifecycle, KillingTheLastPaneClosesTheWindowAndTheLastWindowTheSession) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 1);
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 2);
    // The result tells how far the kill reached: 0 for the pane alone, 1 when its window closed
    // with it, 2 when the session did.
    ASSERT_EQ(dvmux_kill_pane(kName, 1, 0), 1);
    EXPECT_EQ(window_indexes(), (std::vector<int>{0, 2}));
    // The others keep their indexes, and a killed index cannot be selected.
    EXPECT_EQ(dvmux_select_window(kName, 1), -1);
    // The gap at 1 is not filled; the new window goes after the highest index, 2.
    EXPECT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 3);
    EXPECT_EQ(dvmux_kill_window(kName, 3), 0);
    EXPECT_EQ(dvmux_kill_window(kName, 2), 0);
    EXPECT_EQ(window_indexes(), (std::vector<int>{0}));
    EXPECT_EQ(dvmux_kill_pane(kName, 0, 0), 2);
    EXPECT_EQ(dv_session_exists(kName), 0);
}

TEST_F(Lifecycle, KilledActiveWindowPassesTheFocusToTheNearestLowerOne) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 1);
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 2);
    ASSERT_EQ(dvmux_select_window(kName, 1), 0);
    ASSERT_EQ(dvmux_kill_window(kName, -1), 0);
    EXPECT_EQ(pane_info()["window"], 0);
    // No lower window is left this time, so the focus goes up to 2.
    ASSERT_EQ(dvmux_kill_window(kName, 0), 0);
    EXPECT_EQ(pane_info()["window"], 2);
    // Position 0 of the list now holds the window with index 2, as positions and indexes part once
    // a window is killed.
    EXPECT_EQ(windows()[0]["active"], true);
}

TEST_F(Lifecycle, RespawnStartsAnEndedCommandAgain) {
    // The shell prints its own process id, so the two runs leave different text and the screen
    // shows which one wrote it.
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "echo run-$$; exit 3"), 1);
    ASSERT_EQ(wait_exit(1), 3);
    // The id of the ended child is still reported until the respawn replaces it.
    const int old_pid = pane_info(1, 0)["pid"];
    ASSERT_EQ(dvmux_respawn_pane(kName, 1, 0), 0);
    const json info = pane_info(1, 0);
    EXPECT_NE(info["pid"], old_pid);
    ASSERT_EQ(wait_exit(1), 3);
    // Waits for the new run's text before the capture, so that finding no trace of the old run is
    // not just an empty screen.
    EXPECT_EQ(wait_text(1, ("run-" + std::to_string(info["pid"].get<int>())).c_str()),
              DVMUX_WAIT_TEXT);
    // The old output left the grid.
    EXPECT_EQ(
        std::string(dvmux_capture_pane(kName, 1, 0, 0)).find("run-" + std::to_string(old_pid)),
        std::string::npos);
}

TEST_F(Lifecycle, RespawnedPaneTakesInputAgain) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "read x; echo got-$x; exit 3"), 1);
    ASSERT_EQ(dvmux_write(kName, "a\n", 2), 2);
    ASSERT_EQ(wait_exit(1), 3);
    ASSERT_EQ(dvmux_respawn_pane(kName, 1, 0), 0);
    EXPECT_EQ(dvmux_write(kName, "b\n", 2), 2) << dvmux_last_error();
    // The first run was given "a", so this text can come from the second run alone.
    EXPECT_EQ(wait_text(1, "got-b"), DVMUX_WAIT_TEXT);
    EXPECT_EQ(wait_exit(1), 3);
}

TEST_F(Lifecycle, RespawnRefusesARunningPane) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 1);
    const int pid = pane_info(1, 0)["pid"];
    EXPECT_EQ(dvmux_respawn_pane(kName, 1, 0), -1);
    EXPECT_STREQ(dvmux_last_error(), "Pane is running");
    // An unchanged id shows that the refused call did not replace the running child.
    EXPECT_EQ(pane_info(1, 0)["pid"], pid);
}

TEST_F(Lifecycle, MissingTargetsFailAndChangeNothing) {
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 1);
    // Keeps the text as a string of its own for the comparison after the failed calls.
    const std::string before = dvmux_list_windows_json(kName);
    const struct {
        const char *session;
        int window;
        int pane_id;
        const char *error;
    } cases[] = {{"nosuch", -1, -1, "Session not found"},
                 {kName, 9, -1, "Window not found"},
                 {kName, 40, -1, "Window not found"},
                 {kName, 1, 5, "Pane not found"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.session) + " " + std::to_string(c.window) + " " +
                     std::to_string(c.pane_id));
        EXPECT_EQ(dvmux_pane_info_json(c.session, c.window, c.pane_id), nullptr);
        EXPECT_STREQ(dvmux_last_error(), c.error);
        EXPECT_EQ(dvmux_kill_pane(c.session, c.window, c.pane_id), -1);
        EXPECT_STREQ(dvmux_last_error(), c.error);
        EXPECT_EQ(dvmux_respawn_pane(c.session, c.window, c.pane_id), -1);
        EXPECT_STREQ(dvmux_last_error(), c.error);
        dvmux_wait_conditions conditions = no_conditions();
        conditions.exit = 1;
        // The exit condition is valid and the timeout zero, so the missing target is the one
        // reason to fail and the call does not wait.
        EXPECT_EQ(dvmux_wait_for(c.session, c.window, c.pane_id, &conditions, 0, nullptr), -1);
        EXPECT_STREQ(dvmux_last_error(), c.error);
        // kill_window takes no pane, and the row with pane 5 names the existing window 1, which
        // the call would really close.
        if (c.pane_id < 0) {
            EXPECT_EQ(dvmux_kill_window(c.session, c.window), -1);
            EXPECT_STREQ(dvmux_last_error(), c.error);
        }
    }
    EXPECT_EQ(dvmux_list_windows_json("nosuch"), nullptr);
    EXPECT_EQ(dvmux_list_windows_json(kName), before);
}

TEST_F(Lifecycle, PublicWaitReachesAPaneWithoutMovingTheFocus) {
    // The delay lets the second window open and take the focus before the text is likely to
    // appear.
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 0.2; echo from-one; sleep 100"), 1);
    ASSERT_EQ(dvmux_new_window(kName, nullptr, "sleep 100"), 2);
    dvmux_wait_conditions conditions = no_conditions();
    conditions.regex = "from-(\\w+)";
    dvmux_wait_result result{};
    ASSERT_EQ(dvmux_wait_for(kName, 1, 0, &conditions, 10000, &result), DVMUX_WAIT_REGEX)
        << dvmux_last_error();
    EXPECT_STREQ(result.match, "from-one");
    EXPECT_EQ(result.line, 0);
    EXPECT_EQ(result.column, 0);
    // The child is still sleeping, so there is no status yet.
    EXPECT_EQ(result.exit_status, -1);
    EXPECT_EQ(pane_info()["window"], 2);
    conditions.regex = "never";
    // A zero timeout looks at the pane as it is and reports a timeout, which is a normal result
    // and not the -1 of an error.
    EXPECT_EQ(dvmux_wait_for(kName, 1, 0, &conditions, 0, &result), DVMUX_WAIT_TIMEOUT);
    EXPECT_EQ(result.condition, DVMUX_WAIT_TIMEOUT);
}

TEST_F(Lifecycle, PublicWaitRefusesBadConditions) {
    dvmux_wait_conditions conditions = no_conditions();
    EXPECT_EQ(dvmux_wait_for(kName, -1, -1, &conditions, 100, nullptr), -1);
    EXPECT_STREQ(dvmux_last_error(), "No wait condition");
    EXPECT_EQ(dvmux_wait_for(kName, -1, -1, nullptr, 100, nullptr), -1);
    EXPECT_STREQ(dvmux_last_error(), "No wait condition");
    // Gives the call a valid condition, so the negative timeout is the fault that remains.
    conditions.text = "x";
    EXPECT_EQ(dvmux_wait_for(kName, -1, -1, &conditions, -1, nullptr), -1);
    EXPECT_STREQ(dvmux_last_error(), "Negative timeout");
    conditions.text = nullptr;
    // A range that runs backwards does not compile as a pattern.
    conditions.regex = "[z-a]";
    EXPECT_EQ(dvmux_wait_for(kName, -1, -1, &conditions, 100, nullptr), -1);
    // Tests for a prefix: rfind from position 0 can match just there. The offset and whatever
    // follows it are left open.
    EXPECT_EQ(std::string(dvmux_last_error()).rfind("Bad regex at offset ", 0), 0u)
        << dvmux_last_error();
}

TEST_F(Lifecycle, HostChoosesTheDefaultProfile) {
    const struct {
        const char *value;
        const char *profile;
    } cases[] = {{"xterm", "xterm"}, {"basic", "basic"}, {"bogus", "basic"}, {nullptr, "basic"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        // Set before the session is created and kept to the end of the turn, so it covers both the
        // first pane and the window added later. A null value stands for an unset variable.
        ScopedEnv env("DVMUX_EMULATION", c.value);
        ASSERT_EQ(dvmux_session_new("profiled", nullptr, nullptr, 80, 24), 0);
        const json info = json::parse(dvmux_pane_info_json("profiled", -1, -1));
        EXPECT_EQ(info["emulation"], c.profile);
        ASSERT_EQ(dvmux_new_window("profiled", nullptr, "sleep 100"), 1);
        EXPECT_EQ(json::parse(dvmux_pane_info_json("profiled", 1, 0))["emulation"], c.profile);
        // Frees the name, as the next turn creates a session called the same.
        ASSERT_EQ(dvmux_session_kill("profiled"), 0);
    }
}

}  // namespace
}  // namespace dvmux::test
