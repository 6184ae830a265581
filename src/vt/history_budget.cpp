// The budget of the history of every screen of the process: the bytes of
// history chunks all screens hold together stay within it. A chunk is
// reserved against the budget before it is allocated; when there is no room,
// the screens that hold the most drop their oldest lines first until there
// is. Screens are never dropped, only history lines and spare chunks.
//
// Lock order: a screen's lock, then the budget's lock. The holder of the
// budget's lock only tries other screens' locks, so two screens making room
// at once never wait for each other; a screen whose lock is busy (its own
// thread feeds or captures it) is passed over this time.
#include "vt/history_budget.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

constexpr size_t k_most_default = size_t{8} << 30;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
dv_vt *g_screens = nullptr;  // every screen, linked through budget_next
size_t g_bytes = 0;          // read and changed atomically
size_t g_budget = 0;         // 0 until first needed: then the default
uint64_t g_round = 0;        // stamps the screens one search for room passed over

size_t default_budget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return k_most_default;
    const size_t quarter = static_cast<size_t>(pages) / 4 * static_cast<size_t>(page);
    return quarter < k_most_default ? quarter : k_most_default;
}

size_t current_budget() {
    size_t budget = __atomic_load_n(&g_budget, __ATOMIC_RELAXED);
    if (budget != 0) return budget;
    size_t expected = 0;
    budget = default_budget();
    __atomic_compare_exchange_n(&g_budget, &expected, budget, false, __ATOMIC_RELAXED,
                                __ATOMIC_RELAXED);
    return __atomic_load_n(&g_budget, __ATOMIC_RELAXED);
}

// Adds bytes to the total while it stays within the budget.
bool try_reserve(size_t bytes) {
    const size_t budget = current_budget();
    size_t total = __atomic_load_n(&g_bytes, __ATOMIC_RELAXED);
    do {
        if (total > budget || budget - total < bytes) return false;
    } while (!__atomic_compare_exchange_n(&g_bytes, &total, total + bytes, true, __ATOMIC_ACQ_REL,
                                          __ATOMIC_RELAXED));
    return true;
}

size_t screen_bytes(const dv_vt *vt) {
    return __atomic_load_n(&vt->ext->history_bytes, __ATOMIC_RELAXED);
}

// The screen holding the most that this search has not passed over.
dv_vt *largest(uint64_t round) {
    dv_vt *best = nullptr;
    size_t most = 0;
    for (dv_vt *s = g_screens; s; s = s->ext->budget_next) {
        const size_t bytes = screen_bytes(s);
        if (s->ext->budget_round != round && bytes > most) {
            best = s;
            most = bytes;
        }
    }
    return best;
}

// Locks another screen unless its lock is busy or this thread already holds
// it (its caller may be walking that screen's history).
bool try_lock_other(dv_vt *vt) {
    if (pthread_mutex_trylock(vt->lock) != 0) return false;
#ifdef __GLIBC__
    if (vt->lock->__data.__count > 1) {
        pthread_mutex_unlock(vt->lock);
        return false;
    }
#endif
    return true;
}

// Frees history, the largest screens first, until bytes more fit in the
// budget; own is the screen whose lock the caller holds (or null). False
// when every screen that could give way was passed over; *busy then tells
// whether one was passed over for its lock. Holds g_lock.
bool make_room(dv_vt *own, size_t bytes, bool *busy = nullptr) {
    const uint64_t round = ++g_round;
    for (;;) {
        const size_t total = __atomic_load_n(&g_bytes, __ATOMIC_RELAXED);
        const size_t budget = current_budget();
        if (total <= budget && budget - total >= bytes) return true;
        dv_vt *victim = largest(round);
        if (!victim) return false;
        victim->ext->budget_round = round;
        if (victim != own && !try_lock_other(victim)) {
            if (busy) *busy = true;
            continue;
        }
        // One chunk at a time, then the largest screen is looked for again,
        // so the largest ones come down together.
        if (history_trim(victim, 1) > 0) victim->ext->budget_round = 0;
        if (victim != own) pthread_mutex_unlock(victim->lock);
    }
}

// A fork's child has none of the other threads: a lock one of them held is
// made anew.
void reset_in_child() { g_lock = PTHREAD_MUTEX_INITIALIZER; }

pthread_once_t g_once = PTHREAD_ONCE_INIT;
void install_fork_handler() { pthread_atfork(nullptr, nullptr, reset_in_child); }

}  // namespace

bool budget_reserve(dv_vt *vt, size_t bytes) {
    if (!try_reserve(bytes)) {
        pthread_mutex_lock(&g_lock);
        const bool room = make_room(vt, bytes) && try_reserve(bytes);
        pthread_mutex_unlock(&g_lock);
        if (!room) return false;
    }
    __atomic_add_fetch(&vt->ext->history_bytes, bytes, __ATOMIC_RELAXED);
    return true;
}

bool budget_has_room(size_t bytes) {
    const size_t budget = current_budget();
    const size_t total = __atomic_load_n(&g_bytes, __ATOMIC_RELAXED);
    return total <= budget && budget - total >= bytes;
}

void budget_release(dv_vt *vt, size_t bytes) {
    __atomic_sub_fetch(&vt->ext->history_bytes, bytes, __ATOMIC_RELAXED);
    __atomic_sub_fetch(&g_bytes, bytes, __ATOMIC_ACQ_REL);
}

void budget_join(dv_vt *vt) {
    pthread_once(&g_once, install_fork_handler);
    pthread_mutex_lock(&g_lock);
    vt->ext->budget_prev = nullptr;
    vt->ext->budget_next = g_screens;
    if (g_screens) g_screens->ext->budget_prev = vt;
    g_screens = vt;
    pthread_mutex_unlock(&g_lock);
}

void budget_leave(dv_vt *vt) {
    pthread_mutex_lock(&g_lock);
    dv_vt_ext *ext = vt->ext;
    if (ext->budget_prev)
        ext->budget_prev->ext->budget_next = ext->budget_next;
    else if (g_screens == vt)
        g_screens = ext->budget_next;
    if (ext->budget_next) ext->budget_next->ext->budget_prev = ext->budget_prev;
    ext->budget_prev = ext->budget_next = nullptr;
    pthread_mutex_unlock(&g_lock);
}

size_t history_bytes(const dv_vt *vt) { return screen_bytes(vt); }

size_t set_history_budget(size_t bytes) {
    const size_t budget = bytes == 0 ? default_budget() : bytes;
    __atomic_store_n(&g_budget, budget, __ATOMIC_RELAXED);
    // Screens busy now are tried again for a while; feeds take the budget
    // into account at their next chunk anyway.
    for (int attempt = 0; attempt < 200; ++attempt) {
        bool busy = false;
        pthread_mutex_lock(&g_lock);
        const bool within = make_room(nullptr, 0, &busy);
        pthread_mutex_unlock(&g_lock);
        if (within || !busy) break;
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return budget;
}

size_t history_budget() { return current_budget(); }

size_t history_bytes_total() { return __atomic_load_n(&g_bytes, __ATOMIC_ACQUIRE); }

}  // namespace dvmux::vt
