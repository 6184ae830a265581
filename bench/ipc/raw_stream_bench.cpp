// What a raw lossless follower costs the pane it follows: a pane prints
// 200 MB of text lines as fast as it can, alone and with a follower that
// takes every byte of it through a raw lossless subscription (decoding the
// base64 as a client would). Both report the pane's throughput; the
// follower should cost it no more than a tenth. BM_LosslessFollowerCost
// gives that cost as the median of alternated pairs of runs; the pairs come
// as its argument (--benchmark_filter=Cost runs it alone).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "dvmux.h"

namespace {

constexpr long long kBytes = 200LL * 1000 * 1000;

std::string g_path;

std::string ask(const std::string &request) {
    char *reply = nullptr;
    if (dv_ipc_client_send(g_path.c_str(), request.c_str(), &reply, 600000) != 0) return "";
    std::string text = reply != nullptr ? reply : "";
    free(reply);
    return text;
}

int connect_to(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads a raw stream's lines until the exit event, decoding every output
// event; the bytes decoded.
long long follow(int fd) {
    std::string buffer, bytes;
    long long total = 0;
    char chunk[1 << 16];
    for (;;) {
        size_t start = 0, end;
        while ((end = buffer.find('\n', start)) != std::string::npos) {
            const std::string_view line(buffer.data() + start, end - start);
            start = end + 1;
            if (line.find("\"event\":\"exit\"") != std::string::npos) return total;
            const size_t at = line.find("\"data_b64\":\"");
            if (at == std::string::npos) continue;
            const size_t from = at + 12;
            dvmux::base64::decode(line.substr(from, line.size() - from - 2), &bytes);
            total += static_cast<long long>(bytes.size());
        }
        buffer.erase(0, start);
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return total;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// One run of the pane printing kBytes: the seconds from the go to the
// program's end (the follower, if any, joined after). follower 0: none, 1: a
// lossless one, 2: one that may drop bytes. received gets what it decoded
// over kBytes; false (with why) when the run could not be made.
bool run_once(int follower, double *seconds, double *received, const char **why) {
    const bool followed = follower != 0;
    const bool lossless = follower == 1;
    const std::string created =
        ask(R"({"cmd":"new-window","session":"bench","subcmd":"stty -echo; read x; )"
            R"(yes 0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvw | )"
            R"(head -c )" +
            std::to_string(kBytes) + R"("})");
    const size_t at = created.find("\"index\":");
    if (at == std::string::npos) {
        *why = "no window";
        return false;
    }
    const std::string target =
        ",\"window\":" + std::to_string(atoi(created.c_str() + at + 8)) + ",\"pane_id\":0}";
    ask(R"({"cmd":"wait-for","session":"bench","quiet_ms":100)" + target);
    int fd = -1;
    std::atomic<long long> got{0};
    std::thread reader;
    if (followed) {
        fd = connect_to(g_path);
        const std::string line = R"({"cmd":"subscribe","session":"bench","raw":1,"lossless":)" +
                                 std::to_string(lossless ? 1 : 0) + target + "\n";
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        reader = std::thread([&] { got = follow(fd); });
    }
    const auto began = std::chrono::steady_clock::now();
    ask(R"({"cmd":"write","session":"bench","data":"go\n")" + target);
    ask(R"({"cmd":"wait-for","session":"bench","exit":1,"timeout_ms":600000)" + target);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    *received = 1;
    bool whole = true;
    if (followed) {
        reader.join();
        close(fd);
        whole = !lossless || got >= kBytes;
        // What a follower that may drop got: below 1 it fell behind.
        *received = static_cast<double>(got) / kBytes;
    }
    ask(R"({"cmd":"kill-window","session":"bench")" + target);
    if (!whole) *why = "the follower missed bytes";
    return whole;
}

void BM_PanePrints200MB(benchmark::State &state) {
    const int follower = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double seconds = 0, received = 0;
        const char *why = nullptr;
        if (!run_once(follower, &seconds, &received, &why)) {
            state.SkipWithError(why);
            break;
        }
        state.SetIterationTime(seconds);
        if (follower != 0) state.counters["received"] = received;
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PanePrints200MB)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("follower")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The follower's cost as one figure: pairs of runs, one alone and one with a
// lossless follower, their order swapped from pair to pair, so the load of a
// shared machine falls on both alike. Reports the medians of both rates and
// the median of the pairs' costs (1 - followed / alone), in percent.
void BM_LosslessFollowerCost(benchmark::State &state) {
    const int pairs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<double> alone, followed, cost;
        for (int i = 0; i < pairs; ++i) {
            double rate[2] = {0, 0};
            for (int k = 0; k < 2; ++k) {
                const int follower = (i % 2 == 0) == (k == 0) ? 0 : 1;
                double seconds = 0, received = 0;
                const char *why = nullptr;
                if (!run_once(follower, &seconds, &received, &why)) {
                    state.SkipWithError(why);
                    return;
                }
                rate[follower] = static_cast<double>(kBytes) / 1e6 / seconds;
            }
            alone.push_back(rate[0]);
            followed.push_back(rate[1]);
            cost.push_back(100.0 * (1.0 - rate[1] / rate[0]));
        }
        state.counters["alone_MBps"] = median(alone);
        state.counters["followed_MBps"] = median(followed);
        state.counters["cost_pct"] = median(cost);
        state.counters["cost_of_medians_pct"] = 100.0 * (1.0 - median(followed) / median(alone));
        for (int i = 0; i < pairs; ++i)
            fprintf(stderr, "pair %d: alone %.1f MB/s, followed %.1f MB/s, cost %.1f%%\n", i + 1,
                    alone[i], followed[i], cost[i]);
    }
}
BENCHMARK(BM_LosslessFollowerCost)
    ->Arg(9)
    ->ArgName("pairs")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    char path[64];
    snprintf(path, sizeof path, "/tmp/dvmux-rawbench-%d.sock", static_cast<int>(getpid()));
    g_path = path;
    setenv("SHELL", "/bin/sh", 1);
    if (dv_ipc_daemon_start(g_path.c_str()) != 0) return 1;
    ask(R"({"cmd":"new-session","name":"bench","emulation":"xterm","shell_integration":0})");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    ask(R"({"cmd":"kill-session","session":"bench"})");
    dv_ipc_daemon_stop();
    return 0;
}
