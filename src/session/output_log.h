// A pane's raw output as a log of numbered bytes. Every byte the child wrote
// has an offset, counted from 0 at the pane's start and never reused (a
// respawned child goes on from where the last one stopped). The log keeps the
// newest bytes up to its capacity; older ones give way, and an offset tells a
// reader whether the bytes it wants are still held.
//
// Readers never consume: each keeps its own offset (OutputReader does it for
// the read command), copies from it and moves it on, so any number of readers
// follow one pane without taking bytes from each other.
//
// Thread safety: every member takes the log's own mutex, which is a leaf (no
// other lock is taken under it), so any thread may call any member holding
// any other lock of the system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dvmux.h"

namespace dvmux::session {

// Raw output a pane keeps at most; older bytes give way to newer.
inline constexpr size_t kOutputRingBytes = DVMUX_OUTPUT_RING_BYTES;

class OutputLog {
  public:
    // capacity: the most bytes held (the buffer grows with what is held, up
    // to it, so a quiet pane keeps little).
    explicit OutputLog(size_t capacity = kOutputRingBytes);
    ~OutputLog();
    OutputLog(const OutputLog &) = delete;
    OutputLog &operator=(const OutputLog &) = delete;

    // Adds len bytes at end(), dropping the oldest held when they do not
    // fit, and wakes every waiter and listener. When memory for a larger
    // buffer cannot be had, the log keeps what its buffer holds.
    void append(const char *data, size_t len);

    // The offset just past the newest byte: how many bytes the pane wrote.
    uint64_t end() const;
    // The oldest offset still held (end() when nothing is held).
    uint64_t start() const;

    // Copies up to size bytes beginning at offset into out, without taking
    // them: the count copied (0 when offset >= end()). When offset is older
    // than start() the copy begins at start() and *dropped (when given) is
    // set to start() - offset, the bytes lost before it; otherwise 0.
    size_t copy(uint64_t offset, char *out, size_t size, uint64_t *dropped = nullptr) const;
    // Appends the held bytes of [from, to) to *out; the bytes of the range
    // that were dropped already (0 when from >= start()).
    uint64_t copy_range(uint64_t from, uint64_t to, std::string *out) const;

    // Blocks until end() > offset, the log is ended, or deadline_ns passes
    // (monotonic clock, as monotonic_ns(); negative: no deadline). end().
    uint64_t wait_past(uint64_t offset, int64_t deadline_ns) const;

    // Registers an eventfd that is written (eventfd_write 1) after every
    // append and every change of ended(), for readers that poll; false when
    // memory runs out. Remove it before closing it.
    bool add_listener(int fd) noexcept;
    void remove_listener(int fd) noexcept;

    // Whether the bytes have stopped: set when the child's output has ended
    // or the pane is torn down, cleared when a new child starts. A change
    // wakes every waiter and listener.
    void set_ended(bool ended);
    bool ended() const;

  private:
    bool grow(size_t need);
    void wake();
    size_t copy_locked(uint64_t offset, char *out, size_t size) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<int> listeners_;
    const size_t limit_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    size_t head_ = 0;     // buffer index of the byte at start_
    uint64_t start_ = 0;  // offset of the oldest byte held
    uint64_t end_ = 0;    // offset past the newest byte
    bool ended_ = false;
};

// One reader's place in a log: takes bytes in order, each once, and counts
// those that were dropped before it could take them.
class OutputReader {
  public:
    // Moves up to size bytes from the reader's offset into out: how many.
    // Bytes dropped from the log before they were taken are skipped and
    // counted.
    size_t take(const OutputLog &log, char *out, size_t size);
    // Bytes dropped unread so far, those now behind start() included.
    uint64_t dropped(const OutputLog &log) const;

  private:
    mutable std::mutex mutex_;
    uint64_t offset_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace dvmux::session
