#include "session/flow_gate.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace dvmux::session {

FlowGate::FlowGate() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FlowGate::~FlowGate() {
    if (fd_ >= 0) close(fd_);
}

uint64_t FlowGate::join(uint64_t offset) {
    std::lock_guard<std::mutex> hold(mutex_);
    const uint64_t id = next_id_++;
    offsets_[id] = offset;
    count_.store(offsets_.size(), std::memory_order_release);
    return id;
}

void FlowGate::move(uint64_t id, uint64_t offset) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto found = offsets_.find(id);
        if (found == offsets_.end() || found->second >= offset) return;
        found->second = offset;
    }
    wake();
}

void FlowGate::leave(uint64_t id) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        offsets_.erase(id);
        count_.store(offsets_.size(), std::memory_order_release);
    }
    wake();
}

bool FlowGate::holds(uint64_t end, uint64_t lag) const {
    if (count_.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto &[id, offset] : offsets_)
        if (end > offset && end - offset > lag) return true;
    return false;
}

void FlowGate::wake() const {
    if (fd_ >= 0 && waiting_.load(std::memory_order_seq_cst)) eventfd_write(fd_, 1);
}

void FlowGate::drain() const {
    eventfd_t value;
    if (fd_ >= 0) eventfd_read(fd_, &value);
}

std::shared_ptr<FlowGate> make_flow_gate() noexcept {
    try {
        auto gate = std::make_shared<FlowGate>();
        return gate->fd() >= 0 ? gate : nullptr;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace dvmux::session
