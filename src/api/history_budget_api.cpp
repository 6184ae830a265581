// The budget of every screen's history (src/vt/history_budget.cpp).
#include "api/api_state.h"
#include "dvmux.h"
#include "vt/history_budget.h"

using namespace dvmux::api;

extern "C" size_t dvmux_set_history_budget(size_t bytes) {
    clear_error();
    return dvmux::vt::set_history_budget(bytes);
}

extern "C" size_t dvmux_history_budget(void) {
    clear_error();
    return dvmux::vt::history_budget();
}

extern "C" size_t dvmux_history_bytes(void) {
    clear_error();
    return dvmux::vt::history_bytes_total();
}
