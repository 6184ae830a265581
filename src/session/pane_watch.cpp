// The reader thread's news for the waits on a pane.
#include "session/pane_watch.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "pty/pty_internal.h"
#include "session/pane_ext.h"
#include "session/registry_watch.h"
#include "session/screen_rows.h"

namespace dvmux::session {

void pane_watch::wake_waiters() {
    for (const waiter_fd &w : waiters) eventfd_write(w.fd, 1);
}

namespace {

// Whether output should wake the owner of the flag. Read after news was
// bumped; the owner clears it before it looks at the news (watch_waiter).
bool listens(const std::atomic<bool> *resting) {
    return resting == nullptr || !resting->load(std::memory_order_seq_cst);
}

}  // namespace

void pane_watch::wake_on_output() {
    for (const waiter_fd &w : waiters)
        if (w.on_output && listens(w.resting)) eventfd_write(w.fd, 1);
    if (screen_waits.empty()) return;
    const screen_wait_slot &newest = *screen_waits.back().slot;
    if (listens(newest.resting)) eventfd_write(newest.fd, 1);
}

bool pane_watch::add_waiter(int fd, bool on_output, const std::atomic<bool> *resting) noexcept {
    try {
        std::lock_guard<std::mutex> lock(mutex);
        waiters.push_back({fd, on_output, resting});
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void pane_watch::remove_waiter(int fd) noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    waiters.erase(std::remove_if(waiters.begin(), waiters.end(),
                                 [fd](const waiter_fd &w) { return w.fd == fd; }),
                  waiters.end());
}

bool pane_watch::add_screen_wait(const std::shared_ptr<screen_wait_slot> &slot,
                                 const std::string &text, int64_t after) noexcept {
    try {
        screen_wait_entry entry{slot, text, after};
        entry.across_rows = text.find('\n') != std::string::npos;
        std::lock_guard<std::mutex> pass(match_mutex);
        std::lock_guard<std::mutex> lock(mutex);
        screen_waits.push_back(std::move(entry));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void pane_watch::remove_screen_wait(const std::shared_ptr<screen_wait_slot> &slot) noexcept {
    // A pass that may be matching it for the owner finishes first.
    std::lock_guard<std::mutex> pass(match_mutex);
    std::lock_guard<std::mutex> lock(mutex);
    const auto at = std::find_if(screen_waits.begin(), screen_waits.end(),
                                 [&](const screen_wait_entry &e) { return e.slot == slot; });
    if (at == screen_waits.end()) return;
    const bool was_newest = at + 1 == screen_waits.end();
    screen_waits.erase(at);
    // News it was woken for and did not match goes to the one before it;
    // news that comes later wakes that one anyway (under the mutex held).
    if (!was_newest || screen_waits.empty()) return;
    if (screen_waits.back().matched_news != news.load(std::memory_order_relaxed) + 1)
        eventfd_write(screen_waits.back().slot->fd, 1);
}

namespace {

// A wait for a text alone that did not match the rows it last saw looks
// only at the rows that changed since: a busy screen changes in a row or
// two between looks, and a pass over many waits then reads little. The
// rows that changed since a version are gathered once for all the waits
// that last looked at it.
// last_news: the news of the rows it last saw, + 1 (0: none).
bool find_text_since(const screen_rows &current, const pane_watch::screen_wait_entry &entry,
                     uint64_t last_news, fresh_rows *fresh, text_found *found) {
    const int64_t since = entry.matched_version;
    // Never looked, or the rows are older than those it saw (a pass of a
    // thread that read them earlier), or the change counter wrapped, or a
    // text across rows (a changed row may complete it with an unchanged one,
    // and changed rows apart on the screen are not next to each other): all rows.
    if (since < 0 || last_news == 0 || last_news - 1 > current.news || since > current.version ||
        entry.across_rows)
        return find_text(current, entry.text, entry.after, nullptr, found);
    if (fresh->since != since) collect_fresh_rows(current, since, fresh);
    return find_fresh_text(current, *fresh, entry.text, entry.after, found);
}

// Whether every row's text changed after the version (the rows of the
// last pass): output floods the screen.
bool every_row_changed(const screen_rows &current, int64_t since) {
    if (since < 0 || since >= current.version || current.rows.empty()) return false;
    return std::all_of(current.rows.begin(), current.rows.end(),
                       [since](const screen_row &row) { return row.changed > since; });
}

}  // namespace

void pane_watch::match_screen_waits(const screen_rows &current, bool on_news) {
    std::lock_guard<std::mutex> pass(match_mutex);
    last_match_ns.store(monotonic_ns(), std::memory_order_relaxed);
    last_match_on_news.store(on_news, std::memory_order_relaxed);
    const int64_t gap = match_gap_ns.load(std::memory_order_relaxed);
    match_gap_ns.store(on_news && every_row_changed(current, last_pass_version)
                           ? std::min(gap * 2, kFloodGapNs)
                           : kNsPerMs,
                       std::memory_order_relaxed);
    last_pass_version = current.version;
    fresh_rows fresh;
    for (screen_wait_entry &entry : screen_waits) {
        if (entry.done || entry.matched_news == current.news + 1) continue;
        const uint64_t last_news = std::exchange(entry.matched_news, current.news + 1);
        screen_wait_slot &slot = *entry.slot;
        if (!entry.text.empty()) {
            text_found found;
            const bool hit = find_text_since(current, entry, last_news, &fresh, &found);
            entry.matched_version = current.version;
            if (!hit) continue;
            slot.version = current.version;
            slot.line = found.line;
            slot.column = found.column;
        } else if (!slot.match(current)) {
            continue;
        }
        entry.done = true;
        slot.done.store(true, std::memory_order_release);
        eventfd_write(slot.fd, 1);
    }
}

std::shared_ptr<pane_watch> make_pane_watch() noexcept {
    try {
        return std::make_shared<pane_watch>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Hands out a share of the watch, so a wait can go on using it after the pane's own state is gone.
// watch_of below gives a plain pointer, good only while the pane exists.
std::shared_ptr<pane_watch> pane_watch_of(const dv_pane *pane) {
    if (pane == nullptr || pane->ext == nullptr) return nullptr;
    return pane->ext->watch;
}

// Counts from an arbitrary start and ignores changes to the wall clock, so deadlines do not shift.
// 2 s and 5 ns give 2000000005.
int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

pane_watch *watch_of(dv_pane *pane) {
    return pane != nullptr && pane->ext != nullptr ? pane->ext->watch.get() : nullptr;
}

}  // namespace

void watch_output(dv_pane *pane) {
    pane_watch *watch = watch_of(pane);
    if (watch == nullptr) return;
    const int64_t now = monotonic_ns();
    std::lock_guard<std::mutex> lock(watch->mutex);
    watch->last_output_ns = now;
    ++watch->news;
    watch->wake_on_output();
}

void watch_screen_changed(dv_pane *pane) { watch_changed(watch_of(pane)); }

void watch_changed(pane_watch *watch) {
    if (watch == nullptr) return;
    std::lock_guard<std::mutex> lock(watch->mutex);
    ++watch->news;
    watch->wake_waiters();
}

bool watch_exit_record(dv_pane *pane) {
    pane_watch *watch = watch_of(pane);
    if (watch == nullptr) return false;
    if (pane->ext->output) pane->ext->output->set_ended(true);
    const int32_t status = __atomic_load_n(&pane->pty.exit_status, __ATOMIC_ACQUIRE);
    if (status < 0) return false;
    const int32_t sig = pty::exit_signal(&pane->pty);
    std::lock_guard<std::mutex> lock(watch->mutex);
    watch->exited = true;
    watch->exit_status = status;
    watch->exit_signal = sig;
    return true;
}

void watch_exit_tell(dv_pane *pane) {
    pane_watch *watch = watch_of(pane);
    if (watch == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        watch->wake_waiters();
    }
    // The session's count of live panes changed, which its followers show.
    wake_registry_waiters();
}

void watch_close(dv_pane *pane) {
    pane_watch *watch = watch_of(pane);
    if (watch == nullptr) return;
    if (pane->ext->output) pane->ext->output->set_ended(true);
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        watch->closed = true;
        watch->wake_waiters();
    }
    // No wait reads the screen from here on.
    watch->closing.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> alive(watch->screen_mutex);
}

void watch_restart(dv_pane *pane) {
    pane_watch *watch = watch_of(pane);
    if (watch == nullptr) return;
    if (pane->ext->output) pane->ext->output->set_ended(false);
    std::lock_guard<std::mutex> lock(watch->mutex);
    watch->exited = false;
    watch->exit_status = -1;
    watch->exit_signal = 0;
    ++watch->runs;
    watch->last_output_ns = monotonic_ns();
    watch->wake_waiters();
}

pane_status watch_status(const dv_pane *pane) {
    pane_watch *watch = watch_of(const_cast<dv_pane *>(pane));
    if (watch == nullptr) return {false, -1};
    std::lock_guard<std::mutex> lock(watch->mutex);
    return {watch->exited, watch->exit_status, watch->exit_signal, watch->runs};
}

watch_waiter::watch_waiter(pane_watch *watch, bool on_output)
    : watch_(watch), fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ >= 0 && !watch_->add_waiter(fd_, on_output, &resting_)) {
        close(fd_);
        fd_ = -1;
    }
}

watch_waiter::~watch_waiter() {
    if (fd_ < 0) return;
    // Removed before closing: after this no report can write to the descriptor, whose number may
    // be reused once closed.
    watch_->remove_waiter(fd_);
    close(fd_);
}

bool watch_waiter::sleep_until(std::span<const pollfd> interrupt, int64_t wake_ns,
                               bool deaf) const {
    std::vector<pollfd> fds(1 + interrupt.size());
    fds[0] = {fd_, POLLIN, 0};
    std::copy(interrupt.begin(), interrupt.end(), fds.begin() + 1);
    // Rounded up, so the wait never ends before its time.
    const int64_t left_ms = (wake_ns - monotonic_ns() + kNsPerMs - 1) / kNsPerMs;
    const int timeout = static_cast<int>(std::clamp<int64_t>(left_ms, 0, 1 << 30));
    if (deaf) resting_.store(true, std::memory_order_seq_cst);
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (deaf) {
        // Output the reader did not wake it for was counted in news before
        // it looked at the flag: this read of news orders the wait's next
        // look after that output.
        resting_.store(false, std::memory_order_seq_cst);
        (void)watch_->news.load(std::memory_order_seq_cst);
    }
    if (ready > 0) {
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents != 0) return false;
        eventfd_t value;
        if (fds[0].revents != 0) eventfd_read(fd_, &value);
    }
    return true;
}

}  // namespace dvmux::session
