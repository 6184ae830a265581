// The agent server's cost: a `run` of `true` through `dvmux mcp` beside the
// same run asked of the daemon's socket directly (interleaved, so both see
// the same machine load), and the time from starting `dvmux mcp` to its
// answer to initialize.
//
//   cmake --build --preset release --target cli_mcp_bench
//   taskset -c 3 build/release/bench/cli/cli_mcp_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_timing.h"
#include "served_daemon.h"

namespace {

using dvmux::bench::now_ms;
using dvmux::bench::percentile;
using dvmux::bench::ServedDaemon;
using dvmux::cli::Request;

// The line feed at the end completes the request. Its id 1 and the later ids, 2 for new_session
// and from 11 for the runs, don't collide.
constexpr const char *kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

// A HOME whose .bashrc only sets a prompt, and the daemon serving it.
struct Setup {
    std::string dir;
    std::unique_ptr<ServedDaemon> daemon;
    // If mkdtemp fails, daemon stays null, which is why the benchmarks test the pointer before
    // up(). The environment is set before the daemon is created, so that processes started from
    // here inherit it.
    Setup() {
        char path[] = "/tmp/dvmux-mcp-bench-XXXXXX";
        if (mkdtemp(path) == nullptr) return;
        dir = path;
        std::ofstream(dir + "/.bashrc") << "PS1='$ '\n";
        setenv("HOME", dir.c_str(), 1);
        setenv("SHELL", "/bin/bash", 1);
        setenv("HISTFILE", "/dev/null", 1);
        daemon = std::make_unique<ServedDaemon>(DVMUX_PROGRAM, dir + "/d.sock");
    }
    ~Setup() {
        // The daemon must go first: its socket lies in dir, and rmdir removes only an empty
        // directory.
        daemon.reset();
        unlink((dir + "/.bashrc").c_str());
        rmdir(dir.c_str());
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

// `dvmux mcp` on two pipes.
class McpChild {
  public:
    explicit McpChild(const std::string &socket) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // Without this close the child would hold a write end of its own standard input and
            // never see it end.
            close(in[1]);
            close(out[0]);
            execl(DVMUX_PROGRAM, "dvmux", "mcp", "--daemon", socket.c_str(),
                  static_cast<char *>(nullptr));
            // Unlike exit, _exit skips static destructors, so a failed exec can't run the
            // inherited Setup's cleanup from the child.
            _exit(127);
        }
        close(in[0]);
        // If the parent kept this write end, read in line() could not report end of file after the
        // child exits.
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~McpChild() {
        // Closing the child's input is the only request to stop that it gets, so this must come
        // before waitpid, which would otherwise wait on a server still reading.
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool send(const std::string &line) const {
        return write(to_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // The next line the server writes.
    std::string line() {
        // A read may bring part of a line or more than one. With "a\nb" buffered, this returns "a"
        // and keeps "b" for the next call.
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            char chunk[65536];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            // End of file and errors both give an empty string, which fails the callers' searches
            // for expected text.
            if (n <= 0) return std::string();
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // The next line is taken as the reply without comparing ids, so requests must go one at a
    // time, each answered by exactly one line.
    std::string call(const std::string &line_text) { return send(line_text) ? line() : ""; }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

// Arguments must already be a JSON object, and name is inserted without escaping.
std::string tool_call(int id, const std::string &name, const std::string &arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments +
           "}}\n";
}

void BM_RunTrueThroughMcpBesideSocket(benchmark::State &state) {
    Setup &s = setup();
    if (!s.daemon || !s.daemon->up()) return state.SkipWithError("no daemon");
    if (!s.daemon->ask(Request("new-session").text("session", "direct")))
        return state.SkipWithError("no session");
    McpChild mcp(s.daemon->path());
    if (mcp.call(kInitialize).find("protocolVersion") == std::string::npos)
        return state.SkipWithError("no initialize reply");
    if (mcp.call(tool_call(2, "new_session", R"({"name":"bench"})")).find("\"isError\":false") ==
        std::string::npos)
        return state.SkipWithError("new_session failed");
    const dvmux::cli::DaemonClient direct = dvmux::cli::DaemonClient::for_name(s.daemon->path());
    const std::string run = Request("run").text("session", "direct").text("command", "true").line();
    std::vector<double> mcp_ms, socket_ms;
    int id = 10;
    for (auto _ : state) {
        double t0 = now_ms();
        const std::string reply = mcp.call(tool_call(++id, "run", R"({"command":"true"})"));
        // The sample is taken before the reply is searched, so checking it adds nothing to this
        // time.
        mcp_ms.push_back(now_ms() - t0);
        if (reply.find("\"exit_code\":0") == std::string::npos)
            return state.SkipWithError("run through mcp failed");
        std::string raw;
        t0 = now_ms();
        // A completed exchange doesn't show that the command succeeded, so the status is checked
        // too. The socket's reply calls it exit_status, the tool's exit_code.
        if (direct.send(run, &raw) != dvmux::cli::Exchange::ok ||
            raw.find("\"exit_status\":0") == std::string::npos)
            return state.SkipWithError("run through the socket failed");
        socket_ms.push_back(now_ms() - t0);
    }
    // With 300 samples the median is the sorted element at index 149 (0.5 * 299, truncated), and
    // p90 the one at 269.
    state.counters["mcp_median_ms"] = percentile(mcp_ms, 0.5);
    state.counters["mcp_p90_ms"] = percentile(mcp_ms, 0.9);
    state.counters["socket_median_ms"] = percentile(socket_ms, 0.5);
    state.counters["socket_p90_ms"] = percentile(socket_ms, 0.9);
    // This subtracts one median from the other; it is not the median of the paired differences.
    state.counters["median_difference_ms"] = percentile(mcp_ms, 0.5) - percentile(socket_ms, 0.5);
}
BENCHMARK(BM_RunTrueThroughMcpBesideSocket)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// From fork to the initialize reply's line, the daemon already running.
void BM_McpStartAndInitialize(benchmark::State &state) {
    Setup &s = setup();
    if (!s.daemon || !s.daemon->up()) return state.SkipWithError("no daemon");
    std::vector<double> samples;
    for (auto _ : state) {
        const double t0 = now_ms();
        // Each iteration starts a new server. Its destructor waits for the exit after the sample
        // is stored, so shutdown counts in the benchmark's own real time but not in the counters.
        McpChild mcp(s.daemon->path());
        const std::string reply = mcp.call(kInitialize);
        samples.push_back(now_ms() - t0);
        if (reply.find("\"protocolVersion\":\"2025-11-25\"") == std::string::npos)
            return state.SkipWithError("no initialize reply");
    }
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p90_ms"] = percentile(samples, 0.9);
}
BENCHMARK(BM_McpStartAndInitialize)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
