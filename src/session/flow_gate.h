// Lossless followers of a pane's output. A follower that must get every byte
// joins the gate with its offset in the output log and moves it on as it
// sends; while the slowest one is more than kLosslessLag bytes behind the
// log's end, the pane's reader leaves the terminal unread, so the program
// blocks as it would on a full pipe, and resumes once that follower catches
// up. The log never drops a byte such a follower still needs.
//
// Thread safety: every member takes the gate's own mutex, a leaf.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "session/output_log.h"

namespace dvmux::session {

// Below the log's capacity by more than any chunk the reader appends.
inline constexpr uint64_t kLosslessLag = kOutputRingBytes * 3 / 4;

class FlowGate {
  public:
    FlowGate();
    ~FlowGate();
    FlowGate(const FlowGate &) = delete;
    FlowGate &operator=(const FlowGate &) = delete;

    // A follower at offset; its id. Throws std::bad_alloc.
    uint64_t join(uint64_t offset);
    void move(uint64_t id, uint64_t offset);
    void leave(uint64_t id);

    // Whether a follower is more than lag behind end.
    bool holds(uint64_t end, uint64_t lag = kLosslessLag) const;
    // Readable after a move or leave while the reader waits (waiting set).
    int fd() const { return fd_; }
    void set_waiting(bool waiting) { waiting_.store(waiting, std::memory_order_seq_cst); }
    void drain() const;

  private:
    void wake() const;

    mutable std::mutex mutex_;
    std::map<uint64_t, uint64_t> offsets_;  // id -> offset
    std::atomic<size_t> count_{0};
    std::atomic<bool> waiting_{false};
    uint64_t next_id_ = 1;
    int fd_ = -1;
};

// A new gate, or null when memory or an eventfd cannot be had.
std::shared_ptr<FlowGate> make_flow_gate() noexcept;

}  // namespace dvmux::session
