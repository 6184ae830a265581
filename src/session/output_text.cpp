#include "session/output_text.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace dvmux::session {

namespace {

// What the text keeps of the bytes outside control sequences: printed bytes,
// UTF-8 included, tab and line feed.
bool kept(unsigned char b) { return b >= 0x20 ? b != 0x7f : (b == '\t' || b == '\n'); }

// Whether none of eight bytes is below 0x20 or DEL, all of them kept: the
// usual tests for a byte below a value and for a zero byte, eight at once.
bool eight_printed(const char *p) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    uint64_t x;
    memcpy(&x, p, sizeof x);
    const uint64_t below = (x - kOnes * 0x20) & ~x & kHighs;
    const uint64_t del = x ^ (kOnes * 0x7f);
    return (below | ((del - kOnes) & ~del & kHighs)) == 0;
}

// The end of the run of kept bytes that starts at from (whose byte is kept).
size_t kept_run_end(const char *data, size_t from, size_t len) {
    size_t end = from + 1;
    while (end + 8 <= len && eight_printed(data + end)) end += 8;
    while (end < len && kept(static_cast<unsigned char>(data[end]))) ++end;
    return end;
}

}  // namespace

void output_text::keep(const char *data, size_t len) {
    if (runs_.empty() || last_raw_ + 1 != next_raw_) runs_.emplace_back(text_.size(), next_raw_);
    last_raw_ = next_raw_ + len - 1;
    text_.append(data, len);
}

void output_text::feed(const char *data, size_t len) {
    for (size_t i = 0; i < len; ++i, ++next_raw_) {
        const auto b = static_cast<unsigned char>(data[i]);
        switch (state_) {
            case state::ground:
                if (b == 0x1b) {
                    state_ = state::escape;
                } else if (kept(b)) {
                    // A run of kept bytes goes in at once.
                    const size_t end = kept_run_end(data, i, len);
                    keep(data + i, end - i);
                    next_raw_ += end - i - 1;
                    i = end - 1;
                }
                break;
            case state::escape:
                if (b == '[')
                    state_ = state::csi;
                else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X')
                    state_ = state::string;
                else if (b >= 0x20 && b <= 0x2f)
                    state_ = state::intermediate;
                else if (b != 0x1b)
                    state_ = state::ground;
                break;
            case state::intermediate:
                if (b >= 0x30 && b <= 0x7e) state_ = state::ground;
                break;
            case state::csi:
                if (b >= 0x40 && b <= 0x7e) state_ = state::ground;
                if (b == 0x1b) state_ = state::escape;
                break;
            case state::string:
                if (b == 0x07) state_ = state::ground;
                if (b == 0x1b) state_ = state::string_escape;
                break;
            case state::string_escape:
                // ESC \ ends the string; any other escape ends it too and starts anew.
                state_ = b == '\\' ? state::ground : state::escape;
                if (b != '\\') {
                    --i;
                    --next_raw_;
                }
                break;
        }
    }
}

uint64_t output_text::raw_offset(size_t i) const {
    if (i >= text_.size()) return next_raw_;
    auto run = std::upper_bound(runs_.begin(), runs_.end(), i,
                                [](size_t at, const auto &r) { return at < r.first; });
    --run;
    return run->second + (i - run->first);
}

uint64_t output_text::raw_end(size_t i) const {
    return i == 0 ? first_raw_ : raw_offset(i - 1) + 1;
}

void output_text::drop_front(size_t n) {
    n = std::min(n, text_.size());
    if (n == 0) return;
    const uint64_t first = raw_offset(n);
    const uint64_t new_first = raw_end(n);
    text_.erase(0, n);
    auto keep_from = std::upper_bound(runs_.begin(), runs_.end(), n,
                                      [](size_t at, const auto &r) { return at < r.first; });
    std::vector<std::pair<size_t, uint64_t>> runs;
    if (!text_.empty()) runs.emplace_back(0, first);
    for (auto r = keep_from; r != runs_.end(); ++r) runs.emplace_back(r->first - n, r->second);
    runs_ = std::move(runs);
    first_raw_ = new_first;
}

std::string output_as_text(const std::string &raw) {
    output_text text;
    text.feed(raw.data(), raw.size());
    return text.text();
}

}  // namespace dvmux::session
