// Waits on a pane against children that act after a delay: each condition
// ends the wait with what it found, a killed pane ends it at once, bad
// conditions are refused, and a wait never holds the registry.
#include "session/pane_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <thread>

#include "dvmux.h"
#include "session/pane_ext.h"
#include "session/session_internal.h"
#include "support/test_support.h"

namespace dvmux::session {
namespace {

using std::chrono::steady_clock;
using test::wait_until;

// Starts short shell commands in new windows and checks what wait_for_pane reports about them,
// either an outcome or an error text. The fixture creates the session and kills it again, and
// window_running() adds the window a test looks at. Waits that must be ended from outside run on
// another thread through wait_in_background(). Those tests poll waiters_on() until the wait is
// registered in the pane's pane_watch, and only then kill the session or close the descriptor.
constexpr const char *kName = "waits";

// The steady clock is immune to changes of the system time. The result is cut to whole
// milliseconds, so 150.9 ms counts as 150.
int64_t elapsed_ms(steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - since)
        .count();
}

class PaneWait : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(dv_session_create(kName, nullptr, 80, 24), nullptr); }
    // The result is ignored because some tests have already killed the session themselves. Killing
    // it here also ends the long sleeps the other tests leave running.
    void TearDown() override { dv_session_kill(kName); }

    // A new window running command; its index.
    static int window_running(const char *command) {
        return dv_session_new_window(dv_session_find_locked(), nullptr, command);
    }

    // The lock covers the lookup alone. The pointer stays usable afterwards because the session is
    // killed by nobody but the test itself.
    static dv_session *dv_session_find_locked() {
        dv_server_lock(dv_server_instance());
        dv_session *session = dv_session_find(kName);
        dv_server_unlock(dv_server_instance());
        return session;
    }

    // Takes the two locks one after the other, not nested. The shared_ptr copied under the
    // registry lock keeps the watch alive if the pane goes away before its own mutex is taken. A
    // missing pane or watch counts as 0 waiters.
    static size_t waiters_on(int window) {
        dv_server_lock(dv_server_instance());
        std::shared_ptr<pane_watch> watch;
        if (dv_pane *pane = target_pane(dv_session_find(kName), window, -1, nullptr))
            watch = pane->ext->watch;
        dv_server_unlock(dv_server_instance());
        if (watch == nullptr) return 0;
        std::lock_guard<std::mutex> lock(watch->mutex);
        return watch->waiters.size();
    }

    static int wait(int window, const wait_conditions &conditions, wait_outcome *out,
                    std::string *error) {
        return wait_for_pane(kName, window, -1, conditions, out, error);
    }

    // A wait for a text that never comes, on a thread of its own: its result
    // and error. interrupt must outlive the wait.
    static std::future<std::pair<int, std::string>> wait_in_background(
        int window, std::span<const pollfd> interrupt = {}) {
        // The future of std::async blocks in its destructor until the thread is done, so a test
        // that stops early still waits for this thread, at worst for the 60 seconds set below. The
        // span is copied but not the descriptors it views, hence the rule on interrupt.
        return std::async(std::launch::async, [window, interrupt] {
            wait_conditions conditions;
            conditions.text = "never";
            conditions.timeout_ms = 60000;
            wait_outcome out;
            std::string error;
            const int result =
                wait_for_pane(kName, window, -1, conditions, &out, &error, interrupt);
            return std::make_pair(result, error);
        });
    }

  private:
    // As a member it is constructed before SetUp() runs, so the variable is already set when the
    // session starts its first shell, and it lasts until after TearDown().
    test::ScopedEnv shell_{"SHELL", "/bin/sh"};
};

// One wait and its expected end. set changes the conditions after the common defaults are in
// place, and check may be null when the kind of condition is all there is to compare.
struct ConditionCase {
    const char *label;
    const char *command;
    std::function<void(wait_conditions *)> set;
    wait_condition expected;
    std::function<void(const wait_outcome &)> check;
};

TEST_F(PaneWait, EachConditionEndsTheWaitWithWhatItFound) {
    // Lines and columns count from 0. In the row for the anchored regex the printed trailing space
    // must not hide the end of the row, so the $ is found at column 6, right after the six letters
    // of prompt. A child killed by signal 9 is reported as 128 + 9 = 137, the way shells do it.
    const ConditionCase cases[] = {
        {"text", "sleep 0.2; printf '   ready-now\\n'; sleep 100",
         [](wait_conditions *s) { s->text = "ready-now"; }, wait_condition::text,
         [](const wait_outcome &o) {
             // The three spaces before the word put the match at column 3 of the first row.
             EXPECT_EQ(o.line, 0);
             EXPECT_EQ(o.column, 3);
             EXPECT_EQ(o.match, "ready-now");
             EXPECT_FALSE(o.exited);
         }},
        {"regex", "sleep 0.2; echo; echo 'x value=42 y'; sleep 100",
         [](wait_conditions *s) { s->regex = "value=(\\d+)"; }, wait_condition::regex,
         [](const wait_outcome &o) {
             // The bare echo uses up row 0, and the x with its space puts the match at column 2.
             // match holds the whole match, not the group, which would be 42.
             EXPECT_EQ(o.line, 1);
             EXPECT_EQ(o.column, 2);
             EXPECT_EQ(o.match, "value=42");
         }},
        {"regex anchored at the row's end", "sleep 0.2; echo 'prompt$ '; sleep 100",
         [](wait_conditions *s) { s->regex = "\\$$"; }, wait_condition::regex,
         [](const wait_outcome &o) { EXPECT_EQ(o.column, 6); }},
        {"exit code", "sleep 0.2; exit 3", [](wait_conditions *s) { s->exit = true; },
         wait_condition::exit,
         [](const wait_outcome &o) {
             EXPECT_TRUE(o.exited);
             EXPECT_EQ(o.exit_status, 3);
         }},
        {"killed by a signal", "sleep 0.2; kill -9 $$", [](wait_conditions *s) { s->exit = true; },
         wait_condition::exit, [](const wait_outcome &o) { EXPECT_EQ(o.exit_status, 137); }},
        {"quiet", "echo busy; sleep 100", [](wait_conditions *s) { s->quiet_ms = 150; },
         wait_condition::quiet, nullptr},
        {"text wins over exit", "echo both; exit 5",
         [](wait_conditions *s) {
             // The child prints and ends at once, so both conditions may already hold at the first
             // look; the text has to be the one reported.
             s->text = "both";
             s->exit = true;
         },
         wait_condition::text, nullptr},
        {"timeout", "sleep 100",
         [](wait_conditions *s) {
             // The child prints nothing, so the 150 ms run out. That still counts as a successful
             // wait returning 0, with line -1 for no match.
             s->text = "never";
             s->timeout_ms = 150;
         },
         wait_condition::timeout, [](const wait_outcome &o) { EXPECT_EQ(o.line, -1); }},
    };
    for (const ConditionCase &c : cases) {
        SCOPED_TRACE(c.label);
        const int window = window_running(c.command);
        ASSERT_GE(window, 0);
        wait_conditions conditions;
        // Set before c.set() so that the timeout case can replace it with its own shorter time.
        conditions.timeout_ms = 10000;
        c.set(&conditions);
        wait_outcome out;
        std::string error;
        const auto start = steady_clock::now();
        ASSERT_EQ(wait(window, conditions, &out, &error), 0) << error;
        EXPECT_EQ(out.condition, c.expected) << wait_condition_name(out.condition);
        // Both of these cases use 150 ms. The clock was started just before the wait, so the test
        // also expects that quiet time from before the call does not shorten it.
        if (c.expected == wait_condition::timeout || c.expected == wait_condition::quiet) {
            EXPECT_GE(elapsed_ms(start), 150);
        }
        if (c.check) c.check(out);
    }
}

TEST_F(PaneWait, LastOutputIsOnTheScreenWhenTheExitIsSeen) {
    const int window = window_running("echo last-words; exit 0");
    wait_conditions conditions;
    conditions.exit = true;
    conditions.timeout_ms = 10000;
    wait_outcome out;
    std::string error;
    ASSERT_EQ(wait(window, conditions, &out, &error), 0) << error;
    ASSERT_EQ(out.condition, wait_condition::exit);
    // A fresh set of conditions leaves exit out, so this wait has to be met by the text, from a
    // child that can print nothing more.
    wait_conditions text;
    text.text = "last-words";
    ASSERT_EQ(wait(window, text, &out, &error), 0) << error;
    EXPECT_EQ(out.condition, wait_condition::text);
}

TEST_F(PaneWait, ChangeCounterPassingSince) {
    // The shell blocks in read until a line is typed, which lets the test decide when the screen
    // changes.
    const int window = window_running("read line; echo got-$line; sleep 100");
    // A short quiet wait lets the start of the child settle, so the version it returns is a steady
    // starting point for the waits that follow.
    wait_conditions quiet;
    quiet.quiet_ms = 50;
    quiet.timeout_ms = 10000;
    wait_outcome before;
    std::string error;
    ASSERT_EQ(wait(window, quiet, &before, &error), 0) << error;
    // Nothing changes while the child waits for its line.
    wait_conditions since;
    since.since = before.version;
    since.timeout_ms = 100;
    wait_outcome out;
    ASSERT_EQ(wait(window, since, &out, &error), 0) << error;
    EXPECT_EQ(out.condition, wait_condition::timeout);
    EXPECT_EQ(out.version, before.version);
    since.timeout_ms = 10000;
    // No check that the wait is registered is needed here: if the change comes before the wait
    // starts, the counter has already passed since and the wait ends at once. The references stay
    // valid because get() is called before the locals go.
    auto waiting = std::async(std::launch::async, [&] {
        wait_outcome o;
        std::string e;
        wait(window, since, &o, &e);
        return o;
    });
    {
        // The pane pointer is used only while the registry lock is held, since the pane could
        // otherwise go away between lookup and write.
        dv_server_lock(dv_server_instance());
        dv_pane *pane = target_pane(dv_session_find(kName), window, -1, nullptr);
        dv_pty_write(&pane->pty, "x\n", 2);
        dv_server_unlock(dv_server_instance());
    }
    const wait_outcome changed = waiting.get();
    EXPECT_EQ(changed.condition, wait_condition::change);
    EXPECT_NE(changed.version, before.version);
}

TEST_F(PaneWait, ExitThatCameBeforeTheWaitHoldsAtOnce) {
    const int window = window_running("exit 7");
    wait_conditions conditions;
    conditions.exit = true;
    conditions.timeout_ms = 10000;
    wait_outcome out;
    std::string error;
    // The first wait lasts until the child has ended, so the second one is certain to start after
    // the exit and must report it from what was stored.
    ASSERT_EQ(wait(window, conditions, &out, &error), 0);
    ASSERT_EQ(wait(window, conditions, &out, &error), 0);
    EXPECT_EQ(out.condition, wait_condition::exit);
    EXPECT_EQ(out.exit_status, 7);
}

TEST_F(PaneWait, KilledPaneEndsTheWaitAtOnce) {
    const int window = window_running("sleep 100");
    auto waiting = wait_in_background(window);
    // Killing sooner could let the wait find no session at all and fail with a different message
    // than the one for a closed pane.
    ASSERT_TRUE(wait_until([&] { return waiters_on(window) == 1; }));
    const auto start = steady_clock::now();
    dv_session_kill(kName);
    const auto [result, error] = waiting.get();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, "Pane closed");
    // Far below the 60 seconds of the wait, so passing means the kill ended it and not the
    // timeout.
    EXPECT_LT(elapsed_ms(start), 5000);
}

TEST_F(PaneWait, RegistryStaysFreeDuringAWait) {
    const int window = window_running("sleep 100");
    auto waiting = wait_in_background(window);
    ASSERT_TRUE(wait_until([&] { return waiters_on(window) == 1; }));
    // Lock, create and kill go on while the wait is pending.
    EXPECT_NE(dv_session_create("other", nullptr, 80, 24), nullptr);
    EXPECT_EQ(dv_session_kill("other"), 0);
    // Ends the background wait, so that get() below need not sit out its full timeout.
    dv_session_kill(kName);
    EXPECT_EQ(waiting.get().first, -1);
}

TEST_F(PaneWait, InterruptingDescriptorEndsTheWait) {
    const int window = window_running("sleep 100");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // This array is what the span in the other thread looks at, so it has to live until get() has
    // returned.
    const pollfd interrupt[] = {{fds[0], POLLIN, 0}};
    auto waiting = wait_in_background(window, interrupt);
    ASSERT_TRUE(wait_until([&] { return waiters_on(window) == 1; }));
    // Closing the write end causes a hangup on the read end. poll reports that even though the
    // entry asks just for POLLIN, so no byte has to be written.
    close(fds[1]);
    EXPECT_EQ(waiting.get().second, "Wait interrupted");
    EXPECT_EQ(waiters_on(window), 0u);
    // Closed after the wait is over, because until then the other thread may be polling this
    // descriptor.
    close(fds[0]);
}

TEST_F(PaneWait, BadConditionsAreRefused) {
    const int window = window_running("sleep 100");
    // Each case breaks one thing and keeps the rest valid, so the message can be tied to it. In
    // the regex a(b the parenthesis is missed at the end of the pattern, which is offset 3.
    struct BadCase {
        const char *label;
        int window;
        int pane_id;
        std::function<void(wait_conditions *)> set;
        const char *error;  // a prefix
    } cases[] = {
        {"no condition", window, -1, [](wait_conditions *) {}, "No wait condition"},
        {"negative timeout", window, -1,
         [](wait_conditions *s) {
             s->text = "x";
             s->timeout_ms = -1;
         },
         "Negative timeout"},
        {"negative quiet", window, -1, [](wait_conditions *s) { s->quiet_ms = -5; },
         "Negative quiet time"},
        {"bad regex", window, -1, [](wait_conditions *s) { s->regex = "a(b"; },
         "Bad regex at offset 3: missing closing parenthesis"},
        {"unknown window", 17, -1, [](wait_conditions *s) { s->text = "x"; }, "Window not found"},
        {"unknown pane", window, 9, [](wait_conditions *s) { s->text = "x"; }, "Pane not found"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.label);
        wait_conditions conditions;
        c.set(&conditions);
        wait_outcome out;
        std::string error;
        EXPECT_EQ(wait_for_pane(kName, c.window, c.pane_id, conditions, &out, &error), -1);
        // rfind with position 0 can match at the very start or nowhere, so this tests for a
        // prefix.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    wait_conditions conditions;
    conditions.text = "x";
    wait_outcome out;
    std::string error;
    EXPECT_EQ(wait_for_pane("missing", -1, -1, conditions, &out, &error), -1);
    EXPECT_EQ(error, "Session not found");
}

}  // namespace
}  // namespace dvmux::session
