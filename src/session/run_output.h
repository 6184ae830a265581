// A run's output as the program wrote it: the bytes of the pane's output log
// between the command's output mark (OSC 133 C) and its end mark (OSC 133 D),
// read as text (output_text.h), however the screen showed them: lines whole
// however wide, tabs kept, nothing lost to a clear screen.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "session/output_log.h"

namespace dvmux::session {

class run_output {
  public:
    // Follows log from offset from (where the command was typed).
    run_output(std::shared_ptr<OutputLog> log, uint64_t from);

    // Reads the bytes that came since the last call, noting where the
    // output starts and ends. Cheap when nothing came.
    void advance();

    struct result {
        std::string text;        // trailing line feeds dropped
        bool truncated = false;  // the log dropped some of it first
        uint64_t dropped_bytes = 0;
    };
    // The output between the marks, or from the output mark to the newest
    // byte while the command runs.
    result take() const;

  private:
    std::shared_ptr<OutputLog> log_;
    uint64_t typed_;
    uint64_t scanned_;
    std::string tail_;             // the last bytes scanned, for marks split across reads
    uint64_t start_ = UINT64_MAX;  // offset just past the output mark
    uint64_t end_ = UINT64_MAX;    // offset of the end mark
    bool start_missed_ = false;    // the log dropped the mark unseen
};

// The screen is fed each chunk just before the log gets it, so a mark seen
// on the screen may be a moment ahead of the log: waits, for a short while
// at most, until the log holds the bytes before offset (UINT64_MAX: none).
void wait_until_logged(const OutputLog &log, uint64_t offset);

// A command's output from its marks' places in the log: the text of
// [from, to), read as run reads it (trailing line feeds dropped), where from
// is just past the command's output mark and to just past its end mark,
// whose sequence the text drops. Null when the log no longer holds the end
// mark or the bytes before the offsets are not those marks (the screen was
// fed otherwise); *dropped tells the bytes at the start the log lost.
std::unique_ptr<std::string> logged_command_output(const OutputLog &log, uint64_t from, uint64_t to,
                                                   uint64_t *dropped);

}  // namespace dvmux::session
