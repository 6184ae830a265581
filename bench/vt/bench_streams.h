// The streams the feed benchmarks write into a screen, generated from fixed
// seeds so runs compare, and the geometry they are fed into. Shared by the
// benchmarks of this library's screen and of the reference screens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dvmux::bench {

constexpr int k_cols = 80;
constexpr int k_rows = 24;
constexpr int k_history = 50000;
constexpr size_t k_chunk = 4096;
constexpr size_t k_stream_bytes = 8u << 20;

// (1) Lines of 0 to 100 characters, each ending in CR LF.
std::string plain_text(size_t bytes, uint64_t seed = 1);
// Lines that fill the 80 columns exactly.
std::string full_lines(size_t bytes);
// (2) The same kind of text with a colour change every 1 to 8 characters.
std::string coloured_text(size_t bytes);
// (3) Full-screen redraws on the alternate grid: cursor addressing, erasing,
// a scrolling region with inserted and deleted lines.
std::string redraws(size_t bytes);
// (4) Lines of 0 to 100 characters of two and three bytes.
std::string utf8_text(size_t bytes);
// (5) Lines deleted and inserted on the top row with a count far beyond the
// screen and the history, between a few lines of text.
std::string huge_line_edits(size_t bytes);
// (6) The output of the recorded real programs (shells, editors, pagers,
// top, vttest), one after another until the size is reached.
std::string real_programs(size_t bytes);
// (7) REP with a count far beyond the screen after a few lines of text, at
// random places.
std::string huge_repeats(size_t bytes);
// (8) Lines of 81 to 240 characters, each wider than an 80-column screen.
std::string long_lines(size_t bytes);

}  // namespace dvmux::bench
