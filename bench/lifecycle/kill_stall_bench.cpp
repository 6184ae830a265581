// Killing panes that flood their screens while another client is served:
// the longest a list-sessions round trip through the daemon takes while 64
// panes of 200 x 60, each printing screen clears without pause, are killed,
// beside the longest one in as long a time before the kill, the longest wait
// for the registry lock itself during the kill, and how long the kills take.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dvmux.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSessions = 2;
constexpr int kWindows = 32;  // a pane each
constexpr const char *kFlood = "exec yes \"$(printf '\\033[2J\\033[Hflood')\"";

std::string session_name(int s) { return "flood" + std::to_string(s); }

bool create_floods() {
    for (int s = 0; s < kSessions; ++s) {
        const std::string name = session_name(s);
        if (dvmux_session_new(name.c_str(), nullptr, nullptr, 200, 60) != 0) return false;
        for (int w = 1; w < kWindows; ++w)
            if (dvmux_new_window(name.c_str(), nullptr, kFlood) != w) return false;
        // The first window's shell floods too.
        if (dvmux_send_keys(name.c_str(), (std::string(kFlood) + " Enter").c_str()) < 0)
            return false;
    }
    return true;
}

// How long taking the registry lock itself waits: the part of a stall that
// the kill causes, apart from the time a loaded machine takes to run the
// daemon's threads.
double registry_wait_ms() {
    dv_server *server = dv_server_instance();
    const auto t0 = Clock::now();
    dv_server_lock(server);
    const double waited = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    dv_server_unlock(server);
    return waited;
}

double round_trip_ms() {
    const auto t0 = Clock::now();
    char *reply = nullptr;
    dv_ipc_client_send(nullptr, "{\"cmd\":\"list-sessions\"}\n", &reply, 30000);
    free(reply);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_KillFloodingPanesWhileServing(benchmark::State &state) {
    const std::string user = "dvmuxbench" + std::to_string(getpid());
    setenv("USER", user.c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    double worst = 0, worst_before = 0, kill_ms = 0, worst_lock = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!create_floods()) {
            state.SkipWithError("cannot create the panes");
            return;
        }
        // The same probe for as long before the kill, with the screens under
        // load: what the machine's load alone costs a round trip.
        const auto flooding = Clock::now();
        double before = 0;
        while (Clock::now() - flooding < std::chrono::milliseconds(500))
            before = std::max(before, round_trip_ms());
        worst_before = std::max(worst_before, before);
        std::atomic<bool> killing{true};
        double longest = 0, longest_lock = 0;
        std::thread probe([&] {
            while (killing.load()) longest = std::max(longest, round_trip_ms());
        });
        std::thread lock_probe([&] {
            while (killing.load()) {
                longest_lock = std::max(longest_lock, registry_wait_ms());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        state.ResumeTiming();
        const auto t0 = Clock::now();
        for (int s = 0; s < kSessions; ++s) dvmux_session_kill(session_name(s).c_str());
        kill_ms =
            std::max(kill_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        state.PauseTiming();
        killing = false;
        probe.join();
        lock_probe.join();
        worst = std::max(worst, longest);
        worst_lock = std::max(worst_lock, longest_lock);
        state.ResumeTiming();
    }
    dvmux_daemon_stop();
    state.counters["worst_other_client_ms"] = worst;
    state.counters["kill_ms"] = kill_ms;
    state.counters["worst_before_kill_ms"] = worst_before;
    state.counters["worst_registry_wait_ms"] = worst_lock;
}
BENCHMARK(BM_KillFloodingPanesWhileServing)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
