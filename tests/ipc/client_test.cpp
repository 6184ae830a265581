// The client against stand-in daemons: no daemon, a silent one, replies in
// pieces or past the cap, and a socket planted by another user.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"

namespace dvmux::test {
namespace {

// Tests the library's client by putting small scripted servers at a Unix socket path and checking
// return codes, reply text and error messages. A server listens before its thread starts, so a
// client may connect as soon as the object exists; its handler usually reads the request up to the
// client's half-close and then answers, stalls or floods. Handlers run on another thread and share
// locals with the test, so those are declared before the server and read after an atomic flag is
// set. The last test needs a different user id and therefore forks a process instead.
int listen_at(const std::string &path) {
    sockaddr_un addr;
    if (!ipc::make_address(path.c_str(), &addr)) return -1;
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything a peer sends until it half-closes or closes.
std::string read_all(int fd) {
    std::string in;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // An error ends the reading just as the end of the stream does, and the bytes received so
        // far are returned.
        if (n <= 0) return in;
        in.append(buf, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string &bytes) {
    return ipc::send_all(fd, bytes.data(), bytes.size(), 5000);
}

// A stand-in daemon that serves one connection with handler on its own thread.
class FakeDaemon {
  public:
    // path_ and fd_ are initialised before the thread starts, since the thread uses fd_. If
    // listening fails no thread is started, and listening() reports it.
    FakeDaemon(const std::string &path, std::function<void(int)> handler)
        : path_(path), fd_(listen_at(path)) {
        if (fd_ >= 0)
            thread_ = std::thread([this, handler] {
                const int conn = accept(fd_, nullptr, nullptr);
                if (conn < 0) return;
                handler(conn);
                close(conn);
            });
    }
    // The shutdown wakes a thread still waiting in accept when no client came. The join comes
    // before the close so that the thread never uses a closed descriptor number. It also waits for
    // the handler, so a handler must return by itself.
    ~FakeDaemon() {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
        unlink(path_.c_str());
    }
    bool listening() const { return fd_ >= 0; }

  private:
    std::string path_;
    int fd_;
    std::thread thread_;
};

class IpcClient : public IpcTest {
  protected:
    void SetUp() override {
        IpcTest::SetUp();
        path_ = test_socket_path("client");
    }
    std::string path_;
};

TEST_F(IpcClient, FailuresBeforeTheReplyStoreNothing) {
    // The reply pointer starts at a local, so a store by any of the three failing calls would show
    // as a changed address.
    char sentinel = 0;
    char *reply = &sentinel;
    EXPECT_EQ(dv_ipc_client_send(path_.c_str(), nullptr, &reply, 100), -1);
    // Nothing listens at the path yet, so the connection itself fails.
    EXPECT_EQ(dv_ipc_client_send(path_.c_str(), "{\"cmd\":\"ping\"}\n", &reply, 100), -1);
    // 5 + 110 = 115 characters, more than the 108 bytes Linux has for a socket path.
    const std::string too_long = "/tmp/" + std::string(110, 'x');
    EXPECT_EQ(dv_ipc_client_send(too_long.c_str(), "{\"cmd\":\"ping\"}\n", &reply, 100), -1);
    EXPECT_EQ(reply, &sentinel);
    EXPECT_EQ(dv_ipc_daemon_is_alive(path_.c_str()), 0);
    EXPECT_EQ(dv_ipc_daemon_is_alive(nullptr), 0);
}

TEST_F(IpcClient, SilentDaemonGivesAnEmptyReplyAfterTheTimeout) {
    std::string request;
    std::atomic<bool> received{false};
    FakeDaemon daemon(path_, [&](int fd) {
        request = read_all(fd);
        // Set after the request is stored, so a test thread that sees true can read the string
        // without a race.
        received = true;
        // Holds the connection open without answering until the client leaves.
        read_all(fd);
    });
    ASSERT_TRUE(daemon.listening());
    char *reply = nullptr;
    // Getting no answer still counts as success: the call returns 0 and hands over an allocated
    // empty string, which the caller frees.
    ASSERT_EQ(dv_ipc_client_send(path_.c_str(), "{\"cmd\":\"x\"}", &reply, 200), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "");
    free(reply);
    ASSERT_TRUE(wait_until([&] { return received.load(); }));
    // The bytes arrive as given: the client adds no newline to a request that lacks one.
    EXPECT_EQ(request, "{\"cmd\":\"x\"}");
}

// The three servers use the same path, so each lives in its own block, and its destructor removes
// the socket before the next one binds.
TEST_F(IpcClient, LivenessNeedsPong) {
    {
        // The request is read and the connection closed without an answer, so accepting a
        // connection is not enough to count as alive.
        FakeDaemon daemon(path_, [](int fd) { read_all(fd); });
        EXPECT_EQ(dv_ipc_daemon_is_alive(path_.c_str()), 0);
    }
    {
        FakeDaemon daemon(path_, [](int fd) {
            read_all(fd);
            write_all(fd, "{\"data\":\"nope\"}\n");
        });
        EXPECT_EQ(dv_ipc_daemon_is_alive(path_.c_str()), 0);
    }
    {
        FakeDaemon daemon(path_, [](int fd) {
            read_all(fd);
            // The bare word is accepted, without JSON around it or a newline after it.
            write_all(fd, "pong");
        });
        EXPECT_EQ(dv_ipc_daemon_is_alive(path_.c_str()), 1);
    }
}

TEST_F(IpcClient, NullReplyOutReturnsOnceTheRequestIsWritten) {
    std::string request;
    std::atomic<bool> received{false};
    FakeDaemon daemon(path_, [&](int fd) {
        request = read_all(fd);
        received = true;
    });
    ASSERT_TRUE(daemon.listening());
    // With no reply wanted the call can return before the server thread has read anything, hence
    // the wait before the request is compared.
    EXPECT_EQ(dv_ipc_client_send(path_.c_str(), "{\"cmd\":\"ping\"}\n", nullptr, 1000), 0);
    ASSERT_TRUE(wait_until([&] { return received.load(); }));
    EXPECT_EQ(request, "{\"cmd\":\"ping\"}\n");
}

TEST_F(IpcClient, ReplyInPiecesIsReadWhole) {
    FakeDaemon daemon(path_, [](int fd) {
        read_all(fd);
        write_all(fd, "{\"status\":\"ok\",");
        // Apart in time, so the client reads them apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The first piece holds no newline, so a client that took one read for the whole reply
        // would return half an object.
        write_all(fd, "\"rc\":0}\n");
    });
    char *reply = nullptr;
    ASSERT_EQ(dv_ipc_client_send(path_.c_str(), "{}", &reply, 5000), 0);
    EXPECT_STREQ(reply, "{\"status\":\"ok\",\"rc\":0}\n");
    free(reply);
}

// The reply is 100,001 bytes, which tests that the client's buffer grows and keeps the order of
// what it reads.
TEST_F(IpcClient, LongReplyIsReadWhole) {
    const std::string big = std::string(100000, 'r') + "\n";
    FakeDaemon daemon(path_, [&](int fd) {
        read_all(fd);
        write_all(fd, big);
    });
    char *reply = nullptr;
    ASSERT_EQ(dv_ipc_client_send(path_.c_str(), "{}", &reply, 5000), 0);
    EXPECT_EQ(std::string(reply), big);
    free(reply);
}

TEST_F(IpcClient, ReplyBeyondTheCapFailsWithAMessage) {
    const std::string block(1024 * 1024, 'r');
    FakeDaemon daemon(path_, [&](int fd) {
        read_all(fd);
        // The loop runs until more than the cap has been written, or until a write fails because
        // the client has given up. With the 256 MiB the message names, block 257 is the one that
        // passes it.
        for (size_t sent = 0; sent <= ipc::kReplyMax && write_all(fd, block);) sent += block.size();
    });
    char *reply = nullptr;
    EXPECT_EQ(dv_ipc_client_send(path_.c_str(), "{}", &reply, 5000), -1);
    EXPECT_EQ(reply, nullptr);
    EXPECT_STREQ(ipc::client_error(), "Reply larger than 256 MiB");
}

// The child process plays the server under the other user id. One pipe tells the parent that the
// socket is listening, the other carries one byte per connection saying whether any request bytes
// arrived.
TEST_F(IpcClient, SocketOfAnotherUserIsNoDaemon) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a socket under another user id";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The planted daemon answers everything and reports what it was sent.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        const int fd = listen_at(path_);
        // Opens the socket file to all users, so that a refusal comes from the client's own check
        // and not from file permissions.
        chmod(path_.c_str(), 0666);
        const char ok = fd >= 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1 || fd < 0) _exit(2);
        // Two connections are expected, one from the send and one from the liveness check.
        for (int i = 0; i < 2; ++i) {
            const int conn = accept(fd, nullptr, nullptr);
            if (conn < 0) _exit(3);
            // Empty when the client closes without having sent anything, which is the outcome the
            // test wants.
            const std::string got = read_all(conn);
            // The answer would pass for a live daemon's, so the client has to decide by the
            // socket's owner.
            write_all(conn, "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n");
            close(conn);
            const char sent = got.empty() ? '0' : '1';
            if (write(report[1], &sent, 1) != 1) _exit(4);
        }
        unlink(path_.c_str());
        _exit(0);
    }
    // With its own copies of the write ends closed, the parent's reads return 0 if the child dies,
    // instead of blocking for good.
    close(report[1]);
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    char *reply = nullptr;
    EXPECT_EQ(
        dv_ipc_client_send(path_.c_str(), "{\"cmd\":\"kill\",\"keys\":\"secret\"}\n", &reply, 1000),
        -1);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(dv_ipc_daemon_is_alive(path_.c_str()), 0);
    char sent[2] = {0, 0};
    EXPECT_EQ(read(report[0], sent, 1), 1);
    EXPECT_EQ(read(report[0], sent + 1, 1), 1);
    EXPECT_EQ(sent[0], '0') << "the request reached another user's socket";
    EXPECT_EQ(sent[1], '0') << "the ping reached another user's socket";
    int status = 0;
    waitpid(pid, &status, 0);
    // Status 0 means both connections were served; 1 to 4 tell which step of the child failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(report[0]);
    close(ready[0]);
}

}  // namespace
}  // namespace dvmux::test
