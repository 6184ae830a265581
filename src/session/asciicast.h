// Recordings in the asciicast v2 format (one JSON header line, then one JSON
// array a line: [seconds, "o", output], [seconds, "i", input] and
// [seconds, "r", "COLSxROWS"]), the form web players and sharing sites read.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace dvmux::session {

class AsciicastWriter {
  public:
    // The header line for a terminal of cols x rows, timed from now.
    std::string start(int cols, int rows);
    // Event lines; text that is not UTF-8 comes as U+FFFD, and a character
    // cut by the end of a chunk waits for the rest in the next one.
    std::string output(const char *data, size_t len);
    std::string input(const char *data, size_t len);
    std::string resize(int cols, int rows);

  private:
    std::string event(const char *kind, const std::string &text);
    static std::string whole_characters(std::string *carry, const char *data, size_t len);

    int64_t start_ns_ = 0;
    std::string output_carry_;
    std::string input_carry_;
};

}  // namespace dvmux::session
