// The dvmux program's speed: a subcommand end to end (process start,
// request, reply, exit), the time from a change of an 80 x 24 pane to its
// redraw by attach, and the processor time attach takes while nothing changes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// Processor time of a process so far, in milliseconds.
double cpu_ms(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr) return 0;
    char buf[1024] = "";
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char *p = strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    if (p == nullptr ||
        sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// Context switches of a process so far, voluntary and not, over all its
// threads.
long context_switches(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr) return 0;
    char line[256];
    long total = 0, n = 0;
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1 ||
            sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
            total += n;
    fclose(f);
    return total;
}

// A serve, a session whose active pane repaints itself on request, and an
// attach on a terminal of this process whose output feeds a screen here.
class Rig {
  public:
    Rig() {
        char dir[] = "/tmp/dvmux-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        setenv("SHELL", "/bin/sh", 1);
        daemon_ = std::make_unique<ServedDaemon>(DVMUX_PROGRAM, dir_ + "/d.sock");
        ask(Request("new-session").text("session", "bench").number("cols", 80).number("rows", 24));
        ask(Request("new-window").text("session", "bench").text("subcmd", FULL_SCREEN_PAINTER));
        winsize ws{24, 80, 0, 0};
        attach_ = forkpty(&term_fd_, nullptr, nullptr, &ws);
        if (attach_ == 0) {
            execl(DVMUX_PROGRAM, "dvmux", "attach", "--daemon", path().c_str(), "--session",
                  "bench", static_cast<char *>(nullptr));
            _exit(127);
        }
        fcntl(term_fd_, F_SETFL, O_NONBLOCK);
        screen_ = dv_vt_create(80, 24, 10);
        ok_ = daemon_->up() && attach_ > 0 && screen_ != nullptr;
    }

    ~Rig() {
        if (attach_ > 0) {
            kill(attach_, SIGTERM);
            waitpid(attach_, nullptr, 0);
        }
        daemon_.reset();  // its socket goes before the directory
        if (term_fd_ >= 0) close(term_fd_);
        dv_vt_destroy(screen_);
        if (!dir_.empty()) rmdir(dir_.c_str());
    }

    bool ok() const { return ok_; }
    const std::string &path() const { return daemon_->path(); }
    pid_t attach_pid() const { return attach_; }
    pid_t serve_pid() const { return daemon_->pid(); }

    bool ask(const Request &req) const { return daemon_->ask(req); }

    // Takes in what attach has drawn so far.
    void drain(int wait_ms) {
        pollfd pfd{term_fd_, POLLIN, 0};
        if (poll(&pfd, 1, wait_ms) <= 0) return;
        char buf[65536];
        ssize_t n;
        while ((n = read(term_fd_, buf, sizeof buf)) > 0)
            dv_vt_feed(screen_, buf, static_cast<int>(n));
    }

    // Whether the last row of the terminal starts with text.
    bool last_row_starts_with(const std::string &text) {
        dv_vt_lock(screen_);
        bool same = true;
        for (size_t i = 0; same && i < text.size(); ++i) {
            const dv_cell *cell = dv_vt_get_cell(screen_, static_cast<int>(i), 23);
            same = cell != nullptr && cell->text[0] == text[i];
        }
        dv_vt_unlock(screen_);
        return same;
    }

  private:
    std::string dir_;
    std::unique_ptr<ServedDaemon> daemon_;
    pid_t attach_ = -1;
    int term_fd_ = -1;
    dv_vt *screen_ = nullptr;
    bool ok_ = false;
};

Rig &rig() {
    static Rig r;
    return r;
}

void BM_SubcommandEndToEnd(benchmark::State &state) {
    Rig &r = rig();
    if (!r.ok()) return state.SkipWithError("no rig");
    std::vector<double> samples;
    for (auto _ : state) {
        const double t0 = now_ms();
        const pid_t pid = spawn({DVMUX_PROGRAM, "list-sessions", "--daemon", r.path()}, true);
        int status = 0;
        waitpid(pid, &status, 0);
        samples.push_back(now_ms() - t0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("list-sessions failed");
    }
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p90_ms"] = percentile(samples, 0.9);
}
BENCHMARK(BM_SubcommandEndToEnd)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);

// From the request that makes the pane repaint all of its 80 x 24 cells to
// the moment the attached terminal shows the new last row.
void BM_AttachRedrawsAChangedPane(benchmark::State &state) {
    Rig &r = rig();
    if (!r.ok()) return state.SkipWithError("no rig");
    std::vector<double> samples;
    int counter = 0;
    for (auto _ : state) {
        char marker[16];
        snprintf(marker, sizeof marker, "M%06d", ++counter);
        const double t0 = now_ms();
        r.ask(Request("write").text("session", "bench").text("data", std::string(marker) + "\r"));
        while (!r.last_row_starts_with(marker)) {
            r.drain(1);
            if (now_ms() - t0 > 2000) return state.SkipWithError("no redraw within 2 s");
        }
        samples.push_back(now_ms() - t0);
        // Let the screen settle so each change starts from a quiet pane.
        r.drain(3);
    }
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p99_ms"] = percentile(samples, 0.99);
    state.counters["max_ms"] = percentile(samples, 1.0);
}
BENCHMARK(BM_AttachRedrawsAChangedPane)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Processor time of attach (and of the serve feeding it) while nothing
// changes, as a share of one core, and attach's context switches per second
// (its main thread's: /proc/PID/status counts the thread group leader).
void BM_AttachIdleCpu(benchmark::State &state) {
    Rig &r = rig();
    if (!r.ok()) return state.SkipWithError("no rig");
    r.drain(200);
    double attach_share = 0, serve_share = 0, switches = 0;
    for (auto _ : state) {
        const long c0 = context_switches(r.attach_pid());
        const double a0 = cpu_ms(r.attach_pid()), s0 = cpu_ms(r.serve_pid()), t0 = now_ms();
        const double end = t0 + state.range(0) * 1000.0;
        while (now_ms() < end) r.drain(100);
        const double elapsed = now_ms() - t0;
        attach_share = 100.0 * (cpu_ms(r.attach_pid()) - a0) / elapsed;
        serve_share = 100.0 * (cpu_ms(r.serve_pid()) - s0) / elapsed;
        switches = (context_switches(r.attach_pid()) - c0) * 1000.0 / elapsed;
    }
    state.counters["attach_switches_per_s"] = switches;
    state.counters["attach_cpu_percent"] = attach_share;
    state.counters["serve_cpu_percent"] = serve_share;
}
BENCHMARK(BM_AttachIdleCpu)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
