// How long a feed of a 2000x1000 pane with a full screen and history waits
// while another thread captures the pane over and over (counters: the slowest
// feed and the median, in milliseconds), beside the time of one capture, for
// which a capture that formats under the screen's lock would hold it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dvmux.h"

namespace {

constexpr int k_cols = 2000, k_rows = 1000, k_history = 1000;

dv_vt *full_pane() {
    dv_vt *vt = dv_vt_create(k_cols, k_rows, k_history);
    std::string line(k_cols - 10, 'x');
    for (int i = 0; i < k_rows + k_history; ++i) {
        const std::string row = "\x1b[3" + std::to_string(i % 8) + "m" + line + "\r\n";
        dv_vt_feed(vt, row.data(), static_cast<int>(row.size()));
    }
    return vt;
}

void BM_FeedBesideBigCapture(benchmark::State &state) {
    const char *format = state.range(0) ? "html" : "text";
    dv_vt *vt = full_pane();
    std::atomic<bool> stop{false};
    std::thread capturer([&] {
        while (!stop) {
            char error[128];
            char *text =
                dv_vt_capture_as(vt, format, -k_history, k_rows - 1, 0, error, sizeof error);
            std::free(text);
        }
    });
    const std::string chunk = "\x1b[2Jbusy\r\n";
    std::vector<double> waits;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        dv_vt_feed(vt, chunk.data(), static_cast<int>(chunk.size()));
        waits.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    capturer.join();
    dv_vt_destroy(vt);
    std::sort(waits.begin(), waits.end());
    state.counters["max_ms"] = waits.back();
    state.counters["median_ms"] = waits[waits.size() / 2];
}

void BM_CaptureBigPane(benchmark::State &state) {
    const char *format = state.range(0) ? "html" : "text";
    dv_vt *vt = full_pane();
    for (auto _ : state) {
        char error[128];
        std::free(dv_vt_capture_as(vt, format, -k_history, k_rows - 1, 0, error, sizeof error));
    }
    dv_vt_destroy(vt);
}

}  // namespace

BENCHMARK(BM_CaptureBigPane)
    ->ArgName("html")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedBesideBigCapture)
    ->ArgName("html")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
