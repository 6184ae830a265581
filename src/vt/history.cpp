// The history ring. Lines are stored without their trailing blank cells, in
// large chunks handed out in order: the ring evicts its oldest line first, so
// a chunk empties from the front and is reused whole once its last line goes.
// An all-blank line holds no cells and points at the screen's blank cell.
#include <cstdlib>

#include "vt/vt_internal.h"

namespace dvmux::vt {

struct history_chunk {
    history_chunk *newer;
    size_t size;    // cells the chunk holds
    size_t used;    // cells handed out
    int64_t lines;  // lines with cells here that are still in the ring
    dv_cell *cells() { return reinterpret_cast<dv_cell *>(this + 1); }
};

namespace {

constexpr size_t k_chunk_cells = 8192;
constexpr int32_t k_max_spare_chunks = 2;

// A chunk of at least the given number of cells, taken from the spares when
// one is large enough.
history_chunk *obtain_chunk(dv_vt *vt, size_t at_least) {
    dv_vt_ext *ext = vt->ext;
    history_chunk *chunk = ext->chunk_spare;
    if (chunk && chunk->size >= at_least) {
        ext->chunk_spare = chunk->newer;
        --ext->chunk_spare_count;
    } else {
        // A small ring needs no large chunk.
        size_t size = static_cast<size_t>(vt->sb_capacity) * static_cast<size_t>(vt->cols);
        if (size > k_chunk_cells) size = k_chunk_cells;
        if (size < at_least) size = at_least;
        size_t bytes = 0;
        if (__builtin_mul_overflow(size, sizeof(dv_cell), &bytes) ||
            __builtin_add_overflow(bytes, sizeof(history_chunk), &bytes))
            return nullptr;
        chunk = static_cast<history_chunk *>(std::malloc(bytes));
        if (!chunk) return nullptr;
        chunk->size = size;
    }
    chunk->newer = nullptr;
    chunk->used = 0;
    chunk->lines = 0;
    return chunk;
}

void retire_chunk(dv_vt_ext *ext, history_chunk *chunk) {
    if (ext->chunk_spare_count < k_max_spare_chunks && chunk->size <= k_chunk_cells) {
        chunk->newer = ext->chunk_spare;
        ext->chunk_spare = chunk;
        ++ext->chunk_spare_count;
    } else {
        std::free(chunk);
    }
}

// Only the oldest chunk can have lost all its lines.
void retire_empty_oldest(dv_vt_ext *ext) {
    while (ext->chunk_oldest != ext->chunk_newest && ext->chunk_oldest->lines == 0) {
        history_chunk *next = ext->chunk_oldest->newer;
        retire_chunk(ext, ext->chunk_oldest);
        ext->chunk_oldest = next;
    }
}

dv_cell *take_cells(dv_vt *vt, int32_t len) {
    dv_vt_ext *ext = vt->ext;
    history_chunk *chunk = ext->chunk_newest;
    if (!chunk || chunk->size - chunk->used < static_cast<size_t>(len)) {
        history_chunk *fresh = obtain_chunk(vt, static_cast<size_t>(len));
        if (!fresh) return nullptr;
        if (chunk)
            chunk->newer = fresh;
        else
            ext->chunk_oldest = fresh;
        ext->chunk_newest = fresh;
        retire_empty_oldest(ext);
        chunk = fresh;
    }
    dv_cell *cells = chunk->cells() + chunk->used;
    chunk->used += static_cast<size_t>(len);
    ++chunk->lines;
    return cells;
}

// The oldest line with cells leaves the ring: its cells are in the oldest chunk.
void release_oldest_cells(dv_vt_ext *ext) {
    history_chunk *chunk = ext->chunk_oldest;
    if (!chunk || --chunk->lines > 0) return;
    if (chunk == ext->chunk_newest) {
        chunk->used = 0;
        return;
    }
    ext->chunk_oldest = chunk->newer;
    retire_chunk(ext, chunk);
}

void ring_insert(dv_vt *vt, dv_cell *line, int32_t len) {
    int32_t slot;
    if (vt->sb_count < vt->sb_capacity) {
        slot = static_cast<int32_t>((static_cast<int64_t>(vt->sb_head) + vt->sb_count) %
                                    vt->sb_capacity);
        ++vt->sb_count;
    } else {
        slot = vt->sb_head;
        if (vt->ext->sb_len[slot] > 0) release_oldest_cells(vt->ext);
        vt->sb_head = (vt->sb_head + 1) % vt->sb_capacity;
    }
    vt->scrollback[slot] = line;
    vt->ext->sb_len[slot] = len;
}

void free_chunk_list(history_chunk *chunk) {
    while (chunk) {
        history_chunk *next = chunk->newer;
        std::free(chunk);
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
    }
    ring_insert(vt, line, len);
}

void history_push_blanks(dv_vt *vt, int64_t count) {
    if (count <= 0) return;
    vt->ext->lines_pushed += count;
    if (vt->sb_capacity <= 0) return;
    const int64_t capacity = vt->sb_capacity;
    int64_t pushes = count;
    int64_t turns = 0;
    if (count > capacity) {
        pushes = capacity;
        // Once the ring holds nothing but blank lines, each further one only
        // moves the oldest slot on by one.
        turns = (count - capacity) % capacity;
    }
    for (int64_t i = 0; i < pushes; ++i) ring_insert(vt, &vt->ext->blank, 0);
    vt->sb_head = static_cast<int32_t>((vt->sb_head + turns) % capacity);
}

line_view history_slot(const dv_vt *vt, int64_t slot) {
    const dv_cell *line = vt->scrollback[slot];
    if (!line) return {nullptr, 0};
    return {line, vt->ext->sb_len[slot]};
}

void history_release(dv_vt *vt) {
    dv_vt_ext *ext = vt->ext;
    free_chunk_list(ext->chunk_oldest);
    free_chunk_list(ext->chunk_spare);
    ext->chunk_oldest = ext->chunk_newest = ext->chunk_spare = nullptr;
    ext->chunk_spare_count = 0;
}

}  // namespace dvmux::vt
