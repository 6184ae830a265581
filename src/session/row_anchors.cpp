#include "session/row_anchors.h"

#include <algorithm>

namespace dvmux::session {

bool changed_since(const row_anchor &anchor, int64_t first_line, bool alternate, size_t y,
                   uint64_t hash) {
    if (alternate != anchor.alternate) return true;
    const int64_t at = first_line + static_cast<int64_t>(y) - anchor.first_line;
    if (at < 0 || at >= static_cast<int64_t>(anchor.hashes.size())) return true;
    return anchor.hashes[static_cast<size_t>(at)] != hash;
}

bool row_anchors::holds(int64_t version) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return !kept_.empty() && kept_.back()->version == version;
}

void row_anchors::keep(std::shared_ptr<const row_anchor> anchor) noexcept {
    if (anchor == nullptr) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (!kept_.empty() && kept_.back()->version == anchor->version) return;
    try {
        kept_.push_back(std::move(anchor));
        rows_kept_ += kept_.back()->hashes.size();
    } catch (...) {
        return;  // without it the wait counts rows by their change counters
    }
    while (kept_.size() > 1 && (kept_.size() > kAnchorsKept || rows_kept_ > kAnchorRowsKept)) {
        rows_kept_ -= kept_.front()->hashes.size();
        kept_.pop_front();
    }
}

std::shared_ptr<const row_anchor> row_anchors::at(int64_t version) const {
    std::lock_guard<std::mutex> hold(mutex_);
    // Newest first: a version counter that wrapped names the latest one.
    const auto found = std::find_if(kept_.rbegin(), kept_.rend(),
                                    [&](const auto &a) { return a->version == version; });
    return found != kept_.rend() ? *found : nullptr;
}

}  // namespace dvmux::session
