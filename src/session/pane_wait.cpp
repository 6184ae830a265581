// One wait on a pane: the conditions checked each time the reader thread
// reports news, and a poll on the wait's own eventfd in between, bounded by
// the timeout and the quiet time. The watch's mutex is held only to read its
// state; matching runs on the shared rows or on the wait's own copy of the
// output text, with no lock held.
#include "session/pane_wait.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "session/output_ring.h"
#include "session/output_text.h"
#include "session/pane_ext.h"
#include "session/pane_watch.h"
#include "session/registry_lock.h"
#include "session/screen_rows.h"
#include "session/session_internal.h"
#include "session/wait_patterns.h"
#include "vt/screen_text.h"

namespace dvmux::session {
namespace {

constexpr size_t kMaxPatterns = 64;
constexpr size_t kStreamChunk = 64 * 1024;
constexpr int64_t kStreamingNs = 3 * 1000000;

bool matches_something(const wait_conditions &c) {
    return !c.text.empty() || !c.regex.empty() || !c.patterns.empty();
}

std::string check_conditions(const wait_conditions &c) {
    if (c.timeout_ms < 0) return "Negative timeout";
    if (c.quiet_ms < 0) return "Negative quiet time";
    if (c.patterns.size() > kMaxPatterns) return "Too many patterns (at most 64)";
    for (const std::string &p : c.patterns)
        if (p.empty()) return "Empty pattern";
    if (!matches_something(c) && c.quiet_ms == 0 && !c.exit && c.since < 0 && !c.prompt)
        return "No wait condition";
    if (c.stream && !matches_something(c)) return "A stream wait needs a text, regex or patterns";
    return "";
}

// A match of one of the wait's texts in a subject.
struct hit {
    wait_condition condition = wait_condition::timeout;
    size_t at = 0;
    size_t len = 0;
    int32_t index = -1;
};

// The text, the regex and the patterns of a wait: pattern 0 of the set is the
// regex when there is one.
class matcher {
  public:
    matcher(const wait_conditions &c, std::string *error) : text_(c.text) {
        const bool multiline = c.stream;
        has_regex_ = !c.regex.empty();
        ok_ = !has_regex_ || set_.add(c.regex, multiline, "", error);
        for (size_t i = 0; ok_ && i < c.patterns.size(); ++i)
            ok_ = set_.add(c.patterns[i], multiline, "Pattern " + std::to_string(i) + ": ", error);
        scan_.assign(set_.size(), 0);
    }
    bool ok() const { return ok_; }

    // The first match in one row: text, then regex, then the pattern whose
    // match starts first. False with *costly set when a pattern gave up.
    bool in_row(const std::string &row, hit *found, bool *costly) const {
        if (!text_.empty()) {
            const size_t at = row.find(text_);
            if (at != std::string::npos) {
                *found = {wait_condition::text, at, text_.size(), -1};
                return true;
            }
        }
        hit best;
        for (size_t i = 0; i < set_.size(); ++i) {
            size_t at = 0, len = 0;
            const pattern_result r = set_.match(i, row, 0, false, &at, &len);
            if (r == pattern_result::costly) {
                *costly = true;
                return false;
            }
            if (r != pattern_result::match) continue;
            if (is_regex(i)) {
                *found = {wait_condition::regex, at, len, -1};
                return true;
            }
            if (best.condition == wait_condition::timeout || at < best.at)
                best = {wait_condition::patterns, at, len, index_of(i)};
        }
        *found = best;
        return best.condition != wait_condition::timeout;
    }

    // The earliest match in a growing text, looking only where a match
    // could not be ruled out before: each pattern resumes where its last
    // partial match began. Ties go to text, then regex, then patterns.
    bool in_stream(const std::string &subject, bool final, hit *found, bool *costly) {
        hit best;
        auto consider = [&](const hit &h) {
            if (best.condition == wait_condition::timeout || h.at < best.at) best = h;
        };
        if (!text_.empty()) {
            const size_t at = subject.find(text_, text_scan_);
            if (at != std::string::npos)
                consider({wait_condition::text, at, text_.size(), -1});
            else if (subject.size() >= text_.size())
                text_scan_ = subject.size() - text_.size() + 1;
        }
        for (size_t i = 0; i < set_.size(); ++i) {
            size_t at = 0, len = 0;
            pattern_result r = set_.match(i, subject, scan_[i], false, &at, &len);
            // A match that reaches the end of what came so far may still
            // change ($ before more text, a longer repeat): more output decides.
            if (r == pattern_result::match && at + len == subject.size() && !final) {
                size_t partial_at = 0, partial_len = 0;
                const pattern_result again =
                    set_.match(i, subject, scan_[i], true, &partial_at, &partial_len);
                if (again == pattern_result::partial) {
                    scan_[i] = partial_at;
                    continue;
                }
            }
            if (r == pattern_result::match) {
                consider({is_regex(i) ? wait_condition::regex : wait_condition::patterns, at, len,
                          is_regex(i) ? -1 : index_of(i)});
                continue;
            }
            if (r == pattern_result::none) r = set_.match(i, subject, scan_[i], true, &at, &len);
            if (r == pattern_result::costly) {
                *costly = true;
                return false;
            }
            scan_[i] = r == pattern_result::partial ? at : subject.size();
        }
        *found = best;
        return best.condition != wait_condition::timeout;
    }

    // The subject lost its first n bytes.
    void dropped_front(size_t n) {
        text_scan_ = text_scan_ > n ? text_scan_ - n : 0;
        for (size_t &s : scan_) s = s > n ? s - n : 0;
    }

  private:
    bool is_regex(size_t i) const { return has_regex_ && i == 0; }
    int32_t index_of(size_t i) const { return static_cast<int32_t>(has_regex_ ? i - 1 : i); }

    std::string text_;
    bool has_regex_ = false;
    bool ok_ = true;
    wait_patterns set_;
    size_t text_scan_ = 0;
    std::vector<size_t> scan_;
};

// What the wait read of the watch, under its mutex.
struct watch_state {
    bool closed;
    bool exited;
    int32_t exit_status;
    int32_t exit_signal;
    int64_t last_output_ns;
};

watch_state read_state(pane_watch *watch) {
    std::lock_guard<std::mutex> lock(watch->mutex);
    return {watch->closed, watch->exited, watch->exit_status, watch->exit_signal,
            watch->last_output_ns};
}

enum class step { none, found, failed };

class pane_waiter {
  public:
    pane_waiter(const wait_conditions &c, std::shared_ptr<pane_watch> watch, dv_vt *vt,
                std::shared_ptr<OutputLog> log, std::string *error)
        : c_(c),
          matcher_(c, error),
          watch_(std::move(watch)),
          vt_(vt),
          log_(std::move(log)),
          start_ns_(monotonic_ns()),
          text_only_(c.regex.empty() && c.patterns.empty() && !c.text.empty() &&
                     c.text.find('\n') == std::string::npos) {
        if (c_.stream && log_ != nullptr) {
            read_to_ = c_.from >= 0 ? static_cast<uint64_t>(c_.from) : log_->end();
            text_ = output_text(read_to_);
            from_ = read_to_;
        }
        if (c_.after >= 0 && watch_ != nullptr) anchor_ = watch_->anchors.at(c_.after);
    }
    bool ok() const { return matcher_.ok(); }

    // A reply whose version was not read with the rows tells the version
    // now, with the rows at it kept, so a wait after it is exact too.
    void anchor_reply(wait_outcome *out) const {
        if (c_.stream || !matches_something(c_)) anchored_version(watch_.get(), vt_, &out->version);
    }
    int64_t start_ns() const { return start_ns_; }

    // Checks every condition once: found with *out filled, failed with
    // *error set, or none. The last look before a time-out is never put
    // off, so the version it reports comes with the rows it matched.
    step check(wait_outcome *out, std::string *error, bool last_look) {
        last_look_ = last_look;
        const watch_state state = read_state(watch_.get());
        if (state.closed) return fail(error, "Pane closed");
        out->exited = state.exited;
        out->exit_status = state.exit_status;
        out->exit_signal = state.exit_signal;
        exited_seen_ = state.exited;
        if (vt_ == nullptr) return fail(error, "Pane has no screen");
        // A screen match reads the version with the rows it matched.
        const bool reads_rows = !c_.stream && matches_something(c_);
        if (!reads_rows && !current_version(watch_.get(), vt_, &out->version))
            return fail(error, "Pane closed");
        const step matched = c_.stream ? check_stream(out, error) : check_screen(out, error);
        if (matched != step::none) return matched;
        if (c_.since >= 0 && out->version != c_.since) return held(out, wait_condition::change);
        bool at_prompt = false;
        if (c_.prompt && !shell_at_prompt(watch_.get(), vt_, &at_prompt, c_.prompt_after))
            return fail(error, "Pane closed");
        if (at_prompt) return held(out, wait_condition::prompt);
        if (c_.exit && state.exited) return held(out, wait_condition::exit);
        if (c_.quiet_ms > 0 && monotonic_ns() >= quiet_end(state))
            return held(out, wait_condition::quiet);
        // The child has ended and its last output was matched: no match can come.
        if (state.exited && matches_something(c_) && c_.quiet_ms == 0)
            return fail(error, "Pane has exited");
        return step::none;
    }

    // When the quiet time would be over, if no output comes first.
    int64_t quiet_end(const watch_state &state) const {
        return std::max(start_ns_, state.last_output_ns) + c_.quiet_ms * kNsPerMs;
    }
    int64_t quiet_end() const { return quiet_end(read_state(watch_.get())); }

  private:
    static step fail(std::string *error, const char *message) {
        *error = message;
        return step::failed;
    }
    static step held(wait_outcome *out, wait_condition condition) {
        out->condition = condition;
        return step::found;
    }

    step check_screen(wait_outcome *out, std::string *error) {
        if (!matches_something(c_)) return step::none;
        if (slot_ != nullptr) return check_shared(out, error);
        const std::shared_ptr<const screen_rows> rows = current_rows(watch_.get(), vt_);
        if (rows == nullptr) return fail(error, "Pane closed");
        out->version = rows->version;
        if (rows.get() == scanned_.get()) return step::none;
        scanned_ = rows;
        return match_rows(*rows, out, error);
    }

    // A screen wait matched with the pane's others: by this thread now, or
    // by another one that woke first.
    step check_shared(wait_outcome *out, std::string *error) {
        // Output that streams is matched once a millisecond (up to every
        // 4 ms while it rewrites every row), not per chunk, and the rows
        // are not even read in between; a new wait, output
        // after a pause and the last rows of an ended child are matched at
        // once.
        const int64_t next = watch_->last_match_ns.load(std::memory_order_relaxed) +
                             watch_->match_gap_ns.load(std::memory_order_relaxed);
        if (slot_->done.load(std::memory_order_acquire)) {
        } else if (seen_once_ && !exited_seen_ && !last_look_ &&
                   watch_->last_match_on_news.load(std::memory_order_relaxed) &&
                   monotonic_ns() < next) {
            wake_hint_ns_ = next;
            deaf_ = true;
        } else {
            const std::shared_ptr<const screen_rows> rows = current_rows(watch_.get(), vt_);
            if (rows == nullptr) return fail(error, "Pane closed");
            watch_->match_screen_waits(*rows, seen_once_);
        }
        seen_once_ = true;
        if (!slot_->done.load(std::memory_order_acquire)) return step::none;
        if (!slot_error_.empty()) {
            *error = slot_error_;
            return step::failed;
        }
        const bool exited = out->exited;
        const int32_t status = out->exit_status;
        const int32_t signal = out->exit_signal;
        *out = slot_out_;
        if (watch_matches_text()) {
            out->condition = wait_condition::text;
            out->version = slot_->version;
            out->line = slot_->line;
            out->column = slot_->column;
            out->match = c_.text;
        }
        out->exited = exited;
        out->exit_status = status;
        out->exit_signal = signal;
        return step::found;
    }

  public:
    // Shares the wait's matching with the pane's other screen waits: a text
    // alone is matched by the watch itself, anything else by this object,
    // from whichever thread matches them. Before the slot is listed.
    void share(std::shared_ptr<screen_wait_slot> slot) {
        slot_ = std::move(slot);
        if (watch_matches_text()) return;
        slot_->match = [this](const screen_rows &rows) {
            return match_rows(rows, &slot_out_, &slot_error_) != step::none;
        };
    }
    // The text the watch matches for it, or empty.
    std::string shared_text() const { return watch_matches_text() ? c_.text : std::string(); }
    // A time to look again sooner than the next news, or 0; *deaf: output
    // until then need not wake the wait.
    int64_t take_wake_hint(bool *deaf) {
        *deaf = std::exchange(deaf_, false);
        return std::exchange(wake_hint_ns_, 0);
    }

  private:
    // A text alone is matched by the watch itself, unless the wait is
    // anchored on a kept version: its anchor is its own.
    bool watch_matches_text() const { return text_only_ && anchor_ == nullptr; }

    // Whether row y may match: with after, only a row whose text changed
    // since that version.
    bool counts(const screen_rows &rows, size_t y) const {
        return row_counts(rows, y, c_.after, anchor_.get());
    }

    // Matches the rows; for a slot, in a pass of the watch's.
    step match_rows(const screen_rows &rows, wait_outcome *out, std::string *error) {
        out->version = rows.version;
        if (text_only_) return match_text(rows, out);
        bool costly = false;
        for (size_t y = 0; y < rows.rows.size(); ++y) {
            const screen_row &row = rows.rows[y];
            if (!counts(rows, y)) continue;
            hit found;
            if (matcher_.in_row(row.text, &found, &costly)) {
                out->condition = found.condition;
                out->line = static_cast<int32_t>(y);
                out->column = found.at < row.column.size()
                                  ? row.column[found.at]
                                  : static_cast<int32_t>(row.column.size());
                out->match = row.text.substr(found.at, found.len);
                out->index = found.index;
                return step::found;
            }
            if (costly) return fail(error, kPatternTooCostly);
        }
        return step::none;
    }

    // A text alone is looked for in all rows at once.
    step match_text(const screen_rows &rows, wait_outcome *out) {
        text_found found;
        if (!find_text(rows, c_.text, c_.after, anchor_.get(), &found)) return step::none;
        out->condition = wait_condition::text;
        out->line = found.line;
        out->column = found.column;
        out->match = c_.text;
        return step::found;
    }

    // Reads the output that came since the last look and matches the text.
    step check_stream(wait_outcome *out, std::string *error) {
        if (log_ == nullptr) return fail(error, "Pane has no output log");
        char buf[kStreamChunk];
        bool grew = false;
        for (;;) {
            uint64_t lost = 0;
            const size_t n = log_->copy(read_to_, buf, sizeof buf, &lost);
            if (lost > 0) {
                dropped_message_ =
                    "Output before offset " + std::to_string(read_to_ + lost) + " was dropped";
                *error = dropped_message_;
                return step::failed;
            }
            if (n == 0) break;
            text_.feed(buf, n);
            read_to_ += n;
            grew = true;
        }
        bool costly = false;
        hit found;
        if (matcher_.in_stream(text_.text(), exited_seen_, &found, &costly)) {
            out->condition = found.condition;
            out->stream = true;
            out->start = text_.raw_offset(found.at);
            out->end = found.len > 0 ? text_.raw_end(found.at + found.len) : out->start;
            out->match = text_.text().substr(found.at, found.len);
            out->before = text_.text().substr(0, found.at);
            out->index = found.index;
            return step::found;
        }
        if (costly) return fail(error, kPatternTooCostly);
        if (text_.text().size() > kStreamTextMax) {
            const size_t drop = text_.text().size() - kStreamTextMax / 2;
            text_.drop_front(drop);
            matcher_.dropped_front(drop);
        }
        if (grew) rest_while_streaming();
        return step::none;
    }

    // Output that keeps coming (two looks that found more within
    // kStreamingNs) is looked at once a millisecond, not per chunk: the
    // wait sleeps that long deaf to output. A reply in two quick chunks is
    // still seen at once.
    void rest_while_streaming() {
        const int64_t now = monotonic_ns();
        if (stream_grew_ns_ > 0 && now - stream_grew_ns_ < kStreamingNs) {
            wake_hint_ns_ = now + kNsPerMs;
            deaf_ = true;
        }
        stream_grew_ns_ = now;
    }

    const wait_conditions &c_;
    matcher matcher_;
    std::shared_ptr<pane_watch> watch_;
    dv_vt *vt_;
    std::shared_ptr<OutputLog> log_;
    int64_t start_ns_;
    const bool text_only_;
    std::shared_ptr<const row_anchor> anchor_;  // the rows at version after, when kept
    std::shared_ptr<const screen_rows> scanned_;
    std::shared_ptr<screen_wait_slot> slot_;
    wait_outcome slot_out_;   // written in a pass, read once slot_->done
    std::string slot_error_;  // the same
    bool seen_once_ = false;
    bool exited_seen_ = false;
    int64_t wake_hint_ns_ = 0;
    bool deaf_ = false;
    bool last_look_ = false;
    int64_t stream_grew_ns_ = 0;  // when a look last found more output
    uint64_t read_to_ = 0;
    uint64_t from_ = 0;
    output_text text_;
    std::string dropped_message_;
};

int fail(std::string *error, const char *message) {
    *error = message;
    return -1;
}

// Waits that only look for texts or patterns on the screen share their
// matching; the others are woken by every chunk of output.
bool shares_matching(const wait_conditions &c) {
    return !c.stream && matches_something(c) && c.quiet_ms == 0 && c.since < 0;
}

// A screen wait's place among the pane's, for the life of the object; the
// place is left before the waiter it matches for goes.
class screen_wait_place {
  public:
    screen_wait_place(pane_watch *watch, const watch_waiter &fd, pane_waiter *waiter, int64_t after)
        : watch_(watch) {
        slot_ = std::make_shared<screen_wait_slot>(fd.fd(), fd.resting());
        waiter->share(slot_);
        if (!watch_->add_screen_wait(slot_, waiter->shared_text(), after)) slot_.reset();
    }
    ~screen_wait_place() {
        if (slot_ != nullptr) watch_->remove_screen_wait(slot_);
    }
    screen_wait_place(const screen_wait_place &) = delete;
    screen_wait_place &operator=(const screen_wait_place &) = delete;
    bool ok() const { return slot_ != nullptr; }

  private:
    pane_watch *watch_;
    std::shared_ptr<screen_wait_slot> slot_;
};

int run_wait(const char *session, int window, int pane_id, const wait_conditions &conditions,
             wait_outcome *out, std::string *error, std::span<const pollfd> interrupt) {
    *error = check_conditions(conditions);
    if (!error->empty()) return -1;
    std::shared_ptr<pane_watch> watch;
    std::shared_ptr<OutputLog> log;
    dv_vt *vt = nullptr;
    {
        RegistryLock lock;
        const char *missing = nullptr;
        dv_pane *pane = target_pane(dv_session_find(session), window, pane_id, &missing);
        if (pane == nullptr) return fail(error, missing);
        watch = pane_watch_of(pane);
        log = output_log_of(pane);
        vt = pane->vt;
    }
    if (watch == nullptr) return fail(error, "Out of memory");
    pane_waiter waiter(conditions, watch, vt, log, error);
    if (!waiter.ok()) return -1;
    // Registered before the first look, so no news between them is missed.
    const bool shared = shares_matching(conditions);
    watch_waiter fd(watch.get(), !shared);
    if (fd.fd() < 0) return fail(error, "Cannot set up the wait");
    std::optional<screen_wait_place> place;
    if (shared && !place.emplace(watch.get(), fd, &waiter, conditions.after).ok())
        return fail(error, "Out of memory");
    const int64_t deadline = waiter.start_ns() + conditions.timeout_ms * kNsPerMs;
    for (;;) {
        const bool last_look = monotonic_ns() >= deadline;
        switch (waiter.check(out, error, last_look)) {
            case step::found:
                waiter.anchor_reply(out);
                return 0;
            case step::failed:
                return -1;
            case step::none:
                break;
        }
        if (last_look) {
            out->condition = wait_condition::timeout;
            waiter.anchor_reply(out);
            return 0;
        }
        int64_t wake_ns = deadline;
        if (conditions.quiet_ms > 0) wake_ns = std::min(wake_ns, waiter.quiet_end());
        bool deaf = false;
        if (const int64_t hint = waiter.take_wake_hint(&deaf); hint > 0)
            wake_ns = std::min(wake_ns, hint);
        if (!fd.sleep_until(interrupt, wake_ns, deaf)) return fail(error, "Wait interrupted");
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
        case wait_condition::patterns:
            return "patterns";
        case wait_condition::prompt:
            return "prompt";
    }
    return "timeout";
}

namespace {

int ready_steps(const char *session, int window, int pane_id, int32_t timeout_ms,
                std::string *error, std::span<const pollfd> interrupt, uint64_t after_mark) {
    bool marks = false;
    bool output_seen = false;
    int64_t version = -1;
    {
        RegistryLock lock;
        const char *missing = nullptr;
        dv_pane *pane = target_pane(dv_session_find(session), window, pane_id, &missing);
        if (pane == nullptr) return fail(error, missing);
        marks = pane->ext != nullptr && pane->ext->shell_integration;
        const std::shared_ptr<pane_watch> watch = pane_watch_of(pane);
        if (watch != nullptr) {
            std::lock_guard<std::mutex> hold(watch->mutex);
            output_seen = watch->news > 0;
        }
        if (pane->vt != nullptr) {
            dv_vt_lock(pane->vt);
            version = vt::change_version(pane->vt);
            dv_vt_unlock(pane->vt);
        }
    }
    const int64_t deadline = monotonic_ms() + timeout_ms;
    auto left = [&] {
        return static_cast<int32_t>(std::max<int64_t>(0, deadline - monotonic_ms()));
    };
    wait_conditions c;
    wait_outcome out;
    c.exit = true;  // a child that ends is as ready as it will be
    if (marks) {
        c.prompt = true;
        c.prompt_after = after_mark;
    } else {
        // The first output, then 100 ms without more.
        if (!output_seen) {
            c.since = version;
            c.timeout_ms = left();
            if (wait_for_pane(session, window, pane_id, c, &out, error, interrupt) != 0) return -1;
            if (out.condition == wait_condition::timeout)
                return fail(error, "Timed out waiting for the pane to be ready");
            c.since = -1;
        }
        c.quiet_ms = 100;
    }
    c.timeout_ms = left();
    if (wait_for_pane(session, window, pane_id, c, &out, error, interrupt) != 0) return -1;
    if (out.condition == wait_condition::timeout)
        return fail(error, "Timed out waiting for the pane to be ready");
    return 0;
}

}  // namespace

int wait_pane_ready(const char *session, int window, int pane_id, int32_t timeout_ms,
                    std::string *error, std::span<const pollfd> interrupt,
                    uint64_t after_mark) noexcept {
    try {
        if (timeout_ms < 0) return fail(error, "Negative timeout");
        return ready_steps(session, window, pane_id, timeout_ms, error, interrupt, after_mark);
    } catch (const std::exception &) {
        *error = "Out of memory";
        return -1;
    }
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
