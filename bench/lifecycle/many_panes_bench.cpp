// Many panes at once: creating and killing them, and what idle panes cost the
// host (CPU time, context switches and resident memory, read from /proc).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dvmux.h"

namespace {

// Every pane runs sleep: the sessions' first panes through a shell program
// that becomes sleep, the others as their command.
class SleepPanes {
  public:
    SleepPanes() {
        char templ[] = "/tmp/dvmux-bench-XXXXXX";
        dir_ = mkdtemp(templ) != nullptr ? templ : "/tmp";
        shell_ = dir_ + "/shell";
        if (FILE *f = fopen(shell_.c_str(), "w")) {
            fprintf(f, "#!/bin/sh\nexec sleep 3600\n");
            fclose(f);
            chmod(shell_.c_str(), 0700);
        }
        const std::string user = "dvmuxbench" + std::to_string(getpid());
        setenv("USER", user.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        setenv("SHELL", shell_.c_str(), 1);
    }
    ~SleepPanes() {
        unlink(shell_.c_str());
        rmdir(dir_.c_str());
    }

    static std::string name(int session) { return "many" + std::to_string(session); }

    // sessions x per_session panes, a window each; false when one fails.
    static bool create(int sessions, int per_session) {
        for (int s = 0; s < sessions; ++s) {
            const std::string n = name(s);
            if (dvmux_session_new(n.c_str(), nullptr, nullptr, 80, 24) != 0) return false;
            for (int w = 1; w < per_session; ++w)
                if (dvmux_new_window(n.c_str(), nullptr, "exec sleep 3600") != w) return false;
        }
        return true;
    }
    static void kill(int sessions) {
        for (int s = 0; s < sessions; ++s) dvmux_session_kill(name(s).c_str());
    }

  private:
    std::string dir_;
    std::string shell_;
};

std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

long field_after(const std::string &text, const char *key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : atol(text.c_str() + at + strlen(key));
}

// CPU seconds of the whole process: utime and stime of /proc/self/stat.
double cpu_seconds() {
    const std::string stat = read_text("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches of every thread of the process (each thread's status
// counts its own).
long context_switches() {
    long total = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string status =
                read_text(std::string("/proc/self/task/") + e->d_name + "/status");
            total += field_after(status, "voluntary_ctxt_switches:") +
                     field_after(status, "nonvoluntary_ctxt_switches:");
        }
        closedir(d);
    }
    return total;
}

long resident_kb() { return field_after(read_text("/proc/self/status"), "VmRSS:"); }

// Creating sessions x per_session panes; each iteration kills them untimed.
void BM_CreatePanes(benchmark::State &state) {
    SleepPanes panes;
    const int sessions = static_cast<int>(state.range(0));
    const int per_session = static_cast<int>(state.range(1));
    double kill_s = 0;
    for (auto _ : state) {
        if (!SleepPanes::create(sessions, per_session)) {
            state.SkipWithError("cannot create the panes");
            break;
        }
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        SleepPanes::kill(sessions);
        kill_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["panes"] = sessions * per_session;
    state.counters["kill_ms"] =
        benchmark::Counter(kill_s * 1000, benchmark::Counter::kAvgIterations);
    dvmux_daemon_stop();
}
BENCHMARK(BM_CreatePanes)
    ->Args({64, 4})
    ->Args({64, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// What idle panes cost: over 10 s with every child asleep, the process's CPU
// share of one core and its context switches per second; and the resident
// memory each pane adds.
void BM_IdlePanes(benchmark::State &state) {
    SleepPanes panes;
    const int sessions = static_cast<int>(state.range(0));
    const int per_session = static_cast<int>(state.range(1));
    const int count = sessions * per_session;
    const long rss_before = resident_kb();
    if (!SleepPanes::create(sessions, per_session)) {
        state.SkipWithError("cannot create the panes");
        SleepPanes::kill(sessions);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the children settle
    const long rss_after = resident_kb();
    constexpr double kWindowS = 10;
    for (auto _ : state) {
        const double cpu0 = cpu_seconds();
        const long switches0 = context_switches();
        std::this_thread::sleep_for(std::chrono::duration<double>(kWindowS));
        state.counters["cpu_pct"] = (cpu_seconds() - cpu0) / kWindowS * 100;
        state.counters["switches_per_s"] = (context_switches() - switches0) / kWindowS;
    }
    state.counters["panes"] = count;
    state.counters["rss_kb_per_pane"] = static_cast<double>(rss_after - rss_before) / count;
    SleepPanes::kill(sessions);
    dvmux_daemon_stop();
}
BENCHMARK(BM_IdlePanes)
    ->Args({64, 4})
    ->Args({64, 8})
    ->Args({64, 16})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
