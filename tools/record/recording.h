// The recording file: the program's output bytes, in the pieces they were
// read in, with a marker at every point where a key was typed.
//
//   dvmux-recording 1
//   size COLS ROWS
//   O LENGTH          then LENGTH bytes of output and a line feed
//   K TEXT            a key line was typed here (the screen had settled)
//
// The last marker, "K (end)", stands for the screen after the last key.
#pragma once

#include <string>
#include <vector>

namespace dvmux::record {

struct event {
    bool is_key;       // a marker; otherwise output
    std::string text;  // the key line, or the output bytes
};

struct recording {
    int cols = 80;
    int rows = 24;
    std::vector<event> events;
};

bool write_recording(const std::string &path, const recording &r);
// False when the file cannot be read or is not a recording.
bool read_recording(const std::string &path, recording &out);

}  // namespace dvmux::record
