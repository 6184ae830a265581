// One wait on a pane: the conditions checked under the watch's mutex each
// time the reader thread reports news, and a poll on the wait's own eventfd
// in between, bounded by the timeout and the quiet time.
#include "session/pane_wait.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "session/pane_watch.h"
#include "session/registry_lock.h"
#include "session/session_internal.h"
#include "vt/screen_text.h"

namespace dvmux::session {
namespace {

struct code_deleter {
    void operator()(pcre2_code *code) const { pcre2_code_free(code); }
};
struct match_deleter {
    void operator()(pcre2_match_data *data) const { pcre2_match_data_free(data); }
};
using regex_ptr = std::unique_ptr<pcre2_code, code_deleter>;
using match_ptr = std::unique_ptr<pcre2_match_data, match_deleter>;

// The pattern compiled for UTF-8 screens, or null with *error naming the fault.
regex_ptr compile_regex(const std::string &pattern, std::string *error) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
    if (re == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        *error = "Bad regex at offset " + std::to_string(offset) + ": " +
                 reinterpret_cast<const char *>(message);
    }
    return regex_ptr(re);
}

std::string check_spec(const wait_spec &spec) {
    if (spec.timeout_ms < 0) return "Negative timeout";
    if (spec.quiet_ms < 0) return "Negative quiet time";
    if (spec.text.empty() && spec.regex.empty() && spec.quiet_ms == 0 && !spec.exit &&
        spec.since < 0)
        return "No wait condition";
    return "";
}

// An eventfd registered with the watch for as long as the wait runs.
class waiter_fd {
  public:
    explicit waiter_fd(pane_watch *watch)
        : watch_(watch), fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ >= 0 && !watch_->add_waiter(fd_)) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~waiter_fd() {
        if (fd_ < 0) return;
        watch_->remove_waiter(fd_);
        close(fd_);
    }
    waiter_fd(const waiter_fd &) = delete;
    waiter_fd &operator=(const waiter_fd &) = delete;
    int fd() const { return fd_; }
    void drain() const {
        eventfd_t value;
        eventfd_read(fd_, &value);
    }

  private:
    pane_watch *watch_;
    int fd_;
};

class pane_waiter {
  public:
    pane_waiter(const wait_spec &spec, pcre2_code *regex, dv_vt *vt)
        : spec_(spec), regex_(regex), vt_(vt), start_ns_(monotonic_ns()) {
        if (regex_ != nullptr) match_.reset(pcre2_match_data_create_from_pattern(regex_, nullptr));
    }

    bool ready() const { return regex_ == nullptr || match_ != nullptr; }

    // Checks the conditions; the caller holds the watch's mutex and the
    // watch is not closed. True when one holds, with *out filled.
    bool check(const pane_watch &watch, wait_outcome *out) {
        out->exited = watch.exited;
        out->exit_status = watch.exit_status;
        out->condition = first_held(watch, out);
        return out->condition != wait_condition::timeout;
    }

    // When the quiet time would be over, if no output comes first.
    int64_t quiet_end(const pane_watch &watch) const {
        return std::max(start_ns_, watch.last_output_ns) + spec_.quiet_ms * kNsPerMs;
    }
    int64_t start_ns() const { return start_ns_; }

  private:
    const wait_spec &spec_;
    pcre2_code *regex_;
    match_ptr match_;
    dv_vt *vt_;
    int64_t start_ns_;
    int64_t scanned_version_ = -1;
    vt::screen_line line_;

    // The condition that holds (timeout for none); screen matches go to *out.
    wait_condition first_held(const pane_watch &watch, wait_outcome *out) {
        if (vt_ != nullptr) {
            const wait_condition screen = check_screen(out);
            if (screen != wait_condition::timeout) return screen;
        }
        if (spec_.since >= 0 && out->version != spec_.since) return wait_condition::change;
        if (spec_.exit && watch.exited) return wait_condition::exit;
        if (spec_.quiet_ms > 0 && monotonic_ns() >= quiet_end(watch)) return wait_condition::quiet;
        return wait_condition::timeout;
    }

    // The screen is searched again only when its counter has moved.
    wait_condition check_screen(wait_outcome *out) {
        dv_vt_lock(vt_);
        out->version = vt::change_version(vt_);
        wait_condition found = wait_condition::timeout;
        if (out->version != scanned_version_ && (!spec_.text.empty() || regex_ != nullptr)) {
            scanned_version_ = out->version;
            found = search_rows(out);
        }
        dv_vt_unlock(vt_);
        return found;
    }

    wait_condition search_rows(wait_outcome *out) {
        for (int32_t y = 0; y < vt_->rows; ++y) {
            vt::read_screen_line(vt_, y, &line_);
            if (!spec_.text.empty()) {
                const size_t at = line_.text.find(spec_.text);
                if (at != std::string::npos)
                    return found(out, wait_condition::text, y, at, spec_.text.size());
            }
            if (regex_ != nullptr &&
                pcre2_match(regex_, reinterpret_cast<PCRE2_SPTR>(line_.text.data()),
                            line_.text.size(), 0, 0, match_.get(), nullptr) >= 0) {
                const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(match_.get());
                return found(out, wait_condition::regex, y, ov[0], ov[1] - ov[0]);
            }
        }
        return wait_condition::timeout;
    }

    wait_condition found(wait_outcome *out, wait_condition condition, int32_t y, size_t at,
                         size_t len) {
        out->line = y;
        out->column =
            at < line_.column.size() ? line_.column[at] : static_cast<int32_t>(line_.column.size());
        out->match = line_.text.substr(at, len);
        return condition;
    }
};

// Polls the wait's eventfd and the interrupting descriptors until wake_ns.
// False when an interrupting descriptor is ready.
bool sleep_until(const waiter_fd &fd, std::span<const pollfd> interrupt, int64_t wake_ns) {
    std::vector<pollfd> fds(1 + interrupt.size());
    fds[0] = {fd.fd(), POLLIN, 0};
    std::copy(interrupt.begin(), interrupt.end(), fds.begin() + 1);
    // Rounded up, so the wait never ends before its time.
    const int64_t left_ms = (wake_ns - monotonic_ns() + kNsPerMs - 1) / kNsPerMs;
    const int timeout = static_cast<int>(std::clamp<int64_t>(left_ms, 0, 1 << 30));
    if (poll(fds.data(), fds.size(), timeout) > 0) {
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents != 0) return false;
        if (fds[0].revents != 0) fd.drain();
    }
    return true;
}

int fail(std::string *error, const char *message) {
    *error = message;
    return -1;
}

int run_wait(const char *session, int window, int pane_id, const wait_spec &spec, wait_outcome *out,
             std::string *error, std::span<const pollfd> interrupt) {
    *error = check_spec(spec);
    if (!error->empty()) return -1;
    regex_ptr regex;
    if (!spec.regex.empty() && !(regex = compile_regex(spec.regex, error))) return -1;
    std::shared_ptr<pane_watch> watch;
    dv_vt *vt = nullptr;
    {
        RegistryLock lock;
        const char *missing = nullptr;
        dv_pane *pane = target_pane(dv_session_find(session), window, pane_id, &missing);
        if (pane == nullptr) return fail(error, missing);
        watch = pane_watch_of(pane);
        vt = pane->vt;
    }
    pane_waiter waiter(spec, regex.get(), vt);
    if (watch == nullptr || !waiter.ready()) return fail(error, "Out of memory");
    waiter_fd fd(watch.get());
    if (fd.fd() < 0) return fail(error, "Cannot set up the wait");
    const int64_t deadline = waiter.start_ns() + spec.timeout_ms * kNsPerMs;
    for (;;) {
        int64_t wake_ns = deadline;
        {
            std::lock_guard<std::mutex> lock(watch->mutex);
            if (watch->closed) return fail(error, "Pane closed");
            if (waiter.check(*watch, out)) return 0;
            if (spec.quiet_ms > 0) wake_ns = std::min(wake_ns, waiter.quiet_end(*watch));
        }
        if (monotonic_ns() >= deadline) {
            out->condition = wait_condition::timeout;
            return 0;
        }
        if (!sleep_until(fd, interrupt, wake_ns)) return fail(error, "Wait interrupted");
    }
}

}  // namespace

const char *wait_condition_name(wait_condition condition) {
    switch (condition) {
        case wait_condition::timeout:
            return "timeout";
        case wait_condition::text:
            return "text";
        case wait_condition::regex:
            return "regex";
        case wait_condition::change:
            return "change";
        case wait_condition::exit:
            return "exit";
        case wait_condition::quiet:
            return "quiet";
    }
    return "timeout";
}

int wait_for_pane(const char *session, int window, int pane_id, const wait_spec &spec,
                  wait_outcome *out, std::string *error,
                  std::span<const pollfd> interrupt) noexcept {
    try {
        return run_wait(session, window, pane_id, spec, out, error, interrupt);
    } catch (const std::exception &) {
        *error = "Out of memory";
        return -1;
    }
}

}  // namespace dvmux::session
