// The control daemon: one listener thread that serves one request per
// connection, one connection at a time. Start and stop run under one
// process-wide mutex, so two threads creating their first sessions at once
// start a single daemon.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "dvmux.h"
#include "ipc/ipc_internal.h"
#include "ipc/request_interrupt.h"

namespace dvmux::ipc {
namespace {

pthread_mutex_t s_start_stop_lock = PTHREAD_MUTEX_INITIALIZER;
char s_endpoint_path[256];
int s_listen_fd = -1;
// Written by stop to end the listener's wait for a slow peer at once.
int s_wake_fds[2] = {-1, -1};
std::atomic<bool> s_daemon_running{false};
pthread_t s_daemon_thread;
bool s_thread_recorded = false;
// The socket file this daemon bound, so stop never removes a file that a
// daemon of another process has put at the same path since.
dev_t s_socket_dev;
ino_t s_socket_ino;

// Waits up to timeout_ms for fd to become readable. False when the time is
// up or stop has written the wake pipe.
bool wait_readable(int fd, int timeout_ms) {
    pollfd pfds[2] = {{fd, POLLIN, 0}, {s_wake_fds[0], POLLIN, 0}};
    for (;;) {
        const int ready = poll(pfds, 2, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0 && pfds[1].revents == 0;
    }
}

// Reads one request into buf until a line feed, the cap, the peer's close or
// the deadline. The bytes read, or 0 when the connection is to be dropped
// without a reply (nothing arrived, the peer was too slow, stop was called).
// Reads before it waits: the request has often arrived with the connection.
size_t read_request(int fd, char *buf) {
    const long long deadline = now_ms() + kPeerTimeoutMs;
    size_t len = 0;
    while (len < kMessageMax) {
        const ssize_t n = recv(fd, buf + len, kMessageMax - len, MSG_DONTWAIT);
        if (n == 0) break;
        if (n > 0) {
            const bool line_ends = memchr(buf + len, '\n', static_cast<size_t>(n)) != nullptr;
            len += static_cast<size_t>(n);
            if (line_ends) break;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        const long long left = deadline - now_ms();
        if (left <= 0 || !wait_readable(fd, static_cast<int>(left))) return 0;
    }
    return len;
}

void serve_connection(int fd, char *request) {
    if (!peer_is_own_user(fd)) return;
    const size_t len = read_request(fd, request);
    if (len == 0) return;
    request[len] = '\0';
    // A wait ends when its peer hangs up or the daemon stops.
    const pollfd interrupt[] = {{fd, 0, 0}, {s_wake_fds[0], POLLIN, 0}};
    ScopedRequestInterrupt scope(interrupt);
    char *reply = serve_request(request);
    if (reply == nullptr) return;
    send_all(fd, reply, strlen(reply), kPeerTimeoutMs);
    free(reply);
}

void *daemon_socket_listener(void *) {
    static_assert(kMessageMax < 1024 * 1024, "the request buffer lives on the thread's stack");
    char request[kMessageMax + 1];
    while (s_daemon_running.load()) {
        // Stop shuts the listening socket down, which ends this wait.
        const int fd = accept4(s_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // A peer that gave up before it was accepted is no reason to stop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        serve_connection(fd, request);
        close(fd);
    }
    return nullptr;
}

void close_fd(int *fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

void remove_own_socket_file() {
    struct stat st;
    if (lstat(s_endpoint_path, &st) == 0 && st.st_dev == s_socket_dev && st.st_ino == s_socket_ino)
        unlink(s_endpoint_path);
}

// Only a socket is removed to make way for the new one: a name that points at
// any other file makes the start fail instead of deleting that file.
void remove_stale_socket() {
    struct stat st;
    if (lstat(s_endpoint_path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(s_endpoint_path);
}

// The listening socket at s_endpoint_path and the wake pipe; false with
// nothing left behind.
bool open_socket() {
    sockaddr_un addr;
    if (!make_address(s_endpoint_path, &addr)) return false;
    remove_stale_socket();
    s_listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s_listen_fd < 0) return false;
    struct stat st;
    if (!bind_owner_only(s_listen_fd, addr) || lstat(s_endpoint_path, &st) != 0) {
        close_fd(&s_listen_fd);
        return false;
    }
    s_socket_dev = st.st_dev;
    s_socket_ino = st.st_ino;
    // A umask may have taken the owner's own bits; put them back.
    chmod(s_endpoint_path, S_IRUSR | S_IWUSR);
    if (listen(s_listen_fd, 32) != 0 || pipe2(s_wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        close_fd(&s_listen_fd);
        remove_own_socket_file();
        return false;
    }
    return true;
}

void close_socket() {
    close_fd(&s_listen_fd);
    close_fd(&s_wake_fds[0]);
    close_fd(&s_wake_fds[1]);
    remove_own_socket_file();
}

// A start is undone in full when its thread cannot be created.
int open_listener() {
    if (!open_socket()) return -1;
    s_daemon_running.store(true);
    if (pthread_create(&s_daemon_thread, nullptr, daemon_socket_listener, nullptr) != 0) {
        s_daemon_running.store(false);
        close_socket();
        return -1;
    }
    s_thread_recorded = true;
    return 0;
}

class StartStopLock {
  public:
    StartStopLock() { pthread_mutex_lock(&s_start_stop_lock); }
    ~StartStopLock() { pthread_mutex_unlock(&s_start_stop_lock); }
    StartStopLock(const StartStopLock &) = delete;
    StartStopLock &operator=(const StartStopLock &) = delete;
};

}  // namespace
}  // namespace dvmux::ipc

using namespace dvmux::ipc;

extern "C" int dv_ipc_daemon_start(const char *name) {
    StartStopLock lock;
    if (s_daemon_running.load()) return 0;
    dv_ipc_get_endpoint(name, s_endpoint_path, sizeof s_endpoint_path);
    return open_listener();
}

extern "C" int dv_ipc_daemon_stop(void) {
    StartStopLock lock;
    if (!s_daemon_running.load()) return 0;
    s_daemon_running.store(false);
    // The shutdown ends the listener's wait for a connection and refuses new
    // ones; the pipe, empty until now, ends its wait for a slow peer.
    shutdown(s_listen_fd, SHUT_RDWR);
    const char wake = 1;
    const ssize_t woken = write(s_wake_fds[1], &wake, 1);
    (void)woken;
    if (s_thread_recorded) {
        pthread_join(s_daemon_thread, nullptr);
        s_thread_recorded = false;
    }
    close_socket();
    return 0;
}
