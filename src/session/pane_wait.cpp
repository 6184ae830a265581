// One wait on a pane: the conditions checked under the watch's mutex each
// time the reader thread reports news, and a poll on the wait's own eventfd
// in between, bounded by the timeout and the quiet time.
#include "session/pane_wait.h"

// Must be defined before pcre2.h is included: it makes the plain pcre2 names stand for the 8-bit
// library, which takes the byte strings used here.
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
    // The length is passed, so a zero byte does not end the pattern. PCRE2_MATCH_INVALID_UTF lets
    // a row with broken UTF-8 be searched instead of making the match fail with an error.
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

// Gives an empty string when the conditions can be used. A timeout of 0 is accepted, but at least
// one condition must be set, or the wait could end only by its timeout.
std::string check_conditions(const wait_conditions &conditions) {
    if (conditions.timeout_ms < 0) return "Negative timeout";
    if (conditions.quiet_ms < 0) return "Negative quiet time";
    if (conditions.text.empty() && conditions.regex.empty() && conditions.quiet_ms == 0 &&
        !conditions.exit && conditions.since < 0)
        return "No wait condition";
    return "";
}

// The state of one wait. It keeps a reference to the conditions and plain pointers to the regex
// and the screen, so the first two must outlive it. The screen belongs to the pane and may be used
// only under the watch's mutex while the watch is not closed.
class pane_waiter {
  public:
    pane_waiter(const wait_conditions &conditions, pcre2_code *regex, dv_vt *vt)
        : conditions_(conditions), regex_(regex), vt_(vt), start_ns_(monotonic_ns()) {
        // Sized from the pattern, so there is room for its groups. A failed allocation leaves
        // match_ null, which ready() reports because a constructor cannot return an error.
        if (regex_ != nullptr) match_.reset(pcre2_match_data_create_from_pattern(regex_, nullptr));
    }

    bool ready() const { return regex_ == nullptr || match_ != nullptr; }

    // Checks the conditions; the caller holds the watch's mutex and the
    // watch is not closed. True when one holds, with *out filled.
    bool check(const pane_watch &watch, wait_outcome *out) {
        // Filled before the conditions are tested, so an outcome that ends in a timeout also tells
        // whether the child has ended.
        out->exited = watch.exited;
        out->exit_status = watch.exit_status;
        out->condition = first_held(watch, out);
        return out->condition != wait_condition::timeout;
    }

    // When the quiet time would be over, if no output comes first.
    int64_t quiet_end(const pane_watch &watch) const {
        // With a quiet time of 500 ms, a wait begun at 1000 ms after output at 400 ms is over at
        // 1500 ms; output at 1200 ms moves that to 1700 ms.
        return std::max(start_ns_, watch.last_output_ns) + conditions_.quiet_ms * kNsPerMs;
    }
    int64_t start_ns() const { return start_ns_; }

  private:
    const wait_conditions &conditions_;
    pcre2_code *regex_;
    match_ptr match_;
    dv_vt *vt_;
    int64_t start_ns_;
    int64_t scanned_version_ = -1;
    vt::screen_line line_;

    // The condition that holds (timeout for none); screen matches go to *out.
    wait_condition first_held(const pane_watch &watch, wait_outcome *out) {
        // The screen comes first because check_screen also stores the counter in out->version,
        // which the change test below compares.
        if (vt_ != nullptr) {
            const wait_condition screen = check_screen(out);
            if (screen != wait_condition::timeout) return screen;
        }
        // Any difference counts, also one from before the wait began: since 7 with the counter at
        // 9 ends the wait on the first check.
        if (conditions_.since >= 0 && out->version != conditions_.since)
            return wait_condition::change;
        if (conditions_.exit && watch.exited) return wait_condition::exit;
        if (conditions_.quiet_ms > 0 && monotonic_ns() >= quiet_end(watch))
            return wait_condition::quiet;
        return wait_condition::timeout;
    }

    // The screen is searched again only when its counter has moved.
    wait_condition check_screen(wait_outcome *out) {
        // Taken while the watch's mutex is held, so code that holds the screen's lock must not
        // take that mutex, or the two threads could block each other. Counter and rows are read
        // under one lock, so a match belongs to the version reported.
        dv_vt_lock(vt_);
        out->version = vt::change_version(vt_);
        wait_condition found = wait_condition::timeout;
        // A match ends the wait, so a version already searched had none and can be skipped. A
        // counter of 0 or more differs from the initial -1, so the first check does search.
        if (out->version != scanned_version_ && (!conditions_.text.empty() || regex_ != nullptr)) {
            scanned_version_ = out->version;
            found = search_rows(out);
        }
        dv_vt_unlock(vt_);
        return found;
    }

    wait_condition search_rows(wait_outcome *out) {
        // Each row is searched alone, so a match cannot run across two rows, and the topmost
        // matching row wins. Text goes before regex within a row only: a regex match in row 0 is
        // returned before a text match in row 1.
        for (int32_t y = 0; y < vt_->rows; ++y) {
            vt::read_screen_line(vt_, y, &line_);
            if (!conditions_.text.empty()) {
                const size_t at = line_.text.find(conditions_.text);
                if (at != std::string::npos)
                    return found(out, wait_condition::text, y, at, conditions_.text.size());
            }
            // Negative results cover both no match and matching errors, such as a limit reached;
            // both move on to the next test or row.
            if (regex_ != nullptr &&
                pcre2_match(regex_, reinterpret_cast<PCRE2_SPTR>(line_.text.data()),
                            line_.text.size(), 0, 0, match_.get(), nullptr) >= 0) {
                // The first pair holds the start and end of the whole match in bytes. For \d+ on
                // "abc42" it is 3 and 5, which gives a length of 2.
                const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(match_.get());
                return found(out, wait_condition::regex, y, ov[0], ov[1] - ov[0]);
            }
        }
        return wait_condition::timeout;
    }

    wait_condition found(wait_outcome *out, wait_condition condition, int32_t y, size_t at,
                         size_t len) {
        out->line = y;
        // Turns the byte offset into a cell, since the two differ once a character takes several
        // bytes. A regex such as $ can match at the end of the row, where an offset without an
        // entry gives the number of entries instead.
        out->column =
            at < line_.column.size() ? line_.column[at] : static_cast<int32_t>(line_.column.size());
        out->match = line_.text.substr(at, len);
        return condition;
    }
};

int fail(std::string *error, const char *message) {
    *error = message;
    return -1;
}

// Bad conditions and patterns are refused before the registry is locked, so compiling never holds
// up other users of the sessions.
int run_wait(const char *session, int window, int pane_id, const wait_conditions &conditions,
             wait_outcome *out, std::string *error, std::span<const pollfd> interrupt) {
    *error = check_conditions(conditions);
    if (!error->empty()) return -1;
    regex_ptr regex;
    if (!conditions.regex.empty() && !(regex = compile_regex(conditions.regex, error))) return -1;
    std::shared_ptr<pane_watch> watch;
    dv_vt *vt = nullptr;
    {
        // The pane pointer is good only inside this block. The shared pointer keeps the watch
        // alive after the pane is gone; vt has no such hold, so later use depends on the closed
        // test in the loop.
        RegistryLock lock;
        const char *missing = nullptr;
        dv_pane *pane = target_pane(dv_session_find(session), window, pane_id, &missing);
        if (pane == nullptr) return fail(error, missing);
        watch = pane_watch_of(pane);
        vt = pane->vt;
    }
    pane_waiter waiter(conditions, regex.get(), vt);
    if (watch == nullptr || !waiter.ready()) return fail(error, "Out of memory");
    // Registered before the first check, so news that arrives between a check and the sleep leaves
    // the eventfd readable and the sleep ends at once. Registering later could lose it.
    watch_waiter fd(watch.get());
    if (fd.fd() < 0) return fail(error, "Cannot set up the wait");
    const int64_t deadline = waiter.start_ns() + conditions.timeout_ms * kNsPerMs;
    for (;;) {
        int64_t wake_ns = deadline;
        {
            // Held for the checks only and released before sleeping, or the reader thread could
            // not report anything.
            std::lock_guard<std::mutex> lock(watch->mutex);
            if (watch->closed) return fail(error, "Pane closed");
            // Tested before the deadline, so a condition that holds at the last moment wins over
            // the timeout, and a timeout of 0 still gets one full check.
            if (waiter.check(*watch, out)) return 0;
            // Output moves the end of the quiet time, so it is worked out anew in each round. The
            // sleep then ends at whichever comes first, that or the deadline.
            if (conditions.quiet_ms > 0) wake_ns = std::min(wake_ns, waiter.quiet_end(*watch));
        }
        if (monotonic_ns() >= deadline) {
            out->condition = wait_condition::timeout;
            return 0;
        }
        // A normal return says only that it is time to look again; the next round finds out why.
        if (!fd.sleep_until(interrupt, wake_ns)) return fail(error, "Wait interrupted");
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

// Exceptions stop here, since the function is noexcept. Unwinding has already released the locks,
// the eventfd and the compiled pattern by the time the error is set.
int wait_for_pane(const char *session, int window, int pane_id, const wait_conditions &conditions,
                  wait_outcome *out, std::string *error,
                  std::span<const pollfd> interrupt) noexcept {
    try {
        return run_wait(session, window, pane_id, conditions, out, error, interrupt);
    } catch (const std::exception &) {
        *error = "Out of memory";
        return -1;
    }
}

}  // namespace dvmux::session
