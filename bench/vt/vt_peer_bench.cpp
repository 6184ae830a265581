// The feed benchmarks of vt_bench run on libvterm, the reference screen, as a
// host would use it: the same streams in the same chunks into 80 x 24, its
// screen layer with the alternate grid. Its fastest use is measured: no
// callback takes the lines it scrolls off (keeping them in a history of
// 50,000 lines, as this library does, costs libvterm a third more on plain
// text). peer_ratio.sh sets the two side by side.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <string>

#include "bench_streams.h"
#include "feed_benchmarks.h"

namespace {

using namespace dvmux::bench;

struct peer {
    VTerm *vt;
    peer() : vt(vterm_new(k_rows, k_cols)) {
        vterm_set_utf8(vt, 1);
        VTermScreen *screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~peer() { vterm_free(vt); }
    void feed(const std::string &stream) {
        for (size_t at = 0; at < stream.size(); at += k_chunk) {
            const size_t n = stream.size() - at < k_chunk ? stream.size() - at : k_chunk;
            vterm_input_write(vt, stream.data() + at, n);
        }
        vterm_screen_flush_damage(vterm_obtain_screen(vt));
    }
};

void run_feed(benchmark::State &state, const std::string &stream) {
    peer p;
    static const std::string fill = plain_text(4u << 20, 99);
    p.feed(fill);  // as vt_bench fills its history first
    for (auto _ : state) p.feed(stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(stream.size()));
}

}  // namespace

[[maybe_unused]] const bool k_shared_feeds = dvmux::bench::register_shared_feeds(run_feed, false);

BENCHMARK_MAIN();
