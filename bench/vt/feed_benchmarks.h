// The feed benchmarks every screen runs on the same streams in the same
// chunks, so this library's screen and the reference screens compare by name:
// BM_Feed<stream>, registered with each benchmark's own way to feed a screen.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "bench_streams.h"

namespace dvmux::bench {

// Feeds the stream to a new screen for as long as the state runs.
using feed_run = void (*)(benchmark::State &state, const std::string &stream);

// Registers BM_FeedPlainText, BM_FeedColouredText, BM_FeedRedraws,
// BM_FeedUtf8Text and BM_FeedRealPrograms, each feeding its stream with run;
// with profiles, each for argument profile:0 (the default) and profile:1
// (xterm). Each stream is made on its benchmark's first run, so a filtered
// run makes only its own. Returns true, for a static initialiser to call it.
inline bool register_shared_feeds(feed_run run, bool profiles) {
    struct shared_feed {
        const char *name;
        std::string (*make)();
        std::string stream;
        bool made;
    };
    static shared_feed feeds[] = {
        {"BM_FeedPlainText", [] { return plain_text(k_stream_bytes); }, {}, false},
        {"BM_FeedColouredText", [] { return coloured_text(k_stream_bytes); }, {}, false},
        {"BM_FeedRedraws", [] { return redraws(k_stream_bytes); }, {}, false},
        {"BM_FeedUtf8Text", [] { return utf8_text(k_stream_bytes); }, {}, false},
        {"BM_FeedRealPrograms", [] { return real_programs(k_stream_bytes); }, {}, false},
    };
    for (shared_feed &feed : feeds) {
        benchmark::internal::Benchmark *b =
            benchmark::RegisterBenchmark(feed.name, [run, &feed](benchmark::State &state) {
                if (!feed.made) feed.stream = feed.make(), feed.made = true;
                run(state, feed.stream);
            });
        b->Unit(benchmark::kMillisecond);
        if (profiles) b->ArgName("profile")->Arg(0)->Arg(1);
    }
    return true;
}

}  // namespace dvmux::bench
