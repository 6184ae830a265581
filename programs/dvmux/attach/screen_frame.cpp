#include "attach/screen_frame.h"

#include "common/control_glyph.h"

namespace dvmux::cli {
namespace {

// Byte count of the UTF-8 character that starts with lead.
size_t char_length(unsigned char lead) {
    // Only the lead byte is looked at. A stray continuation byte (0x80 to 0xBF) counts as one
    // byte, so the result is never 0 and a loop stepping by it always ends.
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// A control character stored in a cell (the basic profile keeps them as
// text) is shown as the glyph standing for it, never written to the terminal.
void make_printable(ScreenCell *cell) {
    const unsigned glyph = glyph::control_glyph(reinterpret_cast<const unsigned char *>(cell->text),
                                                sizeof cell->text);
    if (glyph == 0) return;
    memset(cell->text, 0, sizeof cell->text);
    glyph::encode_three(glyph, cell->text);
    if (cell->width == 0) cell->width = 1;
}

// Fills cells from x on with the characters of text in one style; false
// when the run does not fit the row.
bool fill_run(const std::string &text, int32_t fg, int32_t bg, uint16_t attrs, ScreenCell *row,
              int cols, int *x) {
    size_t i = 0;
    while (i < text.size()) {
        // Tested before a character is placed, so text that ends exactly at the last column still
        // succeeds. On failure the cells already filled stay filled.
        if (*x >= cols) return false;
        size_t len = char_length(static_cast<unsigned char>(text[i]));
        // A character cut off by the end of the text is shortened to the bytes that are there,
        // which keeps the copy below inside the string.
        if (len > text.size() - i) len = text.size() - i;
        ScreenCell &cell = row[(*x)++];
        // At most 4 of the 8 bytes are copied over, so clearing first leaves the text
        // NUL-terminated.
        memset(cell.text, 0, sizeof cell.text);
        memcpy(cell.text, text.data() + i, len);
        make_printable(&cell);
        // The width is not set here: it stays 1 from the blank cell, which is why callers blank
        // the row beforehand.
        cell.fg = fg;
        cell.bg = bg;
        cell.attrs = attrs;
        i += len;
    }
    return true;
}

// [fg, bg, attrs, text, width]: one cell whose text is a character with its
// marks; a wide one also fills the next cell.
bool fill_single(const JsonValue &run, ScreenCell *row, int cols, int *x) {
    const std::string &text = run.items[3].text;
    // Any number other than 2 is taken as a single column.
    const int width = run.items[4].number == 2 ? 2 : 1;
    // Seven bytes is the limit because the eighth holds the NUL. A wide character needs both its
    // columns: at x 79 of 80, 79 + 2 exceeds 80 and the run is refused.
    if (*x + width > cols || text.empty() || text.size() > 7) return false;
    ScreenCell &cell = row[(*x)++];
    memset(cell.text, 0, sizeof cell.text);
    memcpy(cell.text, text.data(), text.size());
    make_printable(&cell);
    cell.fg = static_cast<int32_t>(run.items[0].number);
    cell.bg = static_cast<int32_t>(run.items[1].number);
    cell.attrs = static_cast<uint16_t>(run.items[2].number);
    cell.width = static_cast<uint8_t>(width);
    if (width == 2) {
        // The second half keeps the style but has empty text and width 0, which tells the painter
        // to draw nothing for it.
        ScreenCell &rest = row[(*x)++];
        rest = cell;
        memset(rest.text, 0, sizeof rest.text);
        rest.width = 0;
    }
    return true;
}

// A row is a list of runs: a string is text in the default style, an array
// [fg, bg, attrs, text] text in that style, one character per cell, and an
// array of five one cell of its own. Cells after the last run are blank.
bool fill_row(const JsonValue &runs, ScreenCell *row, int cols) {
    if (runs.kind != JsonValue::Kind::array) return false;
    int x = 0;
    for (const JsonValue &run : runs.items) {
        if (run.is_string()) {
            if (!fill_run(run.text, -1, -1, 0, row, cols, &x)) return false;
            continue;
        }
        // The count is tested before items[3] is touched, so a short array is rejected without
        // reading past its end.
        const size_t parts = run.items.size();
        if (run.kind != JsonValue::Kind::array || (parts != 4 && parts != 5) ||
            !run.items[3].is_string())
            return false;
        if (parts == 5) {
            if (!fill_single(run, row, cols, &x)) return false;
            continue;
        }
        if (!fill_run(run.items[3].text, static_cast<int32_t>(run.items[0].number),
                      static_cast<int32_t>(run.items[1].number),
                      static_cast<uint16_t>(run.items[2].number), row, cols, &x))
            return false;
    }
    return true;
}

void read_modes(const JsonValue &reply, ScreenFrame *frame) {
    const JsonValue *input = reply.get("input");
    if (input != nullptr && input->kind == JsonValue::Kind::array && input->items.size() == 3) {
        frame->cursor_keys = input->items[0].number != 0;
        frame->keypad = input->items[1].number != 0;
        frame->bracketed_paste = input->items[2].number != 0;
    }
    // Sent once the screen is reversed and whenever that changes.
    const JsonValue *reverse = reply.get("reverse_screen");
    if (reverse != nullptr && reverse->kind == JsonValue::Kind::boolean)
        frame->reverse_screen = reverse->truth;
}

// A missing cursor is fine and keeps the old position; only one of the wrong shape fails.
bool read_cursor(const JsonValue &reply, ScreenFrame *frame) {
    const JsonValue *cursor = reply.get("cursor");
    if (cursor == nullptr) return true;
    if (cursor->kind != JsonValue::Kind::array || cursor->items.size() != 3) return false;
    frame->cursor_x = static_cast<int>(cursor->items[0].number);
    frame->cursor_y = static_cast<int>(cursor->items[1].number);
    frame->cursor_visible = cursor->items[2].number != 0;
    return true;
}

// Keeps cols * rows between 1 and 100 million, so row and cell indexing has something to point at
// and the product cannot overflow.
bool size_in_range(int cols, int rows) {
    return cols >= 1 && rows >= 1 && cols <= 10000 && rows <= 10000;
}

}  // namespace

ScreenUpdate read_update(const JsonValue &update, ScreenFrame *frame) {
    if (update.text_of("event", "") != "update") return ScreenUpdate::malformed;
    // The frame's own values serve as the defaults, so a field the update leaves out keeps its
    // last value.
    frame->window = static_cast<int>(update.int_of("window", frame->window));
    frame->pane_id = static_cast<int>(update.int_of("pane_id", frame->pane_id));
    frame->version = update.int_of("version", frame->version);
    frame->alive = update.bool_of("alive", frame->alive);
    frame->live_panes = static_cast<int>(update.int_of("live_panes", frame->live_panes));
    frame->view_offset = static_cast<int>(update.int_of("view_offset", frame->view_offset));
    read_modes(update, frame);
    if (!read_cursor(update, frame)) return ScreenUpdate::malformed;
    // Without "full" the size stays as it is and any "cols" or "rows" in the update are ignored.
    if (update.bool_of("full", false)) {
        const int cols = static_cast<int>(update.int_of("cols", 0));
        const int rows = static_cast<int>(update.int_of("rows", 0));
        if (!size_in_range(cols, rows)) {
            // A session without a pane to show: nothing to draw.
            frame->cols = frame->rows = 0;
            frame->cells.clear();
            return ScreenUpdate::cells;
        }
        frame->cols = cols;
        frame->rows = rows;
        frame->cells.assign(static_cast<size_t>(cols) * rows, ScreenCell());
    }
    const JsonValue *lines = update.get("lines");
    // An update may change only header fields or the cursor; it still reports cells.
    if (lines == nullptr) return ScreenUpdate::cells;
    if (lines->kind != JsonValue::Kind::array) return ScreenUpdate::malformed;
    for (const JsonValue &line : lines->items) {
        if (line.kind != JsonValue::Kind::array || line.items.size() != 2 ||
            !line.items[0].is_number())
            return ScreenUpdate::malformed;
        const int y = static_cast<int>(line.items[0].number);
        // Checked against the size the frame has now, so on a frame still at 0 x 0 any named row
        // is malformed.
        if (y < 0 || y >= frame->rows) return ScreenUpdate::malformed;
        ScreenCell *row = &frame->cells[static_cast<size_t>(y) * frame->cols];
        // fill_row leaves the cells after the last run alone, so without this the tail of a longer
        // old row would remain, and old widths with it.
        for (int x = 0; x < frame->cols; ++x) row[x] = ScreenCell();
        if (!fill_row(line.items[1], row, frame->cols)) return ScreenUpdate::malformed;
    }
    return ScreenUpdate::cells;
}

ScreenUpdate read_screen_reply(const JsonValue &reply, ScreenFrame *frame) {
    const JsonValue *cursor = reply.get("cursor");
    // Tested before anything is stored, so a reply refused here leaves the frame untouched. It
    // also means read_cursor cannot fail below.
    if (reply.text_of("status", "") != "ok" || cursor == nullptr ||
        cursor->kind != JsonValue::Kind::array || cursor->items.size() != 3)
        return ScreenUpdate::malformed;
    // Unlike in read_update, missing fields fall back to fixed defaults, not to what the frame
    // held before.
    frame->window = static_cast<int>(reply.int_of("window", -1));
    frame->pane_id = static_cast<int>(reply.int_of("pane_id", -1));
    frame->version = reply.int_of("version", -1);
    frame->alive = reply.bool_of("alive", true);
    frame->live_panes = static_cast<int>(reply.int_of("live_panes", 1));
    read_cursor(reply, frame);
    frame->view_offset = static_cast<int>(reply.int_of("view_offset", 0));
    read_modes(reply, frame);
    // Kept in locals until the reply is accepted, so they can be compared with the size of the
    // cells already held.
    const int cols = static_cast<int>(reply.int_of("cols", 0));
    const int rows = static_cast<int>(reply.int_of("rows", 0));
    const JsonValue *screen = reply.get("screen");
    // Without a screen the old cells are kept, which only makes sense if the size still matches
    // them.
    if (screen == nullptr) {
        return cols == frame->cols && rows == frame->rows ? ScreenUpdate::unchanged
                                                          : ScreenUpdate::malformed;
    }
    // A whole screen must name exactly as many rows as it claims; the loop below relies on that
    // count.
    if (!size_in_range(cols, rows) || screen->kind != JsonValue::Kind::array ||
        screen->items.size() != static_cast<size_t>(rows))
        return ScreenUpdate::malformed;
    frame->cols = cols;
    frame->rows = rows;
    frame->cells.assign(static_cast<size_t>(cols) * rows, ScreenCell());
    for (int y = 0; y < rows; ++y)
        if (!fill_row(screen->items[y], &frame->cells[static_cast<size_t>(y) * cols], cols))
            return ScreenUpdate::malformed;
    return ScreenUpdate::cells;
}

}  // namespace dvmux::cli
