// Speed of the interpreter and the captures, and the heap a full history
// holds. The streams (bench_streams.h) come from fixed seeds, so runs compare.
// The feed benchmarks run each stream in both emulation profiles (argument
// profile:0 the default, profile:1 xterm); profile_ratio.sh sets them side by
// side.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_streams.h"
#include "dvmux.h"
#include "feed_benchmarks.h"

namespace {

using namespace dvmux::bench;

void feed_chunked(dv_vt *vt, const std::string &stream) {
    for (size_t at = 0; at < stream.size(); at += k_chunk) {
        const size_t n = stream.size() - at < k_chunk ? stream.size() - at : k_chunk;
        dv_vt_feed(vt, stream.data() + at, static_cast<int>(n));
    }
}

// A screen whose history is already full, so every new line evicts one.
dv_vt *screen_with_full_history(int profile = DV_EMULATION_BASIC) {
    dv_vt *vt = dv_vt_create(k_cols, k_rows, k_history);
    dv_vt_set_emulation(vt, profile);
    static const std::string fill = plain_text(4u << 20, 99);
    feed_chunked(vt, fill);
    return vt;
}

void run_feed(benchmark::State &state, const std::string &stream) {
    dv_vt *vt = screen_with_full_history(static_cast<int>(state.range(0)));
    for (auto _ : state) feed_chunked(vt, stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(stream.size()));
    state.counters["history"] = vt->sb_count;
    dv_vt_destroy(vt);
}

// Bytes for bytes against BM_FeedPlainText: what a huge count costs.
void BM_FeedHugeLineEdits(benchmark::State &state) {
    static const std::string stream = huge_line_edits(256u << 10);
    run_feed(state, stream);
}

void BM_CaptureScreenText(benchmark::State &state) {
    dv_vt *vt = screen_with_full_history();
    feed_chunked(vt, coloured_text(8000));
    for (auto _ : state) {
        char *text = dv_vt_capture_text(vt, 0, 0, 0);
        benchmark::DoNotOptimize(text);
        std::free(text);
    }
    dv_vt_destroy(vt);
}

void BM_CaptureHistoryText(benchmark::State &state) {
    dv_vt *vt = screen_with_full_history();
    size_t bytes = 0;
    for (auto _ : state) {
        char *text = dv_vt_capture_text(vt, 0, -k_history, -1);
        bytes = std::strlen(text);
        std::free(text);
    }
    state.counters["lines"] = vt->sb_count;
    state.counters["bytes"] = static_cast<double>(bytes);
    dv_vt_destroy(vt);
}

// A screen whose history is full of coloured lines, many of them wrapped.
dv_vt *screen_with_coloured_history() {
    dv_vt *vt = dv_vt_create(k_cols, k_rows, k_history);
    static const std::string fill = coloured_text(10u << 20);
    feed_chunked(vt, fill);
    return vt;
}

void run_capture(benchmark::State &state, dv_vt *vt, const char *format, int start, int end,
                 int flags) {
    size_t bytes = 0;
    for (auto _ : state) {
        char *text = dv_vt_capture_as(vt, format, start, end, flags, nullptr, 0);
        bytes = std::strlen(text);
        std::free(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    dv_vt_destroy(vt);
}

// The 80 x 24 screen of coloured text.
void BM_CaptureScreenAnsi(benchmark::State &state) {
    dv_vt *vt = screen_with_full_history();
    feed_chunked(vt, coloured_text(8000));
    run_capture(state, vt, "ansi", 0, 0, 0);
}

void BM_CaptureScreenPictures(benchmark::State &state) {
    dv_vt *vt = screen_with_full_history();
    feed_chunked(vt, coloured_text(8000));
    run_capture(state, vt, state.range(0) ? "svg" : "html", 0, 0, 0);
}

// All 50,000 coloured history lines and the screen, wrapped lines joined.
void BM_CaptureHistoryAnsi(benchmark::State &state) {
    dv_vt *vt = screen_with_coloured_history();
    state.counters["lines"] = vt->sb_count;
    run_capture(state, vt, "ansi", -k_history, k_rows - 1, DV_CAPTURE_JOIN_WRAPPED);
}

// A search of the 50,000 history lines and the screen for a pattern found
// nowhere, so every line is read: 0 a literal, 1 a regex.
void BM_SearchHistory(benchmark::State &state) {
    dv_vt *vt = screen_with_full_history();
    const char *pattern = state.range(0) ? "[0-9]{3}[a-z]{2} ?[A-Z]x{4}" : "no such words";
    for (auto _ : state) {
        char *found = dv_vt_search(vt, pattern, 100, nullptr, 0);
        benchmark::DoNotOptimize(found);
        std::free(found);
    }
    state.counters["lines"] = vt->sb_count + k_rows;
    dv_vt_destroy(vt);
}

// A resize of an 80 x 24 xterm screen whose 50,000-line history is full,
// alternating between two sizes: kind 0 changes only the height (rows go to
// and come back from the history), 1 the width over lines ended by a line
// feed, 2 the width over a history of lines that wrapped by themselves, every
// one of which is re-wrapped (the worst case).
void BM_ResizeFullHistory(benchmark::State &state) {
    const int kind = static_cast<int>(state.range(0));
    dv_vt *vt = dv_vt_create(k_cols, k_rows, k_history);
    dv_vt_set_emulation(vt, DV_EMULATION_XTERM);
    static const std::string plain = plain_text(4u << 20, 99);
    const std::string wrapped = kind == 2 ? long_lines(12u << 20) : std::string();
    feed_chunked(vt, kind == 2 ? wrapped : plain);
    const int other_cols = kind == 0 ? k_cols : 100;
    const int other_rows = kind == 0 ? 30 : k_rows;
    bool at_other = false;
    for (auto _ : state) {
        at_other = !at_other;
        dv_vt_resize(vt, at_other ? other_cols : k_cols, at_other ? other_rows : k_rows);
    }
    state.counters["history"] = vt->sb_count;
    dv_vt_destroy(vt);
}

size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap held by one screen whose history is full of the stream's lines.
void run_heap(benchmark::State &state, const std::string &stream, int cols = k_cols) {
    for (auto _ : state) {
        const size_t before = heap_in_use();
        dv_vt *vt = dv_vt_create(cols, k_rows, k_history);
        feed_chunked(vt, stream);
        const size_t after = heap_in_use();
        state.counters["heap_MB"] = static_cast<double>(after - before) / 1e6;
        state.counters["history"] = vt->sb_count;
        dv_vt_destroy(vt);
    }
}

void BM_HeapPlainHistory(benchmark::State &state) {
    static const std::string stream = plain_text(6u << 20);  // about 100,000 lines
    run_heap(state, stream);
}

void BM_HeapFullWidthHistory(benchmark::State &state) {
    static const std::string stream = full_lines(5u << 20);  // about 64,000 lines
    run_heap(state, stream);
}

// 2,000 columns, every line keeping all its cells: the history stops at
// DV_HISTORY_MAX_BYTES, well before its 50,000 lines.
void BM_HeapWideHistory(benchmark::State &state) {
    constexpr int k_wide = 2000;
    std::string stream;
    for (int i = 0; i < 20000; ++i)
        stream += std::to_string(i) + "\x1b[" + std::to_string(k_wide) + "GX\r\n";
    run_heap(state, stream, k_wide);
}

}  // namespace

void BM_FeedHugeRepeats(benchmark::State &state) {
    static const std::string stream = huge_repeats(256u << 10);
    run_feed(state, stream);
}

[[maybe_unused]] const bool k_shared_feeds = dvmux::bench::register_shared_feeds(run_feed, true);
BENCHMARK(BM_FeedHugeLineEdits)->ArgName("profile")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureScreenText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureHistoryText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureScreenAnsi)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureScreenPictures)->ArgName("svg")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureHistoryAnsi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchHistory)->ArgName("regex")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeFullHistory)
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapPlainHistory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapFullWidthHistory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapWideHistory)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FeedHugeRepeats)->ArgName("profile")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
