// A pane's raw output beside its screen: the reader thread copies every chunk
// it feeds into the pane's output log (output_log.h), that read and the waits
// on output follow, and into the file of a running pipe. Neither ever reads
// the terminal, so the screen sees every byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "dvmux.h"
#include "session/asciicast.h"
#include "session/output_log.h"

namespace dvmux::session {

// What pane-info tells of a pane's pipe.
struct PipeStatus {
    bool active;
    int error;  // errno of the write that stopped the pipe, 0 when none failed
};

// A file the pane's raw output is appended to while the pipe runs.
class OutputPipe {
  public:
    OutputPipe() = default;
    ~OutputPipe();
    OutputPipe(const OutputPipe &) = delete;
    OutputPipe &operator=(const OutputPipe &) = delete;

    // Opens path (O_APPEND, created 0600) and makes it the pipe's file in
    // place of any earlier one; -1 with *error set, nothing changed, when it
    // cannot be opened.
    int start(const char *path, const char **error);
    void stop();
    // Appends to the file; a write that fails or would block stops the pipe.
    void write(const char *data, size_t len);
    PipeStatus status();

    // start for an asciicast recording of a cols x rows terminal: the file
    // is truncated and gets the header; output, and with input the pane's
    // input, go in as timed events, and so does every resize.
    int start_recording(const char *path, int cols, int rows, bool input, const char **error);
    void record_input(const char *data, size_t len);
    void record_resize(int cols, int rows);

  private:
    void close_locked();
    int open_locked(const char *path, int flags, const char **error);
    void write_locked(const char *data, size_t len);
    std::unique_ptr<AsciicastWriter> cast_;  // set while recording asciicast
    bool cast_input_ = false;

    std::mutex mutex_;
    int fd_ = -1;
    int error_ = 0;
    std::atomic<bool> active_{false};
};

// The pane's output log, for readers that go on without the registry lock
// (null for a pane without one).
std::shared_ptr<OutputLog> output_log_of(const dv_pane *pane);

// The reader thread's one call per chunk of output, once the screen has it.
void tap_output(dv_pane *pane, const char *data, int len);

// Moves up to size bytes of the output the read command has not taken yet
// into buf; 0 when none waits, -1 (*error "Pane has exited") when none waits
// and none will come. read is one reader of the log, with its own offset.
int read_output(dv_pane *pane, char *buf, int size, const char **error);

// Bytes of the pane's output dropped before read took them.
uint64_t output_dropped(dv_pane *pane);

// Starts (or moves) and stops the pane's pipe, and tells its state.
int pipe_output_start(dv_pane *pane, const char *path, const char **error);
void pipe_output_stop(dv_pane *pane);
PipeStatus pipe_output_status(dv_pane *pane);

}  // namespace dvmux::session
