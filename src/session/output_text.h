// A pane's raw output read as text, as a person reads what a program wrote:
// control sequences (CSI, OSC, DCS and the other strings, two- and three-byte
// escapes) and control characters other than tab and line feed are removed,
// so CR LF reads as LF; printed bytes, UTF-8 included, stay as they are. Each
// byte of the text remembers the offset of the raw byte it came from, so a
// match in the text names its place in the pane's output log.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace dvmux::session {

class output_text {
  public:
    // Starts at the raw offset first, outside any control sequence.
    explicit output_text(uint64_t first = 0) : next_raw_(first) {}

    // Reads the next len raw bytes (those that follow the ones read so far).
    void feed(const char *data, size_t len);

    const std::string &text() const { return text_; }
    // The raw offset of text byte i (i < text().size()); text().size() gives
    // the offset past the last raw byte read.
    uint64_t raw_offset(size_t i) const;
    // The raw offset just past text byte i - 1 (the end of a match that ends
    // before byte i); for i == 0, the first offset read.
    uint64_t raw_end(size_t i) const;
    // Forgets the first n bytes of the text, keeping the offsets of the rest.
    void drop_front(size_t n);

  private:
    enum class state : uint8_t { ground, escape, intermediate, csi, string, string_escape };
    // Keeps len bytes read from the raw offset next_raw_ on.
    void keep(const char *data, size_t len);

    state state_ = state::ground;
    uint64_t next_raw_;
    uint64_t first_raw_ = next_raw_;
    uint64_t last_raw_ = 0;  // offset of the last byte kept
    std::string text_;
    // (text index, raw offset) where a run of consecutive raw bytes starts.
    std::vector<std::pair<size_t, uint64_t>> runs_;
};

// The text of a whole stretch of raw output at once.
std::string output_as_text(const std::string &raw);

}  // namespace dvmux::session
