#include "session/output_ring.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "session/pane_ext.h"
#include "session/pipe_file.h"

namespace dvmux::session {
namespace {

constexpr size_t kRingFirstBytes = 4096;

bool reader_runs(const dv_pane *pane) {
    return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

OutputRing::~OutputRing() { free(buf_); }

// Doubles the buffer, as far as the limit, until need bytes fit; the held
// bytes move to its start.
bool OutputRing::grow(size_t need) {
    size_t cap = cap_ != 0 ? cap_ : kRingFirstBytes;
    while (cap < need && cap < kOutputRingBytes) cap *= 2;
    cap = std::min(cap, kOutputRingBytes);
    if (cap == cap_) return false;
    char *grown = static_cast<char *>(malloc(cap));
    if (grown == nullptr) return false;
    const size_t first = std::min(len_, cap_ - head_);
    if (len_ > 0) {
        memcpy(grown, buf_ + head_, first);
        memcpy(grown + first, buf_, len_ - first);
    }
    free(buf_);
    buf_ = grown;
    cap_ = cap;
    head_ = 0;
    return true;
}

void OutputRing::append(const char *data, size_t len) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (len_ + len > cap_) grow(len_ + len);
    if (cap_ == 0) {
        dropped_.fetch_add(len, std::memory_order_relaxed);
        return;
    }
    if (len > cap_) {  // only the newest cap_ bytes can be kept
        dropped_.fetch_add(len - cap_, std::memory_order_relaxed);
        data += len - cap_;
        len = cap_;
    }
    if (len_ + len > cap_) {
        const size_t lost = len_ + len - cap_;
        dropped_.fetch_add(lost, std::memory_order_relaxed);
        head_ = (head_ + lost) % cap_;
        len_ -= lost;
    }
    const size_t tail = (head_ + len_) % cap_;
    const size_t first = std::min(len, cap_ - tail);
    memcpy(buf_ + tail, data, first);
    memcpy(buf_, data + first, len - first);
    len_ += len;
}

size_t OutputRing::take(char *out, size_t size) {
    std::lock_guard<std::mutex> hold(mutex_);
    const size_t n = std::min(size, len_);
    const size_t first = std::min(n, cap_ - head_);
    if (n > 0) {
        memcpy(out, buf_ + head_, first);
        memcpy(out + first, buf_, n - first);
        head_ = (head_ + n) % cap_;
        len_ -= n;
    }
    return n;
}

OutputPipe::~OutputPipe() { stop(); }

int OutputPipe::start(const char *path, const char **error) {
    // Non-blocking, so a FIFO nobody reads fails here or on a write instead
    // of holding the reader thread.
    if (const char *refusal = pipe_path_refusal(path)) {
        *error = refusal;
        return -1;
    }
    const int fd =
        open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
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
    const size_t n = pane->ext->output.take(buf, static_cast<size_t>(size));
    if (n == 0 && ended) {
        *error = "Pane has exited";
        return -1;
    }
    return static_cast<int>(n);
}

uint64_t output_dropped(dv_pane *pane) {
    return pane != nullptr && pane->ext != nullptr ? pane->ext->output.dropped() : 0;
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
