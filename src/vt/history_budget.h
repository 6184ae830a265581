// The budget of every screen's history, as the library's interface sets and
// reads it (see dvmux_set_history_budget). Any thread, no lock held.
#pragma once

#include <cstddef>

namespace dvmux::vt {

// Sets the budget (0: the default) and trims the histories down to it as far
// as they can give way; returns the budget now in effect.
size_t set_history_budget(size_t bytes);
// The budget in effect.
size_t history_budget();
// Bytes every screen's history holds now.
size_t history_bytes_total();

}  // namespace dvmux::vt
