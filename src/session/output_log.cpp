#include "session/output_log.h"

#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>

#include <algorithm>
#include <chrono>

namespace dvmux::session {
namespace {

constexpr size_t kLogFirstBytes = 4096;

int64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

OutputLog::OutputLog(size_t capacity) : limit_(capacity) {}

OutputLog::~OutputLog() { free(buf_); }

// Doubles the buffer, as far as the limit, until need bytes fit; the held
// bytes move to its start.
bool OutputLog::grow(size_t need) {
    size_t cap = cap_ != 0 ? cap_ : std::min(kLogFirstBytes, limit_);
    while (cap < need && cap < limit_) cap *= 2;
    cap = std::min(cap, limit_);
    if (cap == cap_) return false;
    char *grown = static_cast<char *>(malloc(cap));
    if (grown == nullptr) return false;
    const size_t held = static_cast<size_t>(end_ - start_);
    if (held > 0) copy_locked(start_, grown, held);
    free(buf_);
    buf_ = grown;
    cap_ = cap;
    head_ = 0;
    return true;
}

void OutputLog::wake() {
    changed_.notify_all();
    for (const int fd : listeners_) eventfd_write(fd, 1);
}

void OutputLog::append(const char *data, size_t len) {
    if (len == 0) return;
    std::lock_guard<std::mutex> hold(mutex_);
    size_t held = static_cast<size_t>(end_ - start_);
    if (held + len > cap_) grow(held + len);
    end_ += len;
    if (cap_ == 0) {
        start_ = end_;
    } else {
        if (len > cap_) {  // only the newest cap_ bytes can be kept
            data += len - cap_;
            len = cap_;
        }
        if (held + len > cap_) {
            const size_t lost = held + len - cap_;
            head_ = (head_ + lost) % cap_;
            held -= lost;
        }
        const size_t tail = (head_ + held) % cap_;
        const size_t first = std::min(len, cap_ - tail);
        memcpy(buf_ + tail, data, first);
        memcpy(buf_, data + first, len - first);
        start_ = end_ - (held + len);
    }
    wake();
}

uint64_t OutputLog::end() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return end_;
}

uint64_t OutputLog::start() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return start_;
}

// The caller holds the mutex and offset lies in [start_, end_].
size_t OutputLog::copy_locked(uint64_t offset, char *out, size_t size) const {
    if (offset >= end_) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, end_ - offset));
    if (n == 0) return 0;
    const size_t at = (head_ + static_cast<size_t>(offset - start_)) % cap_;
    const size_t first = std::min(n, cap_ - at);
    memcpy(out, buf_ + at, first);
    memcpy(out + first, buf_, n - first);
    return n;
}

size_t OutputLog::copy(uint64_t offset, char *out, size_t size, uint64_t *dropped) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const uint64_t lost = offset < start_ ? start_ - offset : 0;
    if (dropped != nullptr) *dropped = lost;
    return copy_locked(std::max(offset, start_), out, size);
}

uint64_t OutputLog::copy_range(uint64_t from, uint64_t to, std::string *out) const {
    std::lock_guard<std::mutex> hold(mutex_);
    to = std::min(to, end_);
    if (from >= to) return 0;
    const uint64_t first = std::max(from, start_);
    const uint64_t lost = std::min(first, to) - from;
    if (first < to) {
        const size_t at = out->size();
        out->resize(at + static_cast<size_t>(to - first));
        copy_locked(first, out->data() + at, static_cast<size_t>(to - first));
    }
    return lost;
}

uint64_t OutputLog::wait_past(uint64_t offset, int64_t deadline_ns) const {
    std::unique_lock<std::mutex> hold(mutex_);
    while (end_ <= offset && !ended_) {
        if (deadline_ns < 0) {
            changed_.wait(hold);
            continue;
        }
        const int64_t left = deadline_ns - now_ns();
        if (left <= 0) break;
        changed_.wait_for(hold, std::chrono::nanoseconds(left));
    }
    return end_;
}

bool OutputLog::add_listener(int fd) noexcept {
    try {
        std::lock_guard<std::mutex> hold(mutex_);
        listeners_.push_back(fd);
        return true;
    } catch (...) {
        return false;
    }
}

void OutputLog::remove_listener(int fd) noexcept {
    std::lock_guard<std::mutex> hold(mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), fd), listeners_.end());
}

void OutputLog::set_ended(bool ended) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (ended_ == ended) return;
    ended_ = ended;
    wake();
}

bool OutputLog::ended() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return ended_;
}

size_t OutputReader::take(const OutputLog &log, char *out, size_t size) {
    std::lock_guard<std::mutex> hold(mutex_);
    uint64_t lost = 0;
    const size_t n = log.copy(offset_, out, size, &lost);
    dropped_ += lost;
    offset_ += lost + n;
    return n;
}

uint64_t OutputReader::dropped(const OutputLog &log) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const uint64_t start = log.start();
    return dropped_ + (start > offset_ ? start - offset_ : 0);
}

}  // namespace dvmux::session
