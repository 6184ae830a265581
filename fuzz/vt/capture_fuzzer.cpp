// Feeds random bytes to a screen in one profile, with resizes, and checks its
// captures in every format: each is well-formed UTF-8, the svg well-formed
// XML and the html's pre element too (read by expat), the json one JSON
// value, and the ansi capture of the screen holds no control but its own
// sequences and line ends and replays, in a fresh screen of the same size and
// profile, to the same cells as attach shows them (a control a cell holds as
// text drawn as its glyph). Input layout: four header bytes (width, height,
// history size, profile in bit 0), then operations, each one byte and its
// operands:
//   0x00-0xEF  feed the next (op & 0x7F) + 1 bytes
//   0xF0-0xF7  resize to the next two bytes
//   0xF8-0xFF  check the captures now of the range the next byte picks (the
//              first two such operations; the screen's are checked at the end)
#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/control_glyph.h"
#include "fuzz_screen.h"
#include "json_check.h"
#include "vt/cell_runs.h"
#include "vt/xterm_internal.h"

namespace {

using dvmux::fuzz::input;

#define require(condition) DVMUX_FUZZ_REQUIRE("capture_fuzzer", condition)

std::string capture(dv_vt *vt, const char *format, int start, int end, int flags) {
    char error[128] = "";
    char *text = dv_vt_capture_as(vt, format, start, end, flags, error, sizeof error);
    require(text != nullptr);
    std::string out = text;
    std::free(text);
    return out;
}

bool well_formed_xml(const std::string &text) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    const bool ok =
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    if (!ok)
        std::fprintf(stderr, "capture_fuzzer: %s at line %lu\n",
                     XML_ErrorString(XML_GetErrorCode(parser)), XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    return ok;
}

// The page's pre element, the only part of the html built from cells.
std::string pre_element(const std::string &html) {
    const size_t from = html.find("<pre");
    const size_t to = html.find("</pre>");
    require(from != std::string::npos && to != std::string::npos && from < to);
    return html.substr(from, to + 6 - from);
}

// No byte of the ansi capture is a control but ESC starting one of its own
// SGR, cursor or reverse-screen (DECSCNM) sequences, CR and LF; no DEL, no
// C1 control.
void check_ansi_bytes(const std::string &ansi) {
    for (size_t i = 0; i < ansi.size(); ++i) {
        const auto c = static_cast<unsigned char>(ansi[i]);
        require(c != 0x7F);
        require(!(c == 0xC2 && i + 1 < ansi.size() &&
                  static_cast<unsigned char>(ansi[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(ansi[i + 1]) <= 0x9F));
        if (c >= 0x20 || c == '\r' || c == '\n') continue;
        require(c == 0x1B && i + 1 < ansi.size() && ansi[i + 1] == '[');
        size_t j = i + 2;
        if (j < ansi.size() && ansi[j] == '?') ++j;
        while (j < ansi.size() && ((ansi[j] >= '0' && ansi[j] <= '9') || ansi[j] == ';')) ++j;
        require(j < ansi.size() && (ansi[j] == 'm' || ansi[j] == 'H' || ansi[j] == 'l' ||
                                    ansi.compare(i, 5, "\x1b[?5h") == 0));
        i = j;
    }
}

// A cell's text as attach shows it: a space for an empty cell, the glyph of a
// control, U+FFFD for other text that is not clean.
std::string shown_text(const dv_cell &cell) {
    if (cell.text[0] == 0) return " ";
    if (dvmux::vt::char_count(cell) != 0) return std::string(cell.text, strnlen(cell.text, 7));
    unsigned glyph =
        dvmux::glyph::control_glyph(reinterpret_cast<const unsigned char *>(cell.text), 7);
    if (glyph == 0) glyph = 0xFFFD;
    char text[3];
    dvmux::glyph::encode_three(glyph, text);
    return std::string(text, 3);
}

bool single_width(dv_vt *vt, int y) { return dv_vt_line_size(vt, y) == DV_LINE_SINGLE; }

// A wide character written narrow on a row of one column, which a resize
// widened since: no terminal writes it so, a replay gives it both columns
// and the rest of its row moves on.
bool holds_narrowed_wide(const dv_vt *vt) {
    if (vt->ext->profile->id != DV_EMULATION_XTERM) return false;
    for (int32_t y = 0; y < vt->rows; ++y) {
        const dv_cell *row = dvmux::vt::active_row(vt, y);
        for (int32_t x = 0; x < vt->cols; ++x) {
            const auto *t = reinterpret_cast<const unsigned char *>(row[x].text);
            const int len = t[0] < 0xC0 ? 1 : t[0] < 0xE0 ? 2 : t[0] < 0xF0 ? 3 : 4;
            if (row[x].width == 1 && len > 1 && dvmux::vt::char_count(row[x]) != 0 &&
                dvmux::vt::char_width(dvmux::vt::decode_utf8(t, len)) == 2)
                return true;
        }
    }
    return false;
}

// The ansi capture of the screen, fed to a fresh screen of the same size
// and profile, gives the cells of the grid in use as attach shows them.
void check_replay(dv_vt *vt, const std::string &ansi) {
    if (holds_narrowed_wide(vt)) return;
    dv_vt *copy = dv_vt_create(vt->cols, vt->rows, 1);
    require(copy != nullptr);
    require(dv_vt_set_emulation(copy, vt->ext->profile->id) == 0);
    dv_vt_feed(copy, ansi.data(), static_cast<int>(ansi.size()));
    constexpr uint8_t sources = dvmux::vt::k_fg_source | dvmux::vt::k_bg_source;
    for (int32_t y = 0; y < vt->rows; ++y) {
        if (!single_width(vt, y)) continue;  // the capture writes rows single width
        for (int32_t x = 0; x < vt->cols; ++x) {
            const dv_cell &a = dvmux::vt::active_row(vt, y)[x];
            const dv_cell &b = dvmux::vt::active_row(copy, y)[x];
            const bool same_text = a.width == 0 ? b.text[0] == 0 : shown_text(a) == shown_text(b);
            if (!(same_text && a.width == b.width && a.fg == b.fg && a.bg == b.bg &&
                  a.attrs == b.attrs && (a.ext & sources) == (b.ext & sources))) {
                std::fprintf(stderr, "capture_fuzzer: cell %d,%d [%s] w%d, replayed [%s] w%d\n", x,
                             y, shown_text(a).c_str(), a.width, shown_text(b).c_str(), b.width);
                require(false);
            }
        }
    }
    require(copy->cursor_y == vt->cursor_y);
    require(copy->cursor_x == std::min(vt->cursor_x, vt->cols - 1));
    dv_vt_destroy(copy);
}

// Every format of the screen (choice 0), or of the history and the screen
// with wrapped lines joined or not (choice bit 0), then the ansi replay.
void check_captures(dv_vt *vt, uint8_t choice) {
    int start = 0, end = 0, flags = 0;
    if (choice != 0 && vt->sb_count > 0) {
        start = -vt->sb_count;
        end = vt->rows - 1;
        flags = choice & 1 ? DV_CAPTURE_JOIN_WRAPPED : 0;
    }
    for (const char *format : {"text", "ansi", "html", "svg", "json"}) {
        const std::string out = capture(vt, format, start, end, flags);
        require(dvmux::test::is_utf8(out));
        if (std::strcmp(format, "svg") == 0) require(well_formed_xml(out));
        if (std::strcmp(format, "html") == 0) require(well_formed_xml(pre_element(out)));
        if (std::strcmp(format, "json") == 0) require(dvmux::test::is_json(out));
        if (std::strcmp(format, "ansi") == 0) check_ansi_bytes(out);
    }
    check_replay(vt, capture(vt, "ansi", 0, 0, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input in{data, data + size};
    dv_vt *vt = dvmux::fuzz::open_screen(in);
    require(vt != nullptr);
    int checks_left = 2;
    while (in.p < in.end) {
        const uint8_t op = in.next();
        if (op < 0xF0) {
            dvmux::fuzz::feed_next(vt, in, (op & 0x7F) + 1u);
        } else if (op < 0xF8) {
            dvmux::fuzz::resize_next(vt, in);
        } else if (checks_left > 0) {  // a few per input keep the runs fast
            --checks_left;
            check_captures(vt, in.next());
        }
    }
    check_captures(vt, 0);
    dvmux::fuzz::close_screen(vt);
    return 0;
}
