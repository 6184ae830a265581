// Searching the screen and the history with a PCRE2 pattern, newest line
// first. Each line is searched as its text without trailing blanks; a match
// reports the cell it starts in. The pattern is compiled before the screen
// is locked, so a long compile holds back no output.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <new>
#include <vector>

#include "vt/cell_runs.h"
#include "vt/text_builder.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

constexpr int k_default_matches = 100;

void set_error(char *error, size_t size, const char *message) {
    if (error != nullptr && size > 0) std::snprintf(error, size, "%s", message);
}

struct compiled {
    pcre2_code *code = nullptr;
    pcre2_match_data *match = nullptr;
    ~compiled() {
        pcre2_match_data_free(match);
        pcre2_code_free(code);
    }
};

// A line's text and the byte where each of its cells starts.
struct line_text {
    std::vector<char> bytes;
    std::vector<int32_t> cell_start;
    void build(const line_view &line) {
        bytes.clear();
        cell_start.clear();
        char text[8];
        for (int32_t x = 0; x < line.len; ++x) {
            cell_start.push_back(static_cast<int32_t>(bytes.size()));
            const dv_cell &cell = line.cells[x];
            if (cell.width == 0 && x > 0 && line.cells[x - 1].width == 2) continue;
            const size_t n = copy_cell_text(cell, text);
            bytes.insert(bytes.end(), text, text + n);
        }
        size_t end = bytes.size();
        while (end > 0 && bytes[end - 1] == ' ') --end;
        bytes.resize(end);
    }
    int32_t column_of(size_t byte) const {
        int32_t lo = 0, hi = static_cast<int32_t>(cell_start.size());
        while (hi - lo > 1) {
            const int32_t mid = (lo + hi) / 2;
            if (static_cast<size_t>(cell_start[mid]) <= byte)
                lo = mid;
            else
                hi = mid;
        }
        return lo;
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

class searcher {
  public:
    searcher(const compiled &re, int most, text_builder *out) : re_(re), most_(most), out_(out) {}

    // Searches one line; false once the limit is reached.
    bool line(int64_t y, const line_view &view) {
        if (view.cells == nullptr) return true;
        text_.build(view);
        const auto *subject = reinterpret_cast<PCRE2_SPTR>(text_.bytes.data());
        const size_t length = text_.bytes.size();
        for (size_t start = 0; start <= length;) {
            const int rc = pcre2_jit_match(re_.code, subject, length, start, 0, re_.match, nullptr);
            if (rc < 0) return true;
            const PCRE2_SIZE *at = pcre2_get_ovector_pointer(re_.match);
            if (found_ == most_) {
                more_ = true;
                return false;
            }
            add(y, at[0], at[1]);
            start = at[1] > at[0] ? at[1] : next_char(at[1]);
        }
        return true;
    }
    int found() const { return found_; }
    bool more() const { return more_; }

  private:
    const compiled &re_;
    const int most_;
    text_builder *out_;
    line_text text_;
    int found_ = 0;
    bool more_ = false;

    size_t next_char(size_t at) const {
        size_t next = at + 1;
        while (next < text_.bytes.size() &&
               (static_cast<unsigned char>(text_.bytes[next]) & 0xC0) == 0x80)
            ++next;
        return next;
    }
    void add(int64_t y, size_t from, size_t to) {
        out_->addf("%s{\"line\":%lld,\"column\":%d,\"text\":", found_ ? "," : "",
                   static_cast<long long>(y), text_.column_of(from));
        add_json_string(out_, text_.bytes.data(), text_.bytes.size());
        out_->add(",\"match\":");
        add_json_string(out_, text_.bytes.data() + from, to - from);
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
    re->match = pcre2_match_data_create_from_pattern(re->code, nullptr);
    if (re->match == nullptr) {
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
    try {
        for (int64_t y = vt->rows - 1; going && y >= -static_cast<int64_t>(vt->sb_count); --y)
            going = search.line(y, capture_line(vt, y));
    } catch (const std::bad_alloc &) {
        dv_vt_unlock(vt);
        set_error(error, error_size, "Out of memory");
        return nullptr;
    }
    dv_vt_unlock(vt);
    out.addf("],\"count\":%d,\"more\":%s}", search.found(), search.more() ? "true" : "false");
    char *text = out.take();
    if (text == nullptr) set_error(error, error_size, "Out of memory");
    return text;
}
