#include "session/output_ring.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "session/pane_ext.h"
#include "session/pipe_file.h"

namespace dvmux::session {
namespace {

// The acquire load pairs with the release store the reader thread makes after its last feed.
bool reader_runs(const dv_pane *pane) {
    return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

OutputPipe::~OutputPipe() { stop(); }

int OutputPipe::start(const char *path, const char **error) {
    std::lock_guard<std::mutex> hold(mutex_);
    cast_.reset();
    return open_locked(path, O_APPEND, error);
}

// Non-blocking, so a FIFO nobody reads fails here or on a write instead of
// holding the reader thread. The server's own descriptors and anything but
// files, FIFOs and character devices are refused.
int OutputPipe::open_locked(const char *path, int flags, const char **error) {
    if (const char *refusal = pipe_path_refusal(path)) {
        *error = refusal;
        return -1;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags, 0600);
    if (fd < 0) {
        static thread_local char message[128];
        snprintf(message, sizeof message, "Cannot open pipe file: %s", strerror(errno));
        *error = message;
        return -1;
    }
    if (const char *refusal = pipe_descriptor_refusal(fd)) {
        close(fd);
        *error = refusal;
        return -1;
    }
    close_locked();
    fd_ = fd;
    error_ = 0;
    active_.store(true, std::memory_order_release);
    return 0;
}

int OutputPipe::start_recording(const char *path, int cols, int rows, bool input,
                                const char **error) {
    std::lock_guard<std::mutex> hold(mutex_);
    try {
        auto cast = std::make_unique<AsciicastWriter>();
        const std::string header = cast->start(cols, rows);
        if (open_locked(path, O_TRUNC, error) != 0) return -1;
        cast_ = std::move(cast);
        cast_input_ = input;
        write_locked(header.data(), header.size());
        return 0;
    } catch (const std::bad_alloc &) {
        *error = "Out of memory";
        return -1;
    }
}

void OutputPipe::record_input(const char *data, size_t len) {
    if (!active_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (cast_ == nullptr || !cast_input_) return;
    try {
        const std::string line = cast_->input(data, len);
        write_locked(line.data(), line.size());
    } catch (const std::bad_alloc &) {
        // The event is lost; the recording goes on.
    }
}

void OutputPipe::record_resize(int cols, int rows) {
    if (!active_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (cast_ == nullptr) return;
    try {
        const std::string line = cast_->resize(cols, rows);
        write_locked(line.data(), line.size());
    } catch (const std::bad_alloc &) {
    }
}

void OutputPipe::close_locked() {
    cast_.reset();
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
    if (cast_ == nullptr) return write_locked(data, len);
    try {
        const std::string line = cast_->output(data, len);
        write_locked(line.data(), line.size());
    } catch (const std::bad_alloc &) {
    }
}

void OutputPipe::write_locked(const char *data, size_t len) {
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
    if (pane->ext->output != nullptr) pane->ext->output->append(data, static_cast<size_t>(len));
    pane->ext->pipe.write(data, static_cast<size_t>(len));
}

int read_output(dv_pane *pane, char *buf, int size, const char **error) {
    if (pane->ext == nullptr || pane->ext->output == nullptr) {
        *error = "Pane has exited";
        return -1;
    }
    // The reader's end is seen before the ring is emptied, so bytes it fed
    // last are never missed.
    const bool ended = !reader_runs(pane);
    const size_t n = pane->ext->reader.take(*pane->ext->output, buf, static_cast<size_t>(size));
    if (n == 0 && ended) {
        *error = "Pane has exited";
        return -1;
    }
    return static_cast<int>(n);
}

uint64_t output_dropped(dv_pane *pane) {
    if (pane == nullptr || pane->ext == nullptr || pane->ext->output == nullptr) return 0;
    return pane->ext->reader.dropped(*pane->ext->output);
}

std::shared_ptr<OutputLog> output_log_of(const dv_pane *pane) {
    return pane != nullptr && pane->ext != nullptr ? pane->ext->output : nullptr;
}

int pipe_output_start(dv_pane *pane, const char *path, const char **error) {
    if (path == nullptr || path[0] == '\0') {
        *error = "Pipe file is required";
        return -1;
    }
    // Relies on ext being set, which pane_create ensures for the panes it returns.
    return pane->ext->pipe.start(path, error);
}

void pipe_output_stop(dv_pane *pane) { pane->ext->pipe.stop(); }

PipeStatus pipe_output_status(dv_pane *pane) {
    return pane != nullptr && pane->ext != nullptr ? pane->ext->pipe.status() : PipeStatus{};
}

}  // namespace dvmux::session
