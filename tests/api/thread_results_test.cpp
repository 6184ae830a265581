// Each host thread sees the results and the last error of its own calls:
// threads working on sessions of their own at the same moment never read one
// another's capture, pane list or message.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

using ApiThreads = SessionTest;

constexpr int kThreads = 4;
constexpr int kRounds = 300;

std::string session_name(int i) { return "thread" + std::to_string(i); }
std::string marker(int i) { return "marker-of-thread-" + std::to_string(i); }

bool holds_only_its_own(const char *text, int own) {
    for (int i = 0; i < kThreads; ++i)
        if ((strstr(text, marker(i).c_str()) != nullptr) != (i == own)) return false;
    return true;
}

// Odd threads fail in one way, even threads in another, and every round each
// checks that its own message is the one it reads.
struct Failure {
    int (*call)(const char *name);
    const char *message;
};
const Failure kFailures[] = {
    {[](const char *name) { return dvmux_select_window(name, 9); }, "Window not found"},
    {[](const char *name) { return dvmux_set_size(name, 3000, 3000); },
     "Size out of range (1..2000 columns, 1..1000 rows)"},
};

TEST_F(ApiThreads, ResultsAndErrorsNeverMix) {
    for (int i = 0; i < kThreads; ++i) {
        const std::string command = "echo " + marker(i) + "; exec sleep 60";
        ASSERT_EQ(dvmux_session_new(session_name(i).c_str(), nullptr, nullptr, 80, 24), 0);
        ASSERT_EQ(dvmux_new_window(session_name(i).c_str(), marker(i).c_str(), command.c_str()), 1);
        ASSERT_TRUE(wait_for_screen(session_name(i).c_str(), marker(i)));
    }
    std::atomic<int> mixed{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &mixed, &ready] {
            const std::string name = session_name(i);
            const Failure &failure = kFailures[i % 2];
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                const char *styled = nullptr;
                if (dvmux_capture(name.c_str(), -1, -1, nullptr, 0, 0, 0, &styled) != 0) ++mixed;
                const char *results[] = {
                    dvmux_capture_pane(name.c_str(), 1, 0, 0),
                    dvmux_pane_capture(name.c_str(), -1, -1, 1, 0, 0),
                    dvmux_list_panes_json(name.c_str()),
                    dvmux_pane_info_json(name.c_str(), -1, -1),
                    dvmux_list_windows_json(name.c_str()),
                    styled,
                };
                if (failure.call(name.c_str()) != -1) ++mixed;
                // The results stay this thread's until it calls those functions again.
                for (const char *result : results)
                    if (result == nullptr || !holds_only_its_own(result, i)) ++mixed;
                if (strcmp(dvmux_last_error(), failure.message) != 0) ++mixed;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(mixed.load(), 0);
}

// A thread's own last call decides its message, whatever another thread did
// since: an error survives another thread's success and the other way round.
TEST_F(ApiThreads, LastErrorBelongsToTheCallingThread) {
    ASSERT_EQ(dvmux_select_pane("missing", 0), -1);
    std::thread other([] {
        EXPECT_STREQ(dvmux_last_error(), "");
        ASSERT_EQ(dvmux_session_new("own", nullptr, nullptr, 80, 24), 0);
        EXPECT_STREQ(dvmux_last_error(), "");
        EXPECT_STREQ(dvmux_capture_pane("missing", 0, 0, 0), "");
    });
    other.join();
    EXPECT_STREQ(dvmux_last_error(), "Session not found");
    EXPECT_EQ(dvmux_set_size("own", 90, 30), 0);
    EXPECT_STREQ(dvmux_last_error(), "");
}

}  // namespace
}  // namespace dvmux::test
