// Operating-system commands (ESC ] text BEL, or ESC ] text ESC \). Only the
// window title and the shell's prompt marks are recorded; every other
// command is consumed.
#include <cstring>

#include "vt/hyperlinks.h"
#include "vt/shell_marks.h"
#include "vt/terminal_modes.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

constexpr int32_t k_osc_stored_max = sizeof(dv_vt::osc_buf) - 2;
constexpr size_t k_title_max = sizeof(dv_vt::title) - 1;

enum : uint8_t { k_none_dropped = 0, k_dropped_escape = 1, k_dropped_other = 2 };

bool dropping(const dv_vt *vt) { return vt->osc_len < 0 || vt->osc_len >= k_osc_stored_max; }

// osc_len as an index that stays inside the buffer.
int32_t stored_length(const dv_vt *vt) {
    return vt->osc_len < 0 ? 0 : vt->osc_len > k_osc_stored_max ? k_osc_stored_max : vt->osc_len;
}

// Whether the byte before this one was an ESC that went into the buffer.
bool stored_escape_before(const dv_vt *vt) {
    if (dropping(vt) && vt->ext->osc_dropped != k_none_dropped) return false;
    const int32_t len = stored_length(vt);
    return len > 0 && vt->osc_buf[len - 1] == 0x1B;
}

// Whether the byte before this one was an ESC, stored or dropped past the cap.
bool escape_before(const dv_vt *vt) {
    return stored_escape_before(vt) || (dropping(vt) && vt->ext->osc_dropped == k_dropped_escape);
}

// OSC 0 and OSC 2 set the title; only the first digit of the number counts.
void finish_osc(dv_vt *vt, int32_t text_len) {
    const bool cut = dropping(vt);
    vt->osc_buf[text_len] = 0;
    vt->osc_len = text_len;
    vt->state = STATE_GROUND;
    record_shell_osc(vt, vt->osc_buf);
    note_osc(vt, vt->osc_buf);
    if (std::strncmp(vt->osc_buf, "8;", 2) == 0) note_hyperlink(vt, vt->osc_buf + 2, cut);
    if (vt->osc_buf[0] != '0' && vt->osc_buf[0] != '2') return;
    const char *separator = std::strchr(vt->osc_buf, ';');
    if (!separator) return;
    std::strncpy(vt->title, separator + 1, k_title_max);
    vt->title[k_title_max] = 0;
}

}  // namespace

// BEL ends the text, and so does ESC \ (ST, the string terminator), also
// after bytes past the cap were dropped; an ESC just before either is no text.
const uint8_t *run_osc(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    while (p < end) {
        const uint8_t byte = *p++;
        if (byte == 0x07 || (byte == '\\' && escape_before(vt))) {
            const uint8_t *chunk = vt->ext->feed_begin;
            vt->ext->osc_end_offset = chunk != nullptr
                                          ? vt->ext->bytes_fed + static_cast<uint64_t>(p - chunk)
                                          : UINT64_MAX;
            finish_osc(vt, stored_length(vt) - (stored_escape_before(vt) ? 1 : 0));
            return p;
        }
        if (!dropping(vt)) {
            vt->osc_buf[vt->osc_len++] = static_cast<char>(byte);
            if (dropping(vt)) vt->ext->osc_dropped = k_none_dropped;
        } else {
            vt->ext->osc_dropped = byte == 0x1B ? k_dropped_escape : k_dropped_other;
        }
    }
    return p;
}

}  // namespace dvmux::vt
