// What pipe-pane may append a pane's output to: a regular file, a FIFO or a
// character device, never one of this process's own descriptors reached
// through /proc or /dev/fd (its wake pipes would spin on pane output).
#pragma once

namespace dvmux::session {

// Null when path may be opened, else why not, before it is opened.
const char *pipe_path_refusal(const char *path);

// Null when the descriptor opened from the path may be written, else why
// not, from what it turned out to be.
const char *pipe_descriptor_refusal(int fd);

}  // namespace dvmux::session
