// The list of first reads that block, its watch, and stop's shutdown of them.
#include "ipc/blocked_reads.h"

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include "ipc/daemon_state.h"
#include "ipc/ipc_internal.h"

namespace dvmux::ipc {
namespace {

// How often the watch looks while reads come: a silent peer is cut off
// between kPeerTimeoutMs and this much later.
constexpr int kWatchTickMs = 250;
constexpr size_t kWatchStack = 64 * 1024;

void unlist_read(DaemonState &state, BlockedRead *read) {
    if (read->prev != nullptr) read->prev->next = read->next;
    if (read->next != nullptr) read->next->prev = read->prev;
    if (state.blocked_reads == read) state.blocked_reads = read->next;
    read->prev = read->next = nullptr;
    read->fd = -1;
}

void cut_read(BlockedRead *read) {
    if (read->cut) return;
    shutdown(read->fd, SHUT_RDWR);
    read->cut = true;
}

timespec monotonic_after(int ms) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += ms / 1000;
    at.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    if (at.tv_nsec >= 1000000000) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000;
    }
    return at;
}

// Ticks while reads come, sleeps untimed after a tick that saw none listed
// and none come, and ends at stop.
void watch_reads(DaemonState &state) {
    pthread_mutex_lock(&state.mutex);
    while (state.running.load()) {
        if (state.blocked_reads == nullptr && !state.reads_came) {
            state.watch_sleeps = true;
            pthread_cond_wait(&state.watch_wake, &state.mutex);
            state.watch_sleeps = false;
            continue;
        }
        state.reads_came = false;
        const timespec tick = monotonic_after(kWatchTickMs);
        pthread_cond_timedwait(&state.watch_wake, &state.mutex, &tick);
        const long long now = now_ms();
        for (BlockedRead *read = state.blocked_reads; read != nullptr; read = read->next)
            if (now - read->since_ms >= kPeerTimeoutMs) cut_read(read);
    }
    state.watch_alive = false;
    pthread_cond_broadcast(&state.changed);
    pthread_mutex_unlock(&state.mutex);
}

void *read_watch_thread(void *arg) {
    auto *owned = static_cast<std::shared_ptr<DaemonState> *>(arg);
    const std::shared_ptr<DaemonState> state = std::move(*owned);
    delete owned;
    watch_reads(*state);
    return nullptr;
}

}  // namespace

bool list_blocked_read(DaemonState &state, BlockedRead *read, int fd) {
    if (!state.watch_alive || !state.running.load()) return false;
    read->fd = fd;
    read->since_ms = now_ms();
    read->cut = false;
    read->prev = nullptr;
    read->next = state.blocked_reads;
    if (read->next != nullptr) read->next->prev = read;
    state.blocked_reads = read;
    state.reads_came = true;
    // Only a watch that sleeps untimed needs the wake: a ticking one finds
    // the read at its next tick.
    if (state.watch_sleeps) pthread_cond_signal(&state.watch_wake);
    return true;
}

bool BlockedReadEnd::ended() {
    pthread_mutex_lock(&state_.mutex);
    const bool wanted = !read_->cut;
    unlist_read(state_, read_);
    pthread_mutex_unlock(&state_.mutex);
    return wanted;
}

bool start_read_watch(const std::shared_ptr<DaemonState> &state) {
    pthread_mutex_lock(&state->mutex);
    state->watch_alive = true;
    pthread_mutex_unlock(&state->mutex);
    if (start_daemon_thread(read_watch_thread, state, kWatchStack)) return true;
    pthread_mutex_lock(&state->mutex);
    state->watch_alive = false;
    pthread_mutex_unlock(&state->mutex);
    return false;
}

void cut_blocked_reads(DaemonState &state) {
    for (BlockedRead *read = state.blocked_reads; read != nullptr; read = read->next)
        cut_read(read);
    pthread_cond_broadcast(&state.watch_wake);
}

}  // namespace dvmux::ipc
