// The shared state of one running daemon. Its threads and stop each hold a
// reference; the descriptors close with the last one, so a thread that
// finishes a command after stop never touches a descriptor number that has
// been reused.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <memory>

namespace dvmux::ipc {

struct BlockedRead;

struct DaemonState {
    DaemonState();
    ~DaemonState();
    DaemonState(const DaemonState &) = delete;
    DaemonState &operator=(const DaemonState &) = delete;

    // Blocking: the threads wait in accept (daemon_threads.cpp), for at
    // most accept_timeout_ms at a time.
    int listen_fd = -1;
    std::atomic<int> accept_timeout_ms{0};
    // The user the daemon serves: its effective user when it started.
    uid_t uid = 0;
    // Written once by stop and never read: readable from then on, it ends
    // every wait of the daemon's threads on a peer.
    int wake_fds[2] = {-1, -1};
    std::atomic<bool> running{false};
    std::atomic<long> accept_faults{0};

    // Guards the counts; changed tells stop that a thread left the wait or
    // ended.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    int threads = 0;        // alive
    int short_threads = 0;  // alive and not serving a long request: idle or serving a short one
    int idle = 0;           // waiting in accept
    int in_commands = 0;    // running a command, which may wait for the registry lock
    int subscribers = 0;    // connections serving a subscription
    int long_requests = 0;  // connections serving a wait, a run or a subscription

    // The first reads that block (blocked_reads.h), under the same mutex:
    // their list, whether one came since the watch's last tick, and the
    // watch's state. watch_wake runs on the monotonic clock.
    BlockedRead *blocked_reads = nullptr;
    bool reads_came = false;
    bool watch_alive = false;
    bool watch_sleeps = false;
    pthread_cond_t watch_wake;
};

// Counted as a command while it may wait for the registry lock or a
// screen's, so stop never waits for it (stop's caller may hold them).
class CommandScope {
  public:
    explicit CommandScope(DaemonState &state) : state_(state) { count(+1); }
    ~CommandScope() { count(-1); }
    CommandScope(const CommandScope &) = delete;
    CommandScope &operator=(const CommandScope &) = delete;

  private:
    DaemonState &state_;
    void count(int delta) {
        pthread_mutex_lock(&state_.mutex);
        state_.in_commands += delta;
        pthread_cond_broadcast(&state_.changed);
        pthread_mutex_unlock(&state_.mutex);
    }
};

// Idle daemon threads kept for the next connections, however long they wait.
constexpr int kSpareThreads = 2;
// How long an idle daemon thread beyond the spare ones waits for a
// connection before it ends.
constexpr int kIdleThreadMs = 10000;

// Starts run(arg) on a detached thread with every signal blocked, arg a new
// reference to state that run takes over; false when it could not start.
bool start_daemon_thread(void *(*run)(void *), const std::shared_ptr<DaemonState> &state,
                         size_t stack_size);

// Starts one more daemon thread, unless kMaxConnections short ones and the
// one that refuses the next are alive. False when none was started. Takes
// state->mutex.
bool add_daemon_thread(const std::shared_ptr<DaemonState> &state);

}  // namespace dvmux::ipc
