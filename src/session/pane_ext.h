// A pane's private state beyond its public record: what the reader thread
// shares with callers that wait on, observe or tap the pane's output.
#pragma once

#include "dvmux.h"
#include "session/output_ring.h"

struct dv_pane_ext {
    dvmux::session::OutputRing output;  // raw output for read
    dvmux::session::OutputPipe pipe;    // raw output appended to a file
};
