// The raw stream of a subscription: a snapshot of the pane's screen as ANSI
// text, then the pane's output bytes in order from the offset the snapshot
// holds, read from the pane's output log without taking them, so any number
// of followers (and read) follow one pane. A lossless follower holds the
// pane's reader when it falls behind (flow_gate.h); any other one that falls
// behind the log is told how many bytes it lost.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "dvmux.h"
#include "session/flow_gate.h"
#include "session/pane_watch.h"

namespace dvmux::ipc {

class RawFollower {
  public:
    RawFollower(bool lossless, int history) : lossless_(lossless), history_(history) {}
    ~RawFollower();
    RawFollower(const RawFollower &) = delete;
    RawFollower &operator=(const RawFollower &) = delete;

    // The caller holds the registry lock. Binds the follower to pane and
    // appends the snapshot event to *out. Throws std::bad_alloc.
    void start(dv_pane *pane, std::string *out);

    // What one look at the log found, copied under the registry lock.
    struct Chunk {
        std::string bytes;
        uint64_t dropped = 0;
        std::string exit;   // exit_members, once, after the last byte
        bool gone = false;  // the pane is no longer the one followed
    };
    // The caller holds the registry lock; pane is what window and pane id
    // name now (null when gone). Takes up to budget bytes.
    Chunk take(dv_pane *pane, size_t budget);
    // The events of a chunk, formatted without any lock.
    void add_events(const Chunk &chunk, std::string *out) const;

    // Whether bytes were left in the log at the last take.
    bool more() const { return more_; }
    int window() const { return window_; }
    int pane_id() const { return pane_id_; }
    const std::shared_ptr<session::pane_watch> &watch() const { return watch_; }

  private:
    const bool lossless_;
    const int history_;
    int window_ = -1;
    int pane_id_ = -1;
    std::shared_ptr<session::pane_watch> watch_;  // the followed pane's, for its identity
    std::shared_ptr<session::FlowGate> gate_;     // lossless: joined under gate_id_
    uint64_t gate_id_ = 0;
    uint64_t offset_ = 0;
    bool more_ = false;
    uint64_t exit_told_run_ = UINT64_MAX;  // the run whose end was told
};

}  // namespace dvmux::ipc
