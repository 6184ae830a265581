// Changes to a pane's screen made under the registry lock, run at once or,
// when the screen is busy, once the thread lets the registry go.
#include "session/screen_jobs.h"

#include <pthread.h>

#include <new>
#include <utility>

#include "session/pane_ext.h"
#include "session/pane_watch.h"
#include "vt/host_queries.h"

namespace dvmux::session {
namespace {

// A change queued by this thread: the references keep the screen, its queue
// and its watch alive even if the pane is killed before they run.
struct deferred_change {
    std::shared_ptr<dv_vt> screen;
    std::shared_ptr<screen_jobs> jobs;
    std::shared_ptr<pane_watch> watch;
};

thread_local std::vector<deferred_change> t_deferred;

// The caller holds the screen's lock.
void run_queue(screen_jobs *jobs, dv_vt *vt) {
    if (!jobs->pending.load(std::memory_order_acquire)) return;
    std::vector<std::function<void(dv_vt *)>> queued;
    {
        std::lock_guard<std::mutex> lock(jobs->mutex);
        queued.swap(jobs->queue);
        jobs->pending.store(false, std::memory_order_release);
    }
    for (const std::function<void(dv_vt *)> &job : queued) job(vt);
}

bool run_now(dv_pane *pane, const std::function<bool(dv_vt *)> &job) {
    dv_vt_lock(pane->vt);
    if (pane->ext->jobs) run_queue(pane->ext->jobs.get(), pane->vt);
    const bool done = job(pane->vt);
    dv_vt_unlock(pane->vt);
    return done;
}

}  // namespace

std::shared_ptr<screen_jobs> make_screen_jobs() noexcept {
    try {
        return std::make_shared<screen_jobs>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

bool change_screen(dv_pane *pane, const std::function<bool(dv_vt *)> &job) {
    if (pane == nullptr || pane->vt == nullptr || pane->ext == nullptr) return false;
    screen_jobs *jobs = pane->ext->jobs.get();
    if (jobs == nullptr || pane->ext->screen == nullptr) return run_now(pane, job);
    if (pthread_mutex_trylock(pane->vt->lock) == 0) {
        run_queue(jobs, pane->vt);
        const bool done = job(pane->vt);
        dv_vt_unlock(pane->vt);
        return done;
    }
    try {
        t_deferred.reserve(t_deferred.size() + 1);  // the push below cannot fail
        {
            std::lock_guard<std::mutex> lock(jobs->mutex);
            jobs->queue.emplace_back([job](dv_vt *vt) { job(vt); });
            jobs->pending.store(true, std::memory_order_release);
        }
        t_deferred.push_back({pane->ext->screen, pane->ext->jobs, pane->ext->watch});
    } catch (const std::bad_alloc &) {
        return run_now(pane, job);  // no room to queue it: wait for the lock, as before
    }
    return true;
}

void run_queued_screen_jobs(dv_pane *pane, const uint8_t *go_on) {
    screen_jobs *jobs = pane->ext != nullptr ? pane->ext->jobs.get() : nullptr;
    if (jobs == nullptr || pane->vt == nullptr || !jobs->pending.load(std::memory_order_acquire))
        return;
    if (!vt::lock_screen_for_reader(pane->vt, go_on)) return;
    run_queue(jobs, pane->vt);
    dv_vt_unlock(pane->vt);
}

void run_deferred_screen_jobs() {
    while (!t_deferred.empty()) {
        std::vector<deferred_change> changes;
        changes.swap(t_deferred);
        for (const deferred_change &change : changes) {
            dv_vt_lock(change.screen.get());
            run_queue(change.jobs.get(), change.screen.get());
            dv_vt_unlock(change.screen.get());
            if (change.watch) watch_changed(change.watch.get());
        }
    }
}

void forget_deferred_screen_jobs_in_child() {
    // The references belong to the parent's panes; they are dropped unrun.
    new (&t_deferred) std::vector<deferred_change>();
}

}  // namespace dvmux::session
