// What the reader thread tells the callers that wait on a pane: that output
// arrived, that the child ended and with what status, that the pane is gone.
// A wait holds the watch by a shared reference, so the record outlives the
// pane for a wait that is still running when the pane is torn down.
#pragma once

#include <poll.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dvmux.h"
#include "session/row_anchors.h"

namespace dvmux::session {

// A wait that only looks for texts or patterns on the screen. Whichever such
// wait of the pane wakes matches all of them against the shared rows, so the
// reader thread wakes one of them per chunk of output, not all; the others
// are woken when a match is found for them. The one woken is the newest:
// a wait just begun is the likeliest to be waiting for the output that
// comes next (a command typed, then a wait for its answer), and it then
// sees its match without waiting for another thread to wake it.
struct screen_wait_slot {
    screen_wait_slot(int wake_fd, const std::atomic<bool> *owner_resting)
        : fd(wake_fd), resting(owner_resting) {}
    const int fd;                      // the owner's eventfd
    const std::atomic<bool> *resting;  // the owner's: output need not wake it
    // Set once the owner may stop (matched or failed), after what the match
    // found was kept: the owner reads that only once it sees done.
    std::atomic<bool> done{false};
    // A wait for a text alone is matched without calling its owner (the
    // text is in the watch's list); this is where its match was found.
    int64_t version = 0;
    int32_t line = -1;
    int32_t column = -1;
    // Matches the rows for the owner, keeping what it found; true when done.
    // Set before the slot is listed; called under the watch's match_mutex.
    std::function<bool(const struct screen_rows &)> match;
};

struct pane_watch {
    std::mutex mutex;
    // The eventfds of the waits in progress; each is written after every
    // change below, except that output wakes only the newest of the screen
    // waits (on_output false) besides the others, and none that rests.
    struct waiter_fd {
        int fd;
        bool on_output;
        const std::atomic<bool> *resting;  // set while output need not wake it
    };
    std::vector<waiter_fd> waiters;
    // Held by a pass that matches the screen waits and while their list
    // changes (then before mutex): a wait leaves only between passes. The
    // reader thread never takes it.
    std::mutex match_mutex;
    // The screen waits in progress, oldest first (their fds are in waiters
    // too), with what a pass reads of each kept here, side by side, so a
    // pass over many waits touches little memory. Changed under both
    // mutexes; the reader reads the first under mutex, a pass under
    // match_mutex.
    struct screen_wait_entry {
        std::shared_ptr<screen_wait_slot> slot;
        std::string text;              // a text alone, or empty: slot->match decides
        int64_t after = -1;            // with text: rows changed after this count
        uint64_t matched_news = 0;     // news of the rows last matched, + 1
        int64_t matched_version = -1;  // with text: their change counter
        bool across_rows = false;      // the text holds a newline: every row is searched
        bool done = false;
    };
    std::vector<screen_wait_entry> screen_waits;
    // When the screen waits were last matched (monotonic ns), and whether
    // news of output caused it: while output streams they are matched at
    // most once per match_gap_ns, a millisecond; while output rewrites
    // every row between two passes (a flood no one reads on the screen),
    // the gap doubles up to kFloodGapNs, and the first pass that finds a
    // row kept brings it back.
    std::atomic<int64_t> last_match_ns{0};
    std::atomic<bool> last_match_on_news{false};
    std::atomic<int64_t> match_gap_ns{1000000};
    static constexpr int64_t kFloodGapNs = 4 * 1000000;
    int64_t last_pass_version = -1;  // under match_mutex: the rows of the last pass
    int64_t last_output_ns = 0;      // monotonic clock
    bool exited = false;
    int32_t exit_status = -1;  // code, or 128 + signal, once exited
    int32_t exit_signal = 0;   // the signal that ended it, 0 for an exit
    uint64_t runs = 0;         // programs started again in the pane (respawns)
    // Set before the pane's screen is freed: the screen may be read under
    // the mutex only while this is clear.
    bool closed = false;
    // A run is typing into the pane and waiting for its command's end.
    bool run_active = false;
    // Bumped after every feed of output and every resize: the screen's rows
    // may have changed. Written under the mutex, read without it, so a
    // reader holding the screen's lock never waits for the mutex.
    std::atomic<uint64_t> news{0};

    // The rows the waits match (screen_rows.h), read once per news.
    std::mutex rows_mutex;
    std::shared_ptr<const struct screen_rows> rows;  // under rows_mutex
    std::vector<dv_cell> grid_cells;  // under rows_mutex: the cells they are read from
    // Held while a wait reads the screen without the registry lock; the
    // teardown sets closing, then takes it, before the screen is freed.
    std::mutex screen_mutex;
    std::atomic<bool> closing{false};
    // The rows at the versions replies told, for waits anchored on one.
    row_anchors anchors;

    // Wakes every wait; the caller holds the mutex.
    void wake_waiters();
    // Wakes the waits that output concerns: all but the screen waits, and
    // the newest of those, which matches them all. The caller holds the mutex.
    void wake_on_output();
    // Registers or forgets an eventfd; each takes the mutex. add is false
    // when memory runs out. resting, when given, outlives the registration.
    bool add_waiter(int fd, bool on_output = true,
                    const std::atomic<bool> *resting = nullptr) noexcept;
    void remove_waiter(int fd) noexcept;
    // Registers a screen wait (after its fd; text: a wait for that text
    // alone, after its anchor) or forgets it: the newest wait that leaves
    // hands the matching on by waking the one before it.
    bool add_screen_wait(const std::shared_ptr<screen_wait_slot> &slot, const std::string &text,
                         int64_t after) noexcept;
    void remove_screen_wait(const std::shared_ptr<screen_wait_slot> &slot) noexcept;
    // Matches every screen wait not yet matched against rows, waking those
    // that are done; on_news: news woke the matching wait.
    void match_screen_waits(const struct screen_rows &current, bool on_news);
};

// A new watch, or null when memory runs out.
std::shared_ptr<pane_watch> make_pane_watch() noexcept;

// The pane's watch (null when it could not be allocated).
std::shared_ptr<pane_watch> pane_watch_of(const dv_pane *pane);

// Reader thread: after each feed of output into the screen.
void watch_output(dv_pane *pane);
// The screen changed otherwise (a resize): wakes the waits.
void watch_screen_changed(dv_pane *pane);
// The same, for a watch kept by reference (a change run after the pane's lookup).
void watch_changed(pane_watch *watch);
// Reader thread: after the child has ended and its last output is on the
// screen, records its status (false, and nothing recorded, when the child
// was not collected); then, once the reader counts as ended, tells the waits
// and the followers. In this order a read that sees the end finds the status,
// and a follower woken counts the pane among the ended ones.
bool watch_exit_record(dv_pane *pane);
void watch_exit_tell(dv_pane *pane);
// Teardown, before the screen is freed: every wait ends with "Pane closed".
void watch_close(dv_pane *pane);
// A new child runs in the pane.
void watch_restart(dv_pane *pane);

struct pane_status {
    bool exited;
    int32_t exit_status;      // -1 while running
    int32_t exit_signal = 0;  // the signal that ended it, 0 for an exit
    // Which program of the pane this is: 0 for the first, one more for each
    // respawn, so a follower tells apart two ends it saw no run between.
    uint64_t run = 0;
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
    // on_output false: a screen wait, woken on output only to match them all.
    explicit watch_waiter(pane_watch *watch, bool on_output = true);
    ~watch_waiter();
    watch_waiter(const watch_waiter &) = delete;
    watch_waiter &operator=(const watch_waiter &) = delete;
    // False when no eventfd could be made or registered.
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Waits for news until wake_ns (monotonic), or until one of interrupt is
    // ready or hangs up, which makes it return false.
    // deaf: output that comes meanwhile does not wake it (while output
    // streams, a wait looks at it at its own pace); other news does.
    bool sleep_until(std::span<const pollfd> interrupt, int64_t wake_ns, bool deaf = false) const;
    // Set while it sleeps deaf to output.
    const std::atomic<bool> *resting() const { return &resting_; }

  private:
    pane_watch *watch_;
    int fd_;
    mutable std::atomic<bool> resting_{false};
};

}  // namespace dvmux::session
