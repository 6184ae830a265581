// Raw output read as text: what is removed, what stays, and the raw offset
// each byte of the text remembers, also across chunks and after the front
// is let go.
#include "session/output_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dvmux::session {
namespace {

TEST(OutputText, RemovesControlsAndKeepsWhatWasPrinted) {
    struct Case {
        const char *label;
        std::string raw;
        std::string text;
    } cases[] = {
        {"CR LF reads as LF", "a\r\nb\r\n", "a\nb\n"},
        {"tabs stay", "a\tb", "a\tb"},
        {"SGR", "\x1b[1;31mred\x1b[m", "red"},
        {"clear screen and home", "x\x1b[2J\x1b[Hafter", "xafter"},
        {"OSC ended by BEL", "\x1b]133;C\x07out", "out"},
        {"OSC ended by ST", "\x1b]0;title\x1b\\out", "out"},
        {"DCS", "\x1bPq#0;1\x1b\\z", "z"},
        {"charset and keypad escapes",
         "\x1b(B\x1b=\x1b"
         "7ok",
         "ok"},
        {"bell, backspace, DEL and lone CR", "a\x07\x08\x7f\rb", "ab"},
        {"UTF-8", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"an escape inside a string starts anew", "\x1b]0;t\x1b[1mx", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(output_as_text(c.raw), c.text);
        // Byte by byte gives the same.
        output_text bytewise;
        for (const char b : c.raw) bytewise.feed(&b, 1);
        EXPECT_EQ(bytewise.text(), c.text);
    }
}

TEST(OutputText, EachByteKnowsItsRawOffset) {
    output_text text(100);
    const std::string raw = "ab\x1b[1mcd\r\nef";
    text.feed(raw.data(), 5);
    text.feed(raw.data() + 5, raw.size() - 5);
    ASSERT_EQ(text.text(), "abcd\nef");
    const uint64_t offsets[] = {100, 101, 106, 107, 109, 110, 111};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(text.raw_offset(i), offsets[i]) << i;
    EXPECT_EQ(text.raw_end(0), 100u);
    EXPECT_EQ(text.raw_end(2), 102u);  // just past "b", before the escape
    EXPECT_EQ(text.raw_end(7), 112u);
    text.drop_front(3);
    EXPECT_EQ(text.text(), "d\nef");
    EXPECT_EQ(text.raw_offset(0), 107u);
    EXPECT_EQ(text.raw_offset(1), 109u);
    EXPECT_EQ(text.raw_end(0), 107u);
}

// Long runs of printed bytes are taken several at a time: a byte that ends
// a run is found wherever it falls, as a byte-by-byte read finds it.
TEST(OutputText, LongRunsEndWhereAByteByByteReadEndsThem) {
    const char ends[] = {'\r',   '\n',   '\t',   '\x1b', '\x7f', '\x00',
                         '\x1f', '\x20', '\x7e', '\x80', '\xff'};
    for (const char end : ends) {
        for (size_t at = 0; at < 25; ++at) {
            std::string raw = "abcdefghijklmnopqrstuvwxy";
            raw[at] = end;
            SCOPED_TRACE(testing::Message() << "byte " << int(end) << " at " << at);
            output_text whole(7), bytewise(7);
            whole.feed(raw.data(), raw.size());
            for (const char b : raw) bytewise.feed(&b, 1);
            ASSERT_EQ(whole.text(), bytewise.text());
            for (size_t i = 0; i < whole.text().size(); ++i)
                EXPECT_EQ(whole.raw_offset(i), bytewise.raw_offset(i)) << i;
            EXPECT_EQ(whole.raw_end(whole.text().size()), bytewise.raw_end(bytewise.text().size()));
        }
    }
}

}  // namespace
}  // namespace dvmux::session
