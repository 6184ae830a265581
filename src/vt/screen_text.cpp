// Rows of the grid in use as searchable text, and a screen's reported state.
#include "vt/screen_text.h"

#include <algorithm>
#include <cstring>

#include "vt/vt_internal.h"

namespace dvmux::vt {

void read_screen_line(const dv_vt *vt, int32_t y, screen_line *out) {
    read_screen_row(vt, y, 0, out);
}

void read_screen_row(const dv_vt *vt, int32_t y, int32_t keep_to, screen_line *out) {
    if (y < 0 || y >= vt->rows) {
        out->text.clear();
        out->column.clear();
        return;
    }
    read_cells_row(active_row(vt, y), vt->cols, keep_to, out);
}

void copy_grid_rows(const dv_vt *vt, std::vector<dv_cell> *out) {
    const size_t cols = static_cast<size_t>(std::max(vt->cols, 0));
    out->resize(cols * static_cast<size_t>(std::max(vt->rows, 0)));
    for (int32_t y = 0; y < vt->rows; ++y)
        std::memcpy(out->data() + static_cast<size_t>(y) * cols, active_row(vt, y),
                    cols * sizeof(dv_cell));
}

void read_cells_row(const dv_cell *row, int32_t cols, int32_t keep_to, screen_line *out) {
    out->text.clear();
    out->column.clear();
    // Cells past the last shown character and past keep_to are trailing
    // blanks, which the row drops: they are not read at all.
    int32_t end = std::min(std::max(keep_to, 0), cols);
    for (int32_t x = cols - 1; x >= end; --x) {
        const dv_cell &cell = row[x];
        if (cell.width != 0 && cell.text[0] != 0 && !(cell.text[0] == ' ' && cell.text[1] == 0)) {
            end = x + 1;
            break;
        }
    }
    out->text.reserve(static_cast<size_t>(end));
    out->column.reserve(static_cast<size_t>(end));
    char bytes[8];
    for (int32_t x = 0; x < end; ++x) {
        const dv_cell &cell = row[x];
        if (cell.width == 0) continue;  // the second half of a wide character
        // Most cells hold one byte, or none (a space).
        if (cell.text[1] == 0) {
            out->text.push_back(cell.text[0] != 0 ? cell.text[0] : ' ');
            out->column.push_back(x);
            continue;
        }
        const size_t len = copy_cell_text(cell, bytes);
        out->text.append(bytes, len);
        out->column.insert(out->column.end(), len, x);
    }
}

namespace {

constexpr uint64_t k_hash_start = 14695981039346656037ull;
constexpr uint64_t k_hash_prime = 1099511628211ull;

// A cell's text as one word, the bytes past its end zero; an empty cell
// reads as a blank, as copy_cell_text gives it.
uint64_t cell_word(const dv_cell &cell) {
    if (cell.text[0] == 0) return ' ';
    if (cell.text[1] == 0) return static_cast<unsigned char>(cell.text[0]);
    uint64_t word = 0;
    std::memcpy(&word, cell.text, sizeof word);
    size_t len = 1;
    while (len < 7 && cell.text[len] != 0) ++len;
    return word & ((uint64_t{1} << (8 * len)) - 1);
}

}  // namespace

// Each cell's word goes into the hash, whose value at the end of the text
// kept so far is the result, which leaves the trailing blanks out.
uint64_t screen_row_hash(const dv_vt *vt, int32_t y, int32_t keep_to) {
    if (y < 0 || y >= vt->rows) return k_hash_start;
    return cells_row_hash(active_row(vt, y), vt->cols, keep_to);
}

uint64_t cells_row_hash(const dv_cell *row, int32_t cols, int32_t keep_to) {
    uint64_t hash = k_hash_start;
    uint64_t kept = hash;
    constexpr uint64_t blank = ' ';
    for (int32_t x = 0; x < cols; ++x) {
        if (row[x].width == 0) continue;  // the second half of a wide character
        const uint64_t word = cell_word(row[x]);
        hash = (hash ^ word) * k_hash_prime;
        hash ^= hash >> 29;
        if (word != blank || x < keep_to) kept = hash;
    }
    return kept;
}

int64_t change_version(const dv_vt *vt) {
    return static_cast<int64_t>(change_count(vt) & 0x7FFFFFFF);
}

screen_state read_screen_state(dv_vt *vt) {
    screen_state state{};
    if (vt == nullptr) return state;
    lock_after_feeds(vt);
    state.cols = vt->cols;
    state.rows = vt->rows;
    state.cursor_x = vt->cursor_x;
    state.cursor_y = vt->cursor_y;
    state.cursor_visible = vt->cursor_visible != 0;
    state.alternate = vt->alt_active == 1;
    state.emulation = vt->ext->profile->id;
    state.version = change_version(vt);
    state.input = current_input_modes(vt);
    state.reverse_screen = reverse_screen(vt);
    state.bells = bell_count(vt);
    std::memcpy(state.title, vt->title, sizeof state.title);
    state.title[sizeof state.title - 1] = '\0';
    dv_vt_unlock(vt);
    return state;
}

}  // namespace dvmux::vt
