// The restore text a raw follower gets first: for each fixture stream, a
// fresh screen fed the pane's restore text must be the pane's screen, and
// stay it after further bytes that show the hidden state (a character at a
// pending wrap, DECRC, leaving the alternate screen, a move in origin mode,
// drawing in the character set shifted in). Ours is the receiving terminal;
// libvterm, the reference, fed the restore text and the same further bytes,
// must show what it shows fed the pane's own bytes, where it keeps the state
// concerned.
#include "vt/screen_restore.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "support/vterm_handle.h"
#include "vt/xterm_internal.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

constexpr int k_cols = 10;
constexpr int k_rows = 5;

screen_ptr xterm_fed(const std::string &bytes) {
    screen_ptr vt = make_xterm(k_cols, k_rows, 100);
    feed(vt.get(), bytes);
    return vt;
}

// What a terminal shows and keeps for what comes next: the lines (history
// included) of the grid in use, the main grid behind the alternate one, the
// cursor with a pending wrap, the pen, character sets, modes and line sizes.
std::string shown_state(dv_vt *vt) {
    std::ostringstream out;
    char *json = dv_vt_capture_json(vt, -vt->sb_count, vt->rows - 1);
    const std::string lines = json != nullptr ? json : "";
    std::free(json);
    out << lines.substr(lines.find("\"lines\":")) << '\n';
    if (vt->alt_active) {
        for (int i = 0; i < vt->cols * vt->rows; ++i) {
            const dv_cell &c = vt->primary[i];
            out << cell_text(c) << '/' << c.fg << '/' << c.bg << '/' << c.attrs << '/'
                << int(c.width) << ' ';
        }
        out << '\n';
    }
    const vt::xterm_state &x = vt->ext->xterm;
    // A column past the row's width is a pending wrap, however far past.
    const bool pending = vt->cursor_x >= vt::row_width(vt, vt->cursor_y);
    out << "alt " << int(vt->alt_active) << " cursor " << vt::cursor_column(vt) << ','
        << vt->cursor_y << (pending ? " pending" : "") << " visible " << int(vt->cursor_visible)
        << " pen " << vt->pen_fg << ',' << vt->pen_bg << ',' << vt->pen_attrs << ','
        << int(vt->ext->pen_ext) << " region " << vt->scroll_top << ',' << vt->scroll_bottom
        << " wrap " << int(vt->autowrap) << " sets " << int(x.charsets[0]) << int(x.charsets[1])
        << int(x.charsets[2]) << int(x.charsets[3]) << " shift " << int(x.shift) << " origin "
        << int(x.origin_mode) << " insert " << int(x.insert_mode) << " title " << vt->title
        << " sizes";
    if (x.line_sizes != nullptr)
        for (int i = 0; i < 2 * vt->rows; ++i) out << ' ' << int(x.line_sizes[i]);
    return out.str();
}

std::unique_ptr<VTerm, vterm_deleter> reference_fed(const std::string &bytes) {
    std::unique_ptr<VTerm, vterm_deleter> ref(vterm_new(k_rows, k_cols));
    vterm_set_utf8(ref.get(), 1);
    VTermScreen *screen = vterm_obtain_screen(ref.get());
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    vterm_input_write(ref.get(), bytes.data(), bytes.size());
    return ref;
}

std::string reference_rows(VTerm *ref) {
    VTermScreen *screen = vterm_obtain_screen(ref);
    std::string out;
    for (int y = 0; y < k_rows; ++y) {
        char text[k_cols * 4 + 1];
        const size_t len =
            vterm_screen_get_text(screen, text, sizeof text - 1, VTermRect{y, y + 1, 0, k_cols});
        std::string row(text, len);
        row.erase(row.find_last_not_of(' ') + 1);
        out += row + "|";
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(ref), &pos);
    return out + " cursor " + std::to_string(pos.col) + "," + std::to_string(pos.row);
}

struct restore_case {
    const char *name;
    std::string stream;
    // libvterm keeps what the case is about: it saves no character sets,
    // keeps a pending wrap through DECAWM reset and the saved cursor through
    // DECSTR, and gives both grids one set of line sizes.
    bool reference = true;
};

// Bytes after the restore text that show what it must have given.
const char *const k_probes[] = {
    "",
    "Xq",  // a pending wrap, the pen, the set shifted in
    "\x1b"
    "8Xq",  // the saved cursor
    "\x1b[?1049l\x1b"
    "8Xq",                     // the main screen behind, and its saved cursor
    "\x1b[HX\x1b[99;99HY\nZ",  // origin mode and the region
    "\x1b[1;9Habc",            // a line's width
};

const restore_case k_cases[] = {
    {"pending wrap at the last column", "0123456789"},
    {"pending wrap in colour", "abc\r\n\x1b[1;31m0123456789\x1b[0;4m"},
    {"pending wrap after a wide character", "12345678\xe4\xb8\x80"},
    {"pending wrap on the last row", "\x1b[5;1H0123456789"},
    {"pending wrap with autowrap turned off after it", "0123456789\x1b[?7l", false},
    {"pending wrap on a double-width line",
     "\x1b#6"
     "abcde"},
    {"origin mode", "\x1b[2;4r\x1b[?6h\x1b[2;3H"},
    {"origin mode with a pending wrap", "\x1b[2;4r\x1b[?6h\x1b[3;1H0123456789"},
    {"a saved cursor",
     "\x1b[3;4H\x1b[1;32m\x1b"
     "7\x1b[0m\x1b[H"},
    {"a saved cursor with a pending wrap",
     "0123456789\x1b"
     "7\r\n"},
    {"a saved cursor in origin mode",
     "\x1b[2;4r\x1b[?6h\x1b[2;2H\x1b"
     "7\x1b[?6l\x1b[5;5H"},
    {"a saved cursor with its sets",
     "\x1b(0\x1b)A\x0e\x1b"
     "7\x1b(B\x1b)B\x0f",
     false},
    {"saved, then a soft reset forgets it",
     "\x1b[3;3H\x1b"
     "7\x1b[!p\x1b[4;4H",
     false},
    {"DEC graphics in G0", "\x1b(0lqk", false},
    {"the UK set in G1 shifted in", "\x1b)A\x0e#", false},
    {"G2 and G3 locked in", "\x1b*0\x1b+A\x1bn", false},
    {"G3 locked in", "\x1b*0\x1b+A\x1bo", false},
    {"the alternate screen over a saved cursor",
     "main\x1b[2;3H\x1b[35m\x1b[?1049h\x1b[0malt\x1b[4;4H"},
    {"the alternate screen with its own save",
     "main\x1b[?1049halt\x1b[3;5H\x1b[7m\x1b"
     "7\x1b[0m\x1b[H"},
    {"line sizes behind the alternate screen",
     "\x1b#6wide\r\n\x1b#3top\r\n\x1b#4top\x1b[?1049halt\x1b#6", false},
    {"a double-width line behind the alternate screen", "\x1b#6wide\x1b[?1049halt", false},
    {"the alternate screen entered by 47", "main\x1b[?47halt", false},
    {"a long title", "\x1b]2;" + std::string(200, 't') + "\x07title"},
    {"insert mode and a pending wrap", "\x1b[4h0123456789"},
};

TEST(VtRestoreText, GivesTheScreenAndWhatFurtherBytesShow) {
    for (const restore_case &c : k_cases) {
        for (const char *probe : k_probes) {
            SCOPED_TRACE(std::string(c.name) + ", then " + testing::PrintToString(probe));
            screen_ptr pane = xterm_fed(c.stream);
            const vt::restore_point point = vt::restore_sequence(pane.get(), 100);
            screen_ptr copy = xterm_fed(point.ansi);
            feed(pane.get(), probe);
            feed(copy.get(), probe);
            EXPECT_EQ(shown_state(copy.get()), shown_state(pane.get()))
                << testing::PrintToString(point.ansi);
            if (!c.reference) continue;
            // The reference against itself: the restore text it reads must
            // give what the pane's own bytes give it.
            const std::string restored = reference_rows(reference_fed(point.ansi + probe).get());
            EXPECT_EQ(restored, reference_rows(reference_fed(c.stream + probe).get()))
                << testing::PrintToString(point.ansi);
        }
    }
}

// A screen with nothing hidden keeps its short restore text.
TEST(VtRestoreText, PlainScreenAddsNothing) {
    screen_ptr pane = xterm_fed("ab\r\ncd");
    EXPECT_EQ(vt::restore_sequence(pane.get(), 0).ansi,
              "\x1b[0m\x1b[H\x1b[2Jab\r\ncd\r\n\r\n\r\n\x1b[2;3H\x1b[2;3H");
}

// A title is given back whole, without a control byte that would end the
// command early and swallow what follows.
TEST(VtRestoreText, TitleComesBackWholeWithoutControls) {
    screen_ptr pane = xterm_fed("\x1b]2;" + std::string(200, 't') +
                                "\x1b"
                                "x\x07"
                                "after");
    screen_ptr copy = xterm_fed(vt::restore_sequence(pane.get(), 0).ansi + "!");
    EXPECT_EQ(std::string(copy->title), std::string(200, 't') + "x");
    EXPECT_EQ(row_text(copy.get(), 0), "after!");
}

}  // namespace
}  // namespace dvmux::test
