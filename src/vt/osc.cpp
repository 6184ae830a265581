// Operating-system commands (ESC ] text BEL, or ESC ] text ESC \). Only the
// window title and the shell's prompt marks are recorded; every other
// command is consumed.
#include <cstring>

#include "vt/shell_marks.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {
namespace {

constexpr int32_t k_osc_stored_max = sizeof(dv_vt::osc_buf) - 2;
constexpr size_t k_title_max = sizeof(dv_vt::title) - 1;

// osc_len as an index that stays inside the buffer.
int32_t stored_length(const dv_vt *vt) {
    return vt->osc_len < 0 ? 0 : vt->osc_len > k_osc_stored_max ? k_osc_stored_max : vt->osc_len;
}

bool last_stored_is_escape(const dv_vt *vt) {
    const int32_t len = stored_length(vt);
    return len > 0 && vt->osc_buf[len - 1] == 0x1B;
}

// OSC 0 and OSC 2 set the title; only the first digit of the number counts.
void finish_osc(dv_vt *vt, int32_t text_len) {
    vt->osc_buf[text_len] = 0;
    vt->osc_len = text_len;
    vt->state = STATE_GROUND;
    record_shell_osc(vt, vt->osc_buf);
    if (vt->osc_buf[0] != '0' && vt->osc_buf[0] != '2') return;
    const char *separator = std::strchr(vt->osc_buf, ';');
    if (!separator) return;
    std::strncpy(vt->title, separator + 1, k_title_max);
    vt->title[k_title_max] = 0;
}

}  // namespace

const uint8_t *run_osc(dv_vt *vt, const uint8_t *p, const uint8_t *end) {
    while (p < end) {
        const uint8_t byte = *p++;
        if (byte == 0x07) {  // BEL ends the text, and an ESC just before it
            finish_osc(vt, stored_length(vt) - (last_stored_is_escape(vt) ? 1 : 0));
            return p;
        }
        if (byte == '\\' && last_stored_is_escape(vt)) {  // ST, string terminator
            finish_osc(vt, stored_length(vt) - 1);
            return p;
        }
        // Past the cap bytes are dropped, the ESC of a terminator included.
        if (vt->osc_len >= 0 && vt->osc_len < k_osc_stored_max)
            vt->osc_buf[vt->osc_len++] = static_cast<char>(byte);
    }
    return p;
}

}  // namespace dvmux::vt
