// A pane against a bare pseudo-terminal read by a minimal forkpty loop, in
// one run so both see the same machine: the throughput of `cat` of 200 MB
// with nothing waiting and with one subscriber, the reader's CPU, and the
// round trip of one byte echoed by the child, and how soon a pane's end is
// seen. Run pinned, e.g.
//   taskset -c 4,5 pane_bare_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
// and set the pane's medians against the bare loop's.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dvmux.h"
#include "session/pane_watch.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ds = dvmux::session;

constexpr size_t kCatBytes = 200u << 20;
constexpr int kRoundTrips = 2000;

const std::string &text_file() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("dvmux-pane-bare-" + std::to_string(getpid())))
                                  .string();
        std::ofstream out(p);
        std::string line;
        for (size_t done = 0, n = 0; done < kCatBytes; done += line.size(), ++n) {
            line = "line " + std::to_string(n) + ": the quick brown fox jumps over the lazy dog " +
                   std::string(n % 23, '.') + "\n";
            out << line;
        }
        return p;
    }();
    return path;
}

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The child runs command under /bin/sh on a new pseudo-terminal of 80 x 24.
pid_t fork_shell(int *master, const std::string &command) {
    winsize ws{24, 80, 0, 0};
    const pid_t pid = forkpty(master, nullptr, nullptr, &ws);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

void report(benchmark::State &state, double wall, double cpu, size_t bytes) {
    state.SetIterationTime(wall);
    state.counters["cpu_pct"] = 100 * cpu / wall;
    state.counters["MB_per_s"] = bytes / wall / 1e6;
}

// The bare loop: blocking reads until the terminal's end.
void BM_CatBare(benchmark::State &state) {
    const std::string command = "exec cat " + text_file();
    std::vector<char> buf(65536);
    for (auto _ : state) {
        int master = -1;
        const pid_t pid = fork_shell(&master, command);
        const auto start = Clock::now();
        const double cpu0 = cpu_seconds(RUSAGE_THREAD);
        size_t got = 0;
        for (ssize_t n; (n = read(master, buf.data(), buf.size())) > 0;) got += n;
        report(state, seconds_since(start), cpu_seconds(RUSAGE_THREAD) - cpu0, got);
        close(master);
        waitpid(pid, nullptr, 0);
    }
}

dv_pane *first_pane(dv_session *session, int window) { return session->windows[window]->panes[0]; }

bool reader_runs(dv_pane *pane) {
    return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0;
}

// One subscriber as a subscription serves it: woken by the pane's news, it
// reads the screen at most once per 5 ms.
struct subscriber {
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit subscriber(dv_pane *pane) {
        thread = std::thread([this, pane] {
            auto watch = ds::pane_watch_of(pane);
            ds::watch_waiter waiter(watch.get());
            while (!stop.load()) {
                pollfd fd{waiter.fd(), POLLIN, 0};
                if (poll(&fd, 1, 50) <= 0) continue;
                eventfd_t count;
                eventfd_read(waiter.fd(), &count);
                char *text = dv_vt_capture_text(pane->vt, 0, 0, 0);
                free(text);
                usleep(5000);
            }
        });
    }
    ~subscriber() {
        stop = true;
        thread.join();
    }
};

// Arguments: subscribers (0 or 1), profile (DV_EMULATION_*).
void BM_CatPane(benchmark::State &state) {
    const std::string command = "read go; exec cat " + text_file();
    dv_server *server = dv_server_instance();
    for (auto _ : state) {
        dv_session *session = dv_session_create("bare-bench", nullptr, 80, 24);
        const int window = dv_session_new_window(session, nullptr, command.c_str());
        dv_server_lock(server);
        dv_pane *pane = first_pane(session, window);
        dv_vt_set_emulation(pane->vt, static_cast<int>(state.range(1)));
        dv_server_unlock(server);
        {
            std::unique_ptr<subscriber> sub;
            if (state.range(0) != 0) sub = std::make_unique<subscriber>(pane);
            const auto start = Clock::now();
            const double cpu0 = cpu_seconds(RUSAGE_SELF);
            dv_server_lock(server);
            dv_session_write(session, "\n", 1);
            dv_server_unlock(server);
            while (reader_runs(pane)) usleep(2000);
            report(state, seconds_since(start), cpu_seconds(RUSAGE_SELF) - cpu0, kCatBytes);
        }
        dv_session_kill("bare-bench");
    }
}

// Round trips of one byte through a child that echoes it raw.
const char *const kEchoCommand = "stty raw -echo; echo ready; exec cat";

void BM_EchoBare(benchmark::State &state) {
    int master = -1;
    const pid_t pid = fork_shell(&master, kEchoCommand);
    char buf[4096];
    std::string seen;
    while (seen.find("ready") == std::string::npos) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, n);
    }
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (int i = 0; i < kRoundTrips; ++i) {
            const auto start = Clock::now();
            if (write(master, "x", 1) != 1) break;
            if (read(master, buf, sizeof buf) <= 0) break;
            us.push_back(seconds_since(start) * 1e6);
        }
        std::sort(us.begin(), us.end());
        state.SetIterationTime(us[us.size() / 2] / 1e6);
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
    close(master);
    waitpid(pid, nullptr, 0);
}

// The echoed byte is seen when the pane's news arrives, as a wait sees it.
void BM_EchoPane(benchmark::State &state) {
    dv_server *server = dv_server_instance();
    dv_session *session = dv_session_create("echo-bench", nullptr, 80, 24);
    const int window = dv_session_new_window(session, nullptr, kEchoCommand);
    dv_server_lock(server);
    dv_pane *pane = first_pane(session, window);
    dv_vt_set_emulation(pane->vt, static_cast<int>(state.range(0)));
    dv_server_unlock(server);
    auto watch = ds::pane_watch_of(pane);
    ds::watch_waiter waiter(watch.get());
    char buf[4096];
    auto drain_output = [&] {
        while (dv_session_read(session, buf, sizeof buf) > 0) {
        }
    };
    for (int tries = 0; tries < 2000; ++tries) {
        char *text = dv_vt_capture_text(pane->vt, 1, 0, 0);
        const bool ready = strstr(text, "ready") != nullptr;
        free(text);
        if (ready) break;
        usleep(1000);
    }
    drain_output();
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (int i = 0; i < kRoundTrips; ++i) {
            eventfd_t count;
            eventfd_read(waiter.fd(), &count);  // news from before the write
            const auto start = Clock::now();
            if (dv_pty_write(&pane->pty, "x", 1) != 1) break;
            pollfd fd{waiter.fd(), POLLIN, 0};
            if (poll(&fd, 1, 1000) <= 0) break;
            us.push_back(seconds_since(start) * 1e6);
            drain_output();
        }
        std::sort(us.begin(), us.end());
        if (us.empty()) {
            state.SkipWithError("no echo");
            break;
        }
        state.SetIterationTime(us[us.size() / 2] / 1e6);
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
    dv_session_kill("echo-bench");
}

// From the child's death (SIGKILL) to its end seen by a wait on the pane,
// while a process it left behind prints without end.
void BM_ExitSeen(benchmark::State &state) {
    dv_server *server = dv_server_instance();
    std::vector<double> us;
    for (auto _ : state) {
        dv_session *session = dv_session_create("exit-bench", nullptr, 80, 24);
        const int window = dv_session_new_window(session, nullptr, "yes & exec sleep 60");
        dv_server_lock(server);
        dv_pane *pane = first_pane(session, window);
        dv_server_unlock(server);
        auto watch = ds::pane_watch_of(pane);
        ds::watch_waiter waiter(watch.get());
        usleep(20000);  // the flood under way
        const auto start = Clock::now();
        kill(pane->pty.pid, SIGKILL);
        while (!ds::watch_status(pane).exited) {
            pollfd fd{waiter.fd(), POLLIN, 0};
            poll(&fd, 1, 100);
            eventfd_t count;
            eventfd_read(waiter.fd(), &count);
        }
        us.push_back(seconds_since(start) * 1e6);
        state.SetIterationTime(us.back() / 1e6);
        dv_session_kill("exit-bench");
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["max_us"] = us.back();
}

}  // namespace

BENCHMARK(BM_ExitSeen)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_CatBare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CatPane)
    ->ArgNames({"subscribers", "profile"})
    ->Args({0, DV_EMULATION_XTERM})
    ->Args({1, DV_EMULATION_XTERM})
    ->Args({0, DV_EMULATION_BASIC})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_EchoBare)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(BM_EchoPane)
    ->ArgName("profile")
    ->Arg(DV_EMULATION_XTERM)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1);

BENCHMARK_MAIN();
