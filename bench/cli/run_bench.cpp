// The speed of running a command in a live shell: `dvmux run -- true`
// through a served daemon against `bash -c true` run directly, side by side,
// and dvmux_run of `true` in this process. Each shell has a HOME of its own
// whose .bashrc only sets a prompt.
//
//   cmake --build --preset release --target cli_run_bench
//   build/release/bench/cli/cli_run_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_timing.h"
#include "dvmux.h"
#include "served_daemon.h"

namespace {

using dvmux::bench::now_ms;
using dvmux::bench::percentile;
using dvmux::bench::ServedDaemon;
using dvmux::bench::spawn;
using dvmux::cli::Request;

void report(benchmark::State &state, const std::vector<double> &samples) {
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p90_ms"] = percentile(samples, 0.9);
}

// Runs args to the end; its exit status, or -1.
int run_to_end(const std::vector<std::string> &args) {
    const pid_t pid = spawn(args, true);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A HOME with a minimal .bashrc, and bash as the shell of new sessions.
class Home {
  public:
    Home() {
        char dir[] = "/tmp/dvmux-run-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        std::ofstream(dir_ + "/.bashrc") << "PS1='$ '\n";
        setenv("HOME", dir_.c_str(), 1);
        setenv("SHELL", "/bin/bash", 1);
        setenv("HISTFILE", "/dev/null", 1);
        unsetenv("PROMPT_COMMAND");
    }
    ~Home() {
        if (dir_.empty()) return;
        unlink((dir_ + "/.bashrc").c_str());
        unlink((dir_ + "/d.sock").c_str());
        rmdir(dir_.c_str());
    }
    const std::string &dir() const { return dir_; }

  private:
    std::string dir_;
};

Home &home() {
    static Home h;
    return h;
}

// A served daemon holding one bash session.
class Served {
  public:
    Served() {
        if (home().dir().empty()) return;
        daemon_ = std::make_unique<ServedDaemon>(DVMUX_PROGRAM, home().dir() + "/d.sock");
        ok_ = daemon_->up() && daemon_->ask(Request("new-session")
                                                .text("session", "bench")
                                                .number("cols", 80)
                                                .number("rows", 24));
    }
    bool ok() const { return ok_; }
    const std::string &path() const { return daemon_->path(); }

  private:
    std::unique_ptr<ServedDaemon> daemon_;
    bool ok_ = false;
};

Served &served() {
    static Served s;
    return s;
}

// The two are interleaved in one loop so that both see the same machine
// load; the counters hold each one's median and their difference.
void BM_RunTrueBesideBashCTrue(benchmark::State &state) {
    Served &s = served();
    if (!s.ok()) return state.SkipWithError("no served session");
    const std::vector<std::string> run = {DVMUX_PROGRAM, "run",   "--daemon", s.path(),
                                          "--session",   "bench", "--",       "true"};
    const std::vector<std::string> bash = {"/bin/bash", "-c", "true"};
    if (run_to_end(run) != 0) return state.SkipWithError("dvmux run failed");
    std::vector<double> run_ms, bash_ms;
    for (auto _ : state) {
        double t0 = now_ms();
        if (run_to_end(run) != 0) return state.SkipWithError("dvmux run failed");
        run_ms.push_back(now_ms() - t0);
        t0 = now_ms();
        if (run_to_end(bash) != 0) return state.SkipWithError("bash -c true failed");
        bash_ms.push_back(now_ms() - t0);
    }
    state.counters["run_median_ms"] = percentile(run_ms, 0.5);
    state.counters["run_p90_ms"] = percentile(run_ms, 0.9);
    state.counters["bash_median_ms"] = percentile(bash_ms, 0.5);
    state.counters["bash_p90_ms"] = percentile(bash_ms, 0.9);
    state.counters["median_difference_ms"] = percentile(run_ms, 0.5) - percentile(bash_ms, 0.5);
}
BENCHMARK(BM_RunTrueBesideBashCTrue)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

// dvmux_run of `true` in a session of this process.
void BM_InProcessRunTrue(benchmark::State &state) {
    if (home().dir().empty()) return state.SkipWithError("no home");
    if (dvmux_session_new("inproc", home().dir().c_str(), nullptr, 80, 24) != 0)
        return state.SkipWithError(dvmux_last_error());
    dvmux_run_result result{};
    if (dvmux_run("inproc", -1, -1, "true", 10000, &result) == nullptr)
        return state.SkipWithError(dvmux_last_error());
    std::vector<double> samples;
    for (auto _ : state) {
        const double t0 = now_ms();
        if (dvmux_run("inproc", -1, -1, "true", 10000, &result) == nullptr ||
            result.exit_status != 0)
            return state.SkipWithError("dvmux_run failed");
        samples.push_back(now_ms() - t0);
    }
    report(state, samples);
    dvmux_session_kill("inproc");
}
BENCHMARK(BM_InProcessRunTrue)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
