// Window and pane operations as a host sees them: the echo latency of a pane,
// a split of a full window, a preset over 32 panes and the pane list.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "dvmux.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sessions of this process get a daemon socket of their own and plain shells.
void isolate() {
    const std::string user = "dvmuxbench" + std::to_string(getpid());
    setenv("USER", user.c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Percentiles of the samples, in microseconds, as counters of the benchmark.
void report_percentiles(benchmark::State &state, std::vector<double> samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p90_us"] = at(0.90);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples.back();
}

bool wait_for_text(const char *session, const char *text) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline)
        if (strstr(dvmux_capture_pane(session, 1, 0, 0), text) != nullptr) return true;
    return false;
}

// The last character on the screen that is not blank.
char last_shown(const char *session) {
    const char *text = dvmux_capture_pane(session, 1, 0, 0);
    for (size_t i = strlen(text); i > 0; --i)
        if (text[i - 1] != '\n' && text[i - 1] != ' ') return text[i - 1];
    return 0;
}

// Busy-waits for a while without holding any lock.
void pause_for(std::chrono::microseconds gap) {
    const auto until = Clock::now() + gap;
    while (Clock::now() < until) {
    }
}

// One byte written into a pane running cat, until the capture shows it. The
// bytes cycle through the alphabet so each differs from the one before. The
// argument is the gap between two captures in microseconds: with none, the
// captures hold the screen lock nearly all the time and the reader thread has
// to win it from them before it can show the byte.
void BM_EchoLatency(benchmark::State &state) {
    isolate();
    const char *name = "echo";
    const std::chrono::microseconds gap(state.range(0));
    dvmux_session_new(name, nullptr, nullptr, 80, 24);
    dvmux_new_window(name, nullptr, "stty raw -echo; printf READY; exec cat");
    if (!wait_for_text(name, "READY")) {
        state.SkipWithError("cat did not start");
        return;
    }
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        const char c = static_cast<char>('a' + i++ % 26);
        const auto start = Clock::now();
        dvmux_write(name, &c, 1);
        while (last_shown(name) != c) pause_for(gap);
        const auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        samples.push_back(micros(took));
    }
    report_percentiles(state, samples);
    dvmux_session_kill(name);
    dvmux_daemon_stop();
}
BENCHMARK(BM_EchoLatency)
    ->ArgName("gap_us")
    ->Arg(10)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5000);

// A window of count panes running cat, tiled so that none is degenerate.
bool build_window(const char *name, int count) {
    if (dvmux_session_new(name, nullptr, nullptr, 200, 60) != 0) return false;
    for (int i = 1; i < count; ++i)
        if (dvmux_split_pane(name, i % 2, "cat") != i) return false;
    return dvmux_set_layout(name, "tiled") == 0;
}

// The 32nd pane of a window: the child's start and the resize of all 32 panes.
void BM_SplitThirtyOnePanes(benchmark::State &state) {
    isolate();
    const char *name = "split";
    std::vector<double> samples;
    for (auto _ : state) {
        if (!build_window(name, 31)) {
            state.SkipWithError("cannot build the window");
            break;
        }
        const auto start = Clock::now();
        const int id = dvmux_split_pane(name, 1, "cat");
        const auto took = Clock::now() - start;
        if (id != 31) state.SkipWithError("split refused");
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        samples.push_back(micros(took));
        dvmux_session_kill(name);
    }
    report_percentiles(state, samples);
    dvmux_daemon_stop();
}
BENCHMARK(BM_SplitThirtyOnePanes)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(40);

// Presets that move every one of 32 panes, alternating so each call changes
// every rectangle.
void BM_PresetThirtyTwoPanes(benchmark::State &state) {
    isolate();
    const char *name = "preset";
    if (!build_window(name, 32)) {
        state.SkipWithError("cannot build the window");
        return;
    }
    const char *presets[] = {"even-vertical", "tiled", "main-vertical", "even-horizontal"};
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        dvmux_set_layout(name, presets[i++ % 4]);
        const auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        samples.push_back(micros(took));
    }
    report_percentiles(state, samples);
    dvmux_session_kill(name);
    dvmux_daemon_stop();
}
BENCHMARK(BM_PresetThirtyTwoPanes)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

void BM_ListPanesThirtyTwo(benchmark::State &state) {
    isolate();
    const char *name = "list";
    if (!build_window(name, 32)) {
        state.SkipWithError("cannot build the window");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const char *text = dvmux_list_panes_json(name);
        benchmark::DoNotOptimize(text);
        bytes = strlen(text);
    }
    state.counters["list_bytes"] = static_cast<double>(bytes);
    dvmux_session_kill(name);
    dvmux_daemon_stop();
}
BENCHMARK(BM_ListPanesThirtyTwo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
