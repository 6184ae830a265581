// The daemon's threads. Each waits in accept, serves the connection it gets
// on its own, and goes back to accept. The thread that takes the last idle
// place starts another first, so a slow peer or a long command never holds
// the next client. At most kMaxConnections threads read requests or serve
// short ones; one more accepts beyond them only to answer "Too many
// connections" at once. A thread whose request is long (a wait, a run, a
// subscription) leaves that count while it serves it, up to kMaxLongRequests
// of them, so parked waits never keep short requests out. A thread that has
// waited kIdleThreadMs in vain ends while more than kSpareThreads wait, so the
// threads of a burst go once it is over, never between two connections; the
// spare ones go back to accept, so an idle daemon wakes once per
// kIdleThreadMs for each of them and otherwise not at all.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "ipc/blocked_reads.h"
#include "ipc/connection.h"
#include "ipc/daemon_log.h"
#include "ipc/daemon_state.h"
#include "ipc/ipc_internal.h"
#include "ipc/kept_connection.h"
#include "ipc/request_interrupt.h"
#include "ipc/subscription.h"
#include "json/request_fields.h"

namespace dvmux::ipc {
namespace {

std::atomic<int> s_idle_thread_ms{kIdleThreadMs};
std::atomic<int> s_long_request_limit{kMaxLongRequests};
std::atomic<int> s_states_alive{0};
// Wait before accept is tried again after it failed for want of descriptors
// or memory; the connection waits in the backlog meanwhile.
constexpr int kAcceptBackoffMs = 50;
constexpr size_t kThreadStack = 1024 * 1024;

class Locked {
  public:
    explicit Locked(DaemonState &state) : state_(state) { pthread_mutex_lock(&state_.mutex); }
    ~Locked() { pthread_mutex_unlock(&state_.mutex); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

  private:
    DaemonState &state_;
};

bool is_resource_fault(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Waits out the back-off; false when stop was called meanwhile.
bool back_off(const DaemonState &state) {
    pollfd pfd{state.wake_fds[0], POLLIN, 0};
    return poll(&pfd, 1, kAcceptBackoffMs) == 0 && state.running.load();
}

char *error_line(const char *message) {
    std::string line =
        std::string("{\"status\":\"error\",\"rc\":-1,\"error\":\"") + message + "\"}\n";
    return strdup(line.c_str());
}

// The request's command, or "" when it has none. A text that names no long
// command anywhere (and escapes nothing, which could spell one) is not parsed
// here: most requests are short, and the dispatch reads them again anyway.
std::string command_of(const char *text) {
    if (strstr(text, "wait-for") == nullptr && strstr(text, "run") == nullptr &&
        strstr(text, "subscribe") == nullptr && strstr(text, "keep-alive") == nullptr &&
        strstr(text, "\\u") == nullptr)
        return {};
    try {
        const Request request(text);
        return request.text("cmd", 64);
    } catch (const std::exception &) {
        return {};
    }
}

// Requests that may last as long as their peer asks: they leave the short
// threads' count while they run.
bool is_long_command(const std::string &cmd) {
    return cmd == "wait-for" || cmd == "run" || cmd == "subscribe" || cmd == "keep-alive";
}

// Moves this thread from the short count to the long requests; false when
// as many long requests as allowed are served already.
bool become_long(const std::shared_ptr<DaemonState> &state) {
    bool start_another;
    {
        Locked lock(*state);
        if (state->long_requests >= s_long_request_limit.load()) return false;
        ++state->long_requests;
        --state->short_threads;
        // The place this thread leaves may be the one a waiting peer needs.
        start_another = state->idle == 0;
    }
    if (start_another) add_daemon_thread(state);
    return true;
}

// Back from a long request: true when the thread is short again, false when
// the short threads are all there and it ends.
bool become_short(DaemonState &state) {
    Locked lock(state);
    --state.long_requests;
    pthread_cond_broadcast(&state.changed);
    if (state.short_threads > kMaxConnections) return false;
    ++state.short_threads;
    return true;
}

// Serves the connection; true when its request was long, which moved this
// thread out of the short count. A listed read (blocked_reads.h) has its
// first read block.
bool serve_connection(const std::shared_ptr<DaemonState> &shared, int fd, RequestBuffer *request,
                      BlockedRead *listed) {
    DaemonState &state = *shared;
    BlockedReadEnd read_end(state, listed);
    BlockingStart *blocking = listed != nullptr ? &read_end : nullptr;
    const long long started_ms = log_enabled(LogLevel::error) ? now_ms() : 0;
    const RequestEnd end = read_request(fd, state.wake_fds[0], state.uid, request, blocking);
    if (end == RequestEnd::refused) {
        log_refused_peer(request->sender_pid(), request->sender_uid());
        return false;
    }
    if (end == RequestEnd::dropped) return false;
    bool long_request = false;
    if (end == RequestEnd::complete) {
        const std::string cmd = command_of(request->text());
        if (is_long_command(cmd)) {
            if (!become_long(shared)) {
                send_all(fd, kTooManyConnections, strlen(kTooManyConnections), kPeerTimeoutMs,
                         state.wake_fds[0]);
                return false;
            }
            long_request = true;
        }
        if (cmd == "subscribe") {
            serve_subscription(state, fd, request->text(), request->rest());
            return true;
        }
        if (cmd == "keep-alive") {
            serve_kept_connection(state, fd, request->rest());
            return true;
        }
    }
    char *reply = nullptr;
    if (end == RequestEnd::too_large) {
        reply = error_line("Request too large");
    } else if (end == RequestEnd::incomplete) {
        reply = error_line("Incomplete request");
    } else {
        {
            // Stop may be waiting for this very count to reach the threads'.
            Locked lock(state);
            ++state.in_commands;
            pthread_cond_broadcast(&state.changed);
        }
        {
            // A wait ends when its peer hangs up or the daemon stops.
            const pollfd interrupt[] = {{fd, 0, 0}, {state.wake_fds[0], POLLIN, 0}};
            ScopedRequestInterrupt scope(interrupt);
            reply = serve_request(request->text());
        }
        Locked lock(state);
        --state.in_commands;
        pthread_cond_broadcast(&state.changed);
    }
    if (log_enabled(LogLevel::error)) log_request(fd, request->text(), reply, started_ms);
    if (reply == nullptr) return long_request;
    send_all(fd, reply, strlen(reply), kPeerTimeoutMs, state.wake_fds[0]);
    free(reply);
    if (end == RequestEnd::too_large) {
        shutdown(fd, SHUT_WR);
        drain_request(fd, state.wake_fds[0]);
    }
    return long_request;
}

// A connection beyond the limit: what it sent so far is taken in, so that
// the close does not reset the connection before the peer reads the reply,
// which a socket this new always has room for. A peer accepted before it
// wrote is given a moment to write: its write after the close would fail,
// and it would never read the reply.
void refuse_connection(const DaemonState &state, int fd) {
    if (!peer_has_uid(fd, state.uid)) return;
    pollfd request{fd, POLLIN, 0};
    poll(&request, 1, kRequestQuietMs);
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    send(fd, kTooManyConnections, strlen(kTooManyConnections), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// What next_connection returns for a thread that ends as idle beyond the
// spare ones, no longer counted idle.
constexpr int kEnding = -2;

// The listening socket blocks in accept, which wakes exactly one waiting
// thread per connection, for at most the idle threads' time (the socket's
// receive time-out, which bounds accept): kept in step with it here.
void follow_idle_time(DaemonState &state) {
    const int ms = s_idle_thread_ms.load();
    int was = state.accept_timeout_ms.load();
    if (was == ms || !state.accept_timeout_ms.compare_exchange_strong(was, ms)) return;
    const timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(state.listen_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A connection, -1 once stop was called, or kEnding. A thread whose accept
// found no connection for the idle time ends while more than the spare ones
// wait, leaving the idle count in the same look that found enough others
// idle, so no two threads end on one count; the spare ones wait again.
int next_connection(DaemonState &state) {
    while (state.running.load()) {
        follow_idle_time(state);
        // Blocking, for the first read; every other call on it says
        // MSG_DONTWAIT or polls first.
        const int fd = accept4(state.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        // Stop shuts the socket down, which ends the accept.
        if (!state.running.load()) break;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Locked lock(state);
            if (state.idle > kSpareThreads) {
                --state.idle;
                return kEnding;
            }
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (is_resource_fault(errno)) {
            ++state.accept_faults;
            log_accept_fault(errno);
        }
        // Any other failure is waited out and tried again, so the listener
        // never ends by itself.
        if (!back_off(state)) break;
    }
    return -1;
}

void *daemon_thread(void *arg) {
    auto *owned = static_cast<std::shared_ptr<DaemonState> *>(arg);
    const std::shared_ptr<DaemonState> state = std::move(*owned);
    delete owned;
    RequestBuffer request;
    BlockedRead blocked;
    bool is_short = true;
    // A new thread is counted idle from its creation on.
    bool counted_idle = true;
    for (;;) {
        if (!counted_idle) {
            Locked lock(*state);
            ++state->idle;
        }
        counted_idle = false;
        const int fd = next_connection(*state);
        if (fd == kEnding) break;
        bool start_another = false;
        bool refuse = false;
        bool listed = false;
        {
            Locked lock(*state);
            --state->idle;
            // Every other short thread serving: this one is the one beyond.
            refuse = fd >= 0 && state->short_threads - state->idle - 1 >= kMaxConnections;
            start_another = fd >= 0 && !refuse && state->idle == 0;
            listed = fd >= 0 && !refuse && list_blocked_read(*state, &blocked, fd);
        }
        if (fd < 0) break;
        if (refuse) {
            refuse_connection(*state, fd);
            close(fd);
            continue;
        }
        // A failure leaves this thread to serve the next connection itself.
        if (start_another) add_daemon_thread(state);
        const bool was_long = serve_connection(state, fd, &request, listed ? &blocked : nullptr);
        close(fd);
        request.release_if_large();
        if (was_long && !(is_short = become_short(*state))) break;
    }
    Locked lock(*state);
    --state->threads;
    if (is_short) --state->short_threads;
    pthread_cond_broadcast(&state->changed);
    return nullptr;
}

}  // namespace

void set_idle_thread_ms(int ms) { s_idle_thread_ms.store(ms); }

void set_long_request_limit(int limit) { s_long_request_limit.store(limit); }

int daemon_states_alive() { return s_states_alive.load(); }

DaemonState::DaemonState() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&watch_wake, &attr);
    pthread_condattr_destroy(&attr);
    ++s_states_alive;
}

DaemonState::~DaemonState() {
    for (int fd : {listen_fd, wake_fds[0], wake_fds[1]})
        if (fd >= 0) close(fd);
    pthread_mutex_destroy(&mutex);
    pthread_cond_destroy(&changed);
    pthread_cond_destroy(&watch_wake);
    --s_states_alive;
}

bool start_daemon_thread(void *(*run)(void *), const std::shared_ptr<DaemonState> &state,
                         size_t stack_size) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, stack_size);
    // The host's signals go to its own threads, never to the daemon's.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    auto *arg = new (std::nothrow) std::shared_ptr<DaemonState>(state);
    pthread_t thread;
    const bool started = arg != nullptr && pthread_create(&thread, &attr, run, arg) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (!started) delete arg;
    return started;
}

bool add_daemon_thread(const std::shared_ptr<DaemonState> &state) {
    {
        Locked lock(*state);
        if (state->short_threads > kMaxConnections) return false;
        // Counted idle before it runs, so threads taking the last idle
        // place meanwhile do not start more, and a burst of connections
        // never counts starting threads as serving ones.
        ++state->threads;
        ++state->short_threads;
        ++state->idle;
    }
    if (start_daemon_thread(daemon_thread, state, kThreadStack)) return true;
    Locked lock(*state);
    --state->threads;
    --state->short_threads;
    --state->idle;
    pthread_cond_broadcast(&state->changed);
    return false;
}

}  // namespace dvmux::ipc
