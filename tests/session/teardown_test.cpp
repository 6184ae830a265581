// Tearing panes down: a stop is seen at once and a reader never wakes
// without cause, a kill never waits for a lock its caller holds, and a
// child of the host's fork() has none of the parent's sessions.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dvmux.h"
#include "support/session_fixture.h"

using namespace std::chrono_literals;
using dvmux::test::read_file;
using dvmux::test::wait_until;

namespace {

constexpr const char *kName = "teardown";

class Teardown : public dvmux::test::SessionTest {
  protected:
    // A session whose one pane runs command.
    static dv_pane *start(const char *command) {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        dv_session *s = dv_session_create(kName, nullptr, 80, 24);
        dv_pane *pane = nullptr;
        if (s != nullptr && dv_session_new_window(s, nullptr, command) == 1)
            pane = s->windows[1]->panes[0];
        dv_server_unlock(server);
        return pane;
    }

    static bool reader_runs(dv_pane *pane) {
        return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0;
    }
};

// The ids of this process's pane reader threads.
std::vector<std::string> reader_threads() {
    std::vector<std::string> tids;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            if (read_file(std::string("/proc/self/task/") + e->d_name + "/comm") == "dvmux-pane\n")
                tids.emplace_back(e->d_name);
        }
        closedir(d);
    }
    return tids;
}

// How often the thread has given up its core, from /proc.
long context_switches(const std::string &tid) {
    const std::string status = read_file("/proc/self/task/" + tid + "/status");
    long total = 0;
    for (const char *key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        const size_t at = status.find(key);
        if (at != std::string::npos) total += atol(status.c_str() + at + strlen(key));
    }
    return total;
}

long long now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The readers of silent panes wait without a timeout: nothing wakes them.
TEST_F(Teardown, ReaderOfASilentChildNeverWakes) {
    ASSERT_NE(start("echo up; exec sleep 100"), nullptr);
    ASSERT_TRUE(wait_for_screen(kName, "up"));
    std::vector<std::string> readers;
    ASSERT_TRUE(wait_until([&] { return (readers = reader_threads()).size() == 2; }));
    // Each reader that waited with a timeout woke every 50 ms; these keep
    // still once the shell of the session's first pane has settled.
    const auto still_for = [&](std::chrono::milliseconds window) {
        std::vector<long> before;
        for (const auto &tid : readers) before.push_back(context_switches(tid));
        return !wait_until(
            [&] {
                for (size_t i = 0; i < readers.size(); ++i)
                    if (context_switches(readers[i]) != before[i]) return true;
                return false;
            },
            window);
    };
    EXPECT_TRUE(wait_until([&] { return still_for(300ms); }));
}

// A reader blocked on a silent child sees the stop at once: its thread is
// gone a moment after the kill starts, before the children are stopped.
TEST_F(Teardown, ReaderOfASilentChildEndsAtOnce) {
    ASSERT_NE(start("echo up; exec sleep 100"), nullptr);
    ASSERT_TRUE(wait_for_screen(kName, "up"));
    std::vector<std::string> readers;
    ASSERT_TRUE(wait_until([&] { return (readers = reader_threads()).size() == 2; }));
    const long long start_us = now_us();
    auto ended_us = std::async(std::launch::async, [&] {
        const long long give_up_us = start_us + 10'000'000;
        for (const auto &tid : readers)
            while (access(("/proc/self/task/" + tid).c_str(), F_OK) == 0 && now_us() < give_up_us)
                sched_yield();
        return now_us() - start_us;
    });
    EXPECT_EQ(dv_session_kill(kName), 0);
    const long long took_us = ended_us.get();
    // About 0.3 ms here (2 ms at most under load); the bound leaves room for a loaded
    // machine or a sanitizer and stays below a reader's former 50 ms wait.
    EXPECT_LT(took_us, 40000) << "the readers ended " << took_us << " us after the kill began";
}

struct KillCase {
    const char *label;
    int (*kill)();  // the kill, made with the locks held; its result
    int result;
};

void PrintTo(const KillCase &k, std::ostream *out) { *out << k.label; }

class TeardownUnderLocks : public Teardown, public ::testing::WithParamInterface<KillCase> {};

// Holding the registry lock and then a pane's screen lock is the documented
// order; a kill made with both held finishes although the pane's reader is
// waiting for that screen lock.
TEST_P(TeardownUnderLocks, KillWithTheScreenLockHeldFinishes) {
    const KillCase &k = GetParam();
    dv_pane *pane = start("exec yes flood");
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(wait_for_screen(kName, "flood"));
    auto killed = std::async(std::launch::async, [pane, &k] {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        dv_vt_lock(pane->vt);
        // Output piles up in the terminal (up to 4095 bytes) once the reader
        // waits for the lock.
        const bool blocked = wait_until([&] {
            int pending = 0;
            return ioctl(pane->pty.master_fd, FIONREAD, &pending) == 0 && pending >= 4000;
        });
        const int rc = k.kill();  // the screen and its lock are gone after it
        dv_server_unlock(server);
        return blocked && rc == k.result;
    });
    if (killed.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the kill waits for the reader, which waits for the caller's lock";
        std::abort();  // the test thread can never be joined
    }
    EXPECT_TRUE(killed.get());
}

INSTANTIATE_TEST_SUITE_P(
    Kills, TeardownUnderLocks,
    ::testing::Values(KillCase{"session", [] { return dv_session_kill(kName); }, 0},
                      KillCase{"window", [] { return dvmux_kill_window(kName, 1); }, 0},
                      KillCase{"pane", [] { return dvmux_kill_pane(kName, 1, 0); }, 1}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

// A wake the reader did not ask for (a child of fork() may write the
// inherited descriptor) is taken, so the reader does not spin.
TEST_F(Teardown, ReaderTakesAForeignWake) {
    dv_pane *pane = start("exec sleep 100");
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(eventfd_write(pane->wake_fd, 1), 0);
    EXPECT_TRUE(wait_until([&] {
        struct pollfd p = {pane->wake_fd, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }));
    EXPECT_TRUE(reader_runs(pane));
}

size_t entries_of(const char *dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The children of this process that are alive or not yet collected, of
// whichever thread started them.
size_t children_left() {
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string children =
                read_file(std::string("/proc/self/task/") + e->d_name + "/children");
            n += static_cast<size_t>(std::count(children.begin(), children.end(), ' '));
        }
        closedir(d);
    }
    return n;
}

// The most panes the registry holds: 64 sessions of 16; killed, they leave
// no child, descriptor or thread behind.
TEST_F(Teardown, AThousandPanesAreKilledLeavingNothing) {
    constexpr int kSessions = DV_MAX_SESSIONS;
    constexpr int kWindows = 16;
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    const rlim_t want = 8192;  // three descriptors a pane
    if (lim.rlim_cur < want) {
        lim.rlim_cur = lim.rlim_max < want ? lim.rlim_max : want;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < 4096) GTEST_SKIP() << "descriptor limit too low for 1,024 panes";
    // A first pane and its kill set up what lasts the process's life (a
    // sanitizer's own thread, for one) before the counts are taken.
    ASSERT_NE(start("exit 0"), nullptr);
    ASSERT_EQ(dv_session_kill(kName), 0);
    const size_t fds = entries_of("/proc/self/fd");
    const size_t threads = entries_of("/proc/self/task");
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    int panes = 0;
    for (int s = 0; s < kSessions; ++s) {
        dv_session *session =
            dv_session_create(("many" + std::to_string(s)).c_str(), nullptr, 80, 24);
        if (session == nullptr) break;
        ++panes;
        for (int w = 1; w < kWindows; ++w)
            if (dv_session_new_window(session, nullptr, "exec sleep 100") == w) ++panes;
    }
    dv_server_unlock(server);
    EXPECT_EQ(panes, kSessions * kWindows);
    EXPECT_EQ(entries_of("/proc/self/task"), threads + static_cast<size_t>(panes));
    EXPECT_EQ(children_left(), static_cast<size_t>(panes));
    for (int s = 0; s < kSessions; ++s)
        EXPECT_EQ(dv_session_kill(("many" + std::to_string(s)).c_str()), 0);
    EXPECT_EQ(children_left(), 0u);
    EXPECT_EQ(entries_of("/proc/self/fd"), fds);
    EXPECT_EQ(entries_of("/proc/self/task"), threads);
}

// Waits for a child with a deadline; its exit code, or -1 when it had to be
// killed because it did not end.
int wait_child(pid_t pid, std::chrono::milliseconds timeout = 10s) {
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child of a fork has an empty registry: it cannot kill the parent's
// session, so the parent's pane, its child and its reader go on.
TEST_F(Teardown, ForkedChildStartsWithNoSessions) {
    dv_pane *pane = start("exec sleep 100");
    ASSERT_NE(pane, nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        const int count = server->session_count;
        dv_server_unlock(server);
        const int killed = dv_session_kill(kName);
        _exit(count == 0 && killed == -1 && dv_session_exists(kName) == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_child(pid), 0);
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    EXPECT_EQ(dv_session_exists(kName), 1);
    EXPECT_EQ(dv_pty_is_running(&pane->pty), 1);
    dv_server_unlock(server);
    EXPECT_TRUE(reader_runs(pane));
    struct pollfd p = {pane->wake_fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the child woke the parent's reader";
}

// fork() while another thread is inside the library: the child's registry
// is usable, never held by a thread the child does not have.
TEST_F(Teardown, ForkWhileAnotherThreadIsInsideTheLibrary) {
    ASSERT_NE(start("exec sleep 100"), nullptr);
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load()) {
            char *list = dv_session_list_json();
            free(list);
            dvmux_capture_pane(kName, 1, 0, 0);
        }
    });
    for (int i = 0; i < 20; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            char *list = dv_session_list_json();
            const bool empty = list != nullptr && strcmp(list, "[]") == 0;
            free(list);
            _exit(empty && dv_session_exists(kName) == 0 ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_child(pid), 0) << "fork " << i;
    }
    stop = true;
    busy.join();
}

}  // namespace
