// dvmux-record --show RECORDING: prints the screen at every marker.
//
// dvmux-record SCRIPT OUTPUT: runs the script's program on a pseudo-terminal
// of 80 x 24 with TERM=xterm-256color in a fresh directory that is also its
// HOME, types the script's key lines one by one, each once the output has
// paused, and writes the output with a marker at every key to OUTPUT. The
// output also goes through a screen in the xterm profile, whose answers to
// status and attribute requests are written back as an xterm would.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "dvmux.h"
#include "recording.h"
#include "script.h"
#include "vt/host_queries.h"

namespace dvmux::record {
namespace {

constexpr int k_cols = 80;
constexpr int k_rows = 24;

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

struct session {
    dv_pty pty{};
    dv_vt *vt = nullptr;
    recording out;
    bool ended = false;
};

void write_all(dv_pty *pty, const char *data, size_t len) {
    for (size_t done = 0; done < len;) {
        const int n = dv_pty_write(pty, data + done, static_cast<int>(len - done));
        if (n < 0) return;
        if (n == 0) usleep(1000);
        done += static_cast<size_t>(n > 0 ? n : 0);
    }
}

// Reads until the output has paused for settle_ms (after at least some
// output when wait_first is set), limit_ms have passed or the child ended.
void read_until_quiet(session &s, const script &sc, bool wait_first) {
    char buf[4096];
    const long long start = now_ms();
    long long last = start;
    bool seen = !wait_first;
    while (!s.ended) {
        const long long t = now_ms();
        if (t - start >= sc.limit_ms || (seen && t - last >= sc.settle_ms)) return;
        const int n = dv_pty_read(&s.pty, buf, sizeof buf, 20);
        if (n < 0) {
            s.ended = true;
            return;
        }
        if (n == 0) continue;
        s.out.events.push_back({false, std::string(buf, static_cast<size_t>(n))});
        dv_vt_feed(s.vt, buf, n);
        char answers[256];
        const size_t len = vt::take_answers(s.vt, answers, sizeof answers);
        write_all(&s.pty, answers, len);
        last = now_ms();
        seen = true;
    }
}

bool run_setup(const script &sc) {
    for (const std::string &line : sc.setup) {
        const int status = system(line.c_str());
        if (status != 0) {
            fprintf(stderr, "dvmux-record: setup failed: %s\n", line.c_str());
            return false;
        }
    }
    return true;
}

int record(const script &sc, const std::string &output) {
    char dir[] = "/tmp/dvmux-record-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
        perror("dvmux-record: working directory");
        return 1;
    }
    setenv("HOME", dir, 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("SHELL", "/bin/sh", 1);
    for (const std::string &e : sc.env) putenv(strdup(e.c_str()));
    if (!run_setup(sc)) return 1;
    session s;
    s.out.cols = k_cols;
    s.out.rows = k_rows;
    s.vt = dv_vt_create(k_cols, k_rows, 1000);
    dv_vt_set_emulation(s.vt, DV_EMULATION_XTERM);
    if (dv_pty_open(&s.pty, sc.command.c_str(), dir, k_cols, k_rows) != 0) {
        fprintf(stderr, "dvmux-record: cannot start %s\n", sc.command.c_str());
        return 1;
    }
    read_until_quiet(s, sc, true);
    for (const std::string &keys : sc.keys) {
        if (s.ended) break;
        s.out.events.push_back({true, keys});
        const std::string bytes = key_bytes(keys, vt::cursor_keys_application(s.vt));
        write_all(&s.pty, bytes.data(), bytes.size());
        read_until_quiet(s, sc, false);
    }
    s.out.events.push_back({true, "(end)"});
    dv_pty_close(&s.pty);
    dv_vt_destroy(s.vt);
    std::string cleanup = std::string("rm -rf ") + dir;
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "dvmux-record: %s left behind\n", dir);
    if (!write_recording(output, s.out)) {
        fprintf(stderr, "dvmux-record: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

int show(const std::string &path) {
    recording rec;
    if (!read_recording(path, rec)) {
        fprintf(stderr, "dvmux-record: %s is no recording\n", path.c_str());
        return 1;
    }
    dv_vt *vt = dv_vt_create(rec.cols, rec.rows, 1000);
    dv_vt_set_emulation(vt, DV_EMULATION_XTERM);
    for (const event &e : rec.events) {
        if (!e.is_key) {
            dv_vt_feed(vt, e.text.data(), static_cast<int>(e.text.size()));
            continue;
        }
        char *text = dv_vt_capture_text(vt, 1, 0, 0);
        printf("---- before %s (cursor %d,%d)\n%s", e.text.c_str(), vt->cursor_x, vt->cursor_y,
               text);
        free(text);
    }
    dv_vt_destroy(vt);
    return 0;
}

}  // namespace
}  // namespace dvmux::record

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--show") == 0) return dvmux::record::show(argv[2]);
    if (argc != 3) {
        fprintf(stderr, "usage: dvmux-record SCRIPT OUTPUT | dvmux-record --show RECORDING\n");
        return 2;
    }
    dvmux::record::script sc;
    std::string error;
    if (!dvmux::record::read_script(argv[1], sc, error)) {
        fprintf(stderr, "dvmux-record: %s\n", error.c_str());
        return 2;
    }
    std::string output = argv[2];
    if (output[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) output = std::string(cwd) + "/" + output;
    }
    return dvmux::record::record(sc, output);
}
