// Descriptors whose readiness ends a long request early, such as a wait: the
// peer hanging up, the daemon stopping. Whoever serves a connection sets them
// for the length of one request on its own thread.
#pragma once

#include <poll.h>

#include <span>

namespace dvmux::ipc {

class ScopedRequestInterrupt {
  public:
    explicit ScopedRequestInterrupt(std::span<const pollfd> fds);
    ~ScopedRequestInterrupt();
    ScopedRequestInterrupt(const ScopedRequestInterrupt &) = delete;
    ScopedRequestInterrupt &operator=(const ScopedRequestInterrupt &) = delete;

  private:
    std::span<const pollfd> previous_;
};

// The descriptors set on this thread; empty when none are.
std::span<const pollfd> request_interrupt();

}  // namespace dvmux::ipc
