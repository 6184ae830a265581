// A pane's private state beyond its public record: what the reader thread
// shares with callers that wait on, observe or tap the pane's output.
#pragma once

#include "dvmux.h"

struct dv_pane_ext {
    // The child is the user's shell started with prompt marks.
    bool shell_integration = false;
};
