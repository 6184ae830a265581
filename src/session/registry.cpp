// The process-wide registry of sessions: creating, finding and killing
// sessions, adding and selecting windows.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "session/pane_spawn.h"
#include "session/registry_fork.h"
#include "session/registry_lock.h"
#include "session/registry_watch.h"
#include "session/screen_jobs.h"
#include "session/session_internal.h"

namespace dvmux::session {
namespace {

// The first session_count entries of sessions are packed and non-null; find_slot and the JSON
// listing dereference them without a null check, so every insertion and removal has to keep them
// that way.
dv_server g_server;
bool g_server_initialized = false;
pthread_once_t g_server_once = PTHREAD_ONCE_INIT;

// The mutex is recursive because functions that take it, such as session_create, may be called by
// a thread that already holds it. Each lock then needs its own unlock.
void init_lock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&g_server.lock, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Runs once per process through pthread_once, so the fork handlers are registered a single time. A
// forked child inherits the finished once-flag and does not come back here, which is why
// registry_start_empty calls init_lock itself.
void server_init() {
    init_lock();
    g_server.session_count = 0;
    g_server_initialized = true;
    install_fork_handlers();
}

// Names are stored cut to 63 bytes, so a longer name given to create, find or
// kill is matched by its cut: two names that share those bytes are one session.
bool name_matches(const char *stored, const char *name) {
    // The comparison includes the terminator of a shorter name: "main" does not match a stored
    // "main2", because they differ at the fifth byte.
    return strncmp(stored, name, DV_NAME_MAX - 1) == 0 &&
           (strlen(name) >= DV_NAME_MAX - 1 || stored[strlen(name)] == '\0');
}

// The caller holds the lock and uses the slot before letting go, since dv_session_kill moves later
// sessions down by one.
int find_slot(const char *name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < g_server.session_count; ++i)
        if (name_matches(g_server.sessions[i]->name, name)) return i;
    return -1;
}

void copy_name(char *dst, const char *src) {
    strncpy(dst, src, DV_NAME_MAX - 1);
    // strncpy writes no terminator when the source fills the whole count, so the last byte is set
    // by hand.
    dst[DV_NAME_MAX - 1] = '\0';
}

// Returns a window whose first pane is already running, but attaches it to nothing: the caller
// stores it in a session. Null means nothing was left behind.
dv_window *window_create(int index, const char *name, const char *command, const char *start_dir,
                         int cols, int rows, int emulation) {
    auto *window = static_cast<dv_window *>(calloc(1, sizeof(dv_window)));
    if (window == nullptr) return nullptr;
    window->index = index;
    window->zoomed_pane = -1;
    snprintf(window->layout_name, sizeof window->layout_name, "%s", "even-vertical");
    // The defaults are settled here, before the pane and the layout root are made, so both get the
    // same size.
    window->cols = cols > 0 ? cols : DV_DEFAULT_COLS;
    window->rows = rows > 0 ? rows : DV_DEFAULT_ROWS;
    if (name != nullptr && name[0] != '\0')
        copy_name(window->name, name);
    else
        snprintf(window->name, sizeof window->name, "win%d", index);
    window->emulation = emulation;
    dv_pane *pane =
        pane_create(0, index, command, start_dir, window->cols, window->rows, emulation);
    if (pane == nullptr) {
        free(window);
        return nullptr;
    }
    window->panes[0] = pane;
    window->pane_count = 1;
    // Id 0 went to the first pane, so the next one gets 1.
    window->next_pane_id = 1;
    window->active_pane = 0;
    window->layout = dv_layout_create_root(0, window->cols, window->rows);
    return window;
}

void session_destroy(dv_session *session) {
    dv_pane *panes[DV_MAX_WINDOWS * DV_MAX_PANES];
    int count = 0;
    for (int w = 0; w < session->window_count; ++w) {
        dv_window *window = session->windows[w];
        if (window == nullptr) continue;
        for (int p = 0; p < window->pane_count; ++p)
            if (window->panes[p] != nullptr) panes[count++] = window->panes[p];
    }
    panes_destroy(panes, count);
    forget_session_start_dir(session);
    for (int w = 0; w < session->window_count; ++w) {
        dv_window *window = session->windows[w];
        if (window == nullptr) continue;
        dv_layout_free(window->layout);
        free(window);
    }
    free(session);
}

}  // namespace

void registry_start_empty() {
    // The parent's records are left as they are: they stand for its threads,
    // children and terminals. The lock was held by the forking thread, which
    // has another id here, so it is made anew.
    memset(g_server.sessions, 0, sizeof g_server.sessions);
    g_server.session_count = 0;
    init_lock();
    forget_registry_waiters_in_child();
    forget_deferred_teardowns_in_child();
    forget_deferred_screen_jobs_in_child();
}

dv_session *session_create(const char *name, const char *start_dir, int cols, int rows,
                           int emulation) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    RegistryLock lock;
    const int slot = find_slot(name);
    if (slot >= 0) return g_server.sessions[slot];
    if (g_server.session_count >= DV_MAX_SESSIONS || !create_size_in_range(cols, rows))
        return nullptr;
    auto *session = static_cast<dv_session *>(calloc(1, sizeof(dv_session)));
    if (session == nullptr) return nullptr;
    copy_name(session->name, name);
    session->created = static_cast<int64_t>(time(nullptr));
    session->cols = cols > 0 ? cols : DV_DEFAULT_COLS;
    session->rows = rows > 0 ? rows : DV_DEFAULT_ROWS;
    session->emulation = emulation;
    dv_window *window =
        window_create(0, "main", nullptr, start_dir, session->cols, session->rows, emulation);
    if (window == nullptr) {
        free(session);
        return nullptr;
    }
    session->windows[0] = window;
    session->window_count = 1;
    session->active_window = 0;
    set_session_start_dir(session, start_dir);
    g_server.sessions[g_server.session_count++] = session;
    return session;
}

}  // namespace dvmux::session

using namespace dvmux::session;

extern "C" dv_server *dv_server_instance(void) {
    pthread_once(&g_server_once, server_init);
    return &g_server;
}

// The depth is counted after the mutex is acquired. Two nested locks make it 2; the first unlock
// brings it to 1 and wakes nobody, the second reaches 0 and may wake the waiters.
extern "C" void dv_server_lock(dv_server *server) {
    if (server == nullptr) return;
    pthread_mutex_lock(&server->lock);
    note_registry_locked();
}

extern "C" void dv_server_unlock(dv_server *server) {
    if (server == nullptr) return;
    const bool wake = note_registry_unlocked();
    pthread_mutex_unlock(&server->lock);
    if (wake) wake_registry_waiters();
    if (registry_depth() == 0) {
        run_deferred_screen_jobs();
        run_deferred_teardowns();
    }
}

extern "C" dv_session *dv_session_create(const char *name, const char *start_dir, int cols,
                                         int rows) {
    return session_create(name, start_dir, cols, rows, default_emulation());
}

extern "C" int dv_session_kill(const char *name) {
    if (name == nullptr) return -1;
    RegistryLock lock;
    const int slot = find_slot(name);
    if (slot < 0) return -1;
    session_destroy(g_server.sessions[slot]);
    // Closes the gap and keeps the order: killing slot 0 of three moves 1 to 0 and 2 to 1, then
    // clears slot 2 and leaves a count of 2.
    for (int i = slot; i + 1 < g_server.session_count; ++i)
        g_server.sessions[i] = g_server.sessions[i + 1];
    g_server.sessions[--g_server.session_count] = nullptr;
    return 0;
}

// Takes no lock itself. The caller holds it for the call and for as long as it uses the pointer,
// because a kill frees the session.
extern "C" dv_session *dv_session_find(const char *name) {
    dv_server_instance();
    const int slot = find_slot(name);
    return slot >= 0 ? g_server.sessions[slot] : nullptr;
}

extern "C" int dv_session_exists(const char *name) {
    if (name == nullptr) return 0;
    RegistryLock lock;
    return find_slot(name) >= 0 ? 1 : 0;
}

extern "C" int dv_session_new_window(dv_session *session, const char *name, const char *command) {
    if (session == nullptr) return -1;
    RegistryLock lock;
    if (session->window_count >= DV_MAX_WINDOWS) return -1;
    const int index = session->window_count;
    dv_window *window = window_create(index, name, command, nullptr, session->cols, session->rows,
                                      session->emulation);
    if (window == nullptr) return -1;
    session->windows[index] = window;
    session->window_count = index + 1;
    session->active_window = index;
    return index;
}

extern "C" int dv_session_select_window(dv_session *session, int index) {
    if (session == nullptr) return -1;
    RegistryLock lock;
    // A killed window leaves its index empty.
    if (index < 0 || index >= session->window_count || session->windows[index] == nullptr)
        return -1;
    session->active_window = index;
    return 0;
}

// Also null when the active slot is empty. The caller holds the lock.
extern "C" dv_window *dv_session_active_window(dv_session *session) {
    if (session == nullptr || session->active_window < 0 ||
        session->active_window >= session->window_count)
        return nullptr;
    return session->windows[session->active_window];
}

extern "C" dv_pane *dv_window_find_pane(dv_window *window, int pane_id) {
    if (window == nullptr) return nullptr;
    for (int i = 0; i < window->pane_count; ++i)
        if (window->panes[i] != nullptr && window->panes[i]->id == pane_id) return window->panes[i];
    return nullptr;
}

// active_pane holds a pane id, not a position in panes, hence the search.
extern "C" dv_pane *dv_window_active_pane(dv_window *window) {
    if (window == nullptr) return nullptr;
    return dv_window_find_pane(window, window->active_pane);
}
