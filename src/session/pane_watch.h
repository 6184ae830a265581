// What the reader thread tells the callers that wait on a pane: that output
// arrived, that the child ended and with what status, that the pane is gone.
// A wait holds the watch by a shared reference, so the record outlives the
// pane for a wait that is still running when the pane is torn down.
#pragma once

#include <poll.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "dvmux.h"

namespace dvmux::session {

struct pane_watch {
    std::mutex mutex;
    // The eventfds of the waits in progress; each is written after every
    // change below.
    std::vector<int> waiters;
    int64_t last_output_ns = 0;  // monotonic clock
    bool exited = false;
    int32_t exit_status = -1;  // code, or 128 + signal, once exited
    // Set before the pane's screen is freed: the screen may be read under
    // the mutex only while this is clear.
    bool closed = false;
    // A run is typing into the pane and waiting for its command's end.
    bool run_active = false;
    // Bumped after every feed of output and every resize: the screen's rows
    // may have changed.
    uint64_t news = 0;

    // The rows the waits match (screen_rows.h), read once per news.
    std::mutex rows_mutex;
    std::shared_ptr<const struct screen_rows> rows;  // under rows_mutex
    // Held while a wait reads the screen without the registry lock; the
    // teardown sets closing, then takes it, before the screen is freed.
    std::mutex screen_mutex;
    std::atomic<bool> closing{false};
    // A wait anchored on a version was asked: those who report the version
    // read the rows too, so the rows' change counters are exact.
    std::atomic<bool> anchored{false};

    // Wakes every wait; the caller holds the mutex.
    void wake_waiters();
    // Registers or forgets an eventfd; each takes the mutex. add is false
    // when memory runs out.
    bool add_waiter(int fd) noexcept;
    void remove_waiter(int fd) noexcept;
};

// A new watch, or null when memory runs out.
std::shared_ptr<pane_watch> make_pane_watch() noexcept;

// The pane's watch (null when it could not be allocated).
std::shared_ptr<pane_watch> pane_watch_of(const dv_pane *pane);

// Reader thread: after each feed of output into the screen.
void watch_output(dv_pane *pane);
// The screen changed otherwise (a resize): wakes the waits.
void watch_screen_changed(dv_pane *pane);
// Reader thread: after the child has ended and its last output is on the
// screen. Nothing happens when the child was not collected.
void watch_exit(dv_pane *pane);
// Teardown, before the screen is freed: every wait ends with "Pane closed".
void watch_close(dv_pane *pane);
// A new child runs in the pane.
void watch_restart(dv_pane *pane);

struct pane_status {
    bool exited;
    int32_t exit_status;  // -1 while running
};
pane_status watch_status(const dv_pane *pane);

// Nanoseconds on a monotonic clock.
int64_t monotonic_ns();

inline constexpr int64_t kNsPerMs = 1000000;

// Milliseconds on the same clock.
inline int64_t monotonic_ms() { return monotonic_ns() / kNsPerMs; }

// An eventfd registered with a watch for the life of the object: the reader
// thread writes it after every piece of news, so a wait polls it instead of
// waking on a timer.
class watch_waiter {
  public:
    explicit watch_waiter(pane_watch *watch);
    ~watch_waiter();
    watch_waiter(const watch_waiter &) = delete;
    watch_waiter &operator=(const watch_waiter &) = delete;
    // False when no eventfd could be made or registered.
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Waits for news until wake_ns (monotonic), or until one of interrupt is
    // ready or hangs up, which makes it return false.
    bool sleep_until(std::span<const pollfd> interrupt, int64_t wake_ns) const;

  private:
    pane_watch *watch_;
    int fd_;
};

}  // namespace dvmux::session
