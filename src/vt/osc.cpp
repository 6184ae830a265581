// Operating-system commands (ESC ] text BEL, or ESC ] text ESC \). Only the
// window title and the shell's prompt marks are recorded; every other
// command is consumed.
//
// The text is kept in the screen's OSC buffer and cut at its end, but for
// OSC 52: a clipboard write goes on into a buffer of its own, grown as its
// bytes come, so it is told whole or, past k_clipboard_data_max, not at all.
#include <cstring>
#include <new>
#include <string>

#include "vt/hyperlinks.h"
#include "vt/shell_marks.h"
#include "vt/terminal_modes.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {

// A clipboard write longer than the OSC buffer: its text so far, or too_long
// once its data passed k_clipboard_data_max (then it is dropped whole).
struct long_osc {
    std::string text;
    bool too_long = false;
};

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

bool is_clipboard_write(const dv_vt *vt) { return std::strncmp(vt->osc_buf, "52;", 3) == 0; }

// The OSC buffer filled with the start of a clipboard write: its bytes move
// to a buffer of their own.
void begin_long_osc(dv_vt *vt) {
    delete vt->ext->osc_long;
    vt->ext->osc_long = new (std::nothrow) long_osc();
    if (vt->ext->osc_long == nullptr) return;  // no memory: cut as any other command
    try {
        vt->ext->osc_long->text.assign(vt->osc_buf, static_cast<size_t>(stored_length(vt)));
    } catch (...) {
        vt->ext->osc_long->too_long = true;
    }
}

void add_to_long_osc(long_osc *l, uint8_t byte) {
    if (l->too_long) return;
    // "52;", the selections, ';' and the data.
    if (l->text.size() >= k_clipboard_data_max + 64) {
        l->too_long = true;
        std::string().swap(l->text);
        return;
    }
    try {
        l->text.push_back(static_cast<char>(byte));
    } catch (...) {
        l->too_long = true;
        std::string().swap(l->text);
    }
}

// The terminator of a clipboard write kept whole: told unless its data
// passed the bound (then it is dropped whole, never cut).
void finish_long_osc(dv_vt *vt, bool string_terminator) {
    long_osc *l = vt->ext->osc_long;
    vt->ext->osc_long = nullptr;
    if (!l->too_long) {
        if (string_terminator && !l->text.empty() && l->text.back() == '\x1b') l->text.pop_back();
        const size_t sep = l->text.find(';', 3);
        if (sep != std::string::npos && l->text.size() - sep - 1 <= k_clipboard_data_max)
            note_osc(vt, l->text.c_str());
    }
    delete l;
    vt->osc_buf[0] = 0;
    vt->osc_len = 0;
    vt->state = STATE_GROUND;
}

}  // namespace

void release_long_osc(dv_vt *vt) {
    delete vt->ext->osc_long;
    vt->ext->osc_long = nullptr;
}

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
            if (vt->ext->osc_long != nullptr)
                finish_long_osc(vt, byte == '\\');
            else
                finish_osc(vt, stored_length(vt) - (stored_escape_before(vt) ? 1 : 0));
            return p;
        }
        if (!dropping(vt)) {
            vt->osc_buf[vt->osc_len++] = static_cast<char>(byte);
            if (dropping(vt)) {
                vt->ext->osc_dropped = k_none_dropped;
                if (is_clipboard_write(vt)) begin_long_osc(vt);
            }
        } else {
            if (vt->ext->osc_long != nullptr) add_to_long_osc(vt->ext->osc_long, byte);
            vt->ext->osc_dropped = byte == 0x1B ? k_dropped_escape : k_dropped_other;
        }
    }
    return p;
}

}  // namespace dvmux::vt
