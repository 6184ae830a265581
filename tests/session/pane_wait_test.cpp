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
#include <vector>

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

// Typed into a window's pane, as a user would.
void type_into(int window, const std::string &bytes) {
    dv_server_lock(dv_server_instance());
    dv_pane *pane = target_pane(dv_session_find(kName), window, -1, nullptr);
    ASSERT_NE(pane, nullptr);
    dv_pty_write(&pane->pty, bytes.data(), static_cast<int>(bytes.size()));
    dv_server_unlock(dv_server_instance());
}

wait_conditions text_wait(const char *text, int32_t timeout_ms = 10000) {
    wait_conditions c;
    c.text = text;
    c.timeout_ms = timeout_ms;
    return c;
}

TEST_F(PaneWait, AnchoredWaitCountsOnlyRowsChangedAfterTheVersion) {
    const int window = window_running("echo READY42; read x; echo READY42; sleep 100");
    wait_outcome first;
    std::string error;
    ASSERT_EQ(wait(window, text_wait("READY42"), &first, &error), 0) << error;
    ASSERT_EQ(first.condition, wait_condition::text);
    wait_conditions anchored;
    anchored.regex = "^READY42$";
    anchored.after = first.version;
    anchored.timeout_ms = 200;
    wait_outcome out;
    ASSERT_EQ(wait(window, anchored, &out, &error), 0) << error;
    EXPECT_EQ(out.condition, wait_condition::timeout) << "the old line matched again";
    type_into(window, "\n");
    anchored.timeout_ms = 10000;
    ASSERT_EQ(wait(window, anchored, &out, &error), 0) << error;
    EXPECT_EQ(out.condition, wait_condition::regex);
    EXPECT_EQ(out.line, 2);
}

TEST_F(PaneWait, RowsKeepTheirBlanksUpToTheCursorOnly) {
    struct BlankCase {
        const char *label;
        const char *command;
        wait_conditions conditions;
        wait_condition expected;
    };
    auto regex = [](const char *re) {
        wait_conditions c;
        c.regex = re;
        c.timeout_ms = 10000;
        return c;
    };
    const BlankCase cases[] = {
        {"prompt before the cursor", "printf '>>> '; sleep 100", text_wait(">>> "),
         wait_condition::text},
        {"prompt as a regex", "printf '>>> '; sleep 100", regex(">>> $"), wait_condition::regex},
        {"typed blanks", "printf 'x = 1  '; sleep 100", text_wait("x = 1  "), wait_condition::text},
        {"a row above the cursor ends at its text", "printf '42  \\n'; sleep 100", regex("^42$"),
         wait_condition::regex},
        {"no blanks past the cursor", "printf 'ab\\n'; sleep 100", text_wait("ab ", 300),
         wait_condition::timeout},
    };
    for (const BlankCase &c : cases) {
        SCOPED_TRACE(c.label);
        const int window = window_running(c.command);
        wait_outcome out;
        std::string error;
        ASSERT_EQ(wait(window, c.conditions, &out, &error), 0) << error;
        EXPECT_EQ(out.condition, c.expected) << wait_condition_name(out.condition);
    }
}

TEST_F(PaneWait, PatternsTellWhichMatched) {
    const int window = window_running("echo alpha; echo beta; sleep 100");
    wait_conditions c;
    c.patterns = {"^b\\w+", "^al(p)ha$"};
    c.timeout_ms = 10000;
    wait_outcome out;
    std::string error;
    // The first row top-down wins on the screen...
    ASSERT_EQ(wait(window, c, &out, &error), 0) << error;
    EXPECT_EQ(out.condition, wait_condition::patterns);
    EXPECT_EQ(out.index, 1);
    EXPECT_EQ(out.line, 0);
    EXPECT_EQ(out.match, "alpha");
    // ...and the earliest match in the stream.
    c.stream = true;
    c.from = 0;
    c.patterns = {"beta", "alpha"};
    ASSERT_EQ(wait(window, c, &out, &error), 0) << error;
    EXPECT_EQ(out.index, 1);
    EXPECT_EQ(out.match, "alpha");
    EXPECT_EQ(out.before, "");
    c.patterns = {"(", "x"};
    EXPECT_EQ(wait(window, c, &out, &error), -1);
    EXPECT_EQ(error.rfind("Pattern 0: Bad regex at offset 1", 0), 0u) << error;
}

TEST_F(PaneWait, EndedPaneAnswersAtOnce) {
    const int window = window_running("echo done; exit 3");
    wait_conditions ended;
    ended.exit = true;
    ended.timeout_ms = 10000;
    wait_outcome out;
    std::string error;
    ASSERT_EQ(wait(window, ended, &out, &error), 0) << error;
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "screen");
        wait_conditions never = text_wait("never", 20000);
        never.stream = stream;
        never.from = 0;
        const auto start = steady_clock::now();
        EXPECT_EQ(wait(window, never, &out, &error), -1);
        EXPECT_EQ(error, "Pane has exited");
        EXPECT_TRUE(out.exited);
        EXPECT_EQ(out.exit_status, 3);
        never.exit = true;
        ASSERT_EQ(wait(window, never, &out, &error), 0) << error;
        EXPECT_EQ(out.condition, wait_condition::exit);
        EXPECT_LT(elapsed_ms(start), 5000);
    }
}

TEST_F(PaneWait, CostlyPatternGivesUpWithinItsTimeout) {
    const int window = window_running("printf 'a%.0s' $(seq 40); echo; sleep 100");
    wait_outcome shown;
    std::string error;
    ASSERT_EQ(wait(window, text_wait("aaaa"), &shown, &error), 0) << error;
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "screen");
        wait_conditions c;
        c.regex = "^(a?){40}a{40}$";
        c.timeout_ms = 1000;
        c.stream = stream;
        c.from = 0;
        wait_outcome out;
        const auto start = steady_clock::now();
        EXPECT_EQ(wait(window, c, &out, &error), -1);
        EXPECT_EQ(error.rfind("Regex too costly", 0), 0u) << error;
        EXPECT_LT(elapsed_ms(start), 1000);
    }
}

TEST_F(PaneWait, StreamWaitsMatchNewOutputOnlyAndNeverTwice) {
    const int window = window_running(
        "read x; printf 'one\\r\\n\\033[1mtwo\\033[m\\r\\n'; read y; "
        "printf 'one\\tmore\\r\\n'; sleep 100");
    wait_conditions c = text_wait("one");
    c.stream = true;
    auto first = std::async(std::launch::async, [&] {
        wait_outcome out;
        std::string error;
        EXPECT_EQ(wait(window, c, &out, &error), 0) << error;
        return out;
    });
    ASSERT_TRUE(wait_until([&] { return waiters_on(window) == 1; }));
    type_into(window, "\n");
    const wait_outcome one = first.get();
    ASSERT_EQ(one.condition, wait_condition::text);
    EXPECT_TRUE(one.stream);
    EXPECT_EQ(one.end - one.start, 3u);
    EXPECT_EQ(one.before, "\n");  // the echo of the typed line
    // From the end of that match: the bold "two", but no "one" yet.
    c.from = static_cast<int64_t>(one.end);
    c.regex = "t\\w+";
    c.text.clear();
    wait_outcome out;
    std::string error;
    ASSERT_EQ(wait(window, c, &out, &error), 0) << error;
    EXPECT_EQ(out.match, "two");
    EXPECT_EQ(out.before, "\n");
    EXPECT_EQ(out.end - out.start, 3u);
    c.from = static_cast<int64_t>(out.end);
    c.regex.clear();
    c.text = "one";
    c.timeout_ms = 200;
    ASSERT_EQ(wait(window, c, &out, &error), 0) << error;
    EXPECT_EQ(out.condition, wait_condition::timeout);
    type_into(window, "\n");
    c.timeout_ms = 10000;
    c.text = "more\n";
    ASSERT_EQ(wait(window, c, &out, &error), 0) << error;
    EXPECT_EQ(out.before, "\n\none\t");
}

TEST_F(PaneWait, StreamWaitFromDroppedOutputFails) {
    const int window = window_running("head -c 1100000 /dev/zero | tr '\\0' x; sleep 100");
    wait_conditions c;
    c.text = "never";
    c.stream = true;
    c.from = 0;
    c.timeout_ms = 10000;
    wait_outcome out;
    std::string error;
    ASSERT_TRUE(wait_until([&] {
        return wait(window, c, &out, &error) == -1 && error.rfind("Output before", 0) == 0;
    }));
    EXPECT_EQ(error.find("Output before offset "), 0u);
    EXPECT_NE(error.find(" was dropped"), std::string::npos);
}

// A program driven only by stream waits, each starting where the last ended.
TEST_F(PaneWait, ReplDrivenByStreamWaitsNeverMisses) {
    const int window =
        window_running("printf '> '; while read l; do echo \"got $l\"; printf '> '; done");
    wait_conditions prompt = text_wait("> ");
    prompt.stream = true;
    prompt.from = 0;
    wait_outcome out;
    std::string error;
    ASSERT_EQ(wait(window, prompt, &out, &error), 0) << error;
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        type_into(window, std::to_string(i) + "\n");
        wait_conditions answer;
        answer.regex = "got (\\d+)\\n";
        answer.stream = true;
        answer.from = static_cast<int64_t>(out.end);
        answer.timeout_ms = 10000;
        ASSERT_EQ(wait(window, answer, &out, &error), 0) << error;
        ASSERT_EQ(out.match, "got " + std::to_string(i) + "\n");
        prompt.from = static_cast<int64_t>(out.end);
        ASSERT_EQ(wait(window, prompt, &out, &error), 0) << error;
        ASSERT_EQ(out.condition, wait_condition::text);
        ASSERT_EQ(out.before, "");
    }
}

// Screen waits are matched together by whichever of them wakes: each gets its
// own match, and one that leaves first hands the matching on.
TEST_F(PaneWait, SharedScreenWaitsEachGetTheirOwnMatch) {
    const int window = window_running(
        "read go; for i in 1 2 3 4 5 6 7 8; do echo word-$i; done; "
        "read again; echo late; sleep 100");
    std::vector<std::future<wait_outcome>> waits;
    for (int i = 1; i <= 8; ++i)
        waits.push_back(std::async(std::launch::async, [window, i] {
            wait_outcome out;
            std::string error;
            EXPECT_EQ(wait_for_pane(kName, window, -1,
                                    text_wait(("word-" + std::to_string(i)).c_str()), &out, &error),
                      0)
                << error;
            return out;
        }));
    // The oldest wait leaves before the output it would have matched for the others.
    auto leaving = std::async(std::launch::async, [window] {
        wait_outcome out;
        std::string error;
        wait_for_pane(kName, window, -1, text_wait("never", 300), &out, &error);
        return out.condition;
    });
    ASSERT_TRUE(wait_until([&] { return waiters_on(window) == 9; }));
    type_into(window, "\n");
    for (int i = 1; i <= 8; ++i) {
        const wait_outcome out = waits[static_cast<size_t>(i - 1)].get();
        EXPECT_EQ(out.match, "word-" + std::to_string(i));
        EXPECT_EQ(out.line, i);
    }
    auto late = std::async(std::launch::async, [window] {
        wait_outcome out;
        std::string error;
        wait_for_pane(kName, window, -1, text_wait("late"), &out, &error);
        return out.condition;
    });
    EXPECT_EQ(leaving.get(), wait_condition::timeout);
    ASSERT_TRUE(wait_until([&] { return waiters_on(window) == 1; }));
    type_into(window, "\n");
    EXPECT_EQ(late.get(), wait_condition::text);
}

}  // namespace
}  // namespace dvmux::session
