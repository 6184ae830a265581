// Internals shared by the files of the xterm profile. Everything here runs
// with the screen's lock held, on screens in the xterm profile.
#pragma once

#include "vt/vt_internal.h"

namespace dvmux::vt {

inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }

// The profile's handlers of the byte after ESC (xterm_escape.cpp) and of a
// control sequence's final byte (xterm_control.cpp).
void xterm_dispatch_escape(dv_vt *vt, uint8_t byte);
void xterm_dispatch_control_sequence(dv_vt *vt, uint8_t final_byte);

// ---- Widths and UTF-8 (width.cpp) ----

// Columns a character takes: 1 or 2, 0 for a mark that joins the character
// before it, or k_not_shown for a control character.
inline constexpr int k_not_shown = 3;
int char_width(uint32_t codepoint);
// char_width of every character of two or three UTF-8 bytes, as one table:
// entry c for the three-byte form of code point c, 0x10000 + c for the
// two-byte form; k_malformed for a form no well-formed character has (an
// overlong form, a surrogate).
inline constexpr uint8_t k_malformed = 0xFF;
inline constexpr uint32_t k_short_char_entries = 0x10000 + 0x800;
const uint8_t *short_char_widths();
// The code point of a complete UTF-8 sequence of len bytes (2 to 4), or
// U+FFFD when it is malformed, overlong, a surrogate or out of range.
uint32_t decode_utf8(const unsigned char *bytes, int len);
// Encodes a code point as a cell's text word.
uint64_t encode_utf8(uint32_t codepoint);

// ---- Character sets (xterm_charsets.cpp) ----

// The cell text each byte below 0x80 shows in the set currently shifted in,
// indexed by the byte.
const uint64_t *charset_texts(const dv_vt *vt);
// Whether printable bytes show as themselves: ASCII shifted in.
inline bool ascii_shifted_in(const dv_vt *vt) {
    const xterm_state &x = vt->ext->xterm;
    return x.charsets[x.shift & 3] == CHARSET_ASCII;
}
// The set a designation's final byte names.
uint8_t charset_named(uint8_t final_byte);

// ---- Writing and the cursor (xterm_ground.cpp) ----

// Writes one character of width 1 or 2 at the cursor with the pen: wraps or
// stays in the last column by DECAWM, shifts the row in insert mode, and
// blanks the other half of any wide character it overwrites in part.
void put_char(dv_vt *vt, uint64_t text, int width);
// A mark of width 0 joins the text of the cell before the cursor.
void join_previous(dv_vt *vt, const unsigned char *bytes, int len);
// C0 controls, also when they arrive inside an escape or control sequence.
void execute_control(dv_vt *vt, uint8_t byte);
// IND: one row down, scrolling the region only from its bottom row.
void index_down(dv_vt *vt);
// ---- Line sizes (xterm_lines.cpp) ----

// The size of row y of the active grid.
inline uint8_t line_size_of(const dv_vt *vt, int32_t y) {
    const uint8_t *sizes = vt->ext->xterm.line_sizes;
    if (sizes == nullptr || y < 0 || y >= vt->rows) return LINE_SINGLE;
    return sizes[static_cast<size_t>(active_grid(vt)) * static_cast<size_t>(vt->rows) + y];
}
// The columns row y of the active grid holds: half the screen's on a line of
// double-width characters.
inline int32_t row_width(const dv_vt *vt, int32_t y) {
    if (line_size_of(vt, y) == LINE_SINGLE) return vt->cols;
    return vt->cols > 1 ? vt->cols / 2 : 1;
}
// ESC # 3, 4, 5 and 6 on the cursor's row. A line that becomes double width
// loses the characters of its right half.
void set_line_size(dv_vt *vt, uint8_t size);
// Moves the sizes of rows top..bottom as n scroll_up or scroll_down calls
// move the rows.
void shift_line_sizes(dv_vt *vt, int32_t top, int32_t bottom, int64_t n, bool up);
// scroll_up and scroll_down of the active grid, the rows' sizes moving with
// them; the _by forms n times over, in work bounded by the band's height.
inline void scroll_lines_up(dv_vt *vt, int32_t top, int32_t bottom) {
    scroll_up(vt, top, bottom);
    if (vt->ext->xterm.line_sizes != nullptr) shift_line_sizes(vt, top, bottom, 1, true);
}
inline void scroll_lines_down(dv_vt *vt, int32_t top, int32_t bottom) {
    scroll_down(vt, top, bottom);
    if (vt->ext->xterm.line_sizes != nullptr) shift_line_sizes(vt, top, bottom, 1, false);
}
inline void scroll_lines_up_by(dv_vt *vt, int32_t top, int32_t bottom, int64_t n) {
    scroll_up_by(vt, top, bottom, n);
    shift_line_sizes(vt, top, bottom, n, true);
}
inline void scroll_lines_down_by(dv_vt *vt, int32_t top, int32_t bottom, int64_t n) {
    scroll_down_by(vt, top, bottom, n);
    shift_line_sizes(vt, top, bottom, n, false);
}
// Rows first..last of the active grid become single width (a full erase).
void reset_line_sizes(dv_vt *vt, int64_t first, int64_t last);
// Every row of one grid becomes single width.
void reset_grid_line_sizes(dv_vt *vt, int grid);

// After a resize: the kept rows' sizes, and double-width rows cut to their half.
void xterm_resize_line_sizes(dv_vt *vt, int32_t old_rows);
// The same with the new rows' sizes given (null: all single width); takes sizes.
void install_line_sizes(dv_vt *vt, uint8_t *sizes);

// ---- Tab stops (xterm_tabs.cpp) ----

void set_tab_stop(dv_vt *vt);                   // HTS, at the cursor's column
void clear_tab_stops(dv_vt *vt, int32_t mode);  // TBC: 0 the cursor's column, 3 all
// The column n stops on from column x, forward (HT, CHT) or back (CBT),
// within a row of width columns; the row's last column or 0 when the stops
// run out.
int32_t tab_stop_forward(const dv_vt *vt, int32_t x, int64_t n, int32_t width);
int32_t tab_stop_back(const dv_vt *vt, int32_t x, int64_t n);
// After a resize: the stops that fit are kept, new columns get the default.
void xterm_resize_tab_stops(dv_vt *vt);

// The column the cursor stands on: a pending wrap is on the row's last column.
inline int32_t cursor_column(const dv_vt *vt) {
    const int32_t width = row_width(vt, vt->cursor_y);
    return vt->cursor_x < width ? vt->cursor_x : width - 1;
}
// A cursor motion ends a pending wrap.
inline void end_pending_wrap(dv_vt *vt) { vt->cursor_x = cursor_column(vt); }

// ---- Editing (xterm_editing.cpp) ----

// Blanks columns from..to (inclusive) of row y, and the other half of a
// wide character cut at either end.
void erase_span(dv_vt *vt, int32_t y, int64_t from, int64_t to);
void erase_in_display(dv_vt *vt, int32_t mode);
void erase_in_line(dv_vt *vt, int32_t mode);
// DECSED and DECSEL: the same, keeping the cells DECSCA protected.
void selective_erase_in_display(dv_vt *vt, int32_t mode);
void selective_erase_in_line(dv_vt *vt, int32_t mode);
// DECSCA: 1 protects the characters written from now on, 0 and 2 do not.
void select_protection(dv_vt *vt, int32_t mode);
void insert_blanks(dv_vt *vt, int64_t n);       // ICH
void delete_chars(dv_vt *vt, int64_t n);        // DCH
void erase_chars(dv_vt *vt, int64_t n);         // ECH
void insert_rows(dv_vt *vt, int64_t n);         // IL
void delete_rows(dv_vt *vt, int64_t n);         // DL
void scroll_region_up(dv_vt *vt, int64_t n);    // SU
void scroll_region_down(dv_vt *vt, int64_t n);  // SD
void repeat_last_char(dv_vt *vt, int64_t n);    // REP
// Opens a gap of width cells at column at of a row, for insert mode.
void open_gap(dv_vt *vt, int grid, int32_t y, int32_t at, int32_t width);
// Blanks every cell of a grid.
void clear_grid(dv_vt *vt, int grid);
// Gives count blank cells of row y from column from the pen's colours
// (BCE); nothing to do while the pen has the default colours.
void fill_background(dv_vt *vt, int grid, int32_t y, int32_t from, int32_t count);
// The same for whole rows first..last of the active grid.
void fill_background_rows(dv_vt *vt, int64_t first, int64_t last);

// ---- Modes, saving and resets (xterm_modes.cpp) ----

void set_private_modes_xterm(dv_vt *vt, bool on);
void set_ansi_modes(dv_vt *vt, bool on);
void save_cursor_xterm(dv_vt *vt);
void restore_cursor_xterm(dv_vt *vt);
// Rows a position counts from and may reach: the region in origin mode.
inline int32_t origin_top(const dv_vt *vt) {
    return vt->ext->xterm.origin_mode ? vt->scroll_top : 0;
}
inline int32_t origin_bottom(const dv_vt *vt) {
    return vt->ext->xterm.origin_mode ? vt->scroll_bottom : vt->rows - 1;
}
void soft_reset(dv_vt *vt);  // DECSTR
void full_reset(dv_vt *vt);  // RIS

// ---- Answers (xterm_reports.cpp) ----

// Queues an answer for the child; one that does not fit whole is dropped.
void queue_answer(dv_vt *vt, const char *text, size_t len);
void device_status_report(dv_vt *vt, int32_t kind, bool dec);  // DSR
void primary_attributes(dv_vt *vt);                            // DA1
void secondary_attributes(dv_vt *vt);                          // DA2

}  // namespace dvmux::vt
