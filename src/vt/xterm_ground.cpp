// The ground and UTF-8 states of the xterm profile: characters take the
// width Unicode gives them, marks join the character before them, and the
// shifted-in character set, insert mode and DECAWM shape every write. A run
// of ASCII with none of those in effect is written straight into the row.
#include "vt/hyperlinks.h"
#include "vt/xterm_internal.h"

namespace dvmux::vt {
namespace {

constexpr uint32_t k_replacement = 0xFFFD;

// Wraps to the first column of the next row: only the region's bottom row
// scrolls it, and a row below the region stops at the screen's last row. A
// row of double-sized characters is not marked as going on in the next: its
// text joined to the next row's would not fill the rows it filled.
void wrap_line(dv_vt *vt) {
    if (line_size_of(vt, vt->cursor_y) == LINE_SINGLE) mark_wrapped(vt);
    vt->cursor_x = 0;
    index_down(vt);
}

// Before cells at..at+width-1 are overwritten: a second half at `at` loses
// its first half, and a first half at the last cell loses its second half.
void split_overwritten_pairs(dv_vt *vt, dv_cell *row, int32_t at, int32_t width) {
    if (row[at].width == 0 && at > 0) row[at - 1] = k_blank_cell;
    const int32_t last = at + width - 1;
    if (row[last].width == 2 && last + 1 < vt->cols) row[last + 1] = k_blank_cell;
}

void write_with_width(dv_cell *cell, uint64_t text, const dv_vt *vt, int width) {
    write_cell(cell, text, vt);
    cell->width = static_cast<uint8_t>(width);
}

// Stores the printable bytes from p up to stop as the set's texts show them,
// one cell each with the pen; returns where the run ended.
const uint8_t *store_set_run(const dv_vt *vt, dv_cell *cell, const uint8_t *p, const uint8_t *stop,
                             const uint64_t *texts) {
    const pen_values pen = pen_of(vt);
    for (; p < stop && is_printable(*p); ++p, ++cell) store_cell(cell, texts[*p], pen, 1);
    return p;
}

// A run of printable bytes: whole stretches of a row at once, checking for
// wide characters only where the stretch begins and ends. translated runs
// take their texts from the set shifted in, texts; the others are ASCII. In
// insert mode each stretch first opens a gap of its length, as one character
// after another would; without DECAWM the row's last column is left to
// put_char, since writes stay on it. A row of double-width characters takes
// them in its first half, one cell each, as put_char writes them.
template <bool translated>
const uint8_t *write_plain_run(dv_vt *vt, const uint8_t *p, const uint8_t *end,
                               const uint64_t *texts) {
    const auto text_of = [texts](const uint8_t *at) {
        return translated ? texts[*at] : text_word(at, 1);
    };
    // Read once: stores into the cells could otherwise make them read again.
    const int32_t margin = vt->autowrap ? 0 : 1;
    const bool insert = vt->ext->xterm.insert_mode != 0;
    do {
        const int32_t width = vt->cursor_y < vt->rows ? row_width(vt, vt->cursor_y) : 0;
        const int64_t room = width - vt->cursor_x - margin;
        if (room <= 0) {
            put_char(vt, text_of(p), 1);
            ++p;
            continue;
        }
        const uint8_t *stop = end - p < room ? end : p + room;
        const int grid = active_grid(vt);
        if (insert) {
            const uint8_t *q = p;
            while (q < stop && is_printable(*q)) ++q;
            stop = q;
            open_gap(vt, grid, vt->cursor_y, vt->cursor_x, static_cast<int32_t>(stop - p));
        }
        dv_cell *row = grid_row(vt, grid, vt->cursor_y);
        dv_cell *cell = row + vt->cursor_x;
        if (cell->width == 0 && vt->cursor_x > 0) cell[-1] = k_blank_cell;
        const uint8_t *start = p;
        p = translated ? store_set_run(vt, cell, p, stop, texts)
                       : store_ascii_run(vt, cell, p, stop);
        cell += p - start;
        vt->cursor_x += static_cast<int32_t>(p - start);
        // A second half right after the stretch has lost its first half.
        if (vt->cursor_x < width && cell->width == 0) *cell = k_blank_cell;
        note_written(vt, grid, vt->cursor_y, vt->cursor_x);
        vt->ext->xterm.last_text = text_of(p - 1);
        vt->ext->xterm.last_width = 1;
    } while (p < end && is_printable(*p));
    return p;
}

// With a link open every character goes through put_char, which marks it.
bool plain_writes(const dv_vt *vt) {
    return !vt->ext->xterm.insert_mode && vt->autowrap && vt->ext->link_open == 0;
}

const uint8_t *write_ascii_run(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    if (vt->ext->link_open != 0) {  // put_char marks each character with the link
        const uint64_t *texts = charset_texts(vt);
        for (; p < end && is_printable(*p); ++p) put_char(vt, texts[*p], 1);
        return p;
    }
    if (ascii_shifted_in(vt)) return write_plain_run<false>(vt, p, end, nullptr);
    return write_plain_run<true>(vt, p, end, charset_texts(vt));
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "cell text is kept as little-endian words");

inline uint32_t word_at(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The width of the character whose two or three bytes are in bytes (a
// three-byte one when three is all ones), its form checked with masks instead
// of branches on its length: a lead byte C0..EF and its continuation bytes
// here, overlong forms and surrogates by their width, k_malformed.
int short_char_width(uint32_t bytes, uint32_t three, const uint8_t *widths) {
    const uint32_t b0 = bytes & 0xFFu;
    // The continuation bits of the second byte, and of the third for three
    // bytes, are 10.
    const uint32_t cont_mask = 0xC000u | (0xC00000u & three);
    const bool form_ok = (b0 - 0xC0 < 0x30) & ((bytes & cont_mask) == (0x808000u & cont_mask));
    const uint32_t two = 0x10000u | (bytes & 0x1Fu) << 6 | (bytes >> 8 & 0x3Fu);
    const uint32_t three_point =
        (bytes & 0x0Fu) << 12 | (bytes >> 2 & 0xFC0u) | (bytes >> 16 & 0x3Fu);
    const int looked_up = widths[(two & ~three) | (three_point & three)];  // always in the table
    return form_ok ? looked_up : k_malformed;
}

// Decodes the character a memo key starts with into its slot: off the run's
// loop, which only meets it for characters it has not seen lately.
__attribute__((noinline)) void learn_char(char_memo::entry &e, uint32_t key) {
    const uint32_t three = three_byte_mask(static_cast<uint8_t>(key));
    const uint32_t bytes = key & (0xFFFFu | (0xFF0000u & three));
    const int width = short_char_width(bytes, three, short_char_widths());
    e.key = key;
    e.text = bytes;
    // Only widths 1 and 2 are written by the run; marks, the unshown and the
    // malformed are not.
    const bool runs = width == 1 || width == 2;
    e.width_bits = runs ? static_cast<uint32_t>(width) << 16 : 0;
    e.bytes = runs ? static_cast<uint32_t>(width * sizeof(dv_cell)) : char_memo::k_no_run;
}

// The entry of the character whose bytes start w, learnt if it was not there.
inline const char_memo::entry &char_entry(char_memo &memo, uint32_t w) {
    const uint32_t key = w | char_memo::k_key_mark;
    char_memo::entry &e = memo.slots[char_memo::slot(key)];
    if (e.key != key) learn_char(e, key);
    return e;
}

// Stores a cell's three words at cell: its text, its colours, and its
// attributes, width and private bits.
inline void store_cell_words(unsigned char *cell, uint64_t text, uint64_t colours, uint32_t last) {
    std::memcpy(cell + offsetof(dv_cell, text), &text, sizeof text);
    std::memcpy(cell + offsetof(dv_cell, fg), &colours, sizeof colours);
    std::memcpy(cell + offsetof(dv_cell, attrs), &last, sizeof last);
}

// What a UTF-8 run stores in every cell, from the pen.
struct run_pen {
    uint64_t colours;
    uint32_t tail;  // the cell's last word without its width
};

// The characters of a UTF-8 run that fit in the cursor's row from the cursor
// on, written straight into the row, checking for wide characters overwritten
// in part only where they begin and end; the cursor ends after them. Returns
// where they stopped (p itself when none fit, or the cursor stood past the
// row's end). *full: the character that stopped them is one the run writes
// that fits in the row's width but not where the cursor is.
const uint8_t *write_utf8_row(dv_vt *vt, char_memo &memo, const run_pen &pen, const uint8_t *p,
                              const uint8_t *limit, bool *full) {
    *full = false;
    // A row of double-width characters takes them in its first half.
    const int32_t cols = row_width(vt, vt->cursor_y);
    const int32_t start = vt->cursor_x;
    if (start >= cols) return p;
    const int grid = active_grid(vt);
    dv_cell *row = grid_row(vt, grid, vt->cursor_y);
    // A second half where the run begins loses its first half.
    const bool cuts_pair = (start > 0) & (row[start].width == 0);
    // Offsets in bytes, so each cell's address is the row plus one register.
    auto *const base = reinterpret_cast<unsigned char *>(row);
    const size_t row_bytes = static_cast<size_t>(cols) * sizeof(dv_cell);
    size_t at = static_cast<size_t>(start) * sizeof(dv_cell);
    const uint8_t *const first = p;
    while (p < limit) {
        const uint32_t w = word_at(p);
        const char_memo::entry &e = char_entry(memo, w);
        const size_t next = at + e.bytes;
        if (next > row_bytes) {  // so at < row_bytes inside the run
            // put_char shows a wide character narrow in a row of one column.
            *full = e.bytes <= row_bytes;
            break;
        }
        // A wide character's second half first: a narrow character's own
        // cell, which it then overwrites, so no branch picks the store.
        store_cell_words(base + next - sizeof(dv_cell), 0, pen.colours, pen.tail);
        store_cell_words(base + at, e.text, pen.colours, pen.tail | e.width_bits);
        // The length from the lead byte, not from the memo, so the next
        // character's address waits on one load instead of a lookup: of the
        // leads written here (C0..EF), those of three bytes have bit 5 set.
        p += 2 + (w >> 5 & 1);
        at = next;
    }
    if (p == first) return p;
    const auto x = static_cast<int32_t>(at / sizeof(dv_cell));
    if (cuts_pair) row[start - 1] = k_blank_cell;
    // A second half right after the run has lost its first half.
    if (x < cols && row[x].width == 0) row[x] = k_blank_cell;
    note_written(vt, grid, vt->cursor_y, x);
    vt->cursor_x = x;
    return p;
}

// A run of well-formed characters of two or three bytes, each whole within
// the chunk, of width 1 or 2, with insert mode off and DECAWM set: written a
// row at a time, wrapping to the next row as put_char would when one does
// not fit where the cursor is. Returns p itself when the first character
// needs the general path (a mark, a pending wrap, a malformed or four-byte
// sequence, or one ending the chunk). The UTF-8 fields end up as the
// byte-by-byte collection leaves them.
const uint8_t *write_utf8_run(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    if (vt->cursor_y >= vt->rows || end - p < 4) return p;
    char_memo &memo = vt->ext->chars;
    const pen_values values = pen_of(vt);
    const run_pen pen = {static_cast<uint32_t>(values.fg) |
                             static_cast<uint64_t>(static_cast<uint32_t>(values.bg)) << 32,
                         values.attrs | static_cast<uint32_t>(values.ext) << 24};
    const uint8_t *const first = p;
    // Four bytes are read for each character; the last one or two of the
    // chunk take the general path.
    const uint8_t *const limit = end - 3;
    bool full = false;
    p = write_utf8_row(vt, memo, pen, p, limit, &full);
    if (p == first) return p;
    // Once a row is full the next character wraps; after the wrap the
    // general path takes any character the new row has no room for, as
    // put_char would after its own wrap.
    while (full) {
        wrap_line(vt);
        const uint8_t *const row_first = p;
        p = write_utf8_row(vt, memo, pen, p, limit, &full);
        if (p == row_first) break;
    }
    // Leads are C0..EF and the bytes after them 80..BF: the last character
    // took two bytes when its lead is two before the end, and the last byte
    // of E0..EF starts the last character of three.
    const int len = (p[-2] & 0xC0) == 0xC0 ? 2 : 3;
    uint8_t third = vt->utf8_bytes[2];  // only a three-byte character sets it
    for (ptrdiff_t i = p - first - 3; i >= 0; --i) {
        if (first[i] >= 0xE0) {
            third = first[i + 2];
            break;
        }
    }
    keep_last_utf8(vt, p, len, third);
    const char_memo::entry &e = char_entry(memo, word_at(p - len));
    vt->ext->xterm.last_text = e.text;
    vt->ext->xterm.last_width = static_cast<uint8_t>(e.width_bits >> 16);
    return p;
}

void write_codepoint(dv_vt *vt, uint32_t codepoint, const unsigned char *bytes, int len) {
    const int width = char_width(codepoint);
    if (width == k_not_shown) return;
    if (width == 0) {
        join_previous(vt, bytes, len);
        return;
    }
    put_char(vt, codepoint == k_replacement ? encode_utf8(k_replacement) : text_word(bytes, len),
             width);
}

void write_replacement(dv_vt *vt) { put_char(vt, encode_utf8(k_replacement), 1); }

int sequence_length(uint8_t lead) {
    if (lead >= 0xC2 && lead < 0xE0) return 2;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xF0 && lead < 0xF5) return 4;
    return 0;  // C0, C1, F5..FF: never the start of a character
}

// A lead byte: the character is decoded at once when all of it is at hand,
// otherwise collected in STATE_UTF8. A byte that does not continue the
// character ends it as U+FFFD and is read again. The fields end up as the
// byte-by-byte collection leaves them.
const uint8_t *start_utf8(dv_vt *vt, const uint8_t *lead, const uint8_t *end) {
    const int need = sequence_length(*lead);
    if (need == 0) {
        write_replacement(vt);
        return lead + 1;
    }
    vt->utf8_need = need;
    vt->utf8_bytes[0] = *lead;
    int have = 1;
    while (have < need && lead + have < end) {
        if ((lead[have] & 0xC0) != 0x80) {
            vt->utf8_have = have;
            write_replacement(vt);
            return lead + have;
        }
        vt->utf8_bytes[have] = lead[have];
        ++have;
    }
    vt->utf8_have = have;
    if (have < need) {
        vt->state = STATE_UTF8;
        return lead + have;
    }
    write_codepoint(vt, decode_utf8(vt->utf8_bytes, need), vt->utf8_bytes, need);
    return lead + need;
}

}  // namespace

void index_down(dv_vt *vt) {
    if (vt->cursor_y == vt->scroll_bottom) {
        scroll_lines_up(vt, vt->scroll_top, vt->scroll_bottom);
        fill_background_rows(vt, vt->scroll_bottom, vt->scroll_bottom);
    } else if (vt->cursor_y < vt->rows - 1)
        ++vt->cursor_y;
}

namespace {

// Where a character of the given width goes: a pending wrap or a wide
// character on the last column moves to the next row with DECAWM, or stays on
// the row's last columns without it. Returns the width of the row written.
int32_t place_cursor(dv_vt *vt, int &width) {
    if (vt->cursor_y >= vt->rows) vt->cursor_y = vt->rows - 1;
    int32_t cols = row_width(vt, vt->cursor_y);
    if (width > cols) width = 1;  // a one-column row shows a wide character narrow
    if (vt->cursor_x + width <= cols) return cols;
    if (!vt->autowrap) {
        vt->cursor_x = cols - width;
        return cols;
    }
    wrap_line(vt);
    cols = row_width(vt, vt->cursor_y);
    if (width > cols) width = 1;
    return cols;
}

}  // namespace

void put_char(dv_vt *vt, uint64_t text, int width) {
    const int32_t cols = place_cursor(vt, width);
    const int grid = active_grid(vt);
    const int32_t at = vt->cursor_x;
    if (vt->ext->xterm.insert_mode) open_gap(vt, grid, vt->cursor_y, at, width);
    dv_cell *row = grid_row(vt, grid, vt->cursor_y);
    split_overwritten_pairs(vt, row, at, width);
    write_with_width(row + at, text, vt, width);
    if (width == 2) write_with_width(row + at + 1, 0, vt, 0);
    if (vt->ext->link_open != 0) mark_linked(vt, grid, vt->cursor_y, at, width);
    note_written(vt, grid, vt->cursor_y, at + width);
    // Without DECAWM the cursor stays on the character written last.
    vt->cursor_x = !vt->autowrap && at + width >= cols ? at : at + width;
    vt->ext->xterm.last_text = text;
    vt->ext->xterm.last_width = static_cast<uint8_t>(width);
}

void join_previous(dv_vt *vt, const unsigned char *bytes, int len) {
    int32_t x = vt->cursor_x - 1;
    if (x < 0 || vt->cursor_y >= vt->rows) return;  // nothing before it on this row
    const int32_t width = row_width(vt, vt->cursor_y);
    if (x >= width) x = width - 1;
    dv_cell *row = active_row(vt, vt->cursor_y);
    if (row[x].width == 0 && x > 0) --x;
    dv_cell &cell = row[x];
    int used = 0;
    while (used < 7 && cell.text[used] != 0) ++used;
    if (used == 0 || used + len > 7) return;
    std::memcpy(cell.text + used, bytes, static_cast<size_t>(len));
    note_written(vt, active_grid(vt), vt->cursor_y, x + 1);
}

void execute_control(dv_vt *vt, uint8_t byte) {
    switch (byte) {
        case '\r':  // CR, carriage return
            vt->cursor_x = 0;
            break;
        case '\n':  // LF, line feed
        case '\v':  // VT, the same
        case '\f':  // FF, the same
            end_pending_wrap(vt);
            index_down(vt);
            break;
        case '\b':  // BS, from the column the cursor stands on
            end_pending_wrap(vt);
            if (vt->cursor_x > 0) --vt->cursor_x;
            break;
        case '\t':  // HT, to the next tab stop or the row's last column
            vt->cursor_x = tab_stop_forward(vt, cursor_column(vt), 1, row_width(vt, vt->cursor_y));
            break;
        case 0x0E:  // SO, shift out: G1
            vt->ext->xterm.shift = 1;
            break;
        case 0x0F:  // SI, shift in: G0
            vt->ext->xterm.shift = 0;
            break;
        case 0x07:  // BEL
            ring_bell(vt);
            break;
        default:  // the other C0 controls
            break;
    }
}

const uint8_t *xterm_run_ground(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    while (p < end) {
        const uint8_t byte = *p;
        if (is_printable(byte)) {
            p = write_ascii_run(vt, p, end);
            continue;
        }
        if (byte >= 0xC0) {
            if (plain_writes(vt)) {
                const uint8_t *after = write_utf8_run(vt, p, end);
                if (after != p) {
                    p = after;
                    continue;
                }
            }
            p = start_utf8(vt, p, end);
            if (vt->state != STATE_GROUND) return p;
            continue;
        }
        ++p;
        if (byte == 0x1B) {  // ESC
            vt->ext->xterm.escape_intermediate = 0;
            if (p < end && *p == '[') {
                begin_control_sequence(vt);
                // Acted on here when it ends within the chunk, sparing the way
                // back through the state dispatch.
                p = run_whole_control_sequence(vt, p + 1, end);
                if (vt->state != STATE_GROUND) return p;
                continue;
            }
            // A designation of G0..G3 whole in the chunk, the commonest of
            // the others (ESC ( B after every line drawing).
            if (end - p >= 2 && static_cast<uint8_t>(*p - '(') < 4 && p[1] >= 0x30 && p[1] < 0x7F) {
                vt->ext->xterm.charsets[*p - '('] = charset_named(p[1]);
                p += 2;
                continue;
            }
            // The other escape sequences are short (a designation such as
            // ESC ( B, a line size, RI): taken here while they last.
            vt->state = STATE_ESC;
            while (p < end && vt->state == STATE_ESC) xterm_dispatch_escape(vt, *p++);
            if (vt->state != STATE_GROUND) return p;
            continue;
        }
        // DEL, C1 controls and stray continuation bytes change nothing.
        if (byte == '\r')  // CR, the commonest control, spared the call
            vt->cursor_x = 0;
        else if (byte < 0x20)
            execute_control(vt, byte);
    }
    return p;
}

// A byte that does not continue the character ends it as U+FFFD and is left
// for the ground state.
const uint8_t *xterm_run_utf8(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    const int need = vt->utf8_need;
    if (need < 2 || need > 4 || vt->utf8_have < 1 || vt->utf8_have >= need) {
        vt->state = STATE_GROUND;  // a collection this profile never starts
        write_replacement(vt);
        return p;
    }
    while (p < end) {
        if ((*p & 0xC0) != 0x80) {
            vt->state = STATE_GROUND;
            write_replacement(vt);
            return p;
        }
        vt->utf8_bytes[vt->utf8_have++] = *p++;
        if (vt->utf8_have >= need) {
            vt->state = STATE_GROUND;
            write_codepoint(vt, decode_utf8(vt->utf8_bytes, need), vt->utf8_bytes, need);
            return p;
        }
    }
    return p;
}

}  // namespace dvmux::vt
