// The rows of a pane's screen as each version a reply told showed them, so a
// wait anchored on a version ("after") counts exactly the rows whose text
// differs from what they showed then, whatever reply the version came from
// (pane-info, capture-screen, a subscription's update, a wait). A row is
// kept as the hash of its text vt::screen_row_hash gives, as the waits read
// it (screen_rows.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dvmux::session {

struct row_anchor {
    int64_t version = 0;
    int64_t first_line = 0;  // absolute line of row 0 (0 on the alternate grid)
    bool alternate = false;
    std::vector<uint64_t> hashes;  // one per row, top down
};

// Whether the row y of a screen whose row 0 is first_line (alternate: on
// the alternate grid), its text hashing to hash, differs from what it showed
// at the anchor's version: a row that was not on the screen then, or that
// the other grid shows, counts as changed.
bool changed_since(const row_anchor &anchor, int64_t first_line, bool alternate, size_t y,
                   uint64_t hash);

// The anchors of one pane: the newest versions told, up to a bound. Its
// mutex is a leaf, so it may be taken under the screen's lock.
class row_anchors {
  public:
    // Whether the version is kept already (then it need not be read again).
    bool holds(int64_t version) const;
    // Keeps an anchor, forgetting the oldest beyond the bound.
    void keep(std::shared_ptr<const row_anchor> anchor) noexcept;
    // The anchor of that version, or null when it was never told or is gone.
    std::shared_ptr<const row_anchor> at(int64_t version) const;

  private:
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<const row_anchor>> kept_;  // oldest first
    size_t rows_kept_ = 0;
};

// How many versions, and rows over all of them, a pane keeps at most: a
// wait asked long after its version was told, past this many newer ones,
// counts rows by their change counters instead.
inline constexpr size_t kAnchorsKept = 128;
inline constexpr size_t kAnchorRowsKept = 32768;

}  // namespace dvmux::session
