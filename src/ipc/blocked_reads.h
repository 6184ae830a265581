// The connections whose first read blocks, one per daemon thread at most.
// A blocking read saves the poll that a read finding nothing yet would need,
// but nothing in it ends it at stop or at the peer's time limit: stop shuts
// these connections down, and a watch thread shuts down those whose peer has
// sent nothing for kPeerTimeoutMs. The watch ticks only while reads come and
// sleeps once a tick has seen none, so an idle daemon does not wake for it.
#pragma once

#include <memory>

#include "ipc/connection.h"

namespace dvmux::ipc {

struct DaemonState;

// A daemon thread's place in the list, kept on its stack.
struct BlockedRead {
    int fd = -1;
    long long since_ms = 0;
    bool cut = false;  // shut down by stop or the watch
    BlockedRead *prev = nullptr;
    BlockedRead *next = nullptr;
};

// Puts fd in the list, with state.mutex held; false (and nothing listed)
// when stop was called or no watch runs, and the first read must not block.
bool list_blocked_read(DaemonState &state, BlockedRead *read, int fd);

// Takes a listed read out of the list, before its connection closes, so
// that no shutdown ever meets a descriptor number that was reused.
class BlockedReadEnd final : public BlockingStart {
  public:
    BlockedReadEnd(DaemonState &state, BlockedRead *read) : state_(state), read_(read) {}
    bool ended() override;

  private:
    DaemonState &state_;
    BlockedRead *read_;
};

// Starts the watch; false when its thread could not start, and then no
// first read blocks.
bool start_read_watch(const std::shared_ptr<DaemonState> &state);

// At stop, with state.mutex held: shuts every listed read down and wakes the
// watch, which ends.
void cut_blocked_reads(DaemonState &state);

}  // namespace dvmux::ipc
