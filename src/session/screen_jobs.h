// Changes that requests make to a pane's screen while they hold the registry
// lock: a new size, a new profile, the fresh screen of a respawn. A change
// runs at once when the screen's lock is free; when it is busy (a reader
// feeding a long chunk, a capture copying) the change is queued and the
// thread runs it once it lets the registry go, so no request waits for a
// screen's lock while it holds the registry. The pane's reader runs queued
// changes before it feeds, so a change comes before the output read after it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dvmux.h"

namespace dvmux::session {

struct pane_watch;

// The queue of one screen. Changes are queued under the registry lock and
// run under the screen's lock, so they run in the order they were made.
struct screen_jobs {
    std::mutex mutex;  // a leaf: guards queue
    std::vector<std::function<void(dv_vt *)>> queue;
    std::atomic<bool> pending{false};
};

// A new queue, or null when memory runs out (changes then wait for the lock).
std::shared_ptr<screen_jobs> make_screen_jobs() noexcept;

// Runs job on the pane's screen (after the changes queued before it) when
// its lock is free or this thread holds it, and gives job's answer; else
// queues it for this thread's release of the registry and gives true. The
// caller holds the registry lock.
bool change_screen(dv_pane *pane, const std::function<bool(dv_vt *)> &job);

// The reader thread, before a feed: runs the queued changes. go_on is its
// run flag, as for the feed's own wait for the lock.
void run_queued_screen_jobs(dv_pane *pane, const uint8_t *go_on);

// Runs the changes this thread queued, each once its screen's lock is free,
// then wakes the screen's waits; called when the thread's last hold of the
// registry ends (dv_server_unlock).
void run_deferred_screen_jobs();

// A child of fork() has none of the parent's pending changes.
void forget_deferred_screen_jobs_in_child();

}  // namespace dvmux::session
