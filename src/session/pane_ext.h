// A pane's private state beyond its public record: what the reader thread
// shares with callers that wait on, observe or tap the pane's output.
#pragma once

#include <memory>

#include "dvmux.h"
#include "session/flow_gate.h"
#include "session/output_ring.h"
#include "session/pane_spawn.h"
#include "session/pane_watch.h"
#include "session/screen_jobs.h"

struct dv_pane_ext {
    // Output, exit and teardown news for the waits on this pane.
    std::shared_ptr<dvmux::session::pane_watch> watch = dvmux::session::make_pane_watch();

    // Raw output, by offset since the pane's start (null when memory ran out).
    std::shared_ptr<dvmux::session::OutputLog> output = dvmux::session::make_output_log();
    dvmux::session::OutputReader reader;  // the read command's place in it
    dvmux::session::OutputPipe pipe;      // raw output appended to a file

    // The child is the user's shell started with prompt marks.
    bool shell_integration = false;

    // Owns the pane's screen (pane->vt): a request that took a reference
    // under the registry lock reads the screen after letting the lock go,
    // and the screen is freed with the last reference, the pane's or one of
    // theirs.
    std::shared_ptr<dv_vt> screen;
    // Changes to the screen made under the registry lock while it was busy.
    std::shared_ptr<dvmux::session::screen_jobs> jobs = dvmux::session::make_screen_jobs();
    // The program and environment the child was started with, for a respawn.
    dvmux::session::pane_spawn spawn;
    // The read command's dropped bytes already told in a reply (registry lock).
    uint64_t read_dropped_told = 0;

    // Lossless followers of the output hold the reader back (null: none can join).
    std::shared_ptr<dvmux::session::FlowGate> gate = dvmux::session::make_flow_gate();
};

namespace dvmux::session {

// A reference that keeps the pane's screen alive; null when the pane has
// none. The caller holds the registry lock.
inline std::shared_ptr<dv_vt> screen_ref(const dv_pane *pane) {
    return pane != nullptr && pane->ext != nullptr ? pane->ext->screen : nullptr;
}

}  // namespace dvmux::session
