#include "bench_streams.h"

#include <string>

#include "recording.h"

namespace dvmux::bench {
namespace {

struct random_source {
    uint64_t state;
    uint32_t below(uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>((state >> 11) % bound);
    }
};

char text_char(random_source &r) {
    static const char k_chars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789     .,;:-_/()[]";
    return k_chars[r.below(sizeof k_chars - 1)];
}

std::string random_sgr(random_source &r) {
    switch (r.below(6)) {
        case 0:
            return "\x1b[" + std::to_string(30 + r.below(8)) + "m";
        case 1:
            return "\x1b[" + std::to_string(90 + r.below(8)) + ";" +
                   std::to_string(40 + r.below(8)) + "m";
        case 2:
            return "\x1b[38;5;" + std::to_string(r.below(256)) + "m";
        case 3:
            return "\x1b[48;5;" + std::to_string(r.below(256)) + "m";
        case 4:
            return "\x1b[38;2;" + std::to_string(r.below(256)) + ";" +
                   std::to_string(r.below(256)) + ";" + std::to_string(r.below(256)) + "m";
        default:
            return r.below(2) ? "\x1b[0m" : "\x1b[1;4m";
    }
}

}  // namespace

// (1) Lines of 0 to 100 characters, each ending in CR LF.
std::string plain_text(size_t bytes, uint64_t seed) {
    random_source r{seed};
    std::string out;
    while (out.size() < bytes) {
        const uint32_t len = r.below(101);
        for (uint32_t i = 0; i < len; ++i) out += text_char(r);
        out += "\r\n";
    }
    return out;
}

// Lines that fill the 80 columns exactly.
std::string full_lines(size_t bytes) {
    random_source r{7};
    std::string out;
    while (out.size() < bytes) {
        for (int i = 0; i < k_cols; ++i) out += text_char(r);
        out += "\r\n";
    }
    return out;
}

// (2) The same kind of text with a colour change every 1 to 8 characters.
std::string coloured_text(size_t bytes) {
    random_source r{2};
    std::string out;
    while (out.size() < bytes) {
        const uint32_t len = r.below(101);
        uint32_t until_change = 0;
        for (uint32_t i = 0; i < len; ++i) {
            if (until_change-- == 0) {
                out += random_sgr(r);
                until_change = r.below(8);
            }
            out += text_char(r);
        }
        out += "\x1b[m\r\n";
    }
    return out;
}

// (3) Full-screen redraws on the alternate grid: cursor addressing, erasing,
// a scrolling region with inserted and deleted lines.
std::string redraws(size_t bytes) {
    random_source r{3};
    std::string out = "\x1b[?1049h";
    while (out.size() < bytes) {
        out += "\x1b[H\x1b[2J";
        for (int row = 1; row <= k_rows; ++row) {
            out += "\x1b[" + std::to_string(row) + ";1H";
            if (r.below(4) == 0) out += random_sgr(r);
            const uint32_t len = 20 + r.below(61);
            for (uint32_t i = 0; i < len; ++i) out += text_char(r);
            out += "\x1b[K";
        }
        out += "\x1b[m\x1b[3;20r\x1b[" + std::to_string(3 + r.below(10)) + ";1H\x1b[" +
               std::to_string(1 + r.below(4)) + "L\x1b[" + std::to_string(1 + r.below(4)) + "M";
        for (int i = 0; i < 3; ++i) {
            out += "\x1b[20;1H\n";
            for (int c = 0; c < 60; ++c) out += text_char(r);
        }
        out += "\x1b[r\x1b[24;1H\x1b[2K" + std::to_string(out.size()) + "\x1b[1;1H\x1b[J";
    }
    return out;
}

// (4) Lines of 0 to 100 characters of two and three bytes.
std::string utf8_text(size_t bytes) {
    static const char *const k_chars[] = {
        "\xc3\xa9",     "\xc3\xb6",     "\xce\xbb",     "\xd0\x96",     "\xd7\x90",
        "\xe2\x82\xac", "\xe4\xb8\xad", "\xe6\x96\x87", "\xe3\x81\x82", "\xea\xb0\x80"};
    random_source r{4};
    std::string out;
    while (out.size() < bytes) {
        const uint32_t len = r.below(101);
        for (uint32_t i = 0; i < len; ++i) out += k_chars[r.below(10)];
        out += "\r\n";
    }
    return out;
}

// (5) Lines deleted and inserted on the top row with a count far beyond the
// screen and the history, between a few lines of text.
std::string huge_line_edits(size_t bytes) {
    random_source r{5};
    std::string out;
    while (out.size() < bytes) {
        for (int line = 0; line < 3; ++line) {
            for (uint32_t i = 0, len = r.below(81); i < len; ++i) out += text_char(r);
            out += "\r\n";
        }
        out += r.below(2) ? "\x1b[H\x1b[1000000M" : "\x1b[H\x1b[1000000L";
        out += "\x1b[24;1H";
    }
    return out;
}

std::string real_programs(size_t bytes) {
    static const char *const k_names[] = {"bash",   "git_log", "htop", "less", "man",   "nano",
                                          "printf", "python",  "top",  "vim",  "vttest"};
    std::string all;
    for (const char *name : k_names) {
        record::recording rec;
        if (!record::read_recording(std::string(DVMUX_RECORDINGS_DIR) + "/" + name + ".rec", rec))
            continue;
        for (const record::event &e : rec.events)
            if (!e.is_key) all += e.text;
    }
    std::string out;
    if (all.empty()) return out;
    while (out.size() < bytes) out += all;
    return out;
}

// REP with a count far beyond the screen after a few lines of text, at
// random places: bytes for bytes against BM_FeedPlainText, what its work per
// byte costs (bounded by the screen, not by the count).
std::string huge_repeats(size_t bytes) {
    random_source r{6};
    std::string out;
    while (out.size() < bytes) {
        for (int line = 0; line < 3; ++line) {
            for (uint32_t i = 0, len = r.below(81); i < len; ++i) out += text_char(r);
            out += "\r\n";
        }
        out += "\x1b[" + std::to_string(r.below(k_rows) + 1) + ";" +
               std::to_string(r.below(k_cols) + 1) + "H" + text_char(r) + "\x1b[1000000b";
    }
    return out;
}

std::string long_lines(size_t bytes) {
    random_source r{7};
    std::string out;
    while (out.size() < bytes) {
        for (uint32_t i = 0, len = 81 + r.below(160); i < len; ++i) out += text_char(r);
        out += "\r\n";
    }
    return out;
}

}  // namespace dvmux::bench
