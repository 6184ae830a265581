#include "attach/screen_frame.h"

namespace dvmux::cli {
namespace {

// Byte count of the UTF-8 character that starts with lead.
size_t char_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Fills cells from x on with the characters of text in one style; false
// when the run does not fit the row.
bool fill_run(const std::string &text, int32_t fg, int32_t bg, uint16_t attrs, ScreenCell *row,
              int cols, int *x) {
    size_t i = 0;
    while (i < text.size()) {
        if (*x >= cols) return false;
        size_t len = char_length(static_cast<unsigned char>(text[i]));
        if (len > text.size() - i) len = text.size() - i;
        ScreenCell &cell = row[(*x)++];
        memset(cell.text, 0, sizeof cell.text);
        memcpy(cell.text, text.data() + i, len);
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
    const int width = run.items[4].number == 2 ? 2 : 1;
    if (*x + width > cols || text.empty() || text.size() > 7) return false;
    ScreenCell &cell = row[(*x)++];
    memset(cell.text, 0, sizeof cell.text);
    memcpy(cell.text, text.data(), text.size());
    cell.fg = static_cast<int32_t>(run.items[0].number);
    cell.bg = static_cast<int32_t>(run.items[1].number);
    cell.attrs = static_cast<uint16_t>(run.items[2].number);
    cell.width = static_cast<uint8_t>(width);
    if (width == 2) {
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

}  // namespace

ScreenUpdate read_screen_reply(const JsonValue &reply, ScreenFrame *frame) {
    const JsonValue *cursor = reply.get("cursor");
    if (reply.text_of("status", "") != "ok" || cursor == nullptr ||
        cursor->kind != JsonValue::Kind::array || cursor->items.size() != 3)
        return ScreenUpdate::malformed;
    frame->window = static_cast<int>(reply.int_of("window", -1));
    frame->pane_id = static_cast<int>(reply.int_of("pane_id", -1));
    frame->version = reply.int_of("version", -1);
    frame->alive = reply.bool_of("alive", true);
    frame->live_panes = static_cast<int>(reply.int_of("live_panes", 1));
    frame->cursor_x = static_cast<int>(cursor->items[0].number);
    frame->cursor_y = static_cast<int>(cursor->items[1].number);
    frame->cursor_visible = cursor->items[2].number != 0;
    frame->view_offset = static_cast<int>(reply.int_of("view_offset", 0));
    const JsonValue *input = reply.get("input");
    if (input != nullptr && input->kind == JsonValue::Kind::array && input->items.size() == 3) {
        frame->cursor_keys = input->items[0].number != 0;
        frame->keypad = input->items[1].number != 0;
        frame->bracketed_paste = input->items[2].number != 0;
    }
    const int cols = static_cast<int>(reply.int_of("cols", 0));
    const int rows = static_cast<int>(reply.int_of("rows", 0));
    const JsonValue *screen = reply.get("screen");
    if (screen == nullptr) {
        return cols == frame->cols && rows == frame->rows ? ScreenUpdate::unchanged
                                                          : ScreenUpdate::malformed;
    }
    if (cols < 1 || rows < 1 || cols > 10000 || rows > 10000 ||
        screen->kind != JsonValue::Kind::array || screen->items.size() != static_cast<size_t>(rows))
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
