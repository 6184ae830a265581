// Creating and killing sessions: the time a host waits for each, for a pane
// whose child ends on SIGTERM and for an interactive shell that ignores it.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dvmux.h"

namespace {

// A scratch directory holding the program the session's pane runs as its shell.
class ShellFixture {
  public:
    explicit ShellFixture(const char *script_body) {
        char templ[] = "/tmp/dvmux-bench-XXXXXX";
        dir_ = mkdtemp(templ) != nullptr ? templ : "/tmp";
        script_ = dir_ + "/shell";
        if (FILE *f = fopen(script_.c_str(), "w")) {
            fprintf(f, "#!/bin/sh\n%s\n", script_body);
            fclose(f);
            chmod(script_.c_str(), 0700);
        }
        const std::string user = "dvmuxbench" + std::to_string(getpid());
        setenv("USER", user.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
    }
    ~ShellFixture() {
        unlink(script_.c_str());
        rmdir(dir_.c_str());
    }
    const char *script() const { return script_.c_str(); }

  private:
    std::string dir_;
    std::string script_;
};

// Waits until the session's pane shows something: the shell's prompt.
bool wait_for_prompt(const char *session) {
    for (int i = 0; i < 5000; ++i) {
        if (dvmux_capture_pane(session, 1, 0, 0)[0] != '\n') return true;
        usleep(1000);
    }
    return false;
}

// ready: the child has started and printed (a shell has set up its signal
// handling) before the kill is timed; the wait itself is not timed.
void run_cycles(benchmark::State &state, const char *shell, bool ready) {
    setenv("SHELL", shell, 1);
    for (auto _ : state) {
        if (dvmux_session_new("bench", nullptr, nullptr, 80, 24) != 0) {
            state.SkipWithError("cannot create a session");
            break;
        }
        if (ready) {
            state.PauseTiming();
            const bool up = wait_for_prompt("bench");
            state.ResumeTiming();
            if (!up) {
                state.SkipWithError("the shell printed no prompt");
                break;
            }
        }
        dvmux_session_kill("bench");
    }
    dvmux_daemon_stop();
}

void BM_CreateKillSleep(benchmark::State &state) {
    ShellFixture fixture("exec sleep 60");
    run_cycles(state, fixture.script(), false);
}
BENCHMARK(BM_CreateKillSleep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// bash started without arguments in a terminal is interactive and ignores
// SIGTERM, so each kill waits out the grace period before SIGKILL.
void BM_CreateKillInteractiveShell(benchmark::State &state) {
    ShellFixture fixture("exec sleep 60");
    run_cycles(state, "/bin/bash", true);
}
BENCHMARK(BM_CreateKillInteractiveShell)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50);

// A session of four windows with a shell each: the panes stop together.
void BM_CreateKillFourShells(benchmark::State &state) {
    ShellFixture fixture("exec sleep 60");
    setenv("SHELL", "/bin/bash", 1);
    for (auto _ : state) {
        if (dvmux_session_new("bench4", nullptr, nullptr, 80, 24) != 0) {
            state.SkipWithError("cannot create a session");
            break;
        }
        for (int i = 0; i < 3; ++i) dvmux_new_window("bench4", nullptr, nullptr);
        state.PauseTiming();
        const bool up = wait_for_prompt("bench4");
        state.ResumeTiming();
        if (!up) {
            state.SkipWithError("the shell printed no prompt");
            break;
        }
        dvmux_session_kill("bench4");
    }
    dvmux_daemon_stop();
}
BENCHMARK(BM_CreateKillFourShells)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Only the kill of a session of four interactive shells is timed. bash
// without startup files, in a home of its own, ends on SIGHUP.
void BM_KillFourShells(benchmark::State &state) {
    ShellFixture fixture("exec /bin/bash --norc --noprofile");
    setenv("SHELL", fixture.script(), 1);
    for (auto _ : state) {
        state.PauseTiming();
        bool up = dvmux_session_new("bench4", nullptr, nullptr, 80, 24) == 0;
        for (int i = 1; i < 4 && up; ++i) up = dvmux_new_window("bench4", nullptr, nullptr) == i;
        for (int i = 0; i < 4 && up; ++i)
            up = dvmux_select_window("bench4", i) == 0 && wait_for_prompt("bench4");
        state.ResumeTiming();
        if (!up) {
            state.SkipWithError("the shells did not start");
            break;
        }
        dvmux_session_kill("bench4");
    }
    dvmux_daemon_stop();
}
BENCHMARK(BM_KillFourShells)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
