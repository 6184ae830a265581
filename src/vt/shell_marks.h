// Marks a shell's prompt hooks leave in its output (OSC 133 A, B, C and D,
// and OSC 7 with the working directory), each pinned to an absolute line:
// lines counted from the first line the screen ever showed, history
// included, so a mark keeps pointing at its line while the screen scrolls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dvmux.h"

namespace dvmux::vt {

struct shell_mark {
    char kind;        // 'A' prompt, 'B' command line, 'C' output, 'D' end
    int64_t line;     // absolute line of the cursor when the mark came
    int32_t col;      // its column
    int32_t status;   // D: the command's exit status, -1 when not given
    uint64_t seq;     // 1 for the first mark a screen recorded, then counting up
    std::string dir;  // the directory the shell last reported, "" when none
    // C: the command line's text from the newest B mark to the cursor, read
    // when the output began, so a command that clears the screen keeps it.
    std::string command;
    // The pane's output offset just past the mark's sequence (the offsets
    // of its output log), UINT64_MAX when the screen was fed otherwise.
    uint64_t offset = UINT64_MAX;
};

// The most marks a screen keeps; older ones are dropped.
inline constexpr size_t k_shell_marks_max = 1000;

// Called for every finished operating-system command: records OSC 133 and
// OSC 7. The caller holds the screen's lock.
void record_shell_osc(dv_vt *vt, const char *text);

// Frees a screen's marks.
void release_shell_marks(dv_vt *vt);

// The marks with a sequence number above after, oldest first. Takes the lock.
std::vector<shell_mark> shell_marks_since(dv_vt *vt, uint64_t after);

// Sequence number of the newest mark (0 when none). Takes the lock.
uint64_t newest_shell_mark(dv_vt *vt);

// The kind and sequence number of the newest mark; false when there is none.
// Takes the lock.
bool newest_shell_mark_kind(dv_vt *vt, char *kind, uint64_t *seq);

// The absolute line of row 0 of the main screen. Caller holds the lock.
int64_t first_screen_line(const dv_vt *vt);

// The text from (line, col) up to (end_line, end_col), exclusive, lines
// joined with line feeds and trailing blanks of each line stripped. Parts
// that have left the history are skipped. Takes the lock.
std::string text_between(dv_vt *vt, int64_t line, int32_t col, int64_t end_line, int32_t end_col);

// The path of an OSC 7 URL (file://host/path, %XX decoded), or "".
std::string osc7_directory(const char *url);

}  // namespace dvmux::vt
