// The styled captures: palette colours named by their entry, wrapped lines
// remembered and joined, line ranges, and hostile cell text quoted in every
// format (the svg read back by an XML parser, the html by an HTML parser,
// the json by a JSON decoder).
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

// The capture, or "ERROR: message".
std::string capture(dv_vt *vt, const char *format, int start = 0, int end = 0, int flags = 0) {
    char error[128] = "";
    char *text = dv_vt_capture_as(vt, format, start, end, flags, error, sizeof error);
    if (text == nullptr) return std::string("ERROR: ") + error;
    std::string out = text;
    std::free(text);
    return out;
}

TEST(VtCaptureFormats, AnsiNamesPaletteColoursByTheirEntry) {
    struct {
        const char *sgr;
        const char *written;
    } const cases[] = {
        {"31", "\x1b[0;31mx"},
        {"38;5;1", "\x1b[0;31mx"},
        {"91", "\x1b[0;91mx"},
        {"38;5;16", "\x1b[0;38;5;16mx"},  // the same RGB as entry 0
        {"30", "\x1b[0;30mx"},
        {"38;5;231", "\x1b[0;38;5;231mx"},  // the same RGB as entry 15
        {"38;5;244", "\x1b[0;38;5;244mx"},
        {"38;2;170;0;0", "\x1b[0;38;2;170;0;0mx"},  // entry 1's RGB chosen directly
        {"44", "\x1b[0;44mx"},
        {"48;5;196", "\x1b[0;48;5;196mx"},
        {"48;2;0;0;0", "\x1b[0;48;2;0;0;0mx"},
        {"1;3;4;5;7;8;9;2", "\x1b[0;1;2;3;4;5;7;8;9mx"},
        {"31;39", "x"},
        {"38;5;1;38;2;1;2;3", "\x1b[0;38;2;1;2;3mx"},
    };
    for (const auto &c : cases) {
        screen_ptr vt = make_screen(10, 2);
        feed(vt.get(), std::string("\x1b[") + c.sgr + "mx\x1b[0m");
        const std::string ansi = capture(vt.get(), "ansi", 0, 0);
        EXPECT_EQ(ansi.substr(0, ansi.find("\r\n")),
                  std::string(c.written) + (std::string(c.written) == "x" ? "" : "\x1b[0m"))
            << c.sgr;
    }
}

TEST(VtCaptureFormats, SavedCursorKeepsTheColoursSource) {
    screen_ptr vt = make_screen(10, 2);
    feed(vt.get(),
         "\x1b[38;5;16m\x1b"
         "7\x1b[38;2;9;9;9m\x1b"
         "8a");
    const std::string ansi = capture(vt.get(), "ansi", 0, 0);
    EXPECT_EQ(ansi.substr(0, ansi.find("\r\n")), "\x1b[0;38;5;16ma\x1b[0m");
}

TEST(VtCaptureFormats, WrappedLinesAreRememberedIntoTheHistoryAndJoined) {
    for (int profile : {DV_EMULATION_BASIC, DV_EMULATION_XTERM}) {
        screen_ptr vt = make_screen(10, 3);
        dv_vt_set_emulation(vt.get(), profile);
        // Rows 0 and 1 wrap; after a scroll row 0 is in the history.
        feed(vt.get(), "0123456789abcdefghijKLM\r\nshort");
        ASSERT_EQ(vt->sb_count, 1);
        const std::string json = capture(vt.get(), "json", -1, 2);
        EXPECT_NE(json.find("{\"y\":-1,\"wrapped\":true,\"runs\":[\"0123456789\"]}"),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find("{\"y\":0,\"wrapped\":true,"), std::string::npos) << json;
        EXPECT_NE(json.find("{\"y\":1,\"wrapped\":false,\"runs\":[\"KLM\"]}"), std::string::npos)
            << json;
        EXPECT_EQ(capture(vt.get(), "text", -1, 2, DV_CAPTURE_JOIN_WRAPPED | DV_CAPTURE_STRIP),
                  "0123456789abcdefghijKLM\nshort\n");
        EXPECT_EQ(capture(vt.get(), "text", -1, 2, DV_CAPTURE_STRIP),
                  "0123456789\nabcdefghij\nKLM\nshort\n");
        // A join stops at the end of the range.
        EXPECT_EQ(capture(vt.get(), "text", -1, 0, DV_CAPTURE_JOIN_WRAPPED | DV_CAPTURE_STRIP),
                  "0123456789abcdefghij\n");
        // A line that reaches the last column but goes on with a line feed did not wrap.
        feed(vt.get(), "\x1b[2J\x1b[H0123456789\r\nnext");
        EXPECT_EQ(capture(vt.get(), "text", 0, 1, DV_CAPTURE_JOIN_WRAPPED | DV_CAPTURE_STRIP),
                  "0123456789\nnext\n");
    }
}

// A row of blanks that wrapped onto a row of blanks replays as two rows,
// the first still wrapped.
TEST(VtCaptureFormats, JoinedBlankRowsReplayWithTheirWrap) {
    screen_ptr vt = make_screen(10, 4);
    feed(vt.get(), std::string(10, ' ') + "x\b \r\nend");
    const std::string ansi = capture(vt.get(), "ansi", 0, 3, DV_CAPTURE_JOIN_WRAPPED);
    screen_ptr copy = make_screen(10, 4);
    feed(copy.get(), ansi);
    EXPECT_EQ(capture(copy.get(), "json", 0, 3), capture(vt.get(), "json", 0, 3));
    EXPECT_NE(capture(copy.get(), "json", 0, 3).find("{\"y\":0,\"wrapped\":true,"),
              std::string::npos);
}

TEST(VtCaptureFormats, RangesAndFormatsThatCannotBeCapturedAreErrors) {
    screen_ptr vt = make_screen(10, 3);
    feed(vt.get(), "a\r\nb\r\nc\r\nd");  // one history line
    EXPECT_EQ(capture(vt.get(), "png"), "ERROR: Unknown format");
    EXPECT_EQ(capture(vt.get(), "text", -10, -2),
              "ERROR: Line range outside the history and the screen");
    EXPECT_EQ(capture(vt.get(), "text", 3, 50),
              "ERROR: Line range outside the history and the screen");
    // A range partly outside is cut to what is held; ends come in any order.
    EXPECT_EQ(capture(vt.get(), "text", 50, -50, DV_CAPTURE_STRIP), "a\nb\nc\nd\n");
    EXPECT_EQ(capture(vt.get(), "text", 0, 0, DV_CAPTURE_STRIP), "b\nc\nd\n");
    EXPECT_EQ(capture(vt.get(), nullptr, -1, -1, DV_CAPTURE_STRIP), "a\n");
    char error[8];
    EXPECT_EQ(dv_vt_capture_as(nullptr, "text", 0, 0, 0, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "No scre");  // cut to the buffer
    EXPECT_EQ(dv_vt_capture_as(vt.get(), "bad", 0, 0, 0, nullptr, 0), nullptr);
}

TEST(VtCaptureFormats, ClearHistoryEmptiesItAndResetsTheViewport) {
    screen_ptr vt = make_screen(10, 2);
    for (int i = 0; i < 20; ++i) feed(vt.get(), "line\r\n");
    dv_vt_scroll(vt.get(), 5);
    dv_vt_clear_history(vt.get());
    EXPECT_EQ(vt->sb_count, 0);
    EXPECT_EQ(vt->view_offset, 0);
    EXPECT_EQ(capture(vt.get(), "text", -5, -1),
              "ERROR: Line range outside the history and the screen");
    feed(vt.get(), "after\r\n\r\n");
    EXPECT_EQ(capture(vt.get(), "text", -2, -1, DV_CAPTURE_STRIP), "line\nafter\n");
    dv_vt_clear_history(nullptr);
}

// Cells holding what no program should be able to smuggle into a capture.
const char *const k_hostile[] = {"<",    ">",        "&",    "\"",   "'",   "\x1b", "\x07",
                                 "\x7f", "\xc2\x9b", "\xff", "\xc3", "]]>", "\x01"};

screen_ptr hostile_screen() {
    screen_ptr vt = make_screen(20, 2);
    feed(vt.get(), "\x1b[31mok\x1b[0m");
    dv_cell *row = vt->primary + vt->cols;  // row 1, written straight into the grid
    int x = 0;
    for (const char *text : k_hostile) {
        dv_cell &cell = row[x++];
        std::memset(cell.text, 0, sizeof cell.text);
        std::memcpy(cell.text, text, std::strlen(text) < 7 ? std::strlen(text) : 7);
    }
    return vt;
}

bool valid_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80                ? 1
                         : c >= 0xC2 && c < 0xE0 ? 2
                         : c >= 0xE0 && c < 0xF0 ? 3
                         : c >= 0xF0 && c < 0xF5 ? 4
                                                 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(VtCaptureFormats, HostileTextIsQuotedInEveryFormat) {
    screen_ptr vt = hostile_screen();
    for (const char *format : {"text", "ansi", "html", "svg", "json"}) {
        const std::string out = capture(vt.get(), format, 0, 0);
        EXPECT_TRUE(valid_utf8(out)) << format;
        EXPECT_EQ(out.find('\x07'), std::string::npos) << format;
        EXPECT_EQ(out.find('\x01'), std::string::npos) << format;
        EXPECT_EQ(out.find('\x7f'), std::string::npos) << format;
        EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << format;
        if (std::string(format) != "ansi") {
            EXPECT_EQ(out.find('\x1b'), std::string::npos) << format;
        }
    }
    // In ansi every ESC starts one of the capture's own SGR or cursor sequences.
    const std::string ansi = capture(vt.get(), "ansi", 0, 0);
    for (size_t at = ansi.find('\x1b'); at != std::string::npos; at = ansi.find('\x1b', at + 1)) {
        ASSERT_LT(at + 1, ansi.size());
        EXPECT_EQ(ansi[at + 1], '[');
        size_t end = at + 2;
        while (end < ansi.size() &&
               (isdigit(static_cast<unsigned char>(ansi[end])) || ansi[end] == ';'))
            ++end;
        ASSERT_LT(end, ansi.size());
        EXPECT_TRUE(ansi[end] == 'm' || ansi[end] == 'H') << at;
    }
    const std::string html = capture(vt.get(), "html", 0, 0);
    EXPECT_NE(html.find("&lt;&gt;&amp;&quot;&#39;"), std::string::npos) << html;
    EXPECT_NE(html.find("]]&gt;"), std::string::npos);
}

// What the hostile row reads as once decoded: quoting characters come back,
// everything else that is not clean text as U+FFFD.
const std::string k_decoded_row =
    "<>&\"'\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd]]>\xef\xbf\xbd";

TEST(VtCaptureFormats, SvgReadsBackWithAnXmlParser) {
    screen_ptr vt = hostile_screen();
    const std::string svg = capture(vt.get(), "svg", 0, 0);
    const std::string out = run_python(
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.fromstring(sys.stdin.buffer.read())\n"
        "ns = '{http://www.w3.org/2000/svg}'\n"
        "assert root.tag == ns + 'svg', root.tag\n"
        "print(root.get('width'), root.get('height'))\n"
        "for t in root.iter(ns + 'text'):\n"
        "    sys.stdout.buffer.write((t.get('x') + ' ' + t.get('fill') + ' ' + t.text + "
        "'\\n').encode())\n",
        svg);
    // 20 x 2 cells of 10 x 20 pixels; "ok" in red, the hostile row in the default colour.
    EXPECT_EQ(out, "200 40\n0 #aa0000 ok\n0 #aaaaaa " + k_decoded_row + "\n") << svg;
}

TEST(VtCaptureFormats, HtmlAndJsonReadBackWithTheirParsers) {
    screen_ptr vt = hostile_screen();
    const std::string html_text = run_python(
        "import sys, html.parser\n"
        "class P(html.parser.HTMLParser):\n"
        "    inside = False\n"
        "    text = ''\n"
        "    def handle_starttag(self, tag, attrs):\n"
        "        if tag == 'pre': self.inside = True\n"
        "    def handle_endtag(self, tag):\n"
        "        if tag == 'pre': self.inside = False\n"
        "    def handle_data(self, data):\n"
        "        if self.inside: self.text += data\n"
        "p = P(convert_charrefs=True)\n"
        "p.feed(sys.stdin.buffer.read().decode('utf-8'))\n"
        "sys.stdout.buffer.write(p.text.encode())\n",
        capture(vt.get(), "html", 0, 0));
    EXPECT_EQ(html_text, "ok \n" + k_decoded_row);  // the cursor's cell after "ok"
    const std::string json_text = run_python(
        "import sys, json\n"
        "d = json.loads(sys.stdin.buffer.read())\n"
        "row = d['lines'][1]['runs']\n"
        "sys.stdout.buffer.write(''.join(r if isinstance(r, str) else r[3] for r in "
        "row).encode())\n",
        capture(vt.get(), "json", 0, 0));
    EXPECT_EQ(json_text, k_decoded_row);
}

// Characters XML refuses (U+FFFE, U+FFFF) and the other noncharacters HTML
// refuses, written by a program in either profile, come as U+FFFD in the svg
// (read back by an XML parser) and the html; the other formats keep them.
TEST(VtCaptureFormats, PicturesReplaceCharactersMarkupRefuses) {
    const char *const refused[] = {"\xef\xbf\xbe", "\xef\xbf\xbf",     "\xef\xb7\x90",
                                   "\xef\xb7\xaf", "\xf0\x9f\xbf\xbe", "\xf4\x8f\xbf\xbf"};
    for (const int profile : {DV_EMULATION_BASIC, DV_EMULATION_XTERM}) {
        for (const char *c : refused) {
            SCOPED_TRACE(std::to_string(profile) + " " + c);
            screen_ptr vt = make_screen(10, 2);
            dv_vt_set_emulation(vt.get(), profile);
            feed(vt.get(), std::string("a") + c + "b\r\n");
            const std::string svg = capture(vt.get(), "svg", 0, 0);
            const std::string text = run_python(
                "import sys, xml.etree.ElementTree as ET\n"
                "root = ET.fromstring(sys.stdin.buffer.read())\n"
                "for t in root.iter('{http://www.w3.org/2000/svg}text'):\n"
                "    sys.stdout.buffer.write(t.text.encode())\n",
                svg);
            EXPECT_EQ(text,
                      "a\xef\xbf\xbd"
                      "b")
                << svg;
            const std::string html = capture(vt.get(), "html", 0, 0);
            EXPECT_EQ(html.find(c), std::string::npos);
            EXPECT_NE(html.find("a\xef\xbf\xbd"
                                "b"),
                      std::string::npos);
            EXPECT_NE(capture(vt.get(), "json", 0, 0).find(c), std::string::npos);
        }
    }
}

// The bytes 00 00 ff 7f ff 03 leave the basic profile two cells that hold a
// stray byte and a control; with a C1 control and ESC stored the same way,
// the ansi capture gives each control as the glyph attach draws for it
// (the control picture, U+FFFD for C1), never the control itself, and it
// replays to those glyphs in either profile.
TEST(VtCaptureFormats, AnsiGivesStoredControlsAsTheGlyphsAttachDraws) {
    screen_ptr vt = make_screen(10, 2);
    feed(vt.get(), std::string("\x00\x00\xff\x7f\xff\x03", 6) + "\xc2\x9b\xff\x1b" + "A");
    const std::string ansi = capture(vt.get(), "ansi", 0, 0);
    const std::string shown =
        "\xe2\x90\xa1\xe2\x90\x83\xef\xbf\xbd\xe2\x90\x9b"
        "A";
    EXPECT_EQ(ansi.substr(0, ansi.find("\r\n")), shown);
    for (const char c : ansi.substr(0, ansi.find("\r\n"))) {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        EXPECT_NE(static_cast<unsigned char>(c), 0x7F);
    }
    EXPECT_EQ(ansi.find("\xc2\x9b"), std::string::npos);
    for (const int profile : {DV_EMULATION_BASIC, DV_EMULATION_XTERM}) {
        screen_ptr copy = make_screen(10, 2);
        dv_vt_set_emulation(copy.get(), profile);
        feed(copy.get(), ansi);
        EXPECT_EQ(row_text(copy.get(), 0), shown) << profile;
        EXPECT_EQ(copy->cursor_x, vt->cursor_x) << profile;
    }
}

TEST(VtCaptureFormats, PicturesShowTheCursorAndResolveReverseAndHidden) {
    screen_ptr vt = make_screen(10, 2);
    feed(vt.get(), "\x1b[7ma\x1b[27;8mb\x1b[0m\r\nc");
    const std::string svg = capture(vt.get(), "svg", 0, 0);
    // Reversed default colours: a grey cell with black text.
    EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"10\" height=\"20\" fill=\"#aaaaaa\"/>"),
              std::string::npos)
        << svg;
    // The cursor after "c" on row 1: a grey cell.
    EXPECT_NE(svg.find("<rect x=\"10\" y=\"20\" width=\"10\" height=\"20\" fill=\"#aaaaaa\"/>"),
              std::string::npos)
        << svg;
    // Hidden text is drawn in the background colour.
    EXPECT_NE(svg.find("fill=\"#000000\">b</text>"), std::string::npos) << svg;
    vt->cursor_visible = 0;
    EXPECT_EQ(capture(vt.get(), "svg", 0, 0).find("x=\"10\" y=\"20\""), std::string::npos);
    EXPECT_NE(capture(vt.get(), "ansi", 0, 0).find("\x1b[2;2H\x1b[?25l"), std::string::npos);
}

// Captures and searches take the screen's lock: while another thread feeds
// coloured, wrapping output, each one sees a whole screen.
TEST(VtCaptureFormats, CapturesWhileOutputArrivesSeeWholeScreens) {
    screen_ptr vt = make_screen(30, 6, 200);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 0; i < 3000; ++i)
            feed(vt.get(), "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) +
                               std::string(static_cast<size_t>(i % 50), '=') + "\x1b[0m\r\n");
        done = true;
    });
    int rounds = 0;
    while (!done || rounds < 20) {
        const std::string ansi = capture(vt.get(), "ansi", 0, 0);
        size_t breaks = 0;
        for (size_t at = ansi.find("\r\n"); at != std::string::npos; at = ansi.find("\r\n", at + 2))
            ++breaks;
        ASSERT_EQ(breaks, 5u) << ansi;
        const std::string joined = capture(vt.get(), "text", -200, 5, DV_CAPTURE_JOIN_WRAPPED);
        ASSERT_EQ(joined.rfind("ERROR", 0), std::string::npos) << joined;
        char *found = dv_vt_search(vt.get(), "line \\d+=", 10, nullptr, 0);
        ASSERT_NE(found, nullptr);
        std::free(found);
        ++rounds;
    }
    feeder.join();
}

}  // namespace
}  // namespace dvmux::test
