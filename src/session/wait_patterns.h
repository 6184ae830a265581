// The PCRE2 patterns of a wait, compiled once and matched with the limits
// history search uses: a pattern that backtracks without end gives up with
// "Regex too costly" instead of overrunning the wait's timeout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace dvmux::session {

enum class pattern_result { match, none, partial, costly };

class wait_patterns {
  public:
    wait_patterns();
    ~wait_patterns();
    wait_patterns(const wait_patterns &) = delete;
    wait_patterns &operator=(const wait_patterns &) = delete;

    // Compiles a pattern for UTF-8 text (multiline: ^ and $ also at line
    // breaks, for the output stream). False with *error ("Bad regex at
    // offset N: ..." with prefix before it) when it does not compile.
    bool add(const std::string &pattern, bool multiline, const std::string &prefix,
             std::string *error);
    size_t size() const { return compiled_.size(); }

    // Matches pattern i against subject from byte start. With partial, a
    // subject that ends inside a possible match gives partial and *at the
    // byte where that match would begin. On match, *at and *len give it.
    pattern_result match(size_t i, const std::string &subject, size_t start, bool partial,
                         size_t *at, size_t *len) const;

  private:
    struct compiled;
    std::vector<std::unique_ptr<compiled>> compiled_;
    struct context;
    std::unique_ptr<context> context_;
};

// The error a wait ends with when a pattern ran out of its limits.
inline constexpr const char kPatternTooCostly[] = "Regex too costly: it ran out of its match limit";

}  // namespace dvmux::session
