// Tab stops of the xterm profile. Until HTS or TBC changes one they are the
// default, one every 8 columns, and no array exists; after that each column
// has a byte. A resize keeps the stops that still fit and gives new columns
// the default, as xterm does.
#include <cstdlib>

#include "vt/xterm_internal.h"

namespace dvmux::vt {
namespace {

constexpr int32_t k_default_tab_width = 8;

bool default_stop(int32_t x) { return x % k_default_tab_width == 0; }

// The default stops for columns from..columns-1.
void fill_default_stops(uint8_t *stops, int32_t from, int32_t columns) {
    for (int32_t x = from; x < columns; ++x) stops[x] = default_stop(x) ? 1 : 0;
}

// The array of stops, made from the default the first time; null when no
// memory can be had.
uint8_t *own_stops(dv_vt *vt) {
    xterm_state &x = vt->ext->xterm;
    if (x.tab_stops != nullptr) return x.tab_stops;
    auto *stops = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(vt->cols)));
    if (stops == nullptr) return nullptr;
    fill_default_stops(stops, 0, vt->cols);
    x.tab_stops = stops;
    x.tab_columns = vt->cols;
    return stops;
}

bool is_stop(const dv_vt *vt, int32_t x) {
    const xterm_state &s = vt->ext->xterm;
    if (s.tab_stops == nullptr || x >= s.tab_columns) return default_stop(x);
    return s.tab_stops[x] != 0;
}

}  // namespace

void set_tab_stop(dv_vt *vt) {
    if (uint8_t *stops = own_stops(vt)) stops[cursor_column(vt)] = 1;
}

void clear_tab_stops(dv_vt *vt, int32_t mode) {
    if (mode != 0 && mode != 3) return;  // 1 and 2 are for line tabulation, which xterm lacks
    uint8_t *stops = own_stops(vt);
    if (stops == nullptr) return;
    if (mode == 0)
        stops[cursor_column(vt)] = 0;
    else
        std::memset(stops, 0, static_cast<size_t>(vt->ext->xterm.tab_columns));
}

int32_t tab_stop_forward(const dv_vt *vt, int32_t x, int64_t n, int32_t width) {
    const int32_t last = width - 1;
    if (vt->ext->xterm.tab_stops == nullptr) {
        const int64_t next = (x / k_default_tab_width + (n < width ? n : width)) *
                             static_cast<int64_t>(k_default_tab_width);
        return next < last ? static_cast<int32_t>(next) : last;
    }
    for (; n > 0 && x < last; --n) {
        ++x;
        while (x < last && !is_stop(vt, x)) ++x;
    }
    return x;
}

int32_t tab_stop_back(const dv_vt *vt, int32_t x, int64_t n) {
    if (vt->ext->xterm.tab_stops == nullptr) {
        const int64_t previous =
            ((x + k_default_tab_width - 1) / k_default_tab_width - (n < vt->cols ? n : vt->cols)) *
            static_cast<int64_t>(k_default_tab_width);
        return previous > 0 ? static_cast<int32_t>(previous) : 0;
    }
    for (; n > 0 && x > 0; --n) {
        --x;
        while (x > 0 && !is_stop(vt, x)) --x;
    }
    return x;
}

void xterm_resize_tab_stops(dv_vt *vt) {
    xterm_state &x = vt->ext->xterm;
    if (x.tab_stops == nullptr || x.tab_columns == vt->cols) return;
    auto *stops = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(vt->cols)));
    if (stops == nullptr) {  // the default, rather than stops for another width
        std::free(x.tab_stops);
        x.tab_stops = nullptr;
        x.tab_columns = 0;
        return;
    }
    const int32_t kept = x.tab_columns < vt->cols ? x.tab_columns : vt->cols;
    std::memcpy(stops, x.tab_stops, static_cast<size_t>(kept));
    fill_default_stops(stops, kept, vt->cols);
    std::free(x.tab_stops);
    x.tab_stops = stops;
    x.tab_columns = vt->cols;
}

}  // namespace dvmux::vt
