// What keeping a pane's raw output costs: the end-to-end throughput of a pane
// whose child writes 16 MiB of text, with and without a running pipe into a
// file, in both profiles; and the ring's and the pipe's own rates on the
// reader thread's chunks, which set against the end-to-end rate give their
// shares of the reader's time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "dvmux.h"
#include "session/output_ring.h"
#include "session/pane_access.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ds = dvmux::session;

constexpr size_t kOutputBytes = 16u << 20;

// A directory of this process with the text file the children print.
const std::string &work_dir() {
    static const std::string dir = [] {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("dvmux-output-bench-" + std::to_string(getpid())))
                               .string();
        std::filesystem::create_directories(path);
        std::ofstream out(path + "/text");
        std::string line;
        for (size_t done = 0, n = 0; done < kOutputBytes; done += line.size(), ++n) {
            line = "line " + std::to_string(n) + ": the quick brown fox jumps over the lazy dog " +
                   std::string(n % 23, '.') + "\n";
            out << line;
        }
        return path;
    }();
    return dir;
}

size_t text_size() { return std::filesystem::file_size(work_dir() + "/text"); }

dv_pane *first_pane(dv_session *session, int window) { return session->windows[window]->panes[0]; }

bool reader_runs(dv_pane *pane) {
    return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0;
}

// One pane printing the text once, timed from the line that starts it to
// the end of its reader thread, which has then fed every byte to the screen.
// Arguments: pipe (0 or 1), profile (DV_EMULATION_*).
void BM_PaneOutput(benchmark::State &state) {
    const bool pipe = state.range(0) != 0;
    const std::string command = "read go; exec cat " + work_dir() + "/text";
    const std::string log = work_dir() + "/pipe.log";
    dv_server *server = dv_server_instance();
    for (auto _ : state) {
        dv_session *session = dv_session_create("out", nullptr, 80, 24);
        const int window = dv_session_new_window(session, nullptr, command.c_str());
        dv_server_lock(server);
        dv_vt_set_emulation(first_pane(session, window)->vt, static_cast<int>(state.range(1)));
        const char *error = nullptr;
        std::filesystem::remove(log);
        if (pipe && ds::pane_pipe(session, window, 0, log.c_str(), &error) != 0)
            state.SkipWithError(error);
        dv_pane *pane = first_pane(session, window);
        dv_server_unlock(server);
        const auto start = Clock::now();
        dv_server_lock(server);
        dv_session_write(session, "\n", 1);
        dv_server_unlock(server);
        while (reader_runs(pane)) usleep(200);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (pipe && std::filesystem::file_size(log) < text_size())
            state.SkipWithError("the pipe lost output");
        dv_session_kill("out");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size()));
}
BENCHMARK(BM_PaneOutput)
    ->ArgNames({"pipe", "profile"})
    ->Args({0, DV_EMULATION_BASIC})
    ->Args({1, DV_EMULATION_BASIC})
    ->Args({0, DV_EMULATION_XTERM})
    ->Args({1, DV_EMULATION_XTERM})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

// The log's work per chunk of 4 KiB, as the reader thread does it: with a
// reader taking each chunk, and with nobody reading, where the full log
// drops its oldest bytes on every append.
void BM_RingAppend(benchmark::State &state) {
    const bool drained = state.range(0) != 0;
    ds::OutputLog log;
    ds::OutputReader reader;
    std::string chunk(4096, 'x');
    char out[4096];
    for (auto _ : state) {
        log.append(chunk.data(), chunk.size());
        if (drained) benchmark::DoNotOptimize(reader.take(log, out, sizeof out));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_RingAppend)->ArgName("drained")->Arg(1)->Arg(0);

// A running pipe's work per chunk of 4 KiB: one append to a file, which is
// emptied every 64 MiB outside the timing.
void BM_PipeWrite(benchmark::State &state) {
    const std::string path = work_dir() + "/pipe-write.log";
    ds::OutputPipe pipe;
    const char *error = nullptr;
    std::string chunk(4096, 'x');
    size_t written = 0;
    for (auto _ : state) {
        if (written == 0 && pipe.start(path.c_str(), &error) != 0) state.SkipWithError(error);
        pipe.write(chunk.data(), chunk.size());
        written += chunk.size();
        if (written >= (64u << 20)) {
            state.PauseTiming();
            pipe.stop();
            std::filesystem::remove(path);
            written = 0;
            state.ResumeTiming();
        }
    }
    if (!pipe.status().active) state.SkipWithError("the pipe stopped");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_PipeWrite);

}  // namespace

BENCHMARK_MAIN();
