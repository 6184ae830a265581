#include "session/output_ring.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "session/pane_ext.h"

namespace dvmux::session {
namespace {

bool reader_runs(const dv_pane *pane) {
    return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

OutputPipe::~OutputPipe() { stop(); }

int OutputPipe::start(const char *path, const char **error) {
    // Non-blocking, so a FIFO nobody reads fails here or on a write instead
    // of holding the reader thread.
    const int fd =
        open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        static thread_local char message[128];
        snprintf(message, sizeof message, "Cannot open pipe file: %s", strerror(errno));
        *error = message;
        return -1;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    close_locked();
    fd_ = fd;
    error_ = 0;
    active_.store(true, std::memory_order_release);
    return 0;
}

void OutputPipe::close_locked() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    active_.store(false, std::memory_order_release);
}

void OutputPipe::stop() {
    std::lock_guard<std::mutex> hold(mutex_);
    close_locked();
}

void OutputPipe::write(const char *data, size_t len) {
    if (!active_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(mutex_);
    while (len > 0 && fd_ >= 0) {
        const ssize_t n = ::write(fd_, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            close_locked();
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

PipeStatus OutputPipe::status() {
    std::lock_guard<std::mutex> hold(mutex_);
    return {fd_ >= 0, error_};
}

void tap_output(dv_pane *pane, const char *data, int len) {
    if (pane->ext == nullptr || len <= 0) return;
    pane->ext->output.append(data, static_cast<size_t>(len));
    pane->ext->pipe.write(data, static_cast<size_t>(len));
}

int read_output(dv_pane *pane, char *buf, int size, const char **error) {
    if (pane->ext == nullptr) return -1;
    // The reader's end is seen before the ring is emptied, so bytes it fed
    // last are never missed.
    const bool ended = !reader_runs(pane);
    const size_t n = pane->ext->reader.take(pane->ext->output, buf, static_cast<size_t>(size));
    if (n == 0 && ended) {
        *error = "Pane has exited";
        return -1;
    }
    return static_cast<int>(n);
}

uint64_t output_dropped(dv_pane *pane) {
    return pane != nullptr && pane->ext != nullptr ? pane->ext->reader.dropped(pane->ext->output) : 0;
}

int pipe_output_start(dv_pane *pane, const char *path, const char **error) {
    if (path == nullptr || path[0] == '\0') {
        *error = "Pipe file is required";
        return -1;
    }
    return pane->ext->pipe.start(path, error);
}

void pipe_output_stop(dv_pane *pane) { pane->ext->pipe.stop(); }

PipeStatus pipe_output_status(dv_pane *pane) {
    return pane != nullptr && pane->ext != nullptr ? pane->ext->pipe.status() : PipeStatus{};
}

}  // namespace dvmux::session
