// Start and stop of the control daemon. They run under one process-wide
// mutex, so two threads creating their first sessions at once start a single
// daemon. Stop waits only for the daemon's threads that are not running a
// command: a command may wait for the registry lock, which stop's caller may
// hold, and it finishes on its own once that lock is free.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "dvmux.h"
#include "ipc/blocked_reads.h"
#include "ipc/daemon_log.h"
#include "ipc/daemon_state.h"
#include "ipc/ipc_internal.h"

namespace dvmux::ipc {
namespace {

constexpr int kBacklog = 256;

pthread_mutex_t s_start_stop_lock = PTHREAD_MUTEX_INITIALIZER;
char s_endpoint_path[256];
// The running daemon; null when there is none.
std::shared_ptr<DaemonState> *s_state = nullptr;
// The socket file this daemon bound, so stop never removes a file that a
// daemon of another process has put at the same path since.
dev_t s_socket_dev;
ino_t s_socket_ino;
thread_local char t_start_error[320];
long long s_started_ms;

void set_start_error(const char *fmt, const char *arg) {
    snprintf(t_start_error, sizeof t_start_error, fmt, arg);
}

void remove_own_socket_file() {
    struct stat st;
    if (lstat(s_endpoint_path, &st) == 0 && st.st_dev == s_socket_dev && st.st_ino == s_socket_ino)
        unlink(s_endpoint_path);
}

// Whether a server still listens at the socket path, told by connect alone:
// refused or missing means none; a connection accepted, or pending in a full
// backlog, means one. A reply is never awaited, since a saturated server may
// take long to answer and still holds its clients' sessions.
bool has_listener(const sockaddr_un &addr) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;  // cannot tell: the path is left alone
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    const int error = rc == 0 ? 0 : errno;
    close(fd);
    return error != ECONNREFUSED && error != ENOENT;
}

// A socket at the path is replaced only when no server listens on it: a live
// daemon keeps its path and its clients. Any other kind of file makes the
// start fail instead of being deleted. False when the path is taken.
bool clear_path(const sockaddr_un &addr) {
    struct stat st;
    if (lstat(s_endpoint_path, &st) != 0) return true;
    if (!S_ISSOCK(st.st_mode)) {
        set_start_error("A file that is not a socket is at %s", s_endpoint_path);
        return false;
    }
    if (has_listener(addr)) {
        set_start_error("Daemon already running at %s", s_endpoint_path);
        return false;
    }
    unlink(s_endpoint_path);
    return true;
}

// The listening socket at s_endpoint_path and the wake pipe, kept in state;
// false with the socket file removed again. The state's destructor closes
// the descriptors.
bool open_socket(DaemonState *state) {
    sockaddr_un addr;
    if (!make_address(s_endpoint_path, &addr)) {
        set_start_error("Socket path is empty or too long: %s", s_endpoint_path);
        return false;
    }
    if (!clear_path(addr)) return false;
    // Blocking: the threads wait in accept (daemon_threads.cpp). Its
    // connections pass their senders' credentials with the bytes, which is
    // how a request's user is checked (connection.h).
    state->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    state->uid = geteuid();
    const int pass_credentials = 1;
    struct stat st;
    if (state->listen_fd < 0 ||
        setsockopt(state->listen_fd, SOL_SOCKET, SO_PASSCRED, &pass_credentials,
                   sizeof pass_credentials) != 0 ||
        !bind_owner_only(state->listen_fd, addr) || lstat(s_endpoint_path, &st) != 0) {
        set_start_error("Cannot bind the socket at %s", s_endpoint_path);
        return false;
    }
    s_socket_dev = st.st_dev;
    s_socket_ino = st.st_ino;
    // A umask may have taken the owner's own bits; put them back.
    chmod(s_endpoint_path, S_IRUSR | S_IWUSR);
    if (listen(state->listen_fd, kBacklog) != 0 ||
        pipe2(state->wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        set_start_error("Cannot listen on the socket at %s", s_endpoint_path);
        remove_own_socket_file();
        return false;
    }
    return true;
}

int start(const char *name) {
    t_start_error[0] = '\0';
    if (s_state != nullptr) return 0;
    char why[sizeof t_start_error];
    if (!endpoint_path(name, s_endpoint_path, sizeof s_endpoint_path, why, sizeof why)) {
        set_start_error("%s", why);
        return -1;
    }
    std::shared_ptr<DaemonState> state;
    try {
        state = std::make_shared<DaemonState>();
    } catch (const std::bad_alloc &) {
        set_start_error("%s", "Out of memory");
        return -1;
    }
    if (!open_socket(state.get())) return -1;
    state->running.store(true);
    // Without the watch no first read blocks: connections are served all the same.
    start_read_watch(state);
    auto *held = new (std::nothrow) std::shared_ptr<DaemonState>(state);
    if (held == nullptr || !add_daemon_thread(state)) {
        delete held;
        state->running.store(false);
        pthread_mutex_lock(&state->mutex);
        cut_blocked_reads(*state);  // ends the watch
        pthread_mutex_unlock(&state->mutex);
        remove_own_socket_file();
        set_start_error("Cannot start the daemon's thread for %s", s_endpoint_path);
        return -1;
    }
    s_state = held;
    log_event(LogLevel::info, "listening at", s_endpoint_path);
    timeval now;
    gettimeofday(&now, nullptr);
    s_started_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
    return 0;
}

void stop() {
    if (s_state == nullptr) return;
    const std::shared_ptr<DaemonState> state = std::move(*s_state);
    delete s_state;
    s_state = nullptr;
    state->running.store(false);
    // The shutdown ends the threads' waits in accept and refuses new
    // connections; the pipe, empty until now, ends their waits on peers.
    shutdown(state->listen_fd, SHUT_RDWR);
    const char wake = 1;
    const ssize_t woken = write(state->wake_fds[1], &wake, 1);
    (void)woken;
    pthread_mutex_lock(&state->mutex);
    // The blocking first reads end with their connections shut down.
    cut_blocked_reads(*state);
    while (state->threads > state->in_commands || state->watch_alive)
        pthread_cond_wait(&state->changed, &state->mutex);
    pthread_mutex_unlock(&state->mutex);
    remove_own_socket_file();
    log_event(LogLevel::info, "stopped listening at", s_endpoint_path);
}

class StartStopLock {
  public:
    StartStopLock() { pthread_mutex_lock(&s_start_stop_lock); }
    ~StartStopLock() { pthread_mutex_unlock(&s_start_stop_lock); }
    StartStopLock(const StartStopLock &) = delete;
    StartStopLock &operator=(const StartStopLock &) = delete;
};

// A child of fork() has none of the daemon's threads: it forgets the
// daemon, so its own start begins afresh and its stop leaves the parent's
// socket and descriptors alone. The start and stop lock may have been held
// by a thread the child does not have.
void forget_daemon_in_child() {
    s_state = nullptr;
    s_start_stop_lock = PTHREAD_MUTEX_INITIALIZER;
}

pthread_once_t s_atfork_once = PTHREAD_ONCE_INIT;
void register_atfork() { pthread_atfork(nullptr, nullptr, forget_daemon_in_child); }

}  // namespace

const char *start_error() { return t_start_error; }

DaemonStats daemon_stats() {
    StartStopLock lock;
    if (s_state == nullptr) return {};
    DaemonState &state = **s_state;
    pthread_mutex_lock(&state.mutex);
    const DaemonStats stats{state.threads, state.idle, state.in_commands,
                            state.accept_faults.load(), state.long_requests};
    pthread_mutex_unlock(&state.mutex);
    return stats;
}

DaemonInfo daemon_info() {
    DaemonInfo info{};
    StartStopLock lock;
    if (s_state == nullptr) return info;
    DaemonState &state = **s_state;
    info.running = true;
    snprintf(info.socket_path, sizeof info.socket_path, "%s", s_endpoint_path);
    info.started_ms = s_started_ms;
    pthread_mutex_lock(&state.mutex);
    info.connections = state.threads - state.idle;
    info.subscribers = state.subscribers;
    pthread_mutex_unlock(&state.mutex);
    return info;
}

}  // namespace dvmux::ipc

using namespace dvmux::ipc;

extern "C" int dv_ipc_daemon_start(const char *name) {
    pthread_once(&s_atfork_once, register_atfork);
    StartStopLock lock;
    return start(name);
}

extern "C" int dv_ipc_daemon_stop(void) {
    StartStopLock lock;
    stop();
    return 0;
}
