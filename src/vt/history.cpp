// The history ring. Lines are stored without their trailing blank cells, in
// large chunks handed out in order: the ring evicts its oldest line first, so
// a chunk empties from the front and is reused whole once its last line goes.
// An all-blank line holds no cells and points at the screen's blank cell.
//
// The slots of the lines that hold cells are also queued oldest first, so
// blank lines enter and old lines leave in bulk without a walk over the ring:
// a count of blank lines costs what the lines with cells it pushes out cost,
// and each of those was paid for when it was copied in. Every slot below
// slots_touched holds a line or the blank line, every slot above is null.
#include <cstdlib>

#include "vt/history_chunk.h"
#include "vt/hyperlinks.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {

namespace {

constexpr size_t k_chunk_cells = 8192;
constexpr int32_t k_max_spare_chunks = 2;
constexpr size_t k_spare_room = 16;  // chunks the budget must have room for to keep a spare
constexpr size_t k_max_cells = DV_HISTORY_MAX_BYTES / sizeof(dv_cell);

int32_t next_slot(const dv_vt *vt, int32_t slot) {
    return slot + 1 == vt->sb_capacity ? 0 : slot + 1;
}

// How far a slot is from the oldest line.
int64_t age_of(const dv_vt *vt, int32_t slot) {
    return slot >= vt->sb_head ? slot - vt->sb_head : slot + vt->sb_capacity - vt->sb_head;
}

// A chunk of at least the given number of cells, taken from the spares when
// one is large enough.
history_chunk *obtain_chunk(dv_vt *vt, size_t size) {
    dv_vt_ext *ext = vt->ext;
    history_chunk *chunk = ext->chunk_spare;
    if (chunk && chunk->size >= size) {
        ext->chunk_spare = chunk->newer;
        --ext->chunk_spare_count;
    } else {
        size_t bytes = 0;
        if (__builtin_mul_overflow(size, sizeof(dv_cell), &bytes) ||
            __builtin_add_overflow(bytes, sizeof(history_chunk), &bytes))
            return nullptr;
        if (!budget_reserve(vt, bytes)) return nullptr;
        chunk = static_cast<history_chunk *>(std::malloc(bytes));
        if (!chunk) {
            budget_release(vt, bytes);
            return nullptr;
        }
        chunk->size = size;
        chunk->link_ids = nullptr;
    }
    chunk->newer = nullptr;
    chunk->used = 0;
    chunk->lines = 0;
    return chunk;
}

// The size of a new chunk for a line of len cells: a small ring needs no
// large chunk.
size_t chunk_size_for(const dv_vt *vt, int32_t len) {
    size_t size = static_cast<size_t>(vt->sb_capacity) * static_cast<size_t>(vt->cols);
    if (size > k_chunk_cells) size = k_chunk_cells;
    if (size < static_cast<size_t>(len)) size = static_cast<size_t>(len);
    return size;
}

size_t bytes_of(const history_chunk *chunk) {
    return sizeof(history_chunk) + chunk->size * sizeof(dv_cell);
}

void free_chunk(dv_vt *vt, history_chunk *chunk) {
    budget_release(vt, bytes_of(chunk));
    std::free(chunk->link_ids);
    std::free(chunk);
}

// A spare is kept while the budget has room for a few more chunks: near it,
// spares would take the room of lines.
void retire_chunk(dv_vt *vt, history_chunk *chunk) {
    dv_vt_ext *ext = vt->ext;
    ext->chunk_cells -= chunk->size;
    if (ext->chunk_spare_count < k_max_spare_chunks && chunk->size <= k_chunk_cells &&
        budget_has_room(k_spare_room * bytes_of(chunk))) {
        chunk->newer = ext->chunk_spare;
        ext->chunk_spare = chunk;
        ++ext->chunk_spare_count;
    } else {
        free_chunk(vt, chunk);
    }
}

// Frees the oldest chunks that hold no line, up to the newest. A re-wrap
// that blanks every line of a chunk leaves it empty with older lines before
// it, so an empty chunk can sit anywhere but reaches the front in time.
void retire_empty_oldest(dv_vt *vt) {
    dv_vt_ext *ext = vt->ext;
    while (ext->chunk_oldest != ext->chunk_newest && ext->chunk_oldest->lines == 0) {
        history_chunk *next = ext->chunk_oldest->newer;
        retire_chunk(vt, ext->chunk_oldest);
        ext->chunk_oldest = next;
    }
}

void free_spares(dv_vt *vt) {
    dv_vt_ext *ext = vt->ext;
    while (history_chunk *chunk = ext->chunk_spare) {
        ext->chunk_spare = chunk->newer;
        free_chunk(vt, chunk);
    }
    ext->chunk_spare_count = 0;
}

// The oldest line with cells leaves the ring: its cells are in the oldest
// chunk that holds a line, its slot is at the front of the queue and now
// holds the blank line.
void release_oldest_filled(dv_vt *vt) {
    dv_vt_ext *ext = vt->ext;
    const int32_t slot = ext->filled_slots[ext->filled_head];
    ext->filled_head = next_slot(vt, ext->filled_head);
    --ext->filled_count;
    vt->scrollback[slot] = &ext->blank;
    ext->sb_len[slot] = 0;
    retire_empty_oldest(vt);
    history_chunk *chunk = ext->chunk_oldest;
    if (!chunk || --chunk->lines > 0) return;
    if (chunk == ext->chunk_newest) {
        chunk->used = 0;
        return;
    }
    ext->chunk_oldest = chunk->newer;
    retire_chunk(vt, chunk);
}

// Drops the oldest lines up to and including the oldest one with cells;
// false when no line holds cells.
bool drop_oldest_filled(dv_vt *vt) {
    dv_vt_ext *ext = vt->ext;
    if (ext->filled_count == 0) return false;
    const int32_t slot = ext->filled_slots[ext->filled_head];
    const int64_t dropped = age_of(vt, slot) + 1;
    release_oldest_filled(vt);
    vt->sb_head = next_slot(vt, slot);
    vt->sb_count -= static_cast<int32_t>(dropped);
    if (vt->view_offset > vt->sb_count) vt->view_offset = vt->sb_count;
    return true;
}

dv_cell *carve(history_chunk *chunk, int32_t len) {
    dv_cell *cells = chunk->cells() + chunk->used;
    chunk->used += static_cast<size_t>(len);
    ++chunk->lines;
    return cells;
}

bool has_room(const history_chunk *chunk, int32_t len) {
    return chunk && chunk->size - chunk->used >= static_cast<size_t>(len);
}

// Cells for a new line. Before a new chunk joins the ring, the oldest lines
// make way for it while the chunks would hold more than the bound. When the
// budget of every screen's history has no room for another chunk and no
// other screen could give way, this screen's own oldest lines make way in
// its newest chunk; a screen that holds no chunk then saves no line.
dv_cell *take_cells(dv_vt *vt, int32_t len) {
    dv_vt_ext *ext = vt->ext;
    if (has_room(ext->chunk_newest, len)) return carve(ext->chunk_newest, len);
    const size_t size = chunk_size_for(vt, len);
    while (ext->chunk_cells + size > k_max_cells && drop_oldest_filled(vt)) {
    }
    if (has_room(ext->chunk_newest, len)) return carve(ext->chunk_newest, len);
    history_chunk *fresh = obtain_chunk(vt, size);
    // Making room may have emptied this screen's newest chunk.
    if (has_room(ext->chunk_newest, len)) {
        if (fresh) {
            fresh->newer = ext->chunk_spare;
            ext->chunk_spare = fresh;
            ++ext->chunk_spare_count;
        }
        return carve(ext->chunk_newest, len);
    }
    if (!fresh) {
        while (drop_oldest_filled(vt)) {
        }
        return has_room(ext->chunk_newest, len) ? carve(ext->chunk_newest, len) : nullptr;
    }
    ext->chunk_cells += fresh->size;
    if (ext->chunk_newest)
        ext->chunk_newest->newer = fresh;
    else
        ext->chunk_oldest = fresh;
    ext->chunk_newest = fresh;
    retire_empty_oldest(vt);
    return carve(fresh, len);
}

void ring_insert(dv_vt *vt, dv_cell *line, int32_t len) {
    dv_vt_ext *ext = vt->ext;
    int32_t slot;
    if (vt->sb_count < vt->sb_capacity) {
        const int64_t at = static_cast<int64_t>(vt->sb_head) + vt->sb_count;
        slot = static_cast<int32_t>(at < vt->sb_capacity ? at : at - vt->sb_capacity);
        ++vt->sb_count;
        if (slot >= ext->slots_touched) ext->slots_touched = slot + 1;
    } else {
        slot = vt->sb_head;
        if (ext->sb_len[slot] > 0) release_oldest_filled(vt);
        vt->sb_head = next_slot(vt, vt->sb_head);
    }
    vt->scrollback[slot] = line;
    ext->sb_len[slot] = len;
    if (len > 0) {
        const int64_t at = static_cast<int64_t>(ext->filled_head) + ext->filled_count;
        ext->filled_slots[at < vt->sb_capacity ? at : at - vt->sb_capacity] = slot;
        ++ext->filled_count;
    }
}

// count blank lines into the free slots after the newest line; only slots
// never written before need the blank line stored.
void append_blank_lines(dv_vt *vt, int32_t count) {
    dv_vt_ext *ext = vt->ext;
    const int64_t start = static_cast<int64_t>(vt->sb_head) + vt->sb_count;
    int64_t end = start + count;
    if (end > vt->sb_capacity) end = vt->sb_capacity;  // the rest wraps to written slots
    for (int64_t slot = start > ext->slots_touched ? start : ext->slots_touched; slot < end;
         ++slot) {
        vt->scrollback[slot] = &ext->blank;
        ext->sb_len[slot] = 0;
    }
    if (end > ext->slots_touched) ext->slots_touched = static_cast<int32_t>(end);
    vt->sb_count += count;
}

void free_chunk_list(dv_vt *vt, history_chunk *chunk) {
    while (chunk) {
        history_chunk *next = chunk->newer;
        free_chunk(vt, chunk);
        chunk = next;
    }
}

}  // namespace

void history_push(dv_vt *vt, const dv_cell *row, int32_t used) {
    ++vt->ext->lines_pushed;
    int32_t len = used;
    while (len > 0 && is_blank(row[len - 1])) --len;
    dv_cell *line = &vt->ext->blank;
    if (len > 0) {
        line = take_cells(vt, len);
        if (!line) return;
        std::memcpy(line, row, static_cast<size_t>(len) * sizeof(dv_cell));
        if (vt->ext->links != nullptr) link_history_line(vt, row, line, len);
    }
    ring_insert(vt, line, len);
}

void history_push_blanks(dv_vt *vt, int64_t count) {
    if (count <= 0) return;
    vt->ext->lines_pushed += count;
    if (vt->sb_capacity <= 0) return;
    const int64_t capacity = vt->sb_capacity;
    const int64_t free_slots = capacity - vt->sb_count;
    const int64_t appended = count < free_slots ? count : free_slots;
    append_blank_lines(vt, static_cast<int32_t>(appended));
    // Each further line replaces the oldest: the lines with cells among the
    // oldest ones leave, and once every line is blank the ring only turns.
    const int64_t replaced = count - appended;
    if (replaced <= 0) return;
    dv_vt_ext *ext = vt->ext;
    while (ext->filled_count > 0 && age_of(vt, ext->filled_slots[ext->filled_head]) < replaced)
        release_oldest_filled(vt);
    vt->sb_head = static_cast<int32_t>((vt->sb_head + replaced % capacity) % capacity);
}

line_view history_slot(const dv_vt *vt, int64_t slot) {
    const dv_cell *line = vt->scrollback[slot];
    if (!line) return {nullptr, 0};
    return {line, vt->ext->sb_len[slot]};
}

void history_clear(dv_vt *vt) {
    dv_vt_ext *ext = vt->ext;
    while (ext->filled_count > 0) release_oldest_filled(vt);
    ext->filled_head = 0;
    vt->sb_count = 0;
    vt->sb_head = 0;
    vt->view_offset = 0;
}

size_t history_chunk_cells(const dv_vt *vt) { return vt->ext->chunk_cells; }

size_t history_trim(dv_vt *vt, size_t bytes) {
    dv_vt_ext *ext = vt->ext;
    const size_t before = history_bytes(vt);
    free_spares(vt);
    // The newest chunk stays while the screen holds lines: emptying it would
    // drop them and free nothing.
    while (before - history_bytes(vt) < bytes && ext->chunk_oldest != ext->chunk_newest &&
           drop_oldest_filled(vt)) {
    }
    // Chunks emptied on the way were kept as spares.
    free_spares(vt);
    const size_t freed = before - history_bytes(vt);
    if (freed > 0) ++vt->ext->changes;
    return freed;
}

void history_release(dv_vt *vt) {
    dv_vt_ext *ext = vt->ext;
    free_chunk_list(vt, ext->chunk_oldest);
    free_chunk_list(vt, ext->chunk_spare);
    ext->chunk_oldest = ext->chunk_newest = ext->chunk_spare = nullptr;
    ext->chunk_spare_count = 0;
    ext->chunk_cells = 0;
}

// ---- Taking the newest lines back (a resize that grows or re-wraps) ----

namespace {

history_chunk *chunk_holding(const dv_vt_ext *ext, const dv_cell *cells) {
    history_chunk *newest = ext->chunk_newest;
    if (newest && cells >= newest->cells() && cells < newest->cells() + newest->used) return newest;
    for (history_chunk *chunk = ext->chunk_oldest; chunk; chunk = chunk->newer)
        if (cells >= chunk->cells() && cells < chunk->cells() + chunk->size) return chunk;
    return nullptr;
}

// A chunk that lost its last line to the newest end: the newer chunks are
// empty as well (lines leave the other end first) and go.
void retire_from_newest(dv_vt_ext *ext, history_chunk *emptied) {
    history_chunk *keep = emptied;
    if (emptied != ext->chunk_oldest) {
        keep = ext->chunk_oldest;
        while (keep->newer != emptied) keep = keep->newer;
    } else {
        emptied->used = 0;
        emptied = emptied->newer;
    }
    keep->newer = nullptr;
    ext->chunk_newest = keep;
    // Kept as spares whatever their number: the lines taken off are usually
    // given back at once (history_trim_spares ends that).
    while (emptied) {
        history_chunk *next = emptied->newer;
        ext->chunk_cells -= emptied->size;
        emptied->newer = ext->chunk_spare;
        ext->chunk_spare = emptied;
        ++ext->chunk_spare_count;
        emptied = next;
    }
}

}  // namespace

line_view history_newest(const dv_vt *vt) {
    if (vt->sb_count <= 0) return {nullptr, 0};
    const int64_t at = static_cast<int64_t>(vt->sb_head) + vt->sb_count - 1;
    return history_slot(vt, at < vt->sb_capacity ? at : at - vt->sb_capacity);
}

void history_drop_newest(dv_vt *vt) {
    if (vt->sb_count <= 0) return;
    dv_vt_ext *ext = vt->ext;
    const int64_t at = static_cast<int64_t>(vt->sb_head) + vt->sb_count - 1;
    const int32_t slot = static_cast<int32_t>(at < vt->sb_capacity ? at : at - vt->sb_capacity);
    const int32_t len = ext->sb_len[slot];
    if (len > 0) {
        --ext->filled_count;
        const dv_cell *cells = vt->scrollback[slot];
        if (history_chunk *chunk = chunk_holding(ext, cells)) {
            if (cells + len == chunk->cells() + chunk->used)
                chunk->used -= static_cast<size_t>(len);
            if (--chunk->lines == 0) retire_from_newest(ext, chunk);
        }
    }
    vt->scrollback[slot] = &ext->blank;
    ext->sb_len[slot] = 0;
    --vt->sb_count;
    --ext->lines_pushed;
    if (vt->view_offset > vt->sb_count) vt->view_offset = vt->sb_count;
}

void history_retire_empty_oldest(dv_vt *vt) { retire_empty_oldest(vt); }

void history_trim_spares(dv_vt *vt) {
    dv_vt_ext *ext = vt->ext;
    while (ext->chunk_spare_count > k_max_spare_chunks) {
        history_chunk *chunk = ext->chunk_spare;
        ext->chunk_spare = chunk->newer;
        --ext->chunk_spare_count;
        free_chunk(vt, chunk);
    }
}

}  // namespace dvmux::vt
