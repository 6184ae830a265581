// Waits on panes: how soon a wait for a text returns after the output that
// makes it true, in-process and over the control socket, and what pending
// waits on silent panes cost while nothing happens: the process's CPU time
// over the same interval without and with them, and the waiting threads' own
// CPU time (the difference of the first two is within the noise of the
// panes' own cost).
//
// Latency is measured from the moment the reader thread fed the output into
// the screen (the child is cat on a terminal without echo, so one line is one
// feed) to the wait's return, and from the write into the pane's terminal to
// the return, which adds the trip through the terminal and cat.
//
// What pending waits cost a busy pane is measured in pairs taken in turn in
// one process (an echo beside 100 or 1,000 pending waits against a pane
// with none; cat of 200 MB with one pending wait against none), each pair's
// ratio a counter beside the medians. Run it pinned to two cores of its
// own, e.g. taskset -c 8,9 wait_bench --benchmark_filter='Echo|Cat'.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "dvmux.h"
#include "ipc/screen_snapshot.h"
#include "session/pane_ext.h"
#include "session/pane_wait.h"
#include "session/session_internal.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace session = dvmux::session;

constexpr int kSamples = 2000;
constexpr int kWarmUp = 20;

dv_pane *find_pane(const char *name, int window) {
    dv_server_lock(dv_server_instance());
    dv_pane *pane = session::target_pane(dv_session_find(name), window, -1, nullptr);
    dv_server_unlock(dv_server_instance());
    return pane;
}

size_t waits_on(dv_pane *pane) {
    std::lock_guard<std::mutex> lock(pane->ext->watch->mutex);
    return pane->ext->watch->waiters.size();
}

// One thread that runs a wait each time it is told to, and notes when the
// wait returned.
class Waiter {
  public:
    explicit Waiter(std::function<void(const std::string &)> wait) : wait_(std::move(wait)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Waiter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void start(const std::string &token) {
        std::lock_guard<std::mutex> lock(mutex_);
        token_ = token;
        done_ = false;
        go_ = true;
        cv_.notify_all();
    }
    Clock::time_point finished() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
        return returned_;
    }

  private:
    void run() {
        for (;;) {
            std::string token;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return go_ || stop_; });
                if (stop_) return;
                go_ = false;
                token = token_;
            }
            wait_(token);
            const Clock::time_point now = Clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            returned_ = now;
            done_ = true;
            cv_.notify_all();
        }
    }

    std::function<void(const std::string &)> wait_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string token_;
    bool go_ = false, done_ = false, stop_ = false;
    Clock::time_point returned_;
    std::thread thread_;
};

void report(benchmark::State &state, const char *name, std::vector<double> &us) {
    std::sort(us.begin(), us.end());
    state.counters[std::string(name) + "_median_us"] = us[us.size() / 2];
    state.counters[std::string(name) + "_p99_us"] = us[us.size() * 99 / 100];
}

int64_t last_output_ns(dv_pane *pane) {
    std::lock_guard<std::mutex> lock(pane->ext->watch->mutex);
    return pane->ext->watch->last_output_ns;
}

// A session whose pane runs cat on a terminal without echo, so that a line
// typed comes back as one feed.
dv_pane *start_cat_session(const char *name) {
    setenv("SHELL", "/bin/sh", 1);
    dv_session_create(name, nullptr, 80, 24);
    dv_session_new_window(dv_session_find(name), nullptr, "stty -echo; exec cat");
    return find_pane(name, -1);
}

// A wait in this process for the token as text on the session's pane.
std::function<void(const std::string &)> text_wait_in_process(const char *name) {
    return [name = std::string(name)](const std::string &token) {
        session::wait_conditions conditions;
        conditions.text = token;
        conditions.timeout_ms = 5000;
        session::wait_outcome out;
        std::string error;
        if (session::wait_for_pane(name.c_str(), -1, -1, conditions, &out, &error) != 0 ||
            out.condition != session::wait_condition::text)
            abort();
    };
}

struct Trips {
    std::vector<double> write_to_return_us, feed_to_return_us;
};

// Types count fresh tokens into the cat pane, each once the waiter's wait
// for it is on the pane beside the others already there, and times each
// from the write, and from its feed, to the wait's return.
Trips type_tokens(dv_pane *pane, Waiter &waiter, int count, size_t others, char prefix) {
    static_assert(std::is_same_v<Clock::duration, std::chrono::nanoseconds>);
    Trips trips;
    for (int i = 0; i < count; ++i) {
        char token[32];
        snprintf(token, sizeof token, "%c%07d", prefix, i);
        waiter.start(token);
        while (waits_on(pane) <= others) std::this_thread::yield();
        const std::string line = std::string(token) + "\n";
        const Clock::time_point written = Clock::now();
        dv_pty_write(&pane->pty, line.data(), static_cast<int>(line.size()));
        const Clock::time_point returned = waiter.finished();
        // The first rounds may meet the terminal's echo before stty ends it.
        if (i < kWarmUp) continue;
        trips.write_to_return_us.push_back(
            std::chrono::duration<double, std::micro>(returned - written).count());
        // The child echoes nothing but cat's line, so the last feed made the wait true.
        const int64_t fed = last_output_ns(pane);
        trips.feed_to_return_us.push_back((returned.time_since_epoch().count() - fed) / 1000.0);
    }
    return trips;
}

// Runs kSamples waits for fresh tokens typed into a cat child.
void measure(benchmark::State &state, const char *name, Waiter &waiter) {
    dv_pane *pane = find_pane(name, -1);
    Trips trips;
    for (auto _ : state) trips = type_tokens(pane, waiter, kSamples, 0, 't');
    report(state, "write_to_return", trips.write_to_return_us);
    report(state, "feed_to_return", trips.feed_to_return_us);
}

void BM_WaitForTextInProcess(benchmark::State &state) {
    start_cat_session("wbench");
    {
        Waiter waiter(text_wait_in_process("wbench"));
        measure(state, "wbench", waiter);
    }
    dv_session_kill("wbench");
}
BENCHMARK(BM_WaitForTextInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WaitForTextOverTheSocket(benchmark::State &state) {
    char path[108];
    snprintf(path, sizeof path, "/tmp/dvmux-wbench-%d.sock", static_cast<int>(getpid()));
    dv_ipc_daemon_start(path);
    start_cat_session("sbench");
    {
        Waiter waiter([&](const std::string &token) {
            const std::string request =
                R"({"cmd":"wait-for","session":"sbench","timeout_ms":5000,"text":")" + token +
                "\"}\n";
            char *reply = nullptr;
            if (dv_ipc_client_send(path, request.c_str(), &reply, 10000) != 0 ||
                strstr(reply, "\"condition\":\"text\"") == nullptr)
                abort();
            free(reply);
        });
        measure(state, "sbench", waiter);
    }
    dv_session_kill("sbench");
    dv_ipc_daemon_stop();
}
BENCHMARK(BM_WaitForTextOverTheSocket)->Iterations(1)->Unit(benchmark::kMillisecond);

double process_cpu_seconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's CPU time over a quiet interval, in percent of one core.
double cpu_percent_over(std::chrono::seconds interval) {
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(interval);
    return (process_cpu_seconds() - before) * 100.0 / static_cast<double>(interval.count());
}

// The CPU time the threads have used so far, together.
double threads_cpu_seconds(std::vector<std::thread> &threads) {
    double total = 0;
    for (std::thread &t : threads) {
        clockid_t clock;
        timespec ts{};
        if (pthread_getcpuclockid(t.native_handle(), &clock) == 0 && clock_gettime(clock, &ts) == 0)
            total += ts.tv_sec + ts.tv_nsec / 1e9;
    }
    return total;
}

constexpr int kSilentPanes = 200;
constexpr int kWindowsPerSession = 20;

void BM_PendingWaitsOnSilentPanes(benchmark::State &state) {
    setenv("SHELL", "/bin/sh", 1);
    const std::chrono::seconds interval(state.range(0));
    std::vector<std::string> names;
    std::vector<std::pair<std::string, int>> panes;  // session, window
    for (int i = 0; static_cast<int>(panes.size()) < kSilentPanes; ++i) {
        names.push_back("idle" + std::to_string(i));
        dv_session *s = dv_session_create(names.back().c_str(), nullptr, 80, 24);
        for (int w = 1; w <= kWindowsPerSession && static_cast<int>(panes.size()) < kSilentPanes;
             ++w)
            panes.emplace_back(names.back(), dv_session_new_window(s, nullptr, "exec sleep 1000"));
    }
    for (auto _ : state) {
        const double without = cpu_percent_over(interval);
        std::vector<std::thread> waits;
        for (const auto &[name, window] : panes)
            waits.emplace_back([name = name, window = window] {
                session::wait_conditions conditions;
                conditions.text = "never";
                conditions.timeout_ms = 600000;
                session::wait_outcome out;
                std::string error;
                session::wait_for_pane(name.c_str(), window, -1, conditions, &out, &error);
            });
        for (const auto &[name, window] : panes)
            while (waits_on(find_pane(name.c_str(), window)) == 0) std::this_thread::yield();
        const double waits_before = threads_cpu_seconds(waits);
        const double with = cpu_percent_over(interval);
        const double waits_own =
            (threads_cpu_seconds(waits) - waits_before) * 100.0 / interval.count();
        for (const std::string &name : names) dv_session_kill(name.c_str());
        for (std::thread &t : waits) t.join();
        state.counters["cpu_pct_without"] = without;
        state.counters["cpu_pct_with"] = with;
        state.counters["cpu_pct_added"] = with - without;
        state.counters["cpu_pct_of_wait_threads"] = waits_own;
    }
}
BENCHMARK(BM_PendingWaitsOnSilentPanes)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

// Threads that each hold one wait for a text that never comes on a pane,
// until the pane is killed.
class PendingWaits {
  public:
    PendingWaits(const char *name, int window, int count, bool stream = false) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, name = std::string(name), window, stream, i] {
                session::wait_conditions conditions;
                conditions.text = "never-shown-" + std::to_string(i);
                conditions.stream = stream;
                conditions.timeout_ms = 600000;
                session::wait_outcome out;
                std::string error;
                // Only the pane's kill or its end ends them.
                const int rc =
                    session::wait_for_pane(name.c_str(), window, -1, conditions, &out, &error);
                if (rc == 0 || (error != "Pane closed" && error != "Pane has exited")) {
                    fprintf(stderr, "pending wait ended: rc %d, condition %s, error '%s'\n", rc,
                            session::wait_condition_name(out.condition), error.c_str());
                    abort();
                }
                timespec ts{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
                std::lock_guard<std::mutex> lock(mutex_);
                ended_cpu_ += ts.tv_sec + ts.tv_nsec / 1e9;
            });
        dv_pane *pane = find_pane(name, window);
        while (waits_on(pane) < static_cast<size_t>(count)) std::this_thread::yield();
    }
    // The CPU time the waits have used so far, together, while they wait.
    double cpu_seconds() { return threads_cpu_seconds(threads_); }
    // The pane must be gone first: its kill ends the waits. Their CPU time in all.
    double join() {
        for (std::thread &t : threads_)
            if (t.joinable()) t.join();
        return ended_cpu_;
    }
    ~PendingWaits() { join(); }

  private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    double ended_cpu_ = 0;  // under mutex_
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Pairs of blocks taken in turn, the plain one first every other pair, so
// both see the same load; each pair's ratio (busy over plain) is a counter,
// with the medians of the blocks and of the ratios.
void report_pairs(benchmark::State &state, const char *plain_name, const char *busy_name,
                  const std::vector<double> &plain, const std::vector<double> &busy,
                  const char *ratio_name, const std::vector<double> &ratios) {
    state.counters[plain_name] = median(plain);
    state.counters[busy_name] = median(busy);
    state.counters[ratio_name] = median(ratios);
    for (size_t i = 0; i < ratios.size(); ++i)
        state.counters["pair" + std::to_string(i + 1)] = ratios[i];
}

constexpr int kPairs = 7;
constexpr int kTripsPerBlock = 400;

// The round trip of a short line through cat (written, echoed by cat, fed,
// seen by a text wait) on a pane with no other wait, and on a pane beside
// 100 or 1,000 pending text waits that never match, in alternated blocks of
// round trips: the p50 of each block, and the ratio of each pair's p50s.
void BM_EchoBesidePendingWaits(benchmark::State &state) {
    dv_pane *plain_pane = start_cat_session("eplain");
    dv_pane *busy_pane = start_cat_session("ebusy");
    {
        Waiter plain(text_wait_in_process("eplain"));
        Waiter busy(text_wait_in_process("ebusy"));
        const size_t others = static_cast<size_t>(state.range(0));
        PendingWaits pending("ebusy", -1, static_cast<int>(others));
        std::vector<double> plain_us, busy_us, ratios;
        for (auto _ : state) {
            for (int pair = 0; pair < kPairs; ++pair) {
                Trips a, b;
                if (pair % 2 == 0)
                    a = type_tokens(plain_pane, plain, kWarmUp + kTripsPerBlock, 0, 'p');
                // The measuring wait is one more on the pane.
                b = type_tokens(busy_pane, busy, kWarmUp + kTripsPerBlock, others, 'b');
                if (pair % 2 != 0)
                    a = type_tokens(plain_pane, plain, kWarmUp + kTripsPerBlock, 0, 'p');
                plain_us.push_back(median(a.write_to_return_us));
                busy_us.push_back(median(b.write_to_return_us));
                ratios.push_back(busy_us.back() / plain_us.back());
            }
            state.SetIterationTime(median(busy_us) / 1e6);
        }
        report_pairs(state, "none_p50_us", "waits_p50_us", plain_us, busy_us, "p50_ratio", ratios);
        dv_session_kill("ebusy");
    }
    dv_session_kill("eplain");
}
BENCHMARK(BM_EchoBesidePendingWaits)
    ->ArgName("pending")
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A file of size bytes of text lines, made once.
std::string text_file(size_t size) {
    const std::string path = "/tmp/dvmux-wait-bench-" + std::to_string(size) + ".txt";
    if (access(path.c_str(), R_OK) == 0) return path;
    FILE *f = fopen((path + ".part").c_str(), "w");
    if (f == nullptr) abort();
    std::string line;
    for (size_t done = 0; done < size; done += line.size()) {
        line = "line " + std::to_string(done) + " the quick brown fox jumps over the lazy dog\n";
        fwrite(line.data(), 1, line.size(), f);
    }
    fclose(f);
    rename((path + ".part").c_str(), path.c_str());
    return path;
}

constexpr size_t kCatBytes = 200u << 20;

// One cat of the file into a new pane, from the start of the child until
// the pane's reader has fed its last byte, beside waits pending waits (0 or
// 1; stream: on the output text, not the screen): the seconds, and the CPU
// time of the wait and of the rest of the process (the pane's reader,
// mostly) meanwhile.
struct cat_run {
    double seconds = 0, wait_cpu = 0, rest_cpu = 0;
};

// The process's cores, in order.
std::vector<int> own_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cores.push_back(c);
    return cores;
}

void pin(pid_t tid, int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(tid, sizeof set, &set);
}

// With two cores or more, the pane's reader threads go on the first and the
// child on the second, so each run's pipeline is laid out alike and runs
// differ by what they measure, not by where the scheduler put them.
void pin_pipeline(pid_t child) {
    const std::vector<int> cores = own_cores();
    if (cores.size() < 2) return;
    pin(child, cores[1]);
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (const dirent *task = readdir(tasks)) {
        const std::string comm_path = std::string("/proc/self/task/") + task->d_name + "/comm";
        FILE *f = fopen(comm_path.c_str(), "r");
        if (f == nullptr) continue;
        char comm[32] = {};
        if (fgets(comm, sizeof comm, f) != nullptr && strncmp(comm, "dvmux-pane", 10) == 0)
            pin(static_cast<pid_t>(atoi(task->d_name)), cores[0]);
        fclose(f);
    }
    closedir(tasks);
}

cat_run cat_beside(const std::string &file, int waits, bool stream) {
    dv_session_create("cbench", nullptr, 80, 24);
    const std::string command = "read go; exec cat " + file;
    const int window = dv_session_new_window(dv_session_find("cbench"), nullptr, command.c_str());
    cat_run run;
    {
        PendingWaits pending("cbench", window, waits, stream);
        dv_pane *pane = find_pane("cbench", window);
        const double cpu_before = process_cpu_seconds();
        const double wait_cpu_before = pending.cpu_seconds();
        pin_pipeline(pane->pty.pid);
        const Clock::time_point start = Clock::now();
        dv_pty_write(&pane->pty, "\n", 1);
        while (__atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0) usleep(2000);
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = process_cpu_seconds() - cpu_before;
        dv_session_kill("cbench");
        // The waits end with the child, so their time is taken as they end.
        run.wait_cpu = pending.join() - wait_cpu_before;
        run.rest_cpu = cpu - run.wait_cpu;
    }
    return run;
}

constexpr int kCatPairs = 5;

// cat of 200 MB into a pane with no wait and with one pending text wait
// (arg 1: on the screen, 2: on the output text), in pairs of two runs of
// each in the order ABBA (BAAB every other pair), which cancels a load that
// rises or falls steadily: the throughput of each, the ratio of each pair's
// throughputs (with the wait over without), and the wait's CPU time in
// percent of the rest's.
void BM_CatBesideATextWait(benchmark::State &state) {
    setenv("SHELL", "/bin/sh", 1);
    const std::string file = text_file(kCatBytes);
    const bool stream = state.range(0) == 2;
    std::vector<double> plain_mbs, wait_mbs, ratios, wait_share;
    for (auto _ : state) {
        for (int pair = 0; pair < kCatPairs; ++pair) {
            double plain_s = 0, wait_s = 0, wait_cpu = 0, rest_cpu = 0;
            for (int run = 0; run < 4; ++run) {
                const bool waited = (run == 1 || run == 2) == (pair % 2 == 0);
                const cat_run r = cat_beside(file, waited ? 1 : 0, stream);
                (waited ? wait_s : plain_s) += r.seconds;
                if (!waited) continue;
                wait_cpu += r.wait_cpu;
                rest_cpu += r.rest_cpu;
            }
            plain_mbs.push_back(2 * kCatBytes / 1e6 / plain_s);
            wait_mbs.push_back(2 * kCatBytes / 1e6 / wait_s);
            ratios.push_back(wait_mbs.back() / plain_mbs.back());
            wait_share.push_back(wait_cpu * 100 / rest_cpu);
        }
        state.SetIterationTime(kCatBytes / 1e6 / median(wait_mbs));
    }
    report_pairs(state, "none_MBps", "wait_MBps", plain_mbs, wait_mbs, "throughput_ratio", ratios);
    state.counters["wait_cpu_pct_of_rest"] = median(wait_share);
}
BENCHMARK(BM_CatBesideATextWait)
    ->ArgName("wait")  // 1 a screen text wait, 2 a stream text wait
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What keeping the rows at each version told costs a reply that tells one
// (a capture-screen, a subscription's update): a change of one cell, then
// the snapshot the reply takes, without (anchor:0) and with (anchor:1) the
// rows kept for waits after that version, on a full screen of text.
void BM_SnapshotWithTheRowsKept(benchmark::State &state) {
    const bool anchor = state.range(0) != 0;
    const int cols = static_cast<int>(state.range(1));
    const int rows = static_cast<int>(state.range(2));
    dv_vt *vt = dv_vt_create(cols, rows, 0);
    const std::shared_ptr<session::pane_watch> watch = session::make_pane_watch();
    std::string page;
    for (int y = 0; y < rows; ++y)
        page += std::string(static_cast<size_t>(cols) - 1, static_cast<char>('a' + y % 26)) +
                (y + 1 < rows ? "\r\n" : "");
    dv_vt_feed(vt, page.data(), static_cast<int>(page.size()));
    char cell = 'A';
    for (auto _ : state) {
        cell = cell == 'Z' ? 'A' : static_cast<char>(cell + 1);
        const char change[] = {'\x1b', '[', 'H', cell};
        dv_vt_feed(vt, change, sizeof change);
        dvmux::ipc::screen_snapshot *snap =
            dvmux::ipc::take_snapshot(vt, -1, anchor ? watch.get() : nullptr);
        benchmark::DoNotOptimize(snap);
        free(snap);
    }
    dv_vt_destroy(vt);
}
BENCHMARK(BM_SnapshotWithTheRowsKept)
    ->ArgNames({"anchor", "cols", "rows"})
    ->Args({0, 80, 24})
    ->Args({1, 80, 24})
    ->Args({0, 200, 60})
    ->Args({1, 200, 60})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
