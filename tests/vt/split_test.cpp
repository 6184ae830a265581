// A stream fed in one call, split in two at any byte, or fed one byte per
// call leaves the same screen and parser state: every sequence survives being
// cut anywhere.
#include <gtest/gtest.h>

#include <cstdint>

#include "vt_test_support.h"

namespace dvmux::test {
namespace {

// The screen and history hold 11 lines together, so a twelfth already pushes the oldest out. Short
// streams can therefore reach scrolling and the loss of old lines.
constexpr int k_cols = 12;
constexpr int k_rows = 5;
constexpr int k_history = 6;

// Every call starts from a new screen and sets the profile before the first piece, so two results
// for the same bytes can differ only through where the bytes were cut.
std::string state_after(const std::vector<std::string> &pieces, int profile) {
    screen_ptr vt = make_screen(k_cols, k_rows, k_history);
    dv_vt_set_emulation(vt.get(), profile);
    for (const std::string &piece : pieces) feed(vt.get(), piece);
    return snapshot(vt.get());
}

// The snapshot after a single feed is the reference. The stream is then replayed from its start
// for each cut from 1 to size - 1, so neither piece is empty: the 8 bytes of "ab\x1b[31mc" give 7
// cuts. A stream of n bytes takes n + 1 screens, so the time grows with the square of its length.
void expect_split_invariant(const std::string &stream, int profile = DV_EMULATION_BASIC) {
    const std::string whole = state_after({stream}, profile);
    for (size_t at = 1; at < stream.size(); ++at) {
        // A failed ASSERT returns from this helper at the first cut that differs and skips the run
        // below, but the calling test goes on with its next stream.
        ASSERT_EQ(state_after({stream.substr(0, at), stream.substr(at)}, profile), whole)
            << "split at byte " << at;
    }
    screen_ptr vt = make_screen(k_cols, k_rows, k_history);
    dv_vt_set_emulation(vt.get(), profile);
    // Here a sequence is cut at all its inner positions at once, which the runs with two pieces
    // cannot do.
    feed_bytewise(vt.get(), stream);
    EXPECT_EQ(snapshot(vt.get()), whole) << "byte by byte";
}

// A deterministic mixture of text, controls and sequences, broken ones
// included; with xterm, also of what the xterm profile adds.
std::string generated_stream(uint64_t seed, int tokens, bool xterm = false) {
    // The state moves on with each draw, so one draw more or less changes everything after it. The
    // seed must not be 0: shifts and exclusive ors keep 0 at 0, and each draw would then return 0.
    // A bound of 0 is not allowed either, because of the remainder.
    uint64_t x = seed;
    auto next = [&x](uint32_t bound) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<uint32_t>(x % bound);
    };
    // clang-format off
    static const char *const pieces[] = {
        "\r\n", "\n", "\r", "\b", "\t", "\x1b[m", "\x1b[1;31m", "\x1b[38;5;123m",
        "\x1b[48;2;1;2;3m", "\x1b[2J", "\x1b[K", "\x1b[1K", "\x1b[J", "\x1b[3;4H", "\x1b[H",
        "\x1b[2;4r", "\x1b[r", "\x1b[2L", "\x1b[3M", "\x1b[2147483647M", "\x1b[99999999999B",
        "\x1b[?1049h", "\x1b[?1049l", "\x1b[?25l", "\x1b[?2004h", "\x1b" "7", "\x1b" "8",
        "\x1b[s", "\x1b[u", "\x1bM", "\x1b(B", "\x1b]0;title\a", "\x1b]2;other\x1b\\",
        "\x1b]1;ignored\a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3", "\xf8",
        "\x1b[38:5:1m", "\x1b[>4;1m", "\x1b[1;\x1b[2J", "\x1b", "\x1b[", "\x1b]", "\x1b[5C",
        "\x1b[2D", "\x1b[E", "\x1b[F", "\x1b[7G", "\x1b[3d", "\x1b[?47h", "\x1b[?47l",
    };
    static const char *const xterm_pieces[] = {
        "\x1b(0", "\x1b)0", "\x0e", "\x0f", "\x1b*A", "\x1bn", "\x1b[3@", "\x1b[2P", "\x1b[4X",
        "\x1b[4h", "\x1b[4l", "\x1b[2S", "\x1b[T", "\x1b[5b", "\x1b[2I", "\x1b[Z", "\x1b[?7l",
        "\x1b[?7h", "\x1b[?6h", "\x1b[?6l", "\x1b[?1h", "\x1b=", "\x1b>", "\x1b[6n", "\x1b[c",
        "\x1b[>c", "\x1b[5n", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?1047l", "\xe4\xb8\xad",
        "\xf0\x9f\x98\x80", "e\xcc\x81", "\xcc\x81", "\xe4\xb8", "\xed\xa0\x80", "\x1bP$qq\x1b\\",
        "\x1b[38:2::1:2:3m", "\x1b[>4;2m", "\x1b[!p", "\x1b" "c", "\x1b#8", "\x1b[3J", "\x1b[2 q",
        "\x1b[1\r;2H", "\x1b[2\x18", "\x1b(\n0", "\x1b" "D", "\x1b" "E", "\v",
        "\x1b#6", "\x1b#3", "\x1b#4", "\x1b#5",
    };
    // clang-format on
    std::string out;
    for (int i = 0; i < tokens; ++i) {
        // Kinds 0 to 3 give text, 4 to 8 a piece from a table and 9 a single byte of any value.
        // With xterm, 4 to 6 draw from the xterm table and only 7 and 8 from the common one, so
        // kind 5 is an xterm piece there and a common piece otherwise.
        const uint32_t kind = next(10);
        if (kind < 4) {
            // A run of one letter, 0 to 13 long: it may be empty, or one longer than a row of 12.
            out += std::string(next(14), static_cast<char>('a' + next(26)));
        } else if (xterm && kind < 7) {
            out += xterm_pieces[next(sizeof xterm_pieces / sizeof xterm_pieces[0])];
        } else if (kind < 9) {
            // Some pieces are unfinished, such as "\x1b[", and run into whatever token comes next.
            // A new piece with a hex digit right after its escape must be written as two literals,
            // as "\x1b" "7" is, or the escape takes in the digit. Adding a piece also changes the
            // streams the seeds give.
            out += pieces[next(sizeof pieces / sizeof pieces[0])];
        } else {
            out += static_cast<char>(next(256));
        }
    }
    return out;
}

std::string repeated(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The last stream ends on a lone \xc3, the first byte of a two-byte character, so the states
// compared include a character only half read.
TEST(VtSplit, HandWrittenStreams) {
    // clang-format off
    const std::string streams[] = {
        "ab\x1b[31mc",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf8" "x\xc3" "A",
        "line one\r\nline two\r\nline three\r\nfour\r\nfive\r\nsix\r\nseven\r\neight\r\n",
        "\x1b[2;4r\x1b[4;1Hx\n\ny\x1b[H\x1bM\x1b[2L\x1b[M\x1b[r\x1b[9;9H\x1b[1J",
        "\x1b]0;a title\a\x1b]2;second\x1b\\\x1b]22;x\x1b\a\x1b]0;" + std::string(1030, 'q') +
            "\x1b\\z\a",
        "\x1b[?1049hALT\r\n\r\n\r\n\r\n\r\n\r\n\x1b[?1049lmain\x1b[?25;1006;2004h",
        "\x1b[" + std::string(300, '7') + "m\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;"
            "19;20;21;22;23;24;25;26;27;28;29;30;31;32;33;34mX",
        "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
        "\x1b[H\x1b[2147483647M\x1b[5;5H\x1b[2147483647L\x1b" "7\x1b[2;2H\x1b[u\x1b[4h",
        "\x1b]8;;" + std::string(1100, 'u') + "\x1b\\link\x1b]8;;\x1b\\\x1b]0;" +
            std::string(1019, 't') + "\x1bx\\\x1b\\after",
        // Parameters the one-pass parse must read as the collector does.
        "\x1b[0000000000031mA\x1b[1?2;3mB\x1b[;31;mC\x1b[31;;44mD\x1b[000000000000099999999999CE",
        // Runs of two- and three-byte characters across the row's end.
        repeated("\xc3\xa9\xe2\x82\xac", 70) + "x\xc3\xa9\xe4\xb8\xad\xc3",
    };
    // clang-format on
    for (const std::string &stream : streams) {
        // The helper reports only the position of the cut; this adds the stream it belongs to.
        SCOPED_TRACE(stream);
        expect_split_invariant(stream);
    }
}

TEST(VtSplit, GeneratedStreams) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        // The multiplier is odd, so 1 to 12 become twelve different seeds modulo 2^64, none of
        // them 0. The trace shows the small number, which has to be multiplied again to rebuild
        // the stream.
        const std::string stream = generated_stream(seed * 0x9E3779B97F4A7C15ull, 120);
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_split_invariant(stream);
    }
}

// Some streams put a control inside a sequence. In xterm the carriage return in "\x1b[1\r;3H" acts
// at once and the sequence goes on, while \x18 cancels the one it stands in. A cut next to such a
// byte must not change either outcome.
TEST(VtSplit, XtermHandWrittenStreams) {
    // clang-format off
    const std::string streams[] = {
        "a\x1b(0lqk\x1b(Bb\x1b)0\x0eq\x0fq\x1b(%5x",
        "\xe4\xb8\xad\xe6\x96\x87" "e\xcc\x81\xf0\x9f\x98\x80" "abcdefghij\xe4\xb8\xad\xe4\xb8x\xff",
        "abcdefghij\x1b[1;3H\x1b[2@\x1b[P\x1b[3X\x1b[4hXY\x1b[4l\x1b[3b\x1b[2S\x1b[T",
        "\x1b[2;4r\x1b[?6h\x1b[2;2H\x1b[6n\x1b[c\x1b[>c\x1b[?6l\x1b[?7labcdefghijklmno\x1b[?7h",
        "\x1bP$qq\x1b\\\x1b[38:2::10:20:30;4:3mZ\x1b[>4;2m\x1b[1;\x1b[2J\x1b[3\x18" "A\x1b[1\r;3Hx",
        "main\x1b[?1049h\x1b[3;3Halt\x1b[?1049l\x1b" "7\x1b[?1h\x1b=\x1b" "c\x1b#8",
        "a\r\nb\r\nc\x1b[1000000S\x1b[2;4r\x1b[1000000T\x1b[r\x1b[3J\x1b[1000000S\x1bP" +
            std::string(1100, 'd') + "\x1b\\shown",
        "\x1b[0000000000031mA\x1b[1?2;3mB\x1b[;31;mC\x1b[31;;44mD\x1b[000000000000099999999999CE",
        repeated("\xc3\xa9\xe4\xb8\xad", 70) + "x\xc3\xa9\xe4\xb8\xad\xc3",
        // Runs written into rows of double width beside single-width ones.
        "\x1b#6abcdefgh\xc3\xa9\xe4\xb8\xadij\r\nsingle width row\xc3\xa9\xe4\xb8\xadz\x1b#3top\r\n"
            "\x1b#4bottom half\x1b[1;3H\x1b#5xy\xc3\xa9\x1b[5;1H\n\n\nlast\xe4\xb8\xad" +
            repeated("abc\xc3\xa9", 9),
        // Long runs in insert mode, in the graphics set and without DECAWM,
        // over wide characters, in coloured blanks, past the row's end.
        "\x1b[44m" + repeated("\xe4\xb8\xad", 45) + "\x1b[1;4H\x1b[4h" + repeated("insert ", 14) +
            "\x1b[3;7H\x1b(0" + repeated("lqqk", 25) + "\x1b(B\x1b[4l\x1b[5;3H\x1b(0" +
            repeated("xjmn", 24) + "\x0e\x1b)A#q#\x0f\x1b(B\x1b[?7l" + repeated("nowrap ", 14) +
            "\x1b(0qqq\x1b[4hlk\x1b[4l\x1b(B\x1b[?7h\x1b[8;1H\x1b#6\x1b[4h" +
            repeated("wide ", 10) + "\x1b[4l",
        // Runs of UTF-8 that go on row after row: a wide character meeting
        // the last column, rows below a scrolling region, coloured text.
        "xy" + repeated("\xe4\xb8\xad\xc3\xa9", 30) + "\x1b[2;3r\x1b[5;1H" +
            repeated("\xc3\xa9\xe4\xb8\xad\xe6\x96\x87", 12) + "\x1b[r\x1b[44m\x1b[1;1H" +
            repeated("\xd0\x96\xe4\xb8\xad", 20) + "\x1b[m\r\n" + repeated("\xce\xbb", 40),
    };
    // clang-format on
    for (const std::string &stream : streams) {
        SCOPED_TRACE(stream);
        // The profile has to be passed here, since the helper falls back to the basic one.
        expect_split_invariant(stream, DV_EMULATION_XTERM);
    }
}

TEST(VtSplit, XtermGeneratedStreams) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        // The last argument brings in the xterm table. The multiplier differs from the one in
        // GeneratedStreams, so the same seed number in a trace means another stream there.
        const std::string stream = generated_stream(seed * 0xD1B54A32D192ED03ull, 120, true);
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_split_invariant(stream, DV_EMULATION_XTERM);
    }
}

}  // namespace
}  // namespace dvmux::test
