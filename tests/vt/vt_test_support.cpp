/*
 * Builds screens for the terminal emulator tests, feeds them bytes and reads back what they hold.
 * A test gets an owned screen from make_screen or make_xterm, sends input through feed or
 * feed_bytewise, then reads the result either from the cell grids of the internal struct or
 * through the public text capture. snapshot uses both ways and adds the cursor, pen, modes and
 * parser fields, so two screens can be compared as two strings. The helpers keep no state of their
 * own: what lasts between calls lives in the dv_vt.
 */
#include "vt_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "vt/vt_internal.h"

namespace dvmux::test {

screen_ptr make_screen(int cols, int rows, int history) {
    return screen_ptr(dv_vt_create(cols, rows, history));
}

screen_ptr make_xterm(int cols, int rows, int history) {
    screen_ptr vt = make_screen(cols, rows, history);
    // EXPECT and not ASSERT, because the fatal form returns without a value and so does not
    // compile in a function that returns a screen.
    EXPECT_EQ(dv_vt_set_emulation(vt.get(), DV_EMULATION_XTERM), 0);
    return vt;
}

void feed(dv_vt *vt, const std::string &bytes) {
    dv_vt_feed(vt, bytes.data(), static_cast<int>(bytes.size()));
}

void feed_bytewise(dv_vt *vt, const std::string &bytes) {
    // Cuts escape sequences and UTF-8 characters at each byte, so the parser has to carry its
    // state from one call to the next.
    for (char c : bytes) dv_vt_feed(vt, &c, 1);
}

std::string cell_text(const dv_cell &cell) {
    if (cell.text[0] == 0) return " ";
    // The bound of 7 ends the scan when the bytes hold no NUL before it.
    size_t n = 0;
    while (n < 7 && cell.text[n] != 0) ++n;
    return std::string(cell.text, n);
}

const dv_cell &grid_cell(const dv_vt *vt, int x, int y) {
    // The cast comes before the multiplication, so the index is computed as size_t and not as int.
    const dv_cell *grid = vt->alt_active == 1 ? vt->alternate : vt->primary;
    return grid[static_cast<size_t>(y) * vt->cols + x];
}

namespace {
std::string strip_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
}  // namespace

std::string row_text(const dv_vt *vt, int y) {
    std::string text;
    for (int x = 0; x < vt->cols; ++x) text += cell_text(grid_cell(vt, x, y));
    return strip_right(text);
}

std::vector<std::string> row_texts(const dv_vt *vt) {
    std::vector<std::string> rows;
    for (int y = 0; y < vt->rows; ++y) rows.push_back(row_text(vt, y));
    return rows;
}

std::vector<std::string> capture_lines(dv_vt *vt, int strip_ws, int start, int end) {
    char *text = dv_vt_capture_text(vt, strip_ws, start, end);
    std::vector<std::string> lines;
    std::string line;
    // Text after the last line feed is not pushed, so an empty capture gives no lines.
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    std::free(text);
    return lines;
}

std::vector<std::string> history_texts(dv_vt *vt) {
    // With no history the range below would run from 0 to -1, and 0 is a row of the screen, not of
    // the history.
    if (vt->sb_count == 0) return {};
    return capture_lines(vt, 1, -vt->sb_count, -1);
}

std::string snapshot(dv_vt *vt, bool parser_state) {
    std::ostringstream out;
    // int() makes small fields print as digits. The title goes in with its whole array, so bytes
    // left behind its NUL count as a difference too.
    out << vt->cols << 'x' << vt->rows << " alt " << int(vt->alt_active) << " cursor "
        << vt->cursor_x << ',' << vt->cursor_y << " visible " << int(vt->cursor_visible) << " pen "
        << vt->pen_fg << ',' << vt->pen_bg << ',' << vt->pen_attrs << " saved " << vt->saved_x
        << ',' << vt->saved_y << ',' << vt->saved_fg << ',' << vt->saved_bg << ','
        << vt->saved_attrs << " region " << vt->scroll_top << ',' << vt->scroll_bottom << " modes "
        << int(vt->autowrap) << int(vt->bracketed_paste) << int(vt->mouse_sgr)
        << int(vt->mouse_tracking) << " history " << vt->sb_count << ',' << vt->sb_head << ','
        << vt->view_offset << " title " << std::string(vt->title, sizeof vt->title) << '\n';
    const vt::xterm_state &xs = vt->ext->xterm;
    out << " profile " << vt->ext->profile->id << " sets " << int(xs.charsets[0])
        << int(xs.charsets[1]) << int(xs.charsets[2]) << int(xs.charsets[3]) << " shift "
        << int(xs.shift) << " modes " << int(xs.insert_mode) << int(xs.origin_mode)
        << int(xs.cursor_keys) << int(xs.keypad) << " saved " << int(xs.saved.charsets[0])
        << int(xs.saved.charsets[1]) << int(xs.saved.shift) << int(xs.saved.origin_mode)
        << int(xs.saved.valid) << " last " << xs.last_text << ',' << int(xs.last_width)
        << " answers " << std::string(xs.answers, xs.answers_len) << '\n';
    if (parser_state) {
        out << " state " << vt->state << " csi " << std::string(vt->csi_buf, sizeof vt->csi_buf)
            << vt->csi_len << " params";
        for (int i = 0; i < vt->param_count; ++i) out << ' ' << vt->params[i];
        out << " private " << int(vt->private_marker) << " osc "
            << std::string(vt->osc_buf, sizeof vt->osc_buf) << vt->osc_len << " utf8 "
            << std::string(reinterpret_cast<const char *>(vt->utf8_bytes), sizeof vt->utf8_bytes)
            << vt->utf8_have << ',' << vt->utf8_need << " intermediate "
            << int(xs.escape_intermediate) << int(xs.sequence_special) << '\n';
    }
    // Both grids go in whichever is in use, so a change to the hidden one shows.
    for (const dv_cell *grid : {vt->primary, vt->alternate}) {
        for (int i = 0; i < vt->cols * vt->rows; ++i) {
            const dv_cell &c = grid[i];
            out << cell_text(c) << '/' << c.fg << '/' << c.bg << '/' << c.attrs << '/'
                << int(c.width) << ' ';
        }
        out << '\n';
    }
    // The history as the JSON capture reads it, then slot by slot.
    char *json = dv_vt_capture_json(vt, -vt->sb_capacity, -1);
    out << json << '\n';
    std::free(json);
    for (int i = 0; i < vt->sb_count; ++i) {
        const int slot = (vt->sb_head + i) % vt->sb_capacity;
        out << "\nline " << vt->ext->sb_len[slot] << ':';
        for (int x = 0; x < vt->ext->sb_len[slot]; ++x) {
            const dv_cell &c = vt->scrollback[slot][x];
            out << cell_text(c) << '/' << c.fg << '/' << c.bg << '/' << c.attrs << ' ';
        }
    }
    // One digit per slot, 1 where a line is allocated, so screens with equal text but different
    // slots in use still differ.
    for (int i = 0; i < vt->sb_capacity; ++i) out << (vt->scrollback[i] != nullptr);
    return out.str();
}

}  // namespace dvmux::test
