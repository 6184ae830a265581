// Round trips through the control daemon (connect, request, reply, close)
// from one client, against the same loop on a bare Unix-socket echo server.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "dvmux.h"

namespace {

constexpr const char *kPing = "{\"cmd\":\"ping\"}\n";
constexpr const char *kCapture = "{\"cmd\":\"capture-pane\",\"session\":\"bench\"}\n";

std::string socket_path(const char *tag) {
    char path[108];
    snprintf(path, sizeof path, "/tmp/dvmux-bench-%d-%s.sock", static_cast<int>(getpid()), tag);
    return path;
}

sockaddr_un address(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// Answers every connection with the bytes it read, then closes it: the least
// a server can do per connection.
class EchoServer {
  public:
    EchoServer() : path_(socket_path("echo")) {
        const sockaddr_un addr = address(path_);
        unlink(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(fd_, 32) != 0)
            abort();
        thread_ = std::thread([this] {
            char buf[65536];
            for (;;) {
                const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                const ssize_t n = read(conn, buf, sizeof buf);
                if (n > 0) send(conn, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
                close(conn);
            }
        });
    }
    ~EchoServer() {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        unlink(path_.c_str());
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
    std::thread thread_;
};

// The client side of one bare exchange, written like the library's client.
bool echo_round_trip(const std::string &path, const char *request) {
    const sockaddr_un addr = address(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return false;
    }
    const size_t len = strlen(request);
    bool ok = send(fd, request, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
    char buf[65536];
    size_t got = 0;
    for (ssize_t n; ok && (n = read(fd, buf + got, sizeof buf - got)) > 0;) got += n;
    close(fd);
    return ok && got == len;
}

bool daemon_round_trip(const std::string &path, const char *request) {
    char *reply = nullptr;
    const bool ok = dv_ipc_client_send(path.c_str(), request, &reply, 1000) == 0 &&
                    reply != nullptr && reply[0] != '\0';
    free(reply);
    return ok;
}

// One daemon and one session with a full 80 x 24 screen for the whole run.
class Daemon {
  public:
    Daemon() : path_(socket_path("daemon")) {
        char user[64];
        snprintf(user, sizeof user, "dvmuxbench%d", static_cast<int>(getpid()));
        setenv("USER", user, 1);
        setenv("SHELL", "/bin/sh", 1);
        if (dv_ipc_daemon_start(path_.c_str()) != 0) abort();
        dv_session *session = dv_session_create("bench", nullptr, 80, 24);
        if (session == nullptr) abort();
        // Twenty-four full rows, then nothing more.
        if (dv_session_new_window(session, nullptr,
                                  "i=0; while [ $i -lt 23 ]; do printf '%079d\\n' $i; "
                                  "i=$((i+1)); done; printf '%079d' 23; exec sleep 1000") != 1)
            abort();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!screen_is_full() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Daemon() {
        dv_session_kill("bench");
        dv_ipc_daemon_stop();
    }
    const std::string &path() const { return path_; }

  private:
    static bool screen_is_full() {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        dv_session *session = dv_session_find("bench");
        char *text = session != nullptr ? dv_session_capture_pane(session, 1, 0, 0) : nullptr;
        dv_server_unlock(server);
        const bool full = text != nullptr && strstr(text, "00023\n") != nullptr;
        free(text);
        return full;
    }

    std::string path_;
};

Daemon &daemon_instance() {
    static Daemon daemon;
    return daemon;
}

EchoServer &echo_instance() {
    static EchoServer echo;
    return echo;
}

void BM_PingRoundTrip(benchmark::State &state) {
    const std::string &path = daemon_instance().path();
    for (auto _ : state)
        if (!daemon_round_trip(path, kPing)) state.SkipWithError("ping failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime();

void BM_CapturePaneRoundTrip(benchmark::State &state) {
    const std::string &path = daemon_instance().path();
    for (auto _ : state)
        if (!daemon_round_trip(path, kCapture)) state.SkipWithError("capture failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapturePaneRoundTrip)->UseRealTime();

void BM_EchoRoundTrip(benchmark::State &state) {
    const std::string &path = echo_instance().path();
    for (auto _ : state)
        if (!echo_round_trip(path, kPing)) state.SkipWithError("echo failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EchoRoundTrip)->UseRealTime();

// Both loops in turn in one run, so the ratio is measured under the same load.
void BM_PingAgainstEcho(benchmark::State &state) {
    const std::string &daemon = daemon_instance().path();
    const std::string &echo = echo_instance().path();
    using clock = std::chrono::steady_clock;
    clock::duration ping_time{}, echo_time{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        if (!daemon_round_trip(daemon, kPing)) state.SkipWithError("ping failed");
        const auto t1 = clock::now();
        if (!echo_round_trip(echo, kPing)) state.SkipWithError("echo failed");
        const auto t2 = clock::now();
        ping_time += t1 - t0;
        echo_time += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double ping_rate = n / std::chrono::duration<double>(ping_time).count();
    const double echo_rate = n / std::chrono::duration<double>(echo_time).count();
    state.counters["ping_per_s"] = ping_rate;
    state.counters["echo_per_s"] = echo_rate;
    state.counters["ping_to_echo"] = ping_rate / echo_rate;
}
BENCHMARK(BM_PingAgainstEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
