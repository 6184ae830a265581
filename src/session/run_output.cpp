#include "session/run_output.h"

#include <string.h>

#include "session/output_text.h"
#include "session/pane_watch.h"

namespace dvmux::session {
namespace {

constexpr char kOutputMark[] = "\x1b]133;C\x07";
constexpr char kEndMark[] = "\x1b]133;D";
constexpr size_t kTailKept = 16;
constexpr size_t kChunk = 64 * 1024;
// The reader appends a chunk to the log right after the screen's feed; this
// bounds the wait for it when the reader stops in between.
constexpr int64_t kLogCatchUpMs = 200;

// zsh shows a partial line's end before its end mark: % (or # for root)
// and blanks to the line's end, then CR; that last line is the shell's.
void drop_prompt_eol_mark(std::string *text) {
    const size_t line = text->rfind('\n') == std::string::npos ? 0 : text->rfind('\n') + 1;
    if (text->size() - line < 2 || ((*text)[line] != '%' && (*text)[line] != '#')) return;
    if (text->find_first_not_of(' ', line + 1) != std::string::npos) return;
    text->resize(line);
}

// The text of raw output as a command's output reads.
std::string command_text(const std::string &raw) {
    std::string text = output_as_text(raw);
    drop_prompt_eol_mark(&text);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Whether the log's bytes just before offset end a mark's sequence: ESC ]
// 133;KIND, its parameters, and BEL or ESC backslash.
bool mark_ends_at(const OutputLog &log, uint64_t offset, char kind) {
    constexpr size_t kLook = 32;
    const uint64_t from = offset > kLook ? offset - kLook : 0;
    std::string raw;
    if (log.copy_range(from, offset, &raw) > 0 || raw.size() != offset - from) return false;
    const std::string head = std::string("\x1b]133;") + kind;
    const size_t at = raw.rfind(head);
    if (at == std::string::npos) return false;
    const std::string rest = raw.substr(at + head.size());  // parameters and terminator
    const size_t escape = rest.find('\x1b');
    if (escape == std::string::npos)
        return rest.find('\x07') != std::string::npos && rest.find('\x07') + 1 == rest.size();
    return escape + 2 == rest.size() && rest.back() == '\\';
}

}  // namespace

void wait_until_logged(const OutputLog &log, uint64_t offset) {
    if (offset == UINT64_MAX || offset == 0) return;
    log.wait_past(offset - 1, monotonic_ns() + kLogCatchUpMs * kNsPerMs);
}

std::unique_ptr<std::string> logged_command_output(const OutputLog &log, uint64_t from, uint64_t to,
                                                   uint64_t *dropped) {
    *dropped = 0;
    if (from == UINT64_MAX || to == UINT64_MAX || to < from) return nullptr;
    wait_until_logged(log, to);
    if (to > log.end()) return nullptr;
    if (!mark_ends_at(log, to, 'D')) return nullptr;
    const bool start_held = from >= log.start();
    if (start_held && !mark_ends_at(log, from, 'C')) return nullptr;
    std::string raw;
    *dropped = log.copy_range(from, to, &raw);
    return std::make_unique<std::string>(command_text(raw));
}

run_output::run_output(std::shared_ptr<OutputLog> log, uint64_t from)
    : log_(std::move(log)), typed_(from), scanned_(from) {}

void run_output::advance() {
    if (log_ == nullptr || end_ != UINT64_MAX) return;
    char buf[kChunk];
    for (;;) {
        uint64_t lost = 0;
        const size_t n = log_->copy(scanned_, buf, sizeof buf, &lost);
        if (lost > 0) tail_.clear();
        // The output mark went before it was seen: what is held is output.
        if (lost > 0 && start_ == UINT64_MAX) {
            start_ = scanned_ + lost;
            start_missed_ = true;
        }
        const uint64_t base = scanned_ + lost - tail_.size();  // offset of text[0]
        std::string text = tail_ + std::string(buf, n);
        scanned_ += lost + n;
        if (start_ == UINT64_MAX) {
            const size_t at = text.find(kOutputMark);
            if (at != std::string::npos) start_ = base + at + strlen(kOutputMark);
        }
        if (start_ != UINT64_MAX && start_ <= base + text.size()) {
            const size_t from = start_ > base ? static_cast<size_t>(start_ - base) : 0;
            const size_t at = text.find(kEndMark, from);
            if (at != std::string::npos) {
                end_ = base + at;
                return;
            }
        }
        tail_ = text.size() > kTailKept ? text.substr(text.size() - kTailKept) : text;
        if (n == 0) return;
    }
}

run_output::result run_output::take() const {
    result out;
    if (log_ == nullptr) return out;
    // An output mark that was dropped before it was seen: what is left of
    // the output begins at the oldest byte held.
    const uint64_t from = start_ != UINT64_MAX && !start_missed_ ? start_ : typed_;
    const uint64_t to = end_ != UINT64_MAX ? end_ : log_->end();
    std::string raw;
    out.dropped_bytes = log_->copy_range(from, to, &raw);
    out.truncated = out.dropped_bytes > 0;
    if (start_ == UINT64_MAX && !out.truncated) return out;  // no output yet
    out.text = command_text(raw);
    return out;
}

}  // namespace dvmux::session
