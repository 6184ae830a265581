// dvmux attach run inside a pane of the library itself, the way a person
// runs it in a terminal: the pane's screen is what that person would see.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cli_harness.h"
#include "daemon_client.h"
#include "dvmux.h"
#include "json_reply.h"
#include "json_request.h"

namespace dvmux::test {
namespace {

constexpr const char *kOuter = "outer";
constexpr const char *kOuterPs1 = "outer$ ";
// Leaves out the trailing blank of kOuterPs1, so a search finds the prompt whether or not a
// capture keeps blanks at the end of a row.
constexpr const char *kOuterPrompt = "outer$";

// Two layers are at work here. The outer session lives in the test process, driven by direct
// library calls, and its shell runs dvmux attach, which talks to the separate serve process that
// the base class started. Bytes typed into the outer pane reach the outer shell, or the inner
// session while attach is running.
class CliAttach : public CliServeTest {
  protected:
    void SetUp() override {
        // The base starts the serve with inner.rc as its ENV before ENV is changed below, so the
        // two shells get different prompts.
        CliServeTest::SetUp();
        std::ofstream(dir() + "/outer.rc") << "PS1='" << kOuterPs1 << "'\n";
        // An interactive POSIX shell reads the file named by ENV when it starts, so this has to be
        // set before the outer session is created.
        env_ = std::make_unique<ScopedEnv>("ENV", (dir() + "/outer.rc").c_str());
        ASSERT_NE(dv_session_create(kOuter, dir().c_str(), 80, 24), nullptr);
        // The prompt shows that the shell has read outer.rc and takes input, so a test can type at
        // once.
        ASSERT_TRUE(wait_outer(kOuterPrompt)) << outer_screen();
    }

    void TearDown() override {
        // Undoes SetUp in reverse: the outer session goes first, while the serve and the directory
        // it works in still exist.
        dv_session_kill(kOuter);
        env_.reset();
        CliServeTest::TearDown();
    }

    // Runs a function on the outer session's active pane under the locks.
    template <typename F>
    auto with_outer_vt(F f) const {
        // The server lock is taken before the terminal's lock and released after it. The pane is
        // looked up and used under the server lock, so it can't go away in between. The result is
        // taken before the unlocking, so f should return copies and no pointers into the terminal.
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        dv_pane *pane = dv_window_active_pane(dv_session_active_window(dv_session_find(kOuter)));
        dv_vt *vt = pane != nullptr ? pane->vt : nullptr;
        dv_vt_lock(vt);
        auto result = f(vt);
        dv_vt_unlock(vt);
        dv_server_unlock(server);
        return result;
    }

    std::string outer_screen() const {
        return with_outer_vt([](dv_vt *vt) {
            // The caller owns the captured text and frees it once it is copied; a null capture
            // reads as an empty screen.
            char *text = dv_vt_capture_text(vt, 1, 0, 0);
            std::string copy = text != nullptr ? text : "";
            free(text);
            return copy;
        });
    }

    bool outer_alternate() const {
        return with_outer_vt([](dv_vt *vt) { return vt != nullptr && vt->alt_active == 1; });
    }

    // Output arrives on its own time, so the screen is polled. The text may match anywhere, even
    // in the echo of a typed command; that is why tests type sums such as $((6*7)) and look for
    // the result.
    bool wait_outer(const std::string &text) const {
        return wait_until([&] { return outer_screen().find(text) != std::string::npos; });
    }

    // Writes the bytes to the pane as keyboard input, so Enter has to be sent as a carriage
    // return.
    void type(const std::string &bytes) const {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        dv_session_write(dv_session_find(kOuter), bytes.data(), static_cast<int>(bytes.size()));
        dv_server_unlock(server);
    }

    // The shell line that runs attach between two snapshots of the terminal's settings.
    std::string attach_line(const std::string &session, const std::string &extra = "",
                            const std::string &env = "") const {
        // The files before and after land in dir(), where the outer session was created. The echo
        // comes straight after attach so that $? is still attach's exit status. An extra argument
        // needs a leading blank and an env assignment a trailing one, since the parts are simply
        // joined.
        return "stty -g > before; " + env + std::string(dvmux_program()) + " attach --daemon " +
               daemon() + " --session " + session + extra +
               "; echo attach-exit=$?; stty -g > after\r";
    }

    // Waits until attach shows the inner shell's prompt on the alternate screen.
    bool attached() const { return wait_outer(kInnerPrompt) && outer_alternate(); }

    // After attach ended: the main screen is back, with the outer shell's
    // settings as they were.
    void expect_restored(const std::string &note) const {
        // The alternate screen hides the outer shell's text while attach runs, so finding this
        // text means the main screen shows again.
        EXPECT_TRUE(wait_outer("attach-exit=")) << outer_screen();
        EXPECT_FALSE(outer_alternate());
        EXPECT_TRUE(wait_outer(note)) << outer_screen();
        // The shell creates the file empty before stty fills it, and does so after the echo, hence
        // the wait for some content. Equal stty -g lines then show that attach undid every change
        // to the terminal's settings.
        EXPECT_TRUE(wait_until([&] { return !read_file(dir() + "/after").empty(); }));
        EXPECT_EQ(read_file(dir() + "/before"), read_file(dir() + "/after"));
    }

    std::unique_ptr<ScopedEnv> env_;
};

TEST_F(CliAttach, ShowsTheSessionTypesIntoItAndDetaches) {
    type(attach_line("inner"));
    ASSERT_TRUE(attached()) << outer_screen();
    // The echoed command contains the sum but not 42, and the newlines in the search demand a row
    // of its own, so only the command's output can match.
    type("echo typed-$((6*7))\r");
    EXPECT_TRUE(wait_outer("\ntyped-42\n")) << outer_screen();
    // What the terminal shows is the inner screen, row for row.
    EXPECT_TRUE(wait_until([&] { return outer_screen() == capture("inner"); }))
        << outer_screen() << "---\n"
        << capture("inner");
    // The cursor stands after the inner prompt.
    const auto cursor =
        with_outer_vt([](dv_vt *vt) { return std::make_pair(vt->cursor_x, vt->cursor_y); });
    // The prompt "inner$ " fills columns 0 to 6, which puts the cursor in column 7. Row 0 holds
    // the command, row 1 its output and row 2 the new prompt.
    EXPECT_EQ(cursor.first, 7);
    EXPECT_EQ(cursor.second, 2);

    // Prints RED in columns 0 to 2, a blank, then RGB from column 4, each word with a style of its
    // own and a reset after it.
    type("printf '\\033[1;31mRED\\033[0m \\033[38;2;1;2;3mRGB\\033[0m\\n'\r");
    ASSERT_TRUE(wait_outer("\nRED RGB\n")) << outer_screen();
    const auto styles = with_outer_vt([](dv_vt *vt) {
        std::vector<dv_cell> found;
        // Looks for the row with an R in both column 0 and column 4. The typed command can't
        // match, as its row begins with the inner prompt.
        for (int y = 0; y < vt->rows; ++y) {
            const dv_cell *c = dv_vt_get_cell(vt, 0, y);
            const dv_cell *d = dv_vt_get_cell(vt, 4, y);
            if (c != nullptr && d != nullptr && c->text[0] == 'R' && d->text[0] == 'R') {
                found.push_back(*c);
                found.push_back(*d);
            }
        }
        return found;
    });
    // Two cells mean that exactly one row matched; the first is from RED, the second from RGB.
    ASSERT_EQ(styles.size(), 2u);
    // Colour and bold have to survive the way through attach: bold leaves the red as it is, the
    // direct colour 1;2;3 becomes 0x010203, and the reset keeps bold from reaching the second
    // word.
    EXPECT_EQ(styles[0].fg, 0xAA0000);
    EXPECT_EQ(styles[0].attrs, ATTR_BOLD);
    EXPECT_EQ(styles[1].fg, 0x010203);
    EXPECT_EQ(styles[1].attrs, 0);

    type("\x1c");  // Ctrl-backslash
    expect_restored("[detached from session inner]");
    EXPECT_TRUE(wait_outer("attach-exit=0"));
    EXPECT_TRUE(wait_outer(kOuterPrompt));
    // The session goes on without the terminal.
    EXPECT_EQ(dvmux("has-session", {"--session", "inner"}).status, 0);
    EXPECT_NE(capture("inner").find("typed-42"), std::string::npos);
}

TEST_F(CliAttach, StartsADetachedServerWhenNoneAnswers) {
    // Frees the socket's path, so that attach finds no server there. stop also forgets the
    // process, and TearDown has nothing left to end.
    ASSERT_EQ(serve_->stop(SIGTERM), 0);
    // The server attach starts is nobody's child here: end it however the test ends.
    struct EndServer {
        std::string path;
        ~EndServer() { run_dvmux({"kill-server", "--daemon", path}); }
    } end_server{daemon()};
    // The server it starts inherits its environment, and so the prompt.
    type(attach_line("auto", "", "ENV=" + dir() + "/inner.rc "));
    ASSERT_TRUE(attached()) << outer_screen();
    type("\x1c");
    expect_restored("[detached from session auto]");

    std::string reply;
    int pid = -1;
    const cli::DaemonClient client = cli::DaemonClient::for_name(daemon());
    // The exchange also fills in the process number of the server that answered, which leads to
    // its entries in /proc below.
    ASSERT_EQ(client.send(cli::Request("ping").line(), &reply, 2000, &pid), cli::Exchange::ok);
    // Its own session, no terminal, standard streams on /dev/null.
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The command's name stands in parentheses and may itself hold blanks or parentheses, so
    // reading starts after the last one. From "1234 (dvmux) S 1 1234 1234 0" this leaves "S 1 1234
    // 1234 0": state, parent, group, session and terminal.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, ppid, pgrp, sid, tty;
    fields >> state >> ppid >> pgrp >> sid >> tty;
    EXPECT_NE(sid, std::to_string(getsid(0)));
    // Zero means no controlling terminal. A process still in the session of the pane's shell would
    // show the pane's terminal here.
    EXPECT_EQ(tty, "0");
    char target[256] = "";
    // readlink writes no terminating zero; the zeroed array and the byte held back supply it.
    ASSERT_GT(
        readlink(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");

    EXPECT_EQ(dvmux("has-session", {"--session", "auto"}).status, 0);
    EXPECT_EQ(dvmux("kill-server").status, 0);
    // With the server gone, ping exits with 3, unlike the 1 of a refused command.
    EXPECT_EQ(dvmux("ping").status, 3);
}

TEST_F(CliAttach, EndsWhenTheSessionIsKilled) {
    type(attach_line("doomed"));
    ASSERT_TRUE(attached()) << outer_screen();
    // The kill comes from another dvmux process, so attach has to learn of it from the server; it
    // still exits with 0.
    ASSERT_EQ(dvmux("kill-session", {"--session", "doomed"}).status, 0);
    expect_restored("[session doomed ended");
    EXPECT_TRUE(wait_outer("attach-exit=0"));
}

TEST_F(CliAttach, EndsWhenItsShellExits) {
    type(attach_line("brief"));
    ASSERT_TRUE(attached()) << outer_screen();
    // The inner shell is the session's only program, so its exit ends the session, and has-session
    // then fails with 1.
    type("exit\r");
    expect_restored("[session brief ended: its programs have exited]");
    EXPECT_EQ(dvmux("has-session", {"--session", "brief"}).status, 1);
}

TEST_F(CliAttach, SignalsRestoreTheTerminal) {
    // Both rounds use one session: the first attach creates it and the second finds it again, so
    // the last check shows that it outlived both signals.
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // Files left by the first round would satisfy the waits of the second before its own
        // attach had written anything.
        unlink((dir() + "/after").c_str());
        unlink((dir() + "/attach.pid").c_str());
        // exec keeps the process number, so the number the inner sh writes down is that of attach
        // itself.
        type("printf '\\033[H\\033[2J'; stty -g > before; sh -c 'echo $$ > attach.pid; exec " +
             std::string(dvmux_program()) + " attach --daemon " + daemon() +
             " --session sig'; echo attach-exit=$?; stty -g > after\r");
        ASSERT_TRUE(attached()) << outer_screen();
        pid_t pid = 0;
        ASSERT_TRUE(
            wait_until([&] { return (pid = atoi(read_file(dir() + "/attach.pid").c_str())) > 0; }));
        // The wait above ran until atoi gave a positive number: an empty file gives 0, and kill
        // with 0 would signal the test's own process group.
        ASSERT_EQ(kill(pid, sig), 0);
        expect_restored("[left session sig]");
        // Wipes this round's messages, which the next round's expect_restored would otherwise take
        // for its own.
        type("printf '\\033[H\\033[2J'\r");
        ASSERT_TRUE(
            wait_until([&] { return outer_screen().find("attach-exit") == std::string::npos; }));
    }
    EXPECT_EQ(dvmux("has-session", {"--session", "sig"}).status, 0);
}

TEST_F(CliAttach, OwnDetachKeyLeavesCtrlBackslashToThePane) {
    type(attach_line("keyed", " --detach-key C-a"));
    ASSERT_TRUE(attached()) << outer_screen();
    // With C-a as the detach key this byte goes to the inner pane. The command after it can only
    // print in the inner session if attach is still running.
    type("\x1c");
    type("echo still-$((1+2))\r");
    EXPECT_TRUE(wait_outer("\nstill-3\n")) << outer_screen();
    EXPECT_TRUE(outer_alternate());
    // Byte 1 is what a terminal sends for Ctrl-A, the key chosen above.
    type("\x01");
    expect_restored("[detached from session keyed]");
}

TEST_F(CliAttach, FollowsTheTerminalsSize) {
    type(attach_line("sized"));
    ASSERT_TRUE(attached()) << outer_screen();
    // Asks the serve for the pane's size. An empty list gives 0 by 0, which equals no expected
    // size, so the polling goes on.
    auto inner_size = [&] {
        cli::JsonValue list;
        cli::parse_json(dvmux("list-panes", {"--session", "sized", "--json"}).out, &list);
        return list.items.empty()
                   ? std::make_pair(int64_t{0}, int64_t{0})
                   : std::make_pair(list.items[0].int_of("w", 0), list.items[0].int_of("h", 0));
    };
    EXPECT_TRUE(
        wait_until([&] { return inner_size() == std::make_pair(int64_t{80}, int64_t{24}); }));
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    // Only the outer terminal is resized here; attach has to notice and pass the new size on to
    // the inner session.
    ASSERT_EQ(dv_session_set_size(dv_session_find(kOuter), 100, 30), 0);
    dv_server_unlock(server);
    EXPECT_TRUE(
        wait_until([&] { return inner_size() == std::make_pair(int64_t{100}, int64_t{30}); }));
    type("echo resized\r");
    EXPECT_TRUE(wait_outer("\nresized\n")) << outer_screen();
    type("\x1c");
    expect_restored("[detached from session sized]");
}

// Two attaches of one session both show what happens in it, whichever of them
// typed; the session takes the size of the one that resized last.
TEST_F(CliAttach, TwoAttachesFollowOneSession) {
    type(attach_line("shared"));
    ASSERT_TRUE(attached()) << outer_screen();
    constexpr const char *kSecond = "outer-two";
    // The second terminal differs in size from the first, 100x30 against 80x24, so the inner size
    // tells which of the two was followed.
    ASSERT_NE(dv_session_create(kSecond, dir().c_str(), 100, 30), nullptr);
    auto second_screen = [&] {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        dv_pane *pane = dv_window_active_pane(dv_session_active_window(dv_session_find(kSecond)));
        char *text = pane != nullptr ? dv_vt_capture_text(pane->vt, 1, 0, 0) : nullptr;
        dv_server_unlock(server);
        std::string copy = text != nullptr ? text : "";
        free(text);
        return copy;
    };
    auto second_shows = [&](const std::string &text) {
        return wait_until([&] { return second_screen().find(text) != std::string::npos; });
    };
    // Together with the two lambdas above, this does for the second terminal what type, wait_outer
    // and outer_screen do for the first.
    auto type_second = [&](const std::string &bytes) {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        dv_session_write(dv_session_find(kSecond), bytes.data(), static_cast<int>(bytes.size()));
        dv_server_unlock(server);
    };
    ASSERT_TRUE(second_shows(kOuterPrompt)) << second_screen();
    type_second(std::string(dvmux_program()) + " attach --daemon " + daemon() +
                " --session shared\r");
    ASSERT_TRUE(second_shows(kInnerPrompt)) << second_screen();
    auto inner_size = [&] {
        cli::JsonValue list;
        cli::parse_json(dvmux("list-panes", {"--session", "shared", "--json"}).out, &list);
        return list.items.empty()
                   ? std::make_pair(int64_t{0}, int64_t{0})
                   : std::make_pair(list.items[0].int_of("w", 0), list.items[0].int_of("h", 0));
    };
    EXPECT_TRUE(
        wait_until([&] { return inner_size() == std::make_pair(int64_t{100}, int64_t{30}); }));
    type("echo from-one-$((2+2))\r");
    EXPECT_TRUE(wait_outer("from-one-4")) << outer_screen();
    EXPECT_TRUE(second_shows("from-one-4")) << second_screen();
    type_second("echo from-two-$((3+3))\r");
    EXPECT_TRUE(wait_outer("from-two-6")) << outer_screen();
    EXPECT_TRUE(second_shows("from-two-6")) << second_screen();
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    // The first terminal attached earlier but is resized last, so the session has to leave 100x30
    // for 90x20.
    ASSERT_EQ(dv_session_set_size(dv_session_find(kOuter), 90, 20), 0);
    dv_server_unlock(server);
    EXPECT_TRUE(
        wait_until([&] { return inner_size() == std::make_pair(int64_t{90}, int64_t{20}); }));
    // One attach leaves while the other stays, so each has to print its own note and restore its
    // own terminal.
    type_second("\x1c");
    EXPECT_TRUE(second_shows("[detached from session shared]")) << second_screen();
    type("\x1c");
    expect_restored("[detached from session shared]");
    // TearDown ends only the outer session, so this one is ended here.
    dv_session_kill(kSecond);
}

// Control characters a pane stores as text reach the user's terminal as
// glyphs: a C1 character written raw would move the terminal's cursor.
TEST_F(CliAttach, ControlCharactersAreDrawnAsGlyphs) {
    type(attach_line("controls", " --emulation basic"));
    ASSERT_TRUE(attached()) << outer_screen();
    type("printf 'A\\302\\205B\\302\\233C'\r");
    EXPECT_TRUE(
        wait_outer("A\xEF\xBF\xBD"
                   "B\xEF\xBF\xBD"
                   "C"))
        << outer_screen();
    type("\x1c");
    expect_restored("[detached from session controls]");
}

TEST_F(CliAttach, BellsRingTheTerminal) {
    // Reads the bell count of the outer pane, the terminal attach runs in; -1 stands for an
    // unreadable reply, which the check on the first reading rules out.
    const auto outer_bells = [] {
        cli::JsonValue info;
        const char *text = dvmux_pane_info_json(kOuter, -1, -1);
        return text != nullptr && cli::parse_json(text, &info) ? info.int_of("bells", -1) : -1;
    };
    type(attach_line("bells"));
    ASSERT_TRUE(attached()) << outer_screen();
    const int64_t before = outer_bells();
    ASSERT_GE(before, 0);
    type("printf 'ding\\a\\n'\r");
    ASSERT_TRUE(wait_outer("\nding\n")) << outer_screen();
    // The bell is polled on its own, as the text on the screen doesn't prove that it was counted.
    EXPECT_TRUE(wait_until([&] { return outer_bells() > before; }));
    type("\x1c");
    expect_restored("[detached from session bells]");
}

}  // namespace
}  // namespace dvmux::test
