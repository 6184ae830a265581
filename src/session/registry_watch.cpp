// The eventfds woken when the registry lock is let go.
#include "session/registry_watch.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "dvmux.h"

namespace dvmux::session {
namespace {

// Never destroyed: daemon threads may still leave their place while the
// process runs its exit handlers.
struct Waiters {
    std::mutex mutex;
    std::vector<int> fds;
};
Waiters &waiters() {
    static Waiters *const w = new Waiters;
    return *w;
}
// Read without the mutex on every release, so a registry nobody follows pays
// one load.
std::atomic<int> g_waiter_count{0};
thread_local int t_depth = 0;
thread_local bool t_quiet = false;

}  // namespace

bool add_registry_waiter(int fd) noexcept {
    try {
        Waiters &w = waiters();
        std::lock_guard<std::mutex> lock(w.mutex);
        w.fds.push_back(fd);
        g_waiter_count.store(static_cast<int>(w.fds.size()));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void remove_registry_waiter(int fd) noexcept {
    Waiters &w = waiters();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.fds.erase(std::remove(w.fds.begin(), w.fds.end(), fd), w.fds.end());
    g_waiter_count.store(static_cast<int>(w.fds.size()));
}

QuietRegistryLock::QuietRegistryLock() : outer_quiet_(t_quiet) {
    t_quiet = true;
    dv_server_lock(dv_server_instance());
}

QuietRegistryLock::~QuietRegistryLock() {
    dv_server_unlock(dv_server_instance());
    t_quiet = outer_quiet_;
}

int registry_depth() { return t_depth; }

void note_registry_locked() { ++t_depth; }

bool note_registry_unlocked() {
    return --t_depth == 0 && !t_quiet && g_waiter_count.load(std::memory_order_relaxed) > 0;
}

void wake_registry_waiters() {
    Waiters &w = waiters();
    std::lock_guard<std::mutex> lock(w.mutex);
    for (const int fd : w.fds) eventfd_write(fd, 1);
}

void forget_registry_waiters_in_child() {
    // The mutex may have been held by a thread the child does not have.
    Waiters &w = waiters();
    new (&w.mutex) std::mutex;
    new (&w.fds) std::vector<int>;
    g_waiter_count.store(0);
    t_depth = 0;
}

}  // namespace dvmux::session
