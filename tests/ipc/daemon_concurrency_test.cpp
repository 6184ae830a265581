// The daemon under many peers and faults: silent peers that hold no one up,
// the connection cap, the request size limit, a descriptor limit at accept,
// a stop whose caller holds the registry lock, names that would leave /tmp,
// a live daemon at the path, and a fork child's stop.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/daemon_state.h"
#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"
#include "session/registry_lock.h"

namespace dvmux::test {
namespace {

const std::string kPong = "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n";

std::string send_request(const std::string &path, const std::string &request,
                         int timeout_ms = 5000) {
    char *reply = nullptr;
    if (dv_ipc_client_send(path.c_str(), request.c_str(), &reply, timeout_ms) != 0)
        return std::string("(failed: ") + ipc::client_error() + ")";
    std::string text = reply;
    free(reply);
    return text;
}

// Connections the daemon is serving or reading: threads not waiting in accept.
int busy_threads() {
    const ipc::DaemonStats stats = ipc::daemon_stats();
    return stats.threads - stats.idle;
}

class IpcDaemonLoad : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        path_ = test_socket_path("load");
        ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    }
    void TearDown() override {
        IpcTest::TearDown();
        EXPECT_FALSE(file_exists(path_));
    }

    std::vector<std::unique_ptr<RawPeer>> silent_peers(int count) {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < count; ++i) peers.push_back(std::make_unique<RawPeer>(path_));
        return peers;
    }

    std::string path_;
};

// Each ping is answered while a hundred peers sit silent: within a time-out
// shorter than the two seconds each silent peer may take.
TEST_F(IpcDaemonLoad, SilentPeersHoldNoOneUp) {
    const auto silent = silent_peers(100);
    ASSERT_TRUE(wait_until([] { return busy_threads() >= 100; })) << busy_threads();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(send_request(path_, "{\"cmd\":\"ping\"}\n", 1000), kPong);
    EXPECT_GE(busy_threads(), 100);
}

const std::string kTooMany =
    "{\"status\":\"error\",\"rc\":-1,\"error\":\"Too many connections\"}\n";

// Beyond the cap a connection is answered at once, never left in silence;
// once threads come free, connections are served again.
TEST_F(IpcDaemonLoad, ConnectionsBeyondTheCapAreRefusedAtOnce) {
    auto silent = silent_peers(ipc::kMaxConnections);
    ASSERT_TRUE(wait_until([] { return busy_threads() >= ipc::kMaxConnections; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(path_, "{\"cmd\":\"ping\"}\n", 10000), kTooMany);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(ipc::kPeerTimeoutMs));
    EXPECT_LE(ipc::daemon_stats().threads, ipc::kMaxConnections + 1);
    silent.clear();
    EXPECT_TRUE(
        wait_until([&] { return send_request(path_, "{\"cmd\":\"ping\"}\n", 10000) == kPong; }));
}

// A wait that never ends, on session s.
std::unique_ptr<RawPeer> parked_wait(const std::string &path) {
    auto peer = std::make_unique<RawPeer>(path);
    peer->send(
        "{\"cmd\":\"wait-for\",\"session\":\"s\",\"text\":\"never shown\","
        "\"timeout_ms\":600000}\n");
    return peer;
}

// Waits leave the threads that read and serve short requests: with more
// waits parked than there are of those, pings are answered, and a wait
// beyond the waits' own limit is refused at once.
TEST_F(IpcDaemonLoad, ParkedWaitsNeverKeepShortRequestsOut) {
    ASSERT_NE(dv_session_create("s", nullptr, 80, 24), nullptr);
    std::vector<std::unique_ptr<RawPeer>> waits;
    const int parked = ipc::kMaxConnections + 44;
    for (int i = 0; i < parked; ++i) waits.push_back(parked_wait(path_));
    ASSERT_TRUE(wait_until([&] { return ipc::daemon_stats().long_requests == parked; }))
        << ipc::daemon_stats().long_requests;
    const auto silent = silent_peers(16);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(send_request(path_, "{\"cmd\":\"ping\"}\n", 1000), kPong);

    struct Limit {
        explicit Limit(int limit) { ipc::set_long_request_limit(limit); }
        ~Limit() { ipc::set_long_request_limit(ipc::kMaxLongRequests); }
    } limit(parked);
    auto refused = parked_wait(path_);
    EXPECT_EQ(refused->read_to_close(std::chrono::milliseconds(ipc::kPeerTimeoutMs)), kTooMany);
    EXPECT_EQ(send_request(path_, "{\"cmd\":\"ping\"}\n", 1000), kPong);
    waits.clear();
    EXPECT_TRUE(wait_until([] { return ipc::daemon_stats().long_requests == 0; }));
}

// Threads whose peers have sent nothing wait in a read that stop must end:
// stop returns long before the peers' own time limit, and every peer finds
// its connection closed without a reply.
TEST_F(IpcDaemonLoad, StopEndsTheReadsOfSilentPeersAtOnce) {
    const auto silent = silent_peers(20);
    ASSERT_TRUE(wait_until([] { return busy_threads() >= 20; })) << busy_threads();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before,
              std::chrono::milliseconds(ipc::kPeerTimeoutMs));
    for (const auto &peer : silent) {
        EXPECT_EQ(peer->read_to_close(std::chrono::milliseconds(ipc::kPeerTimeoutMs)), "");
        EXPECT_TRUE(peer->closed());
    }
    // A daemon started afresh serves at once.
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    EXPECT_EQ(send_request(path_, "{\"cmd\":\"ping\"}\n"), kPong);
}

// Once a burst is over its threads end, all but the spare ones, which serve
// the next clients.
TEST_F(IpcDaemonLoad, ThreadsOfABurstEndOnceItIsOver) {
    struct IdleWait {
        IdleWait() { ipc::set_idle_thread_ms(100); }
        ~IdleWait() { ipc::set_idle_thread_ms(ipc::kIdleThreadMs); }
    } short_wait;
    {
        const auto silent = silent_peers(20);
        ASSERT_TRUE(wait_until([] { return busy_threads() >= 20; })) << busy_threads();
    }
    EXPECT_TRUE(wait_until([] {
        const ipc::DaemonStats stats = ipc::daemon_stats();
        return stats.threads == ipc::kSpareThreads && stats.idle == ipc::kSpareThreads;
    })) << ipc::daemon_stats().threads;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send_request(path_, "{\"cmd\":\"ping\"}\n"), kPong);
}

TEST_F(IpcDaemonLoad, RequestsUpToOneMebibyte) {
    std::string request = "{\"cmd\":\"ping\"}";
    request += std::string(ipc::kRequestMax - request.size(), ' ');
    EXPECT_EQ(send_request(path_, request + "\n"), kPong);
    EXPECT_EQ(send_request(path_, request), kPong);
    EXPECT_EQ(send_request(path_, request + " "),
              "{\"status\":\"error\",\"rc\":-1,\"error\":\"Request too large\"}\n");
    EXPECT_EQ(send_request(path_, request + std::string(3 * ipc::kRequestMax, ' ') + "\n"),
              "{\"status\":\"error\",\"rc\":-1,\"error\":\"Request too large\"}\n");
    EXPECT_EQ(send_request(path_, "{\"cmd\":\"ping\"}\n"), kPong);
}

// With every descriptor in use, accept fails; once one is free again the
// waiting connection is served, and so is every later one.
TEST_F(IpcDaemonLoad, AcceptSurvivesRunningOutOfDescriptors) {
    // An earlier daemon closing its descriptors would free one below the limit.
    ASSERT_TRUE(wait_until([] { return ipc::daemon_states_alive() == 1; }));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    // The lowest free descriptor number: below the new limit nothing is free.
    const int spare = dup(peer);
    ASSERT_GE(spare, 0);
    close(spare);
    const long faults_before = ipc::daemon_stats().accept_faults;
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(spare);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_un addr;
    ASSERT_TRUE(ipc::make_address(path_.c_str(), &addr));
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const char request[] = "{\"cmd\":\"ping\"}\n";
    ASSERT_EQ(send(peer, request, sizeof request - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof request - 1));
    const bool faulted =
        wait_until([&] { return ipc::daemon_stats().accept_faults > faults_before; });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(faulted);
    std::string reply;
    char buf[256];
    for (ssize_t n; (n = recv(peer, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
    close(peer);
    EXPECT_EQ(reply, kPong);
    EXPECT_EQ(send_request(path_, "{\"cmd\":\"ping\"}\n"), kPong);
}

// A command waits for the registry lock that stop's caller holds; stop
// returns all the same, and the command finishes once the lock is free.
TEST_F(IpcDaemonLoad, StopReturnsWhileItsCallerHoldsTheRegistryLock) {
    ASSERT_NE(dv_session_create("s", nullptr, 80, 24), nullptr);
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    auto waiting = std::async(std::launch::async, [&] {
        return send_request(path_, "{\"cmd\":\"list-panes\",\"session\":\"s\"}\n", 20000);
    });
    const bool in_command = wait_until([] { return ipc::daemon_stats().in_commands == 1; });
    auto stopped = std::async(std::launch::async, [] { return dv_ipc_daemon_stop(); });
    const bool stop_returned =
        stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    dv_server_unlock(server);
    EXPECT_TRUE(in_command);
    ASSERT_TRUE(stop_returned) << "stop waits for a command that waits for its caller's lock";
    EXPECT_EQ(stopped.get(), 0);
    const std::string reply = waiting.get();
    EXPECT_TRUE(reply.empty() || reply.rfind("{\"status\":\"ok\"", 0) == 0) << reply;
    EXPECT_FALSE(file_exists(path_));
}

// Rounds of start, registry lock and stop while clients keep sending
// commands that need the lock: a thread entering a command while stop waits
// must wake it, or stop sleeps on a count that no longer holds. A hang ends
// the test process, as a hung stop cannot be joined.
TEST_F(IpcDaemonLoad, StopNeverHangsWhileClientsEnterCommands) {
    dv_ipc_daemon_stop();
    ASSERT_NE(dv_session_create("s", nullptr, 80, 24), nullptr);
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            while (!done.load())
                send_request(path_, "{\"cmd\":\"list-panes\",\"session\":\"s\"}\n", 2000);
        });
    auto rounds = std::async(std::launch::async, [&] {
        dv_server *server = dv_server_instance();
        for (int run = 0; run < heavy_size(20, 2); ++run)
            for (int round = 0; round < 200; ++round) {
                if (dv_ipc_daemon_start(path_.c_str()) != 0) return false;
                dv_server_lock(server);
                dv_ipc_daemon_stop();
                dv_server_unlock(server);
            }
        return true;
    });
    if (rounds.wait_for(std::chrono::seconds(240)) != std::future_status::ready) {
        ADD_FAILURE() << "stop hangs while its caller holds the registry lock";
        fflush(stdout);
        _exit(1);
    }
    done.store(true);
    for (std::thread &client : clients) client.join();
    EXPECT_TRUE(rounds.get());
}

// Sends requests while this thread holds the screens' locks (as a reader
// feeding a long chunk would), waits until waiting of them are in their
// commands, and asks list-sessions from another client: false when that is
// not answered within 3 s while the screens stay busy. The replies are
// given once the screens are free.
bool listed_beside_busy_screens(const std::string &path, const std::vector<dv_vt *> &screens,
                                const std::vector<std::string> &requests, int waiting,
                                std::vector<std::string> *replies) {
    for (dv_vt *vt : screens) dv_vt_lock(vt);
    std::vector<std::future<std::string>> sent;
    for (const std::string &request : requests)
        sent.push_back(std::async(std::launch::async, [&path, request] {
            return send_request(path, request + "\n", 120000);
        }));
    const bool all_waiting = wait_until([&] { return ipc::daemon_stats().in_commands >= waiting; });
    auto listed = std::async(std::launch::async, [&] {
        return send_request(path, "{\"cmd\":\"list-sessions\"}\n", 20000);
    });
    const bool answered = listed.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    for (dv_vt *vt : screens) dv_vt_unlock(vt);
    EXPECT_TRUE(all_waiting);
    EXPECT_EQ(listed.get().rfind("{\"status\":\"ok\"", 0), 0u);
    for (std::future<std::string> &reply : sent) replies->push_back(reply.get());
    return answered;
}

dv_pane *active_pane_of(const char *session) {
    return dv_window_active_pane(dv_session_active_window(dv_session_find(session)));
}

// Requests on a pane whose screen is busy wait for the screen alone: the
// registry stays free, so list-sessions from another client is answered
// meanwhile, and each request is answered once the screen is free.
TEST_F(IpcDaemonLoad, BusyScreenHoldsNoOtherClient) {
    ASSERT_NE(dv_session_create("s", nullptr, 80, 24), nullptr);
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_vt *vt = active_pane_of("s")->vt;
    dv_server_unlock(server);
    const char kMouseOn[] = "\x1b[?1000h";  // so that send-mouse has a report to send
    dv_vt_feed(vt, kMouseOn, sizeof kMouseOn - 1);
    const std::vector<std::string> requests = {
        R"({"cmd":"capture-pane","session":"s"})",
        R"({"cmd":"capture","session":"s","format":"ansi"})",
        R"({"cmd":"capture-screen","session":"s"})",
        R"({"cmd":"search","session":"s","regex":"x"})",
        R"({"cmd":"scroll-viewport","session":"s","delta":1})",
        R"({"cmd":"clear-history","session":"s"})",
        R"({"cmd":"pane-info","session":"s"})",
        R"({"cmd":"send-mouse","session":"s","action":"click","x":1,"y":1})",
    };
    std::vector<std::string> replies;
    // send-mouse reads the modes the screen published and need not wait for it.
    EXPECT_TRUE(listed_beside_busy_screens(path_, {vt}, requests,
                                           static_cast<int>(requests.size()) - 1, &replies))
        << "list-sessions waits behind a request that waits for a screen";
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(replies[i].rfind("{\"status\":\"ok\"", 0), 0u)
            << requests[i] << " " << replies[i];
}

// Requests that resize a busy screen, give it a new profile or clear it for
// a respawned child hold no other client up either; once the screens are
// free every reply is as before and every screen has its pane's size, the
// last one asked, whatever order the requests ran in.
TEST_F(IpcDaemonLoad, BusyScreensHoldNoRequestThatChangesThem) {
    ASSERT_NE(dv_session_create("s", nullptr, 80, 24), nullptr);
    ASSERT_NE(dv_session_create("r", nullptr, 80, 24), nullptr);
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    const int ended_id =
        dv_window_split_pane(dv_session_active_window(dv_session_find("r")), 0, "exit 0", nullptr);
    dv_pane *ended = active_pane_of("r");
    std::vector<dv_vt *> screens = {active_pane_of("s")->vt, ended->vt};
    dv_server_unlock(server);
    ASSERT_GE(ended_id, 0);
    ASSERT_TRUE(wait_until([&] {
        session::RegistryLock lock;
        return __atomic_load_n(&ended->reader_running, __ATOMIC_ACQUIRE) == 0;
    }));
    const std::string respawn =
        R"({"cmd":"respawn-pane","session":"r","argv":["sleep","60"],"pane_id":)" +
        std::to_string(ended_id) + "}";
    const std::vector<std::string> requests = {
        R"({"cmd":"set-size","session":"s","cols":100,"rows":30})",
        R"({"cmd":"split-pane","session":"s"})",
        R"({"cmd":"toggle-zoom","session":"s","pane_id":0})",
        R"({"cmd":"resize-pane","session":"s","pane_id":0,"cols":70})",
        R"({"cmd":"set-emulation","session":"s","emulation":"xterm"})",
        respawn,
        R"({"cmd":"new-window","session":"s","select":0})",
    };
    std::vector<std::string> replies;
    // All but new-window touch a busy screen (pane 0 of s, or the ended pane);
    // a new window, not selected, has screens of its own and may be answered at once.
    EXPECT_TRUE(listed_beside_busy_screens(path_, screens, requests,
                                           static_cast<int>(requests.size()) - 1, &replies))
        << "list-sessions waits behind a request that changes a busy screen";
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(replies[i].rfind("{\"status\":\"ok\"", 0), 0u)
            << requests[i] << " " << replies[i];
    session::RegistryLock lock;
    for (const char *name : {"s", "r"}) {
        const dv_session *session = dv_session_find(name);
        for (int w = 0; w < session->window_count; ++w)
            for (int p = 0; p < session->windows[w]->pane_count; ++p) {
                const dv_pane *pane = session->windows[w]->panes[p];
                dv_vt_lock(pane->vt);
                EXPECT_EQ(pane->vt->cols, pane->width) << name << " pane " << pane->id;
                EXPECT_EQ(pane->vt->rows, pane->height) << name << " pane " << pane->id;
                dv_vt_unlock(pane->vt);
            }
    }
    EXPECT_EQ(dv_session_find("s")->windows[0]->cols, 100);
    EXPECT_NE(__atomic_load_n(&ended->reader_running, __ATOMIC_ACQUIRE), 0) << "not respawned";
}

// The child of a fork has no daemon of its own: its stop leaves the
// parent's socket and daemon alone.
TEST_F(IpcDaemonLoad, StopInAForkChildLeavesTheParentsDaemon) {
    const pid_t pid = fork();
    if (pid == 0) {
        dv_ipc_daemon_stop();
        _exit(file_exists(path_) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(file_exists(path_));
    EXPECT_EQ(send_request(path_, "{\"cmd\":\"ping\"}\n"), kPong);
}

class IpcDaemonPath : public IpcTest {};

// A '/' in the user part or a daemon name would put the socket in another
// directory of /tmp; start and client refuse it, and the path text stays.
TEST_F(IpcDaemonPath, SlashInUserOrNameIsRefused) {
    struct Case {
        const char *user;
        const char *name;
        const char *why;
    };
    const Case cases[] = {
        {"a/b", nullptr, "User name 'a/b' (USER) holds a '/'"},
        {"a/b", "work", "User name 'a/b' (USER) holds a '/'"},
        {"ann", "x/../y", "Daemon name 'x/../y' holds a '/'"},
    };
    for (const Case &c : cases) {
        ScopedEnv user("USER", c.user);
        EXPECT_EQ(dv_ipc_daemon_start(c.name), -1) << c.user;
        EXPECT_STREQ(ipc::start_error(), c.why);
        char *reply = nullptr;
        EXPECT_EQ(dv_ipc_client_send(c.name, "{\"cmd\":\"ping\"}\n", &reply, 500), -1);
        EXPECT_STREQ(ipc::client_error(), c.why);
    }
    ScopedEnv user("USER", "a/b");
    char path[256];
    dv_ipc_get_endpoint(nullptr, path, sizeof path);
    EXPECT_STREQ(path, "/tmp/dvmux-a/b-daemon.sock");
    // A full path is the caller's own choice.
    const std::string full = test_socket_path("full");
    ASSERT_EQ(dv_ipc_daemon_start(full.c_str()), 0);
    EXPECT_EQ(send_request(full, "{\"cmd\":\"ping\"}\n"), kPong);
    dv_ipc_daemon_stop();
}

}  // namespace
}  // namespace dvmux::test
