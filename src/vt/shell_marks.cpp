/*
 * Turns a shell's OSC 133 and OSC 7 texts into marks: where on the screen each one came, with an
 * exit status, directory and command text. record_shell_osc feeds the list hung on vt->ext, and
 * the query functions copy from it under the screen's lock. Marks hold absolute line numbers,
 * counted on from first_screen_line, so scrolling into history leaves them valid. Rewrapping does
 * not, so move_shell_marks must then renumber them. Recording, moving and releasing take no lock
 * for the list themselves.
 */
#include "vt/shell_marks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "vt/line_moves.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {

// The longest command text a C mark keeps.
constexpr size_t k_command_text_max = 4096;

// Marks lie oldest first with rising seq. Numbers start at 1, so 0 can mean no mark. dir is the
// latest OSC 7 directory, copied into each mark added after it.
struct shell_mark_list {
    std::deque<shell_mark> marks;
    std::string dir;
    uint64_t next_seq = 1;
};

namespace {

// The list is made on first use. When memory runs out this gives null, and the next call tries
// again.
shell_mark_list *marks_of(dv_vt *vt) {
    if (vt->ext->shell_marks == nullptr)
        vt->ext->shell_marks = new (std::nothrow) shell_mark_list();
    return vt->ext->shell_marks;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// file://host/path with %XX escapes; the host is not checked, since a shell
// on this machine may name it in several ways.
std::string directory_of(const char *url) {
    constexpr char prefix[] = "file://";
    if (std::strncmp(url, prefix, sizeof prefix - 1) != 0) return {};
    const char *path = std::strchr(url + sizeof prefix - 1, '/');
    if (path == nullptr) return {};
    std::string out;
    for (const char *p = path; *p; ++p) {
        // hex_value gives -1 for the terminator, so p[2] is read only when p[1] is a digit. %41
        // becomes 4 * 16 + 1 = 65, 'A'; an incomplete escape is copied as it stands.
        if (*p == '%' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            out += static_cast<char>(hex_value(p[1]) * 16 + hex_value(p[2]));
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

// D;status: the status is the first parameter after the letter, if numeric.
int32_t status_of(const char *params) {
    if (*params != ';') return -1;
    char *end = nullptr;
    const long value = std::strtol(params + 1, &end, 10);
    // "D;0;x" gives 0, while "D;" and "D;12x" give -1.
    if (end == params + 1 || (*end != '\0' && *end != ';')) return -1;
    return value < 0 || value > 255 ? -1 : static_cast<int32_t>(value);
}

// The command line a C mark at (line, col) ends: from the newest B mark, when
// no other C came since, to the cursor. The screen's lock is held (it is
// recursive, so text_between takes it again).
std::string command_before(dv_vt *vt, const shell_mark_list &list, int64_t line, int32_t col) {
    for (auto m = list.marks.rbegin(); m != list.marks.rend(); ++m) {
        // A second C without a new B gets no text, so one command is not reported twice.
        if (m->kind == 'C') break;
        if (m->kind == 'B') {
            std::string text = text_between(vt, m->line, m->col, line, col);
            if (text.size() > k_command_text_max) text.resize(k_command_text_max);
            return text;
        }
    }
    return {};
}

void add_mark(dv_vt *vt, char kind, int32_t status) {
    shell_mark_list *list = marks_of(vt);
    if (list == nullptr) return;
    const int32_t col = vt->cursor_x < vt->cols ? vt->cursor_x : vt->cols;
    const int64_t line = first_screen_line(vt) + vt->cursor_y;
    std::string command;
    try {
        // Running out of memory here costs only the command text: the mark is still added, with an
        // empty one.
        if (kind == 'C') command = command_before(vt, *list, line, col);
    } catch (const std::bad_alloc &) {
    }
    list->marks.push_back({kind, line, col, status, list->next_seq++, list->dir, std::move(command),
                           vt->ext->osc_end_offset});
    // The oldest mark goes, but its seq is not used again, so a reader's last seen number stays
    // good.
    if (list->marks.size() > k_shell_marks_max) list->marks.pop_front();
}

// Unlocks on every way out, including a std::bad_alloc thrown while a result grows.
class screen_lock {
  public:
    explicit screen_lock(dv_vt *vt) : vt_(vt) { dv_vt_lock(vt_); }
    ~screen_lock() { dv_vt_unlock(vt_); }
    screen_lock(const screen_lock &) = delete;
    screen_lock &operator=(const screen_lock &) = delete;

  private:
    dv_vt *vt_;
};

}  // namespace

void record_shell_osc(dv_vt *vt, const char *text) {
    if (std::strncmp(text, "133;", 4) == 0) {
        const char kind = text[4];
        // A text ending after "133;" fails the range test first, so text[5] is not read past the
        // terminator.
        if (kind < 'A' || kind > 'D' || (text[5] != '\0' && text[5] != ';')) return;
        add_mark(vt, kind, kind == 'D' ? status_of(text + 5) : -1);
    } else if (std::strncmp(text, "7;", 2) == 0) {
        shell_mark_list *list = marks_of(vt);
        if (list != nullptr) list->dir = directory_of(text + 2);
    }
}

std::string osc7_directory(const char *url) { return directory_of(url); }

void release_shell_marks(dv_vt *vt) {
    delete vt->ext->shell_marks;
    vt->ext->shell_marks = nullptr;
}

std::vector<shell_mark> shell_marks_since(dv_vt *vt, uint64_t after) {
    std::vector<shell_mark> out;
    if (vt == nullptr) return out;
    screen_lock lock(vt);
    if (vt->ext->shell_marks == nullptr) return out;
    for (const shell_mark &m : vt->ext->shell_marks->marks)
        if (m.seq > after) out.push_back(m);
    return out;
}

bool newest_shell_mark_kind(dv_vt *vt, char *kind, uint64_t *seq) {
    if (vt == nullptr) return false;
    screen_lock lock(vt);
    const shell_mark_list *list = vt->ext->shell_marks;
    if (list == nullptr || list->marks.empty()) return false;
    *kind = list->marks.back().kind;
    *seq = list->marks.back().seq;
    return true;
}

uint64_t newest_shell_mark(dv_vt *vt) {
    char kind = 0;
    uint64_t seq = 0;
    return newest_shell_mark_kind(vt, &kind, &seq) ? seq : 0;
}

int64_t first_screen_line(const dv_vt *vt) { return vt->ext->lines_pushed; }

std::string text_between(dv_vt *vt, int64_t line, int32_t col, int64_t end_line, int32_t end_col) {
    std::string out;
    if (vt == nullptr) return out;
    screen_lock lock(vt);
    const int64_t top = first_screen_line(vt);
    const int64_t oldest = top - vt->sb_count;
    const int64_t newest = top + vt->rows - 1;
    if (line < oldest) {
        line = oldest;
        col = 0;
    }
    if (end_line > newest + 1) end_line = newest + 1;
    char text[8];
    for (int64_t l = line; l <= end_line; ++l) {
        if (l == end_line && end_col <= 0) break;
        if (l > line) out += '\n';
        // The main grid's rows even while the alternate one shows.
        const line_view view =
            l < top ? capture_line(vt, l - top)
                    : line_view{grid_row(vt, 0, static_cast<int32_t>(l - top)), vt->cols};
        const int32_t from = l == line ? col : 0;
        const int32_t to = l == end_line ? end_col : vt->cols;
        const size_t kept = out.size();
        // Marks the end of the last non-blank cell, so each row loses its trailing blanks but
        // keeps inner and leading ones.
        size_t content_end = out.size();
        for (int32_t x = from; x < to && x < vt->cols; ++x) {
            const dv_cell &cell = cell_of(view, x);
            if (cell.width == 0) continue;  // the second half of a wide character
            const size_t n = copy_cell_text(cell, text);
            out.append(text, n);
            if (!(n == 1 && text[0] == ' ')) content_end = out.size();
        }
        out.resize(content_end > kept ? content_end : kept);
    }
    return out;
}

void move_shell_marks(dv_vt *vt, const line_moves &moves) {
    shell_mark_list *list = vt->ext->shell_marks;
    if (list == nullptr || moves.moves.empty()) return;
    for (shell_mark &mark : list->marks) {
        // The last moved line that starts at or before the mark's line.
        auto after = std::upper_bound(
            moves.moves.begin(), moves.moves.end(), mark.line,
            [](int64_t line, const line_move &move) { return line < move.old_first; });
        if (after == moves.moves.begin()) continue;
        const line_move &move = *(after - 1);
        const int64_t row = mark.line - move.old_first;
        if (row < move.old_count) {
            // From 80 to 40 columns, row 1, column 10 is offset 90: new row 2, column 10. If the
            // line now has only 2 rows, the mark stays in row 1 and its column, 50, is cut to 40.
            const int64_t offset = row * moves.old_cols + mark.col;
            const int64_t new_row = std::min(offset / moves.new_cols, move.new_count - 1);
            mark.line = move.new_first + new_row;
            mark.col = static_cast<int32_t>(offset - new_row * moves.new_cols);
        } else {
            mark.line += move.new_first + move.new_count - move.old_first - move.old_count;
        }
        if (mark.col > moves.new_cols) mark.col = moves.new_cols;  // cols: at the line's end
    }
}

}  // namespace dvmux::vt
