// Real programs, recorded at 80 x 24 with TERM=xterm-256color (see
// recordings/README.md), replayed into a screen in the xterm profile and into
// libvterm, the reference. At every checkpoint (after each piece of output as
// it was read, and where a key was typed) both must show the same screen:
// every cell's text and width, its colours and the attributes both keep, each
// line's size, and the cursor.
//
// A recording may come with NAME.skip, the checkpoints where libvterm and a
// second reference (xterm.js) draw different screens, so neither can be
// trusted there; each range is given with the reason, and is not compared.
//
// Where libvterm itself departs from xterm, the cells concerned are skipped
// and counted, and the test says why:
//  - its table of character widths is older than the one utf8proc gives this
//    profile: from a character the two measure differently, the rest of the
//    row is not compared (it is shifted by the difference);
//  - it erases with the whole pen, so erased cells carry bold, underline and
//    the rest, where xterm gives them the pen's colours only: the attributes
//    of blank cells are not compared (their text and colours are).
#include <dirent.h>
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recording.h"
#include "support/vterm_handle.h"
#include "vt/host_queries.h"
#include "vt/screen_restore.h"
#include "vt/screen_text.h"
#include "vt/terminal_modes.h"
#include "vt/xterm_internal.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

using record::recording;

std::vector<std::string> recording_names() {
    std::vector<std::string> names;
    if (DIR *dir = opendir(DVMUX_RECORDINGS_DIR)) {
        while (dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rec") == 0)
                names.push_back(name.substr(0, name.size() - 4));
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint32_t> codepoints_of(const dv_cell &cell) {
    std::vector<uint32_t> out;
    const auto *p = reinterpret_cast<const unsigned char *>(cell.text);
    const unsigned char *end = p + strnlen(cell.text, 7);
    while (p < end) {
        uint32_t c = *p;
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (len > 1) c &= 0x3F >> (len - 1);
        for (int i = 1; i < len && p + i < end; ++i) c = c << 6 | (p[i] & 0x3F);
        out.push_back(c);
        p += len;
    }
    if (out.size() == 1 && out[0] == ' ') out.clear();  // a blank
    return out;
}

std::vector<uint32_t> codepoints_of(const VTermScreenCell &cell) {
    std::vector<uint32_t> out;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        out.push_back(cell.chars[i]);
    if (out.size() == 1 && out[0] == ' ') out.clear();
    return out;
}

int32_t colour_of(const VTermColor &c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return COLOR_DEFAULT;
    if (VTERM_COLOR_IS_INDEXED(&c)) return vt::color_256_to_rgb(c.indexed.idx);
    return c.rgb.red << 16 | c.rgb.green << 8 | c.rgb.blue;
}

// The attributes both keep: libvterm's cells have no dim and no hidden.
uint16_t attributes_of(const VTermScreenCell &c) {
    return (c.attrs.bold ? ATTR_BOLD : 0) | (c.attrs.italic ? ATTR_ITALIC : 0) |
           (c.attrs.underline ? ATTR_UNDERLINE : 0) | (c.attrs.blink ? ATTR_BLINK : 0) |
           (c.attrs.reverse ? ATTR_REVERSE : 0) | (c.attrs.strike ? ATTR_STRIKE : 0);
}

constexpr uint16_t k_compared_attributes = static_cast<uint16_t>(~(ATTR_DIM | ATTR_HIDDEN));

std::string utf8(const std::vector<uint32_t> &cps) {
    std::string out;
    for (uint32_t c : cps) {
        const uint64_t word = vt::encode_utf8(c);
        out.append(reinterpret_cast<const char *>(&word),
                   strnlen(reinterpret_cast<const char *>(&word), 8));
    }
    return out.empty() ? " " : out;
}

std::string reference_row(VTermScreen *ref, int y, int cols) {
    std::string text;
    for (int x = 0; x < cols; ++x) {
        VTermScreenCell c;
        vterm_screen_get_cell(ref, VTermPos{y, x}, &c);
        if (c.chars[0] != static_cast<uint32_t>(-1)) text += utf8(codepoints_of(c));
    }
    return text;
}

// Checkpoint ranges not compared, with the reason for each, from NAME.skip:
// lines "FIRST[-LAST] reason", checkpoints counted from 1; # starts a comment.
struct skipped_range {
    int first;
    int last;
    std::string reason;
};

std::vector<skipped_range> read_skips(const std::string &name) {
    std::vector<skipped_range> ranges;
    std::ifstream in(std::string(DVMUX_RECORDINGS_DIR) + "/" + name + ".skip");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        skipped_range r{};
        char dash = 0;
        fields >> r.first;
        r.last = r.first;
        if (fields.peek() == '-') fields >> dash >> r.last;
        std::getline(fields >> std::ws, r.reason);
        if (fields.fail() && r.reason.empty()) continue;
        ranges.push_back(r);
    }
    return ranges;
}

const skipped_range *skip_of(const std::vector<skipped_range> &ranges, int checkpoint) {
    for (const skipped_range &r : ranges)
        if (checkpoint >= r.first && checkpoint <= r.last) return &r;
    return nullptr;
}

// The size the reference gives a line, as the profile counts it.
uint8_t line_size_of(const VTermScreenCell &c) {
    if (c.attrs.dhl == 1) return vt::LINE_DOUBLE_TOP;
    if (c.attrs.dhl == 2) return vt::LINE_DOUBLE_BOTTOM;
    return c.attrs.dwl ? vt::LINE_DOUBLE_WIDTH : vt::LINE_SINGLE;
}

struct comparison {
    std::vector<std::string> mismatches;
    int checkpoints = 0;
    int skipped = 0;        // checkpoints in the ranges of NAME.skip
    int width_skipped = 0;  // cells left out after a width the reference measures otherwise
    int blank_attributes_skipped = 0;  // blank cells whose attributes differ
};

// Compares one row; stops at the first difference, which is reported.
void compare_row(const dv_vt *ours, VTermScreen *ref, int y, comparison &result,
                 const std::string &where) {
    VTermScreenCell first;
    vterm_screen_get_cell(ref, VTermPos{y, 0}, &first);
    if (vt::line_size_of(ours, y) != line_size_of(first)) {
        result.mismatches.push_back(where + " row " + std::to_string(y) + ": line size " +
                                    std::to_string(vt::line_size_of(ours, y)) + " against " +
                                    std::to_string(line_size_of(first)));
        return;
    }
    // The reference gives a reverse screen (DECSCNM) as reverse cells; ours keeps it as a mode.
    const uint16_t screen_reverse =
        vt::read_screen_state(const_cast<dv_vt *>(ours)).reverse_screen ? ATTR_REVERSE : 0;
    for (int x = 0; x < ours->cols; ++x) {
        const dv_cell &a = grid_cell(ours, x, y);
        VTermScreenCell b;
        vterm_screen_get_cell(ref, VTermPos{y, x}, &b);
        b.attrs.reverse ^= screen_reverse != 0;
        const bool ref_continues = b.chars[0] == static_cast<uint32_t>(-1);
        const std::vector<uint32_t> text_a = codepoints_of(a);
        std::string what;
        if ((a.width == 0) != ref_continues) {
            what = "second half of a wide character on one side only";
        } else if (a.width == 0) {
            continue;
        } else if (text_a != codepoints_of(b)) {
            what = "text " + utf8(text_a) + " against " + utf8(codepoints_of(b));
        } else if (a.width != b.width) {
            // The reference's older width table: the rest of the row is shifted.
            result.width_skipped += ours->cols - x;
            return;
        } else if (a.fg != colour_of(b.fg) || a.bg != colour_of(b.bg)) {
            char buf[96];
            snprintf(buf, sizeof buf, "colours %06x/%06x against %06x/%06x", a.fg, a.bg,
                     colour_of(b.fg), colour_of(b.bg));
            what = buf;
        } else if ((a.attrs & k_compared_attributes) != attributes_of(b) && text_a.empty()) {
            ++result.blank_attributes_skipped;  // the reference erases with the whole pen
        } else if ((a.attrs & k_compared_attributes) != attributes_of(b)) {
            what = "attributes " + std::to_string(a.attrs) + " against " +
                   std::to_string(attributes_of(b));
        }
        if (!what.empty()) {
            result.mismatches.push_back(where + " row " + std::to_string(y) + " column " +
                                        std::to_string(x) + ": " + what + "\n  ours:      [" +
                                        row_text(ours, y) + "]\n  reference: [" +
                                        reference_row(ref, y, ours->cols) + "]");
            return;
        }
    }
}

void compare_screens(const dv_vt *ours, VTerm *ref, comparison &result, const std::string &where) {
    VTermScreen *screen = vterm_obtain_screen(ref);
    for (int y = 0; y < ours->rows; ++y) compare_row(ours, screen, y, result, where);
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(ref), &cursor);
    const int our_x = vt::cursor_column(ours);
    if (our_x != cursor.col || ours->cursor_y != cursor.row)
        result.mismatches.push_back(where + ": cursor " + std::to_string(our_x) + "," +
                                    std::to_string(ours->cursor_y) + " against " +
                                    std::to_string(cursor.col) + "," + std::to_string(cursor.row));
}

comparison replay(const recording &rec, const std::string &name) {
    comparison result;
    const std::vector<skipped_range> skips = read_skips(name);
    screen_ptr ours = make_screen(rec.cols, rec.rows, 1000);
    dv_vt_set_emulation(ours.get(), DV_EMULATION_XTERM);
    std::unique_ptr<VTerm, vterm_deleter> ref(vterm_new(rec.rows, rec.cols));
    vterm_set_utf8(ref.get(), 1);
    VTermScreen *screen = vterm_obtain_screen(ref.get());
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    int marker = 0;
    std::string last_key = "(start)";
    for (const record::event &e : rec.events) {
        std::string where;
        if (e.is_key) {
            where = "before key " + std::to_string(++marker) + " (" + e.text + ")";
            last_key = e.text;
        } else {
            feed(ours.get(), e.text);
            vterm_input_write(ref.get(), e.text.data(), e.text.size());
            char drop[4096];
            while (vterm_output_read(ref.get(), drop, sizeof drop) > 0) {
            }
            where = "output after key " + std::to_string(marker) + " (" + last_key + ")";
        }
        const int checkpoint = ++result.checkpoints;
        if (skip_of(skips, checkpoint) != nullptr) {
            ++result.skipped;
            continue;
        }
        compare_screens(ours.get(), ref.get(), result,
                        name + " checkpoint " + std::to_string(checkpoint) + ", " + where);
    }
    return result;
}

class VtXtermReference : public ::testing::TestWithParam<std::string> {};

TEST_P(VtXtermReference, ScreensEqualTheReferenceAtEveryKey) {
    recording rec;
    ASSERT_TRUE(
        record::read_recording(std::string(DVMUX_RECORDINGS_DIR) + "/" + GetParam() + ".rec", rec));
    ASSERT_GT(std::count_if(rec.events.begin(), rec.events.end(),
                            [](const record::event &e) { return e.is_key; }),
              0);
    const comparison result = replay(rec, GetParam());
    // The first differences say what went wrong; a lasting one would repeat at
    // every later checkpoint.
    constexpr size_t k_reported = 40;
    for (size_t i = 0; i < result.mismatches.size() && i < k_reported; ++i)
        ADD_FAILURE() << result.mismatches[i];
    if (result.mismatches.size() > k_reported)
        ADD_FAILURE() << result.mismatches.size() - k_reported << " more differences";
    if (result.skipped > 0)
        std::printf("%s: %d of %d checkpoints not compared, where the references disagree\n",
                    GetParam().c_str(), result.skipped, result.checkpoints);
    if (result.width_skipped > 0)
        std::printf(
            "%s: %d cells after characters whose width the reference measures "
            "otherwise were not compared\n",
            GetParam().c_str(), result.width_skipped);
    if (result.blank_attributes_skipped > 0)
        std::printf("%s: %d blank cells that the reference erased with attributes\n",
                    GetParam().c_str(), result.blank_attributes_skipped);
}

INSTANTIATE_TEST_SUITE_P(Recordings, VtXtermReference, ::testing::ValuesIn(recording_names()),
                         [](const auto &param_info) { return param_info.param; });

// The ansi capture of each program's final screen, fed to a fresh screen of
// the same size, ours and the reference, gives the same cells; palette
// colours arrive as palette colours. The history with its wrapped lines
// joined replays into the same lines, styles and wrap marks.
std::string capture_as(dv_vt *vt, const char *format, int start, int end, int flags) {
    char error[128] = "";
    char *text = dv_vt_capture_as(vt, format, start, end, flags, error, sizeof error);
    EXPECT_NE(text, nullptr) << error;
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

// The lines of a json capture, without the head that names the grid in use.
std::string json_lines(dv_vt *vt, int start, int end) {
    const std::string json = capture_as(vt, "json", start, end, 0);
    return json.substr(json.find("\"lines\":"));
}

screen_ptr final_screen(const recording &rec) {
    screen_ptr vt = make_screen(rec.cols, rec.rows, 1000);
    dv_vt_set_emulation(vt.get(), DV_EMULATION_XTERM);
    for (const record::event &e : rec.events)
        if (!e.is_key) feed(vt.get(), e.text);
    return vt;
}

class VtAnsiRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(VtAnsiRoundTrip, FinalScreenReplaysInOursAndTheReference) {
    recording rec;
    ASSERT_TRUE(
        record::read_recording(std::string(DVMUX_RECORDINGS_DIR) + "/" + GetParam() + ".rec", rec));
    screen_ptr original = final_screen(rec);
    const std::string ansi = capture_as(original.get(), "ansi", 0, 0, 0);

    screen_ptr copy = make_screen(rec.cols, rec.rows, 1000);
    dv_vt_set_emulation(copy.get(), DV_EMULATION_XTERM);
    feed(copy.get(), ansi);
    constexpr uint8_t sources = 0x0F;  // which palette part each colour came from
    for (int y = 0; y < rec.rows; ++y)
        for (int x = 0; x < rec.cols; ++x) {
            const dv_cell &a = grid_cell(original.get(), x, y);
            const dv_cell &b = grid_cell(copy.get(), x, y);
            ASSERT_TRUE(cell_text(a) == cell_text(b) && a.width == b.width && a.fg == b.fg &&
                        a.bg == b.bg && a.attrs == b.attrs &&
                        (a.ext & sources) == (b.ext & sources))
                << GetParam() << " cell " << x << "," << y << "\n  ours: ["
                << row_text(original.get(), y) << "]\n  copy: [" << row_text(copy.get(), y) << "]";
        }
    const int cursor_x = original->cursor_x < rec.cols ? original->cursor_x : rec.cols - 1;
    EXPECT_EQ(copy->cursor_x, cursor_x);
    EXPECT_EQ(copy->cursor_y, original->cursor_y);

    std::unique_ptr<VTerm, vterm_deleter> ref(vterm_new(rec.rows, rec.cols));
    vterm_set_utf8(ref.get(), 1);
    VTermScreen *screen = vterm_obtain_screen(ref.get());
    vterm_screen_reset(screen, 1);
    vterm_input_write(ref.get(), ansi.data(), ansi.size());
    comparison result;
    for (int y = 0; y < rec.rows; ++y) {
        compare_row(original.get(), screen, y, result, GetParam());
        for (int x = 0; x < rec.cols; ++x) {
            const dv_cell &a = grid_cell(original.get(), x, y);
            const int entry = vt::palette_entry(a.fg, a.ext & 3);
            VTermScreenCell b;
            vterm_screen_get_cell(screen, VTermPos{y, x}, &b);
            if (entry >= 0 && a.width != 0) {
                EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&b.fg) && b.fg.indexed.idx == entry)
                    << GetParam() << " cell " << x << "," << y << " entry " << entry;
            }
        }
    }
    for (const std::string &m : result.mismatches) ADD_FAILURE() << m;
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(ref.get()), &cursor);
    EXPECT_EQ(cursor.col, cursor_x);
    EXPECT_EQ(cursor.row, original->cursor_y);
}

TEST_P(VtAnsiRoundTrip, HistoryWithJoinedLinesReplaysIntoTheSameLines) {
    recording rec;
    ASSERT_TRUE(
        record::read_recording(std::string(DVMUX_RECORDINGS_DIR) + "/" + GetParam() + ".rec", rec));
    screen_ptr original = final_screen(rec);
    const int first = -original->sb_count;
    const std::string ansi =
        capture_as(original.get(), "ansi", first, rec.rows - 1, DV_CAPTURE_JOIN_WRAPPED);
    screen_ptr copy = make_screen(rec.cols, rec.rows, 1000);
    dv_vt_set_emulation(copy.get(), DV_EMULATION_XTERM);
    feed(copy.get(), ansi);
    ASSERT_EQ(copy->sb_count, original->sb_count) << GetParam();
    EXPECT_EQ(json_lines(copy.get(), first, rec.rows - 1),
              json_lines(original.get(), first, rec.rows - 1))
        << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Recordings, VtAnsiRoundTrip, ::testing::ValuesIn(recording_names()),
                         [](const auto &param_info) { return param_info.param; });

// Controls the basic profile stores as text (from the bytes 00 00 ff 7f ff
// 03, a C1 control and ESC) come in the ansi capture as the glyphs attach
// draws, so the reference replays it to the same cells as ours.
TEST(VtAnsiRoundTripControls, StoredControlsReplayAsTheirGlyphsInTheReference) {
    screen_ptr original = make_screen(10, 2);
    feed(original.get(), std::string("\x00\x00\xff\x7f\xff\x03", 6) + "\xc2\x9b\xff\x1b" + "A");
    const std::string ansi = capture_as(original.get(), "ansi", 0, 0, 0);
    std::unique_ptr<VTerm, vterm_deleter> ref(vterm_new(2, 10));
    vterm_set_utf8(ref.get(), 1);
    VTermScreen *screen = vterm_obtain_screen(ref.get());
    vterm_screen_reset(screen, 1);
    vterm_input_write(ref.get(), ansi.data(), ansi.size());
    screen_ptr copy = make_screen(10, 2);
    feed(copy.get(), ansi);
    std::string reference = reference_row(screen, 0, 10);
    reference.erase(reference.find_last_not_of(' ') + 1);
    EXPECT_EQ(reference, row_text(copy.get(), 0));
    EXPECT_EQ(row_text(copy.get(), 0),
              "\xe2\x90\xa1\xe2\x90\x83\xef\xbf\xbd\xe2\x90\x9b"
              "A");
}

// At every key of every recording, the restore text of the screen (what a raw
// follower gets first), replayed into a fresh screen, ours and the reference,
// gives the same screen, cursor, modes and history; on the alternate screen
// the main one behind it comes back when the program leaves.
class VtRestoreReplay : public ::testing::TestWithParam<std::string> {};

screen_ptr replayed(const std::string &bytes, int cols, int rows) {
    screen_ptr vt = make_screen(cols, rows, 1000);
    dv_vt_set_emulation(vt.get(), DV_EMULATION_XTERM);
    feed(vt.get(), bytes);
    return vt;
}

TEST_P(VtRestoreReplay, EveryKeysScreenComesBackFromItsRestoreText) {
    recording rec;
    ASSERT_TRUE(
        record::read_recording(std::string(DVMUX_RECORDINGS_DIR) + "/" + GetParam() + ".rec", rec));
    std::string output;
    int key = 0;
    for (const record::event &e : rec.events) {
        if (!e.is_key) {
            output += e.text;
            continue;
        }
        SCOPED_TRACE(GetParam() + " before key " + std::to_string(++key) + " (" + e.text + ")");
        screen_ptr original = replayed(output, rec.cols, rec.rows);
        const vt::restore_point point = vt::restore_sequence(original.get(), 1000);
        screen_ptr copy = replayed(point.ansi, rec.cols, rec.rows);
        const int first = -original->sb_count;
        EXPECT_EQ(json_lines(copy.get(), first, rec.rows - 1),
                  json_lines(original.get(), first, rec.rows - 1));
        EXPECT_EQ(copy->alt_active, original->alt_active);
        EXPECT_EQ(copy->cursor_y, original->cursor_y);
        EXPECT_EQ(vt::cursor_column(copy.get()), vt::cursor_column(original.get()));
        EXPECT_EQ(copy->cursor_visible, original->cursor_visible);
        EXPECT_STREQ(copy->title, original->title);
        const vt::terminal_modes a = vt::read_terminal_modes(original.get());
        const vt::terminal_modes b = vt::read_terminal_modes(copy.get());
        EXPECT_TRUE(a.tracking == b.tracking && a.encoding == b.encoding &&
                    a.focus_events == b.focus_events && a.cursor_style == b.cursor_style);
        const vt::input_modes ia = vt::current_input_modes(original.get());
        const vt::input_modes ib = vt::current_input_modes(copy.get());
        EXPECT_TRUE(ia.cursor_keys == ib.cursor_keys && ia.keypad == ib.keypad &&
                    ia.bracketed_paste == ib.bracketed_paste);
        EXPECT_EQ(copy->scroll_top, original->scroll_top);
        EXPECT_EQ(copy->scroll_bottom, original->scroll_bottom);

        std::unique_ptr<VTerm, vterm_deleter> ref(vterm_new(rec.rows, rec.cols));
        vterm_set_utf8(ref.get(), 1);
        VTermScreen *screen = vterm_obtain_screen(ref.get());
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        vterm_input_write(ref.get(), point.ansi.data(), point.ansi.size());
        comparison result;
        compare_screens(original.get(), ref.get(), result, "the reference");
        if (original->alt_active) {
            // Leaving the alternate screen shows the main one behind it.
            const std::string leave = "\x1b[?1049l";
            feed(original.get(), leave);
            feed(copy.get(), leave);
            vterm_input_write(ref.get(), leave.data(), leave.size());
            EXPECT_EQ(json_lines(copy.get(), 0, rec.rows - 1),
                      json_lines(original.get(), 0, rec.rows - 1));
            compare_screens(original.get(), ref.get(), result, "the reference's main screen");
        }
        for (const std::string &m : result.mismatches) ADD_FAILURE() << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, VtRestoreReplay, ::testing::ValuesIn(recording_names()),
                         [](const auto &param_info) { return param_info.param; });

// Every program the recordings were asked to cover is there.
TEST(VtXtermReferenceSet, CoversEveryProgram) {
    const std::vector<std::string> names = recording_names();
    for (const char *wanted : {"bash", "python", "vim", "less", "top", "man", "git_log", "nano",
                               "htop", "printf", "vttest"})
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
}

}  // namespace
}  // namespace dvmux::test
