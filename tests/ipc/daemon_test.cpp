// The daemon's life and its guards: start and stop, socket paths and modes,
// close-on-exec descriptors, peers that stall, peers of other users, and
// concurrent or failing starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/daemon_log.h"
#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"

// Start's thread creation can be made to fail: the program is linked with
// --wrap=pthread_create.
static std::atomic<bool> s_fail_thread_creation{false};
extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                     void *);
extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                     void *(*start)(void *), void *arg) {
    if (s_fail_thread_creation.load()) return EAGAIN;
    return __real_pthread_create(thread, attr, start, arg);
}

namespace dvmux::test {
namespace {

const std::string kPong = "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n";

std::string send_ping(const std::string &path, int timeout_ms = 5000) {
    char *reply = nullptr;
    if (dv_ipc_client_send(path.c_str(), "{\"cmd\":\"ping\"}\n", &reply, timeout_ms) != 0)
        return "(failed)";
    std::string text = reply;
    free(reply);
    return text;
}

mode_t file_mode(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class IpcDaemon : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        path_ = test_socket_path("daemon");
    }
    void TearDown() override {
        IpcTest::TearDown();
        EXPECT_FALSE(file_exists(path_));
    }
    std::string path_;
};

TEST_F(IpcDaemon, StartServesAndStopRemovesTheSocket) {
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    EXPECT_TRUE(S_ISSOCK(file_mode(path_)));
    EXPECT_EQ(file_mode(path_) & 07777, 0600u);
    EXPECT_EQ(send_ping(path_), kPong);
    EXPECT_EQ(dv_ipc_daemon_is_alive(path_.c_str()), 1);
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);
    EXPECT_FALSE(file_exists(path_));
    EXPECT_EQ(dv_ipc_daemon_is_alive(path_.c_str()), 0);
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);
    // A later start binds anew.
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    EXPECT_EQ(send_ping(path_), kPong);
}

TEST_F(IpcDaemon, SecondStartKeepsTheRunningDaemon) {
    const std::string other = test_socket_path("other");
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    EXPECT_EQ(dv_ipc_daemon_start(other.c_str()), 0);
    EXPECT_EQ(dv_ipc_daemon_start(nullptr), 0);
    EXPECT_FALSE(file_exists(other));
    EXPECT_FALSE(file_exists(default_path()));
    EXPECT_EQ(send_ping(path_), kPong);
}

TEST_F(IpcDaemon, DefaultAndNamedDaemonsFollowUser) {
    ASSERT_EQ(dv_ipc_daemon_start("named"), 0);
    char path[256];
    dv_ipc_get_endpoint("named", path, sizeof path);
    EXPECT_EQ(send_ping("named"), kPong);
    EXPECT_EQ(send_ping(path), kPong);
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);
    EXPECT_FALSE(file_exists(path));
    ASSERT_EQ(dv_ipc_daemon_start(nullptr), 0);
    EXPECT_EQ(send_ping(""), kPong);
    EXPECT_EQ(send_ping("daemon"), kPong);
}

TEST_F(IpcDaemon, PathsLongerThanAnAddressAreRefused) {
    const std::string dir = "/tmp/dvmux-ipctest-" + std::to_string(getpid());
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::string longest = dir + "/" + std::string(107 - dir.size() - 1, 'p');
    const std::string too_long = longest + "q";
    ASSERT_EQ(longest.size(), 107u);

    EXPECT_EQ(dv_ipc_daemon_start(too_long.c_str()), -1);
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "nothing bound under a cut path";
    ASSERT_EQ(dv_ipc_daemon_start(longest.c_str()), 0);
    EXPECT_EQ(send_ping(longest), kPong);
    // The client refuses the long path instead of reaching the daemon at its cut.
    EXPECT_EQ(send_ping(too_long), "(failed)");
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove(dir);
}

TEST_F(IpcDaemon, StartReplacesAStaleSocketButNoOtherFile) {
    // A socket file left by a daemon that died is taken over.
    sockaddr_un addr;
    ASSERT_TRUE(ipc::make_address(path_.c_str(), &addr));
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(stale);
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    EXPECT_EQ(send_ping(path_), kPong);
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);

    // A daemon named after an ordinary file must not delete it.
    const std::string file = test_socket_path("file");
    { std::ofstream(file) << "keep me"; }
    EXPECT_EQ(dv_ipc_daemon_start(file.c_str()), -1);
    EXPECT_EQ(read_file(file), "keep me");
    unlink(file.c_str());
}

// A server too busy to answer still listens: a start beside it leaves its
// socket alone, whether the connection is taken into its backlog or the
// backlog is full.
TEST_F(IpcDaemon, StartLeavesASocketWhoseServerDoesNotAnswer) {
    sockaddr_un addr;
    ASSERT_TRUE(ipc::make_address(path_.c_str(), &addr));
    for (const int backlog_fill : {0, 1}) {
        const int busy = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(busy, 0), 0);
        std::vector<int> pending;
        for (int i = 0; i < backlog_fill * 4; ++i) {
            const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(peer, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            pending.push_back(peer);
        }
        struct stat before;
        ASSERT_EQ(lstat(path_.c_str(), &before), 0);
        EXPECT_EQ(dv_ipc_daemon_start(path_.c_str()), -1) << backlog_fill;
        EXPECT_STREQ(ipc::start_error(), ("Daemon already running at " + path_).c_str());
        struct stat after;
        ASSERT_EQ(lstat(path_.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        for (int peer : pending) close(peer);
        close(busy);
        unlink(path_.c_str());
    }
}

TEST_F(IpcDaemon, SocketFileIsBornOwnerOnly) {
    const mode_t old_mask = umask(0);
    sockaddr_un addr;
    ASSERT_TRUE(ipc::make_address(path_.c_str(), &addr));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_TRUE(ipc::bind_owner_only(fd, addr));
    // Right after bind, before anything could change it.
    EXPECT_EQ(file_mode(path_) & 07777, 0600u);
    close(fd);
    unlink(path_.c_str());

    // A umask that takes the owner's bits does not lock the owner out.
    umask(0777);
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    umask(old_mask);
    EXPECT_EQ(file_mode(path_) & 07777, 0600u);
    EXPECT_EQ(send_ping(path_), kPong);
}

// The process's descriptors as /proc shows them. The flags are read from
// /proc rather than from the descriptors themselves, which the listener
// thread owns.
struct OpenFile {
    int fd;
    bool socket;
    bool close_on_exec;
};

std::vector<OpenFile> open_files() {
    std::vector<OpenFile> files;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string name = entry.path().filename();
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        const std::string info = read_file("/proc/self/fdinfo/" + name);
        const size_t flags_at = info.find("flags:");
        if (ec || flags_at == std::string::npos) continue;  // closed meanwhile
        const unsigned long flags = strtoul(info.c_str() + flags_at + 6, nullptr, 8);
        files.push_back(
            {atoi(name.c_str()), target.rfind("socket:", 0) == 0, (flags & O_CLOEXEC) != 0});
    }
    return files;
}

int socket_count() {
    int count = 0;
    for (const OpenFile &f : open_files()) count += f.socket ? 1 : 0;
    return count;
}

TEST_F(IpcDaemon, ListeningAndAcceptedSocketsAreCloseOnExec) {
    std::vector<int> before;
    for (const OpenFile &f : open_files()) before.push_back(f.fd);
    const int sockets_before = socket_count();
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    // A silent peer keeps its accepted connection open in the daemon.
    RawPeer silent(path_);
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(wait_until([&] { return socket_count() == sockets_before + 3; }));
    int checked = 0;
    for (const OpenFile &f : open_files()) {
        if (std::find(before.begin(), before.end(), f.fd) != before.end()) continue;
        EXPECT_TRUE(f.close_on_exec) << "descriptor " << f.fd;
        ++checked;
    }
    // The listening socket, the wake pipe's two ends, the peer and its connection.
    EXPECT_GE(checked, 5);
}

TEST_F(IpcDaemon, SilentPeerIsDroppedAndTheNextIsServed) {
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    RawPeer silent(path_);
    ASSERT_TRUE(silent.connected());
    EXPECT_EQ(send_ping(path_, 10000), kPong);
    EXPECT_EQ(silent.read_to_close(), "");
    EXPECT_TRUE(silent.closed());
}

// A peer that keeps sending without a pause never ends its request; it is
// dropped once its time is up. Should a pause of the quiet time happen after
// all (a loaded machine), what it sent so far is served as its request.
TEST_F(IpcDaemon, PeerThatNeverEndsItsRequestIsDropped) {
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    RawPeer slow(path_);
    ASSERT_TRUE(slow.connected());
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    while (!slow.closed() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        if (!slow.send(" ")) break;
        reply += slow.read_to_close(std::chrono::milliseconds(2));
    }
    reply += slow.read_to_close();
    EXPECT_TRUE(slow.closed());
    // The daemon drops the peer without a reply, unless it saw a pause of its
    // own (a loaded machine may hold back the peer or the daemon longer than
    // the quiet time): then it answered the spaces as a request.
    if (!reply.empty()) {
        EXPECT_EQ(reply, "{\"status\":\"error\",\"rc\":-1,\"error\":\"Missing cmd\"}\n");
    }
    EXPECT_EQ(send_ping(path_), kPong);
}

TEST_F(IpcDaemon, RequestEndsAtLineFeedCloseOrPause) {
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    {
        // Pieces in quick succession are one request, read whole (unless the
        // test's thread was held up for the quiet time between two of them).
        RawPeer peer(path_);
        const auto start = std::chrono::steady_clock::now();
        for (const char c : std::string("{\"cmd\":\"ping\"}\n")) ASSERT_TRUE(peer.send({c}));
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string reply = peer.read_to_close();
        if (took < std::chrono::milliseconds(ipc::kRequestQuietMs / 2)) {
            EXPECT_EQ(reply, kPong);
        }
    }
    {
        RawPeer peer(path_);
        ASSERT_TRUE(peer.send("{\"cmd\":\"ping\"}"));
        peer.finish_sending();
        EXPECT_EQ(peer.read_to_close(), kPong);
    }
    {
        // No line feed, no shutdown: the pause ends the request, well before
        // the peer's time is up.
        RawPeer peer(path_);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(peer.send("{\"cmd\":\"ping\"}"));
        EXPECT_EQ(peer.read_to_close(), kPong);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(ipc::kPeerTimeoutMs));
    }
    {
        // The first line feed ends the request; what follows is not read.
        RawPeer peer(path_);
        ASSERT_TRUE(peer.send("{\"cmd\":\"ping\"}\n{\"cmd\":\"frob\"}\n"));
        EXPECT_EQ(peer.read_to_close(), kPong);
    }
    {
        // Closing without a byte, or half-closing, gets no reply.
        { RawPeer gone(path_); }
        RawPeer empty(path_);
        empty.finish_sending();
        EXPECT_EQ(empty.read_to_close(), "");
        EXPECT_TRUE(empty.closed());
    }
    EXPECT_EQ(send_ping(path_), kPong);
}

// A JSON document written in pieces is served once whole, whatever pauses
// and line feeds come inside it; one that never closes is answered
// "Incomplete request" and nothing is done.
TEST_F(IpcDaemon, DocumentInPiecesIsServedWhole) {
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    for (const char *name : {"ab", "abc"})
        ASSERT_NE(dv_session_create(name, nullptr, 80, 24), nullptr);
    {
        RawPeer peer(path_);
        ASSERT_TRUE(peer.send("{\"cmd\":\"kill-session\",\"session\":\"ab"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pause under test
        ASSERT_TRUE(peer.send("c\"}"));
        EXPECT_EQ(peer.read_to_close(), "{\"status\":\"ok\",\"rc\":0}\n");
    }
    EXPECT_EQ(dv_session_exists("abc"), 0);
    EXPECT_EQ(dv_session_exists("ab"), 1);
    const std::string incomplete =
        "{\"status\":\"error\",\"rc\":-1,\"error\":\"Incomplete request\"}\n";
    {
        // Braces inside strings and escaped quotes do not close it.
        RawPeer peer(path_);
        ASSERT_TRUE(peer.send("{\"cmd\":\"kill-session\",\n\"session\":\"a\\\"}{b\n"));
        peer.finish_sending();
        EXPECT_EQ(peer.read_to_close(), incomplete);
    }
    {
        RawPeer peer(path_);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(peer.send("{\"cmd\":\"kill-session\",\"session\":\"ab"));
        EXPECT_EQ(peer.read_to_close(), incomplete);
        EXPECT_GE(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(ipc::kPeerTimeoutMs));
    }
    EXPECT_EQ(dv_session_exists("ab"), 1);
    {
        // Line feeds between a document's members keep it open.
        RawPeer peer(path_);
        ASSERT_TRUE(peer.send("{\n  \"cmd\": \"ping\"\n}\n{\"cmd\":\"frob\"}\n"));
        EXPECT_EQ(peer.read_to_close(), kPong);
    }
}

// After keep-alive every line is a request of its own, answered in turn,
// long ones too; what a connection of its own needs is refused there.
TEST_F(IpcDaemon, KeptConnectionServesEachLineInTurn) {
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    ASSERT_NE(dv_session_create("kept", nullptr, 80, 24), nullptr);
    RawPeer peer(path_);
    // Lines sent together are served one after another, in order.
    ASSERT_TRUE(
        peer.send("{\"cmd\":\"keep-alive\"}\n{\"cmd\":\"ping\"}\n\n"
                  "{\"cmd\":\"has-session\",\"session\":\"nope\"}\n"));
    EXPECT_EQ(peer.read_line(), "{\"status\":\"ok\",\"rc\":0}\n");
    EXPECT_EQ(peer.read_line(), kPong);
    EXPECT_EQ(peer.read_line(), "{\"status\":\"ok\",\"rc\":1,\"exists\":false}\n");
    const struct {
        const char *line;
        const char *reply_holds;
    } cases[] = {
        {"{\"cmd\":\"keep-alive\"}\n", "keep-alive is served only as a connection's first request"},
        {"{\"cmd\":\"subscribe\",\"session\":\"kept\"}\n",
         "subscribe needs a connection of its own"},
        {"{\"cmd\":\"wait-for\",\"session\":\"kept\",\"text\":\"never-shown\",\"timeout_ms\":50}\n",
         "\"condition\":\"timeout\""},
        {"not json\n", "\"status\":\"error\""},
        {"{\"cmd\":\"ping\"}\n", "pong"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(peer.send(c.line));
        const std::string reply = peer.read_line();
        EXPECT_NE(reply.find(c.reply_holds), std::string::npos) << c.line << reply;
    }
    // A last line may end with the peer's shutdown instead of a line feed.
    ASSERT_TRUE(peer.send("{\"cmd\":\"ping\"}"));
    peer.finish_sending();
    EXPECT_EQ(peer.read_to_close(), kPong);
    EXPECT_TRUE(peer.closed());
}

TEST_F(IpcDaemon, KeptConnectionEndsAtALineTooLargeOrTheStop) {
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    {
        RawPeer peer(path_);
        ASSERT_TRUE(peer.send("{\"cmd\":\"keep-alive\"}\n"));
        EXPECT_EQ(peer.read_line(), "{\"status\":\"ok\",\"rc\":0}\n");
        peer.send(std::string(ipc::kRequestMax + 2, ' '));
        EXPECT_EQ(peer.read_to_close(),
                  "{\"status\":\"error\",\"rc\":-1,\"error\":\"Request too large\"}\n");
        EXPECT_TRUE(peer.closed());
    }
    // A kept connection waits for its next line without a time-out, but not
    // past the stop.
    RawPeer idle(path_);
    ASSERT_TRUE(idle.send("{\"cmd\":\"keep-alive\"}\n"));
    EXPECT_EQ(idle.read_line(), "{\"status\":\"ok\",\"rc\":0}\n");
    EXPECT_EQ(send_ping(path_), kPong);
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);
    EXPECT_EQ(idle.read_to_close(), "");
    EXPECT_TRUE(idle.closed());
}

TEST_F(IpcDaemon, PeerThatLeftBeforeItsReplyRaisesNoSignal) {
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    for (int i = 0; i < 20; ++i) {
        RawPeer peer(path_);
        ASSERT_TRUE(peer.send("{\"cmd\":\"list-sessions\"}\n"));
    }
    EXPECT_EQ(send_ping(path_), kPong);
}

TEST_F(IpcDaemon, ConcurrentStartsStartOneDaemon) {
    constexpr int kThreads = 8;
    std::vector<std::string> paths;
    for (int i = 0; i < kThreads; ++i) paths.push_back(test_socket_path(std::to_string(i).c_str()));
    std::atomic<int> waiting{kThreads};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) {
            }
            if (dv_ipc_daemon_start(paths[i].c_str()) != 0) ++failures;
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    int bound = 0;
    for (const auto &p : paths) bound += file_exists(p) ? 1 : 0;
    EXPECT_EQ(bound, 1);
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);
    for (const auto &p : paths) EXPECT_FALSE(file_exists(p)) << p;
}

TEST_F(IpcDaemon, FailedThreadCreationUndoesTheStart) {
    s_fail_thread_creation = true;
    EXPECT_EQ(dv_ipc_daemon_start(path_.c_str()), -1);
    s_fail_thread_creation = false;
    EXPECT_FALSE(file_exists(path_));
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    EXPECT_EQ(send_ping(path_), kPong);
}

TEST_F(IpcDaemon, StopLeavesASocketFileThatIsNoLongerItsOwn) {
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    // Another daemon takes the path over, as a second process's start does.
    unlink(path_.c_str());
    sockaddr_un addr;
    ASSERT_TRUE(ipc::make_address(path_.c_str(), &addr));
    const int other = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(other, 4), 0);
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);
    EXPECT_TRUE(file_exists(path_));
    close(other);
    unlink(path_.c_str());
}

// Runs body in a child switched to another user; the child's exit code is the result.
int run_as_other_user(const std::function<int()> &body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(IpcDaemon, PeerOfAnotherUserIsClosedWithoutAReply) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another user id";
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    // Opened up by hand: the file's own mode keeps other users from connecting at all.
    ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
    const std::string path = path_;
    const int result = run_as_other_user([&] {
        RawPeer peer(path);
        if (!peer.connected()) return 2;
        // The daemon may already have closed: the send then fails, which is fine.
        peer.send("{\"cmd\":\"ping\"}\n");
        const std::string reply = peer.read_to_close();
        return reply.empty() && peer.closed() ? 0 : 4;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(send_ping(path_), kPong);
}

// The user is that of the process that writes the request: a connection of
// this user handed to a process of another is refused there, and the log
// names the writer.
TEST_F(IpcDaemon, RequestWrittenByAnotherUserOnAConnectionOfOursIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a writer under another user id";
    int log_pipe[2];
    ASSERT_EQ(pipe2(log_pipe, O_CLOEXEC | O_NONBLOCK), 0);
    ipc::set_daemon_log(log_pipe[1], ipc::LogLevel::error);
    ASSERT_EQ(dv_ipc_daemon_start(path_.c_str()), 0);
    std::string reply = "(not read)";
    bool closed = false;
    {
        RawPeer peer(path_);
        ASSERT_TRUE(peer.connected());
        // The writer only writes: the child holds copies of the daemon's
        // descriptors too, its end of this very connection among them, so
        // the connection closes once the child is gone, and is read here.
        const int result =
            run_as_other_user([&] { return peer.send("{\"cmd\":\"ping\"}\n") ? 0 : 4; });
        EXPECT_EQ(result, 0);
        reply = peer.read_to_close();
        closed = peer.closed();
    }
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(send_ping(path_), kPong);
    EXPECT_EQ(dv_ipc_daemon_stop(), 0);
    ipc::set_daemon_log(-1, ipc::LogLevel::off);
    char buf[4096];
    const ssize_t n = read(log_pipe[0], buf, sizeof buf);
    const std::string log = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    EXPECT_NE(log.find("refused peer pid="), std::string::npos) << log;
    EXPECT_NE(log.find(" uid=65534 (another user)"), std::string::npos) << log;
    close(log_pipe[0]);
    close(log_pipe[1]);
}

}  // namespace
}  // namespace dvmux::test
