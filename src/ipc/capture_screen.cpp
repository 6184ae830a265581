// "capture-screen": the active pane's screen with the style of every cell,
// for a client that draws it on a terminal. The reply carries the screen's
// change counter; a request whose "since" equals it is answered with the
// header alone, which makes polling an unchanged screen cheap.
//
// Reply: {"status":"ok","rc":0,"version":V,"window":W,"pane_id":P,
// "alive":B,"live_panes":N,"cols":C,"rows":R,"cursor":[X,Y,VISIBLE],
// "input":[CURSOR_KEYS,KEYPAD,BRACKETED_PASTE],"view_offset":O,
// "screen":[ROW,...]}. A row is a list of runs of cells in one style: a
// string for the default style, else [fg,bg,attrs,"text"], one character per
// cell; a wide character or one with marks comes alone as
// [fg,bg,attrs,"text",width], and a wide one fills the next cell too. Cells
// after the last run are blank.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ipc/commands.h"
#include "vt/host_queries.h"
#include "vt/vt_internal.h"

namespace dvmux::ipc {
namespace {

// Everything the reply needs, copied under the locks so that formatting runs
// after both are released. Allocated as one block with the cells after it.
struct screen_snapshot {
    bool has_pane;
    bool with_cells;
    bool alive;
    bool cursor_visible;
    int32_t window;
    int32_t pane_id;
    int32_t live_panes;
    int32_t cols;
    int32_t rows;
    int32_t cursor_x;
    int32_t cursor_y;
    int32_t view_offset;
    vt::input_modes input;
    int64_t version;
    dv_cell *cells;
};

bool reader_runs(const dv_pane *pane) {
    return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) != 0;
}

int live_panes_of(const dv_session *session) {
    int live = 0;
    for (int w = 0; w < session->window_count; ++w) {
        const dv_window *window = session->windows[w];
        if (window == nullptr) continue;
        for (int i = 0; i < window->pane_count; ++i)
            if (window->panes[i] != nullptr && reader_runs(window->panes[i])) ++live;
    }
    return live;
}

// Copies the header and, unless the screen is still at version since, its
// cells as the viewport shows them. Null when memory runs out.
screen_snapshot *take_snapshot(dv_vt *vt, int64_t since) {
    // A waiting feed goes first: polling must not hold back the output it waits for.
    vt::lock_after_feeds(vt);
    const int64_t version = static_cast<int64_t>(vt::change_count(vt) & 0x7FFFFFFF);
    const bool with_cells = version != since;
    const size_t cells = with_cells ? static_cast<size_t>(vt->cols) * vt->rows : 0;
    auto *snap = static_cast<screen_snapshot *>(
        calloc(1, sizeof(screen_snapshot) + cells * sizeof(dv_cell)));
    if (snap != nullptr) {
        snap->has_pane = true;
        snap->with_cells = with_cells;
        snap->version = version;
        snap->cols = vt->cols;
        snap->rows = vt->rows;
        snap->cursor_x = vt->cursor_x;
        snap->cursor_y = vt->cursor_y;
        snap->cursor_visible = vt->cursor_visible != 0;
        snap->view_offset = vt->view_offset;
        snap->input = vt::current_input_modes(vt);
        snap->cells = with_cells ? reinterpret_cast<dv_cell *>(snap + 1) : nullptr;
        for (int32_t y = 0; with_cells && y < vt->rows; ++y)
            for (int32_t x = 0; x < vt->cols; ++x) {
                const dv_cell *cell = dv_vt_get_cell(vt, x, y);
                snap->cells[static_cast<size_t>(y) * vt->cols + x] =
                    cell != nullptr ? *cell : vt::k_blank_cell;
            }
    }
    dv_vt_unlock(vt);
    return snap;
}

// A growing reply text; once an allocation fails it stays failed.
class ReplyText {
  public:
    ~ReplyText() { free(data_); }
    void add(const char *text, size_t len) {
        if (failed_ || !reserve(len)) return;
        memcpy(data_ + len_, text, len);
        len_ += len;
        data_[len_] = '\0';
    }
    void add(const char *text) { add(text, strlen(text)); }
    // Short formatted pieces only: numbers and fixed words.
    __attribute__((format(printf, 2, 3))) void addf(const char *fmt, ...) {
        char buf[128];
        va_list args;
        va_start(args, fmt);
        const int n = vsnprintf(buf, sizeof buf, fmt, args);
        va_end(args);
        if (n > 0)
            add(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    }
    // The text, handed over to the caller; null after a failed allocation.
    char *take() {
        if (failed_) return nullptr;
        char *text = data_;
        data_ = nullptr;
        return text;
    }

  private:
    char *data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;

    bool reserve(size_t more) {
        if (len_ + more + 1 <= cap_) return true;
        size_t cap = cap_ != 0 ? cap_ : 4096;
        while (cap < len_ + more + 1) cap *= 2;
        char *grown = static_cast<char *>(realloc(data_, cap));
        if (grown == nullptr) {
            failed_ = true;
            return false;
        }
        data_ = grown;
        cap_ = cap;
        return true;
    }
};

// Length of the well-formed UTF-8 character at t, of at most left bytes, or
// 0 for a control byte or a malformed character.
size_t char_length(const unsigned char *t, size_t left) {
    if (t[0] >= 0x20 && t[0] < 0x7F) return 1;
    const size_t need = t[0] >= 0xF5   ? 0
                        : t[0] >= 0xF0 ? 4
                        : t[0] >= 0xE0 ? 3
                        : t[0] >= 0xC2 ? 2
                                       : 0;
    if (need == 0 || need > left) return 0;
    for (size_t i = 1; i < need; ++i)
        if ((t[i] & 0xC0) != 0x80) return 0;
    return need;
}

// The characters in a cell's text (a character and its marks), 0 when the
// text is empty or not well-formed.
size_t char_count(const dv_cell &cell) {
    const auto *t = reinterpret_cast<const unsigned char *>(cell.text);
    const size_t len = strnlen(cell.text, 7);
    size_t count = 0;
    for (size_t i = 0; i < len; ++count) {
        const size_t n = char_length(t + i, len - i);
        if (n == 0) return 0;
        i += n;
    }
    return count;
}

// A cell's text as a JSON string body: a space for an empty cell, U+FFFD for
// bytes that are not well-formed UTF-8.
void add_cell_text(ReplyText *out, const dv_cell &cell) {
    const size_t len = strnlen(cell.text, 7);
    if (len == 0) return out->add(" ", 1);
    if (char_count(cell) == 0) return out->add("\xEF\xBF\xBD", 3);
    for (size_t i = 0; i < len; ++i) {
        if (cell.text[i] == '"' || cell.text[i] == '\\') out->add("\\", 1);
        out->add(cell.text + i, 1);
    }
}

bool same_style(const dv_cell &a, const dv_cell &b) {
    return a.fg == b.fg && a.bg == b.bg && a.attrs == b.attrs;
}

bool is_default_blank(const dv_cell &c) {
    return (c.text[0] == '\0' || (c.text[0] == ' ' && c.text[1] == '\0')) &&
           c.fg == COLOR_DEFAULT && c.bg == COLOR_DEFAULT && c.attrs == 0;
}

// A cell a run cannot carry, since a client splits runs one character per
// cell: a wide character, or a character with marks.
bool stands_alone(const dv_cell &c) { return c.width == 2 || char_count(c) > 1; }

// The second cell of a wide character, which its first cell stands for.
bool continues_wide(const dv_cell *row, int32_t x) {
    return row[x].width == 0 && x > 0 && row[x - 1].width == 2;
}

void add_row(ReplyText *out, const dv_cell *row, int32_t cols) {
    int32_t end = cols;
    while (end > 0 && is_default_blank(row[end - 1])) --end;
    out->add("[", 1);
    bool first_run = true;
    for (int32_t x = 0; x < end;) {
        if (continues_wide(row, x)) {
            ++x;
            continue;
        }
        if (!first_run) out->add(",", 1);
        first_run = false;
        const dv_cell &first = row[x];
        if (stands_alone(first)) {
            out->addf("[%d,%d,%d,\"", first.fg, first.bg, first.attrs);
            add_cell_text(out, first);
            out->addf("\",%d]", first.width == 2 ? 2 : 1);
            ++x;
            continue;
        }
        const bool plain =
            first.fg == COLOR_DEFAULT && first.bg == COLOR_DEFAULT && first.attrs == 0;
        if (!plain) out->addf("[%d,%d,%d,", first.fg, first.bg, first.attrs);
        out->add("\"", 1);
        for (; x < end && same_style(row[x], first) && !stands_alone(row[x]) &&
               !continues_wide(row, x);
             ++x)
            add_cell_text(out, row[x]);
        out->add(plain ? "\"" : "\"]");
    }
    out->add("]", 1);
}

char *format_snapshot(const screen_snapshot &s) {
    if (!s.has_pane)
        return format_reply("{\"status\":\"error\",\"rc\":-1,\"error\":\"No active pane\"}\n");
    ReplyText out;
    out.addf("{\"status\":\"ok\",\"rc\":0,\"version\":%lld,\"window\":%d,\"pane_id\":%d",
             static_cast<long long>(s.version), s.window, s.pane_id);
    out.addf(",\"alive\":%s,\"live_panes\":%d", s.alive ? "true" : "false", s.live_panes);
    out.addf(",\"cols\":%d,\"rows\":%d", s.cols, s.rows);
    out.addf(",\"cursor\":[%d,%d,%d]", s.cursor_x, s.cursor_y, s.cursor_visible ? 1 : 0);
    out.addf(",\"input\":[%d,%d,%d]", s.input.cursor_keys, s.input.keypad, s.input.bracketed_paste);
    out.addf(",\"view_offset\":%d", s.view_offset);
    if (s.with_cells) {
        out.add(",\"screen\":[");
        for (int32_t y = 0; y < s.rows; ++y) {
            if (y > 0) out.add(",", 1);
            add_row(&out, s.cells + static_cast<size_t>(y) * s.cols, s.cols);
        }
        out.add("]");
    }
    out.add("}\n");
    return out.take();
}

}  // namespace

Outcome capture_screen(const Request &request, dv_session *session, dv_window *window) {
    const int32_t since = request.integer("since", -1);
    const dv_pane *pane = dv_window_active_pane(window);
    screen_snapshot *snap = nullptr;
    if (pane == nullptr || pane->vt == nullptr) {
        snap = static_cast<screen_snapshot *>(calloc(1, sizeof(screen_snapshot)));
    } else {
        snap = take_snapshot(pane->vt, since);
        if (snap != nullptr) {
            snap->window = window->index;
            snap->pane_id = pane->id;
            snap->alive = reader_runs(pane);
            snap->live_panes = live_panes_of(session);
        }
    }
    // The outcome's text carries the snapshot block; screen_reply reads it
    // and format_outcome frees it like any other outcome text.
    return {ReplyShape::screen, 0, reinterpret_cast<char *>(snap)};
}

char *screen_reply(const char *snapshot) {
    if (snapshot == nullptr) return nullptr;
    return format_snapshot(*reinterpret_cast<const screen_snapshot *>(snapshot));
}

}  // namespace dvmux::ipc
