// What the screen fuzzers share: reading the input, the screen its four
// header bytes describe (width, height, history size, emulation profile in
// bit 0), the feed and resize operations, and a failed check that reports
// itself and the screen's state before it stops, so a finding explains
// itself even when its input is lost.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vt/history_chunk.h"
#include "vt/vt_internal.h"

namespace dvmux::fuzz {

struct input {
    const uint8_t *p;
    const uint8_t *end;
    uint8_t next() { return p < end ? *p++ : 0; }
};

// The screen under test, described when a check fails.
inline const dv_vt *g_screen = nullptr;

// The fields the checks read, and the history's chunks with their counts.
inline void describe_screen(const dv_vt *vt) {
    std::fprintf(stderr,
                 "screen %dx%d profile %d cursor %d,%d region %d..%d alternate %d view %d\n"
                 "history %d of %d from slot %d, %d with cells from %d, %d slots written\n",
                 vt->cols, vt->rows, vt->ext->profile->id, vt->cursor_x, vt->cursor_y,
                 vt->scroll_top, vt->scroll_bottom, vt->alt_active, vt->view_offset, vt->sb_count,
                 vt->sb_capacity, vt->sb_head, vt->ext->filled_count, vt->ext->filled_head,
                 vt->ext->slots_touched);
    for (const vt::history_chunk *c = vt->ext->chunk_oldest; c; c = c->newer)
        std::fprintf(stderr, "chunk %p: %zu of %zu cells, %lld lines%s\n",
                     static_cast<const void *>(c), c->used, c->size,
                     static_cast<long long>(c->lines),
                     c == vt->ext->chunk_newest ? " (newest)" : "");
}

[[noreturn]] inline void fail(const char *fuzzer, const char *condition, int line) {
    std::fprintf(stderr, "%s: %s fails at line %d\n", fuzzer, condition, line);
    if (g_screen != nullptr && g_screen->ext != nullptr) describe_screen(g_screen);
    std::abort();
}

// The screen of the header bytes; null when it cannot be made or set up.
inline dv_vt *open_screen(input &in) {
    const int cols = in.next() % 40 + 1;
    const int rows = in.next() % 12 + 1;
    const int history = in.next() % 64 + 1;
    const int profile = in.next() & 1;
    dv_vt *vt = dv_vt_create(cols, rows, history);
    if (vt != nullptr && dv_vt_set_emulation(vt, profile) != 0) {
        dv_vt_destroy(vt);
        return nullptr;
    }
    g_screen = vt;
    return vt;
}

inline void close_screen(dv_vt *vt) {
    g_screen = nullptr;
    dv_vt_destroy(vt);
}

// Feeds up to want of the next bytes.
inline void feed_next(dv_vt *vt, input &in, size_t want) {
    const size_t n = std::min<size_t>(want, static_cast<size_t>(in.end - in.p));
    dv_vt_feed(vt, reinterpret_cast<const char *>(in.p), static_cast<int>(n));
    in.p += n;
}

// Resizes to the width, then the height, the next two bytes give; 0 of
// either is refused and changes nothing.
inline void resize_next(dv_vt *vt, input &in) {
    const int cols = in.next() % 50;
    const int rows = in.next() % 16;
    dv_vt_resize(vt, cols, rows);
}

}  // namespace dvmux::fuzz

#define DVMUX_FUZZ_REQUIRE(fuzzer, condition)                                \
    do {                                                                     \
        if (!(condition)) ::dvmux::fuzz::fail(fuzzer, #condition, __LINE__); \
    } while (0)
