// A pane against a bare pseudo-terminal read by a minimal forkpty loop, the
// two run in turn so both see the same machine: the throughput of `cat` of
// 200 MB with nothing waiting and with one subscriber, the reader's CPU, the
// round trip of one byte echoed by the child, and how soon a pane's end is
// seen. Run pinned, e.g. taskset -c 4,5 pane_bare_bench.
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
#include <cstdlib>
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

std::string g_text_path;

void remove_text_file() { std::filesystem::remove(g_text_path); }

// The text the children print, in a file of this process removed at its exit.
const std::string &text_file() {
    if (!g_text_path.empty()) return g_text_path;
    g_text_path =
        (std::filesystem::temp_directory_path() / ("dvmux-pane-bare-" + std::to_string(getpid())))
            .string();
    std::atexit(remove_text_file);
    std::ofstream out(g_text_path);
    std::string line;
    for (size_t done = 0, n = 0; done < kCatBytes; done += line.size(), ++n) {
        line = "line " + std::to_string(n) + ": the quick brown fox jumps over the lazy dog " +
               std::string(n % 23, '.') + "\n";
        out << line;
    }
    return g_text_path;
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

// One run of a child printing the text: seconds and the reader's CPU seconds.
struct run {
    double wall;
    double cpu;
};

// The bare loop: blocking reads until the terminal's end.
run cat_bare() {
    const std::string command = "exec cat " + text_file();
    std::vector<char> buf(65536);
    int master = -1;
    const pid_t pid = fork_shell(&master, command);
    const auto start = Clock::now();
    const double cpu0 = cpu_seconds(RUSAGE_THREAD);
    for (ssize_t n; (n = read(master, buf.data(), buf.size())) > 0;) {
    }
    const run r{seconds_since(start), cpu_seconds(RUSAGE_THREAD) - cpu0};
    close(master);
    waitpid(pid, nullptr, 0);
    return r;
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

// The same child in a pane, until its reader has fed every byte to the
// screen; the CPU of every thread but this one, which sleeps meanwhile.
run cat_pane(int subscribers, int profile) {
    const std::string command = "read go; exec cat " + text_file();
    dv_server *server = dv_server_instance();
    dv_session *session = dv_session_create("bare-bench", nullptr, 80, 24);
    const int window = dv_session_new_window(session, nullptr, command.c_str());
    dv_server_lock(server);
    dv_pane *pane = first_pane(session, window);
    dv_vt_set_emulation(pane->vt, profile);
    dv_server_unlock(server);
    run r{};
    {
        std::unique_ptr<subscriber> sub;
        if (subscribers != 0) sub = std::make_unique<subscriber>(pane);
        const auto start = Clock::now();
        const double cpu0 = cpu_seconds(RUSAGE_SELF) - cpu_seconds(RUSAGE_THREAD);
        dv_server_lock(server);
        dv_session_write(session, "\n", 1);
        dv_server_unlock(server);
        while (reader_runs(pane)) usleep(2000);
        r = {seconds_since(start), cpu_seconds(RUSAGE_SELF) - cpu_seconds(RUSAGE_THREAD) - cpu0};
    }
    dv_session_kill("bare-bench");
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Pairs of runs, the bare loop and the pane in turn (each going first every
// other pair), so both see the same load: the medians of each and of the
// pairs' ratios. Arguments: subscribers (0 or 1), profile (DV_EMULATION_*).
void BM_CatPaneAgainstBare(benchmark::State &state) {
    std::vector<double> bare_mbs, pane_mbs, speed, cpu, bare_cpu, pane_cpu;
    bool bare_first = true;
    for (auto _ : state) {
        run bare{}, pane{};
        if (bare_first) bare = cat_bare();
        pane = cat_pane(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        if (!bare_first) bare = cat_bare();
        bare_first = !bare_first;
        state.SetIterationTime(pane.wall);
        bare_mbs.push_back(kCatBytes / bare.wall / 1e6);
        pane_mbs.push_back(kCatBytes / pane.wall / 1e6);
        speed.push_back(bare.wall / pane.wall);
        bare_cpu.push_back(100 * bare.cpu / bare.wall);
        pane_cpu.push_back(100 * pane.cpu / pane.wall);
        cpu.push_back(pane.cpu / bare.cpu);
    }
    state.counters["bare_MBps"] = median(bare_mbs);
    state.counters["pane_MBps"] = median(pane_mbs);
    state.counters["speed_ratio"] = median(speed);
    state.counters["bare_cpu_pct"] = median(bare_cpu);
    state.counters["pane_cpu_pct"] = median(pane_cpu);
    state.counters["cpu_ratio"] = median(cpu);
}

// Round trips of one byte through a child that echoes it raw.
const char *const kEchoCommand = "stty raw -echo; echo ready; exec cat";

struct bare_echo {
    int master = -1;
    pid_t pid;
    bare_echo() : pid(fork_shell(&master, kEchoCommand)) {
        char buf[4096];
        std::string seen;
        while (seen.find("ready") == std::string::npos) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, n);
        }
    }
    ~bare_echo() {
        close(master);
        waitpid(pid, nullptr, 0);
    }
    bool trip(std::vector<double> &us) {
        char buf[4096];
        const auto start = Clock::now();
        if (write(master, "x", 1) != 1 || read(master, buf, sizeof buf) <= 0) return false;
        us.push_back(seconds_since(start) * 1e6);
        return true;
    }
};

// The echoed byte is seen when the pane's news arrives, as a wait sees it.
struct pane_echo {
    dv_session *session;
    dv_pane *pane;
    std::shared_ptr<ds::pane_watch> watch;
    std::unique_ptr<ds::watch_waiter> waiter;
    explicit pane_echo(int profile) {
        dv_server *server = dv_server_instance();
        session = dv_session_create("echo-bench", nullptr, 80, 24);
        const int window = dv_session_new_window(session, nullptr, kEchoCommand);
        dv_server_lock(server);
        pane = first_pane(session, window);
        dv_vt_set_emulation(pane->vt, profile);
        dv_server_unlock(server);
        watch = ds::pane_watch_of(pane);
        waiter = std::make_unique<ds::watch_waiter>(watch.get());
        for (int tries = 0; tries < 5000; ++tries) {
            char *text = dv_vt_capture_text(pane->vt, 1, 0, 0);
            const bool ready = strstr(text, "ready") != nullptr;
            free(text);
            if (ready) break;
            usleep(1000);
        }
        drain_output();
    }
    ~pane_echo() {
        waiter.reset();
        dv_session_kill("echo-bench");
    }
    void drain_output() {
        char buf[4096];
        while (dv_session_read(session, buf, sizeof buf) > 0) {
        }
    }
    bool trip(std::vector<double> &us) {
        eventfd_t count;
        eventfd_read(waiter->fd(), &count);  // news from before the write
        const auto start = Clock::now();
        if (dv_pty_write(&pane->pty, "x", 1) != 1) return false;
        pollfd fd{waiter->fd(), POLLIN, 0};
        if (poll(&fd, 1, 1000) <= 0) return false;
        us.push_back(seconds_since(start) * 1e6);
        drain_output();
        return true;
    }
};

// Round trips on a bare terminal and through a pane, in blocks of 100 taken
// in turn; the p50 and p99 of each and the ratio of the p50s.
void BM_EchoPaneAgainstBare(benchmark::State &state) {
    bare_echo bare;
    pane_echo pane(static_cast<int>(state.range(0)));
    std::vector<double> bare_us, pane_us;
    for (auto _ : state) {
        for (int block = 0; block < kRoundTrips / 100; ++block)
            for (int i = 0; i < 100; ++i)
                if (!bare.trip(bare_us) || !pane.trip(pane_us)) {
                    state.SkipWithError("no echo");
                    return;
                }
        state.SetIterationTime(median(pane_us) / 1e6);
    }
    std::sort(bare_us.begin(), bare_us.end());
    std::sort(pane_us.begin(), pane_us.end());
    state.counters["bare_p50_us"] = bare_us[bare_us.size() / 2];
    state.counters["pane_p50_us"] = pane_us[pane_us.size() / 2];
    state.counters["bare_p99_us"] = bare_us[bare_us.size() * 99 / 100];
    state.counters["pane_p99_us"] = pane_us[pane_us.size() * 99 / 100];
    state.counters["p50_ratio"] = pane_us[pane_us.size() / 2] / bare_us[bare_us.size() / 2];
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
BENCHMARK(BM_CatPaneAgainstBare)
    ->ArgNames({"subscribers", "profile"})
    ->Args({0, DV_EMULATION_XTERM})
    ->Args({1, DV_EMULATION_XTERM})
    ->Args({0, DV_EMULATION_BASIC})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_EchoPaneAgainstBare)
    ->ArgName("profile")
    ->Arg(DV_EMULATION_XTERM)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5);

BENCHMARK_MAIN();
