#include "session/wait_patterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>

namespace dvmux::session {
namespace {

// As history search: enough for any sane pattern on a line, while one that
// backtracks exponentially stops within milliseconds.
constexpr uint32_t kMatchLimit = 200000;
constexpr uint32_t kDepthLimit = 200000;
constexpr uint32_t kHeapLimitKiB = 20 * 1024;

}  // namespace

struct wait_patterns::compiled {
    pcre2_code *code = nullptr;
    pcre2_match_data *data = nullptr;
    ~compiled() {
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
};

struct wait_patterns::context {
    pcre2_match_context *match = pcre2_match_context_create(nullptr);
    ~context() { pcre2_match_context_free(match); }
};

wait_patterns::wait_patterns() : context_(std::make_unique<context>()) {
    if (context_->match == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(context_->match, kMatchLimit);
    pcre2_set_depth_limit(context_->match, kDepthLimit);
    pcre2_set_heap_limit(context_->match, kHeapLimitKiB);
}

wait_patterns::~wait_patterns() = default;

bool wait_patterns::add(const std::string &pattern, bool multiline, const std::string &prefix,
                        std::string *error) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    const uint32_t options =
        PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (multiline ? PCRE2_MULTILINE : 0);
    auto re = std::make_unique<compiled>();
    re->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                             &code, &offset, nullptr);
    if (re->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        *error = prefix + "Bad regex at offset " + std::to_string(offset) + ": " +
                 reinterpret_cast<const char *>(message);
        return false;
    }
    pcre2_jit_compile(re->code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
    re->data = pcre2_match_data_create_from_pattern(re->code, nullptr);
    if (re->data == nullptr) throw std::bad_alloc();
    compiled_.push_back(std::move(re));
    return true;
}

pattern_result wait_patterns::match(size_t i, const std::string &subject, size_t start,
                                    bool partial, size_t *at, size_t *len) const {
    const compiled &re = *compiled_[i];
    const uint32_t options = partial ? PCRE2_PARTIAL_HARD : 0;
    const int rc = pcre2_match(re.code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), start, options, re.data, context_->match);
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(re.data);
    if (rc >= 0) {
        *at = ov[0];
        *len = ov[1] > ov[0] ? ov[1] - ov[0] : 0;
        return pattern_result::match;
    }
    if (rc == PCRE2_ERROR_PARTIAL) {
        *at = ov[0];
        return pattern_result::partial;
    }
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
        return pattern_result::costly;
    return pattern_result::none;
}

}  // namespace dvmux::session
