// Searching the screen and the history with a PCRE2 pattern, newest line
// first. Each line is searched as its text without trailing blanks; a match
// reports the cell it starts in. The pattern is compiled before the screen
// is locked, so a long compile holds back no output.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/request_defaults.h"
#include "vt/cell_runs.h"
#include "vt/text_builder.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

constexpr int k_default_matches = kSearchMatchesDefault;
// Lines read in one forward stretch; see searcher.
constexpr int64_t k_block_lines = 256;
// The screen is locked while it is searched: a pattern that backtracks
// without end must give up, on a line and in all.
constexpr uint32_t k_match_limit = 200000;
constexpr auto k_time_limit = std::chrono::seconds(2);

struct compiled {
    pcre2_code *code = nullptr;
    pcre2_match_data *match = nullptr;
    pcre2_match_context *context = nullptr;
    // A pattern without special characters is searched as plain bytes.
    std::string literal;
    bool is_literal = false;
    ~compiled() {
        pcre2_match_context_free(context);
        pcre2_match_data_free(match);
        pcre2_code_free(code);
    }
};

// A line's text without trailing blanks. The cell a byte lies in is found
// only for the matches, by walking the cells again.
struct line_text {
    std::vector<char> bytes;
    const dv_cell *cells = nullptr;
    int32_t len = 0;
    size_t size = 0;

    void build(const line_view &line) {
        cells = line.cells;
        len = line.len;
        const size_t most = static_cast<size_t>(line.len) * 7;
        if (bytes.size() < most) bytes.resize(most);
        char *out = bytes.data();
        for (int32_t x = 0; x < line.len; ++x) {
            const dv_cell &cell = line.cells[x];
            if (cell.text[1] == 0) {
                // Most cells: one byte; an empty cell reads as a space, the
                // second half of a wide character as nothing.
                if (cell.text[0] != 0)
                    *out++ = cell.text[0];
                else if (!(cell.width == 0 && x > 0 && line.cells[x - 1].width == 2))
                    *out++ = ' ';
                continue;
            }
            char text[8];
            const size_t n = copy_cell_text(cell, text);
            std::memcpy(out, text, n);
            out += n;
        }
        size = static_cast<size_t>(out - bytes.data());
        while (size > 0 && bytes[size - 1] == ' ') --size;
    }
    const char *data() const { return bytes.data(); }

    int32_t column_of(size_t byte) const {
        size_t at = 0;
        char text[8];
        for (int32_t x = 0; x < len; ++x) {
            const dv_cell &cell = cells[x];
            const bool second_half =
                cell.text[0] == 0 && cell.width == 0 && x > 0 && cells[x - 1].width == 2;
            const size_t n = second_half ? 0 : copy_cell_text(cell, text);
            if (byte < at + n) return x;
            at += n;
        }
        return len;
    }
};

// A JSON string of text: control bytes escaped, bytes that are not
// well-formed UTF-8 as U+FFFD, so the result is always valid JSON.
void add_json_string(text_builder *out, const char *text, size_t len) {
    out->add('"');
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len;) {
        const size_t n = char_length(t + i, len - i);
        if (n == 0) {
            if (t[i] < 0x20 || t[i] == 0x7F)
                out->addf("\\u%04x", t[i]);
            else
                out->add("\xEF\xBF\xBD", 3);
            ++i;
            continue;
        }
        if (t[i] == '"' || t[i] == '\\') out->add('\\');
        out->add(text + i, n);
        i += n;
    }
    out->add('"');
}

// Walks the lines in blocks, newest block first: within a block lines are
// read oldest first, the order they lie in memory (much faster than reading
// backwards), and the block's matches are then reported newest line first.
class searcher {
  public:
    searcher(const compiled &re, int most, text_builder *out) : re_(re), most_(most), out_(out) {}

    // Searches lines first..last; false once the limit is reached.
    bool block(const dv_vt *vt, int64_t first, int64_t last) {
        pending_.clear();
        for (int64_t y = first; y <= last; ++y) {
            scan(y, capture_line(vt, y));
            if (more_ || costly_) return false;
        }
        for (size_t end = pending_.size(); end > 0;) {
            size_t start = end - 1;
            while (start > 0 && pending_[start - 1].y == pending_[end - 1].y) --start;
            for (size_t k = start; k < end; ++k) {
                if (found_ == most_) {
                    more_ = true;
                    return false;
                }
                add(pending_[k]);
            }
            end = start;
        }
        return true;
    }
    int found() const { return found_; }
    bool more() const { return more_; }
    // A line where the pattern ran out of its match limit.
    bool costly() const { return costly_; }

  private:
    struct hit {
        int64_t y;
        int32_t column;
        std::string text;
        size_t from;
        size_t to;
    };

    const compiled &re_;
    const int most_;
    text_builder *out_;
    line_text text_;
    std::vector<hit> pending_;
    int found_ = 0;
    bool more_ = false;
    mutable bool costly_ = false;

    void scan(int64_t y, const line_view &view) {
        if (view.cells == nullptr) return;
        text_.build(view);
        const auto *subject = reinterpret_cast<PCRE2_SPTR>(text_.data());
        const size_t length = text_.size;
        for (size_t start = 0; start <= length;) {
            size_t at[2];
            if (!find(subject, length, start, at)) return;
            // With the limit reached, one more match is all there is to know.
            if (found_ == most_) {
                more_ = true;
                return;
            }
            pending_.push_back(
                {y, text_.column_of(at[0]), std::string(text_.data(), length), at[0], at[1]});
            start = at[1] > at[0] ? at[1] : next_char(at[1]);
        }
    }

    // The next match at or after start: [at[0], at[1]).
    bool find(PCRE2_SPTR subject, size_t length, size_t start, size_t at[2]) const {
        if (re_.is_literal) {
            const void *found =
                memmem(subject + start, length - start, re_.literal.data(), re_.literal.size());
            if (found == nullptr) return false;
            at[0] = static_cast<size_t>(static_cast<const unsigned char *>(found) - subject);
            at[1] = at[0] + re_.literal.size();
            return true;
        }
        const int rc = pcre2_jit_match(re_.code, subject, length, start, 0, re_.match, re_.context);
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT) costly_ = true;
        if (rc < 0) return false;
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(re_.match);
        at[0] = ovector[0];
        at[1] = ovector[1];
        return true;
    }

    size_t next_char(size_t at) const {
        size_t next = at + 1;
        while (next < text_.size && (static_cast<unsigned char>(text_.bytes[next]) & 0xC0) == 0x80)
            ++next;
        return next;
    }
    void add(const hit &h) {
        out_->addf("%s{\"line\":%lld,\"column\":%d,\"text\":", found_ ? "," : "",
                   static_cast<long long>(h.y), h.column);
        add_json_string(out_, h.text.data(), h.text.size());
        out_->add(",\"match\":");
        add_json_string(out_, h.text.data() + h.from, h.to - h.from);
        out_->add('}');
        ++found_;
    }
};

bool compile(const char *pattern, compiled *re, char *error, size_t error_size) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    re->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                             PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
    if (re->code == nullptr) {
        PCRE2_UCHAR message[160];
        pcre2_get_error_message(code, message, sizeof message);
        if (error != nullptr && error_size > 0)
            std::snprintf(error, error_size, "Regex does not compile at offset %zu: %s",
                          static_cast<size_t>(offset), reinterpret_cast<char *>(message));
        return false;
    }
    pcre2_jit_compile(re->code, PCRE2_JIT_COMPLETE);
    re->literal = pattern;
    re->is_literal =
        !re->literal.empty() && re->literal.find_first_of("\\^$.|?*+()[]{}#") == std::string::npos;
    re->match = pcre2_match_data_create_from_pattern(re->code, nullptr);
    re->context = pcre2_match_context_create(nullptr);
    if (re->context != nullptr) pcre2_set_match_limit(re->context, k_match_limit);
    if (re->match == nullptr || re->context == nullptr) {
        set_error(error, error_size, "Out of memory");
        return false;
    }
    return true;
}

}  // namespace
}  // namespace dvmux::vt

using namespace dvmux::vt;

char *dv_vt_search(dv_vt *vt, const char *pattern, int max_matches, char *error,
                   size_t error_size) {
    if (vt == nullptr || pattern == nullptr) {
        set_error(error, error_size, vt == nullptr ? "No screen" : "No regex");
        return nullptr;
    }
    const int most = max_matches <= 0                      ? k_default_matches
                     : max_matches > DV_SEARCH_MAX_MATCHES ? DV_SEARCH_MAX_MATCHES
                                                           : max_matches;
    compiled re;
    if (!compile(pattern, &re, error, error_size)) return nullptr;
    text_builder out;
    out.add("{\"matches\":[");
    searcher search(re, most, &out);
    lock_after_feeds(vt);
    bool going = true;
    bool slow = false;
    const auto started = std::chrono::steady_clock::now();
    try {
        const int64_t oldest = -static_cast<int64_t>(vt->sb_count);
        for (int64_t last = vt->rows - 1; going && last >= oldest; last -= k_block_lines) {
            const int64_t first = last - k_block_lines + 1;
            going = search.block(vt, first > oldest ? first : oldest, last);
            slow = std::chrono::steady_clock::now() - started > k_time_limit;
            if (slow) break;
        }
    } catch (const std::bad_alloc &) {
        dv_vt_unlock(vt);
        set_error(error, error_size, "Out of memory");
        return nullptr;
    }
    dv_vt_unlock(vt);
    if (search.costly() || slow) {
        set_error(error, error_size,
                  search.costly() ? "Regex too costly: it ran out of its match limit on a line"
                                  : "Search stopped after 2 seconds");
        return nullptr;
    }
    out.addf("],\"count\":%d,\"more\":%s}", search.found(), search.more() ? "true" : "false");
    char *text = out.take();
    if (text == nullptr) set_error(error, error_size, "Out of memory");
    return text;
}
