// Round trips through the control daemon (connect, request, reply, close).
// Ping is measured against a bare Unix-socket server that answers the same
// reply, with the same client code (the library's) reading both; ping again
// with a hundred silent peers connected, and with a thousand waits parked on
// a `dvmux serve`; and capture-pane from one and from eight clients at once,
// against this build's `dvmux serve` and, when DVMUX_OLD_PROGRAM names
// another build's dvmux, against that one in the same run; and ping and
// capture-pane of this build's serve against a bare server process answering
// the same bytes, from 1 and 8 clients.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dvmux.h"

namespace {

// Times request and reply pairs over Unix sockets, sending fixed JSON lines through one client
// call so that the servers differ and the client does not. The servers are a bare accept loop, a
// daemon inside this process and forked serve programs, each on a socket path of its own. They are
// held in function-local statics: started on first use, shared by later benchmarks and torn down
// at exit. Those that answer captures first wait until the pane is full, so the timed loops do not
// start on a half-drawn screen.
constexpr const char *kPing = "{\"cmd\":\"ping\"}\n";
constexpr const char *kPong = "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n";
constexpr const char *kCapture = "{\"cmd\":\"capture-pane\",\"session\":\"bench\"}\n";
// Prints the numbers 0 to 23, zero-padded to 79 digits, so no row reaches column 80 and wraps. The
// last one has no line feed, which would scroll the first row away; the sleep keeps the pane's
// process alive.
constexpr const char *kFill =
    "i=0; while [ $i -lt 23 ]; do printf '%079d\\n' $i; i=$((i+1)); done; printf '%079d' 23; "
    "exec sleep 1000";
using Clock = std::chrono::steady_clock;

// The process id separates concurrent runs and the tag separates servers within one run. snprintf
// cuts the path to 107 characters and a null, which is what address() relies on.
std::string socket_path(const char *tag) {
    char path[108];
    snprintf(path, sizeof path, "/tmp/dvmux-bench-%d-%s.sock", static_cast<int>(getpid()), tag);
    return path;
}

sockaddr_un address(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the terminating null too, so the path must be shorter than sun_path.
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// The least a server can do: one thread that accepts, reads the request to
// its line feed, writes the ping reply and closes.
class BareServer {
  public:
    BareServer() : path_(socket_path("bare")) {
        const sockaddr_un addr = address(path_);
        // A socket file left at this path would make bind fail.
        unlink(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(fd_, 32) != 0)
            abort();
        // Started only after listen succeeds, so the thread never accepts on an unready socket and
        // clients can connect as soon as the constructor returns.
        thread_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                size_t got = 0;
                // A request may arrive in pieces, so reading goes on until a line feed, a full
                // buffer, end of file or an error; each of these is followed by the reply.
                for (ssize_t n; (n = read(conn, buf + got, sizeof buf - got)) > 0;) {
                    got += static_cast<size_t>(n);
                    if (memchr(buf, '\n', got) != nullptr || got == sizeof buf) break;
                }
                // MSG_NOSIGNAL turns a client that has already gone into a failed send instead of
                // a SIGPIPE that would end the benchmark.
                send(conn, kPong, strlen(kPong), MSG_NOSIGNAL);
                close(conn);
            }
        });
    }
    ~BareServer() {
        // Wakes the thread blocked in accept4, which then fails and returns. The descriptor is
        // closed only after the join, so the thread cannot use a number that has been reused.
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

// Success means that the exchange worked and the reply is not empty; the status inside the reply
// is not examined. The reply is the caller's to free.
bool round_trip(const std::string &path, const char *request) {
    char *reply = nullptr;
    const bool ok = dv_ipc_client_send(path.c_str(), request, &reply, 2000) == 0 &&
                    reply != nullptr && reply[0] != '\0';
    free(reply);
    return ok;
}

bool capture_is_full(const std::string &path) {
    char *reply = nullptr;
    if (dv_ipc_client_send(path.c_str(), kCapture, &reply, 2000) != 0) return false;
    // Only the last row ends in 00023, and it is printed after the other 23, so finding it means
    // the whole screen has been drawn.
    const bool full = reply != nullptr && strstr(reply, "00023") != nullptr;
    free(reply);
    return full;
}

// Polls every 5 ms for up to 10 s. The deadline is checked between calls, so ready runs at least
// once and a slow call can overrun it.
bool wait_for(const std::function<bool()> &ready) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Must run before a daemon or serve starts, since both take their environment from this process.
// The flag leaves the environment alone on later calls, when the in-process daemon may already be
// running.
void set_bench_user() {
    static bool set = false;
    if (set) return;
    char user[64];
    snprintf(user, sizeof user, "dvmuxbench%d", static_cast<int>(getpid()));
    setenv("USER", user, 1);
    setenv("SHELL", "/bin/sh", 1);
    set = true;
}

// This process's own daemon, with one session whose 80 x 24 screen is full.
class InProcessDaemon {
  public:
    InProcessDaemon() : path_(socket_path("daemon")) {
        set_bench_user();
        if (dv_ipc_daemon_start(path_.c_str()) != 0) abort();
        dv_session *session = dv_session_create("bench", nullptr, 80, 24);
        if (session == nullptr || dv_session_new_window(session, nullptr, kFill) != 1) abort();
        if (!wait_for([&] { return capture_is_full(path_); })) abort();
    }
    ~InProcessDaemon() {
        // The session goes first, while the daemon is still running.
        dv_session_kill("bench");
        dv_ipc_daemon_stop();
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// A `dvmux serve` of the given program, with the same session as above.
class ServeProcess {
  public:
    ServeProcess(const char *program, const char *tag) : path_(socket_path(tag)) {
        set_bench_user();
        pid_ = fork();
        if (pid_ == 0) {
            execl(program, program, "serve", "--daemon", path_.c_str(), nullptr);
            // _exit skips the static destructors, which in this forked copy would otherwise tear
            // down the parent's fixtures, such as removing the bare server's socket file.
            _exit(127);
        }
        // The order matters: the socket must answer before the session is requested, and the
        // session must exist before its window. kFill goes into the JSON unescaped, which works
        // because it has no double quotes and its backslash-n is a valid JSON escape. A program
        // that cannot be executed costs the full 10 s wait and leaves ok_ false.
        ok_ = pid_ > 0 && wait_for([&] { return round_trip(path_, kPing); }) &&
              round_trip(path_, "{\"cmd\":\"new-session\",\"session\":\"bench\"}\n") &&
              round_trip(path_, (std::string("{\"cmd\":\"new-window\",\"session\":\"bench\","
                                             "\"subcmd\":\"") +
                                 kFill + "\"}\n")
                                    .c_str()) &&
              wait_for([&] { return capture_is_full(path_); });
    }
    ~ServeProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

InProcessDaemon &daemon_instance() {
    static InProcessDaemon daemon;
    return daemon;
}

BareServer &bare_instance() {
    static BareServer bare;
    return bare;
}

// Both loops in turn in one run, by the same client call, so the ratio is
// measured like for like and under the same load.
void BM_PingAgainstBareServer(benchmark::State &state) {
    const std::string &daemon = daemon_instance().path();
    const std::string &bare = bare_instance().path();
    Clock::duration ping_time{}, bare_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!round_trip(daemon, kPing)) state.SkipWithError("ping failed");
        // One reading ends the ping and starts the bare trip, so no time falls between the two.
        const auto t1 = Clock::now();
        if (!round_trip(bare, kPing)) state.SkipWithError("bare server failed");
        const auto t2 = Clock::now();
        ping_time += t1 - t0;
        bare_time += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double ping_rate = n / std::chrono::duration<double>(ping_time).count();
    const double bare_rate = n / std::chrono::duration<double>(bare_time).count();
    state.counters["ping_per_s"] = ping_rate;
    state.counters["bare_per_s"] = bare_rate;
    // Below 1 the daemon is slower than the bare server: 1000 trips in 0.06 s against 0.04 s give
    // 16667 and 25000 per second, a ratio of 0.67.
    state.counters["ping_to_bare"] = ping_rate / bare_rate;
}
// Real time, because the work is done by server threads whose processor time the benchmark
// thread's own clock would miss.
BENCHMARK(BM_PingAgainstBareServer)->UseRealTime();

// Silent peers stay connected throughout: a helper replaces each one the
// daemon drops after its two seconds.
class SilentPeers {
  public:
    SilentPeers(const std::string &path, int count) : path_(path), fds_(count, -1) {
        // All peers are connected before the helper starts; from then until the join in the
        // destructor only the helper touches fds_.
        for (int &fd : fds_) fd = connect_peer();
        helper_ = std::thread([this] {
            while (!done_.load()) {
                for (int &fd : fds_) {
                    pollfd pfd{fd, POLLIN, 0};
                    // A zero-timeout poll that returns 0 means the peer is still connected and has
                    // been sent nothing. Data or a hangup makes it nonzero, and the slot is
                    // reconnected; a slot at -1 is tried again on each pass.
                    if (fd >= 0 && poll(&pfd, 1, 0) == 0) continue;
                    if (fd >= 0) close(fd);
                    fd = connect_peer();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~SilentPeers() {
        done_ = true;
        helper_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }

  private:
    int connect_peer() const {
        const sockaddr_un addr = address(path_);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    std::string path_;
    std::vector<int> fds_;
    std::atomic<bool> done_{false};
    std::thread helper_;
};

void BM_PingWithHundredSilentPeers(benchmark::State &state) {
    const std::string &daemon = daemon_instance().path();
    SilentPeers silent(daemon, 100);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!round_trip(daemon, kPing)) state.SkipWithError("ping failed");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    // With 1000 samples this is index 990 of the sorted list.
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
}
// Three seconds outlast the two after which silent peers are dropped, so the samples include drops
// and reconnections.
BENCHMARK(BM_PingWithHundredSilentPeers)->UseRealTime()->MinTime(3.0);

// A thousand wait-for requests parked on a pane that never shows their text,
// against this build's serve: pings are timed meanwhile, and a host that
// starts its own daemon at the same path (in a child process) must leave
// the server's socket alone.
void BM_PingWithThousandParkedWaits(benchmark::State &state) {
    static ServeProcess serve(DVMUX_PROGRAM, "waits");
    if (!serve.ok()) {
        state.SkipWithError("dvmux serve did not start");
        return;
    }
    const sockaddr_un addr = address(serve.path());
    std::vector<int> waits;
    const std::string wait =
        "{\"cmd\":\"wait-for\",\"session\":\"bench\",\"text\":\"never shown\","
        "\"timeout_ms\":600000}\n";
    for (int i = 0; i < 1000; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
            send(fd, wait.data(), wait.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wait.size())) {
            state.SkipWithError("cannot park a wait");
            return;
        }
        waits.push_back(fd);
    }
    // Every wait is parked once none has been answered and pings get through.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long answered = 0;
    for (int fd : waits) {
        pollfd pfd{fd, POLLIN, 0};
        answered += poll(&pfd, 1, 0) > 0 ? 1 : 0;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!round_trip(serve.path(), kPing)) state.SkipWithError("ping failed");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    struct stat before {
    }, after{};
    stat(serve.path().c_str(), &before);
    const pid_t host = fork();
    if (host == 0) _exit(dv_ipc_daemon_start(serve.path().c_str()) == 0 ? 1 : 0);
    int status = 0;
    waitpid(host, &status, 0);
    stat(serve.path().c_str(), &after);
    for (int fd : waits) close(fd);
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["max_ms"] = ms.back();
    state.counters["waits_answered"] = static_cast<double>(answered);
    state.counters["start_left_server_alone"] =
        WIFEXITED(status) && WEXITSTATUS(status) == 0 && before.st_ino == after.st_ino ? 1 : 0;
}
BENCHMARK(BM_PingWithThousandParkedWaits)->UseRealTime()->Iterations(2000);

// The serve process of this build, or of the build DVMUX_OLD_PROGRAM names.
ServeProcess *serve_of(bool old_build) {
    static std::unique_ptr<ServeProcess> current, old;
    std::unique_ptr<ServeProcess> &slot = old_build ? old : current;
    if (slot == nullptr) {
        // DVMUX_BENCH_PROGRAM measures another build's serve in this build's place.
        const char *chosen = getenv("DVMUX_BENCH_PROGRAM");
        const char *program = old_build           ? getenv("DVMUX_OLD_PROGRAM")
                              : chosen != nullptr ? chosen
                                                  : DVMUX_PROGRAM;
        if (program == nullptr) return nullptr;
        slot = std::make_unique<ServeProcess>(program, old_build ? "old" : "new");
    }
    return slot->ok() ? slot.get() : nullptr;
}

// Round trips completed by clients threads in a time slice.
long round_trips_in(const std::string &path, int clients, std::chrono::milliseconds slice,
                    std::atomic<bool> *failed, const char *request = kCapture) {
    std::atomic<long> done{0};
    const auto end = Clock::now() + slice;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&] {
            while (Clock::now() < end) {
                if (!round_trip(path, request)) *failed = true;
                ++done;
            }
        });
    for (auto &t : threads) t.join();
    return done.load();
}

// The same number of clients against this build's serve and the old one, in
// alternating slices of one run, so both meet the same machine load.
void BM_CapturePaneAgainstOldServe(benchmark::State &state) {
    ServeProcess *current = serve_of(false);
    ServeProcess *old = serve_of(true);
    if (current == nullptr || old == nullptr) {
        state.SkipWithError("set DVMUX_OLD_PROGRAM to another build's dvmux");
        return;
    }
    const int clients = static_cast<int>(state.range(0));
    constexpr auto kSlice = std::chrono::milliseconds(100);
    std::atomic<bool> failed{false};
    long current_trips = 0, old_trips = 0, slices = 0;
    for (auto _ : state) {
        current_trips += round_trips_in(current->path(), clients, kSlice, &failed);
        old_trips += round_trips_in(old->path(), clients, kSlice, &failed);
        ++slices;
    }
    if (failed) state.SkipWithError("capture failed");
    // Nominal time per server: 20 slices of 100 ms make 2 s, so 40000 trips give 20000 per second.
    // Both servers get the same time, so their ratio needs only the counts.
    const double seconds = std::chrono::duration<double>(kSlice).count() * slices;
    state.counters["new_per_s"] = current_trips / seconds;
    state.counters["old_per_s"] = old_trips / seconds;
    state.counters["new_to_old"] = static_cast<double>(current_trips) / old_trips;
}
BENCHMARK(BM_CapturePaneAgainstOldServe)->Arg(1)->Arg(8)->Iterations(20)->UseRealTime();

// The least a server can do, in a process of its own as `dvmux serve` is:
// accept, one read, the reply given (the bytes dvmux answered), close.
class BareProcess {
  public:
    BareProcess(const std::string &reply, const char *tag) : path_(socket_path(tag)) {
        const sockaddr_un addr = address(path_);
        unlink(path_.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(fd, 256) != 0)
            abort();
        pid_ = fork();
        if (pid_ == 0) {
            char buf[4096];
            for (;;) {
                const int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) continue;
                if (recv(conn, buf, sizeof buf, 0) > 0) {
                    for (size_t done = 0; done < reply.size();) {
                        const ssize_t n =
                            send(conn, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
                        if (n <= 0) break;
                        done += static_cast<size_t>(n);
                    }
                }
                close(conn);
            }
        }
        close(fd);
    }
    ~BareProcess() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        unlink(path_.c_str());
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    pid_t pid_ = -1;
};

std::string reply_of(const std::string &path, const char *request) {
    char *reply = nullptr;
    std::string text;
    if (dv_ipc_client_send(path.c_str(), request, &reply, 2000) == 0 && reply != nullptr)
        text = reply;
    free(reply);
    return text;
}

// The socket's speed: this build's serve against a bare server answering the
// same bytes, one connection per request, from 1 or 8 client threads, in
// alternating slices of one run; to_bare is the median over the pairs of
// slices, to_bare_total the ratio of all requests served. Arguments: 0 ping or 1 capture-pane of
// the full 80 x 24 screen, and the number of clients.
void BM_SocketAgainstBare(benchmark::State &state) {
    ServeProcess *serve = serve_of(false);
    if (serve == nullptr) {
        state.SkipWithError("dvmux serve did not start");
        return;
    }
    const char *request = state.range(0) == 0 ? kPing : kCapture;
    static std::unique_ptr<BareProcess> bare[2];
    std::unique_ptr<BareProcess> &same = bare[state.range(0)];
    if (same == nullptr)
        same = std::make_unique<BareProcess>(reply_of(serve->path(), request),
                                             state.range(0) == 0 ? "bare-ping" : "bare-capture");
    const int clients = static_cast<int>(state.range(1));
    constexpr auto kSlice = std::chrono::milliseconds(200);
    std::atomic<bool> failed{false};
    long served = 0, bare_served = 0;
    std::vector<double> pair_ratios;
    for (auto _ : state) {
        const long bare_now = round_trips_in(same->path(), clients, kSlice, &failed, request);
        const long served_now = round_trips_in(serve->path(), clients, kSlice, &failed, request);
        bare_served += bare_now;
        served += served_now;
        pair_ratios.push_back(static_cast<double>(served_now) /
                              static_cast<double>(std::max(bare_now, 1L)));
    }
    if (failed) state.SkipWithError("a round trip failed");
    const double seconds = std::chrono::duration<double>(kSlice).count() * state.iterations();
    state.counters["dvmux_per_s"] = served / seconds;
    state.counters["bare_per_s"] = bare_served / seconds;
    // The median of the slice pairs, so a burst of load on one slice moves it
    // less than it moves the totals' ratio.
    std::sort(pair_ratios.begin(), pair_ratios.end());
    const size_t half = pair_ratios.size() / 2;
    state.counters["to_bare"] = pair_ratios.size() % 2 == 1
                                    ? pair_ratios[half]
                                    : (pair_ratios[half - 1] + pair_ratios[half]) / 2;
    state.counters["to_bare_total"] =
        static_cast<double>(served) / static_cast<double>(bare_served);
}
BENCHMARK(BM_SocketAgainstBare)
    ->ArgNames({"capture", "clients"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Iterations(10)
    ->UseRealTime();

void BM_CapturePaneRoundTrip(benchmark::State &state) {
    const std::string &path = daemon_instance().path();
    for (auto _ : state)
        if (!round_trip(path, kCapture)) state.SkipWithError("capture failed");
    // Makes the library report items per second, here captures per second of real time.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapturePaneRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
