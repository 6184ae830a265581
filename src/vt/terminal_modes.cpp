/*
 * Picks mode changes out of the control sequences and OSC texts handed to it and keeps them in one
 * store per screen, allocated when something first has to be recorded. The note functions write
 * the store under the lock their caller holds, and the readers hand out copies that stay valid
 * once the lock is gone. The lock-free mouse reader bypasses the store and unpacks a byte
 * published in the screen's private state.
 */
#include "vt/terminal_modes.h"

#include <cstring>
#include <deque>
#include <new>

#include "vt/shell_marks.h"
#include "vt/vt_internal.h"

namespace dvmux::vt {

struct mode_store {
    terminal_modes modes;
    std::deque<clipboard_write> clipboard;
    size_t clipboard_bytes = 0;  // of the data of the writes kept
};

namespace {

constexpr size_t kClipboardKept = 16;
// Bytes of data the kept writes hold at most (the newest one always stays):
// long writes would otherwise keep 16 MiB per screen.
constexpr size_t kClipboardBytesKept = 2 * k_clipboard_data_max;

// Null when memory is short, so callers check it and drop the change; the next change tries the
// allocation again.
mode_store *store_of(dv_vt *vt) {
    if (vt->ext->modes == nullptr) vt->ext->modes = new (std::nothrow) mode_store();
    return vt->ext->modes;
}

// DECSET and DECRST of the mouse and focus modes. Setting a tracking or an
// encoding makes it the one in force; resetting the one in force goes back
// to none (default).
void set_mode(terminal_modes &m, int mode, bool on) {
    // With 1000 set and then 1002, button tracking is in force: resetting 1000 changes nothing,
    // and resetting 1002 gives none, not normal again.
    const auto track = [&](mouse_tracking t) {
        if (on)
            m.tracking = t;
        else if (m.tracking == t)
            m.tracking = mouse_tracking::none;
    };
    const auto encode = [&](mouse_encoding e) {
        if (on)
            m.encoding = e;
        else if (m.encoding == e)
            m.encoding = mouse_encoding::normal;
    };
    switch (mode) {
        case 9:
            return track(mouse_tracking::x10);
        case 1000:
            return track(mouse_tracking::normal);
        case 1002:
            return track(mouse_tracking::button);
        case 1003:
            return track(mouse_tracking::any);
        case 1004:
            m.focus_events = on;
            return;
        case 1005:
            return encode(mouse_encoding::utf8);
        case 1006:
            return encode(mouse_encoding::sgr);
        case 1015:
            return encode(mouse_encoding::urxvt);
        default:
            return;
    }
}

// Has to list the same modes as the switch in set_mode: a mode added only there would be filtered
// out before reaching it.
bool is_tracked_mode(int mode) {
    return mode == 9 || (mode >= 1000 && mode <= 1006 && mode != 1001) || mode == 1015;
}

// OSC 52;selections;data. A query ("?") asks the terminal for its clipboard
// and is not a write.
void note_clipboard(dv_vt *vt, const char *text) {
    const char *sep = std::strchr(text, ';');
    if (sep == nullptr || std::strcmp(sep + 1, "?") == 0) return;
    mode_store *s = store_of(vt);
    if (s == nullptr) return;
    try {
        std::string selection(text, static_cast<size_t>(sep - text));
        s->clipboard.push_back(
            {++s->modes.clipboard_seq, selection.empty() ? "s0" : selection, sep + 1});
        s->clipboard_bytes += s->clipboard.back().data.size();
        // Three writes of 1 MiB exceed the 2 MiB bound, so the oldest leaves and the other two
        // just fit. The size test keeps the newest write whatever its length.
        while (s->clipboard.size() > kClipboardKept ||
               (s->clipboard.size() > 1 && s->clipboard_bytes > kClipboardBytesKept)) {
            s->clipboard_bytes -= s->clipboard.front().data.size();
            s->clipboard.pop_front();
        }
    } catch (...) {
        // Out of memory: the write is not told.
    }
}

// OSC 8;params;URI opens a link, OSC 8;; closes it.
void note_link(dv_vt *vt, const char *text) {
    // Only the first semicolon separates, so a URI may contain more of them. A text without any
    // closes the link too.
    const char *sep = std::strchr(text, ';');
    mode_store *s = store_of(vt);
    if (s == nullptr) return;
    try {
        s->modes.link = sep != nullptr ? sep + 1 : "";
    } catch (...) {
        // An empty link is kept rather than the previous URI, which is no longer the open one.
        s->modes.link.clear();
    }
}

}  // namespace

void note_control_sequence(dv_vt *vt, uint8_t final_byte) {
    if (vt->private_marker && (final_byte == 'h' || final_byte == 'l')) {
        mode_store *s = nullptr;
        // One sequence may carry several modes, as in CSI ? 1000 ; 1006 h, and they apply in
        // order. The store is fetched at the first tracked one, so other private modes allocate
        // nothing.
        for (int i = 0; i < vt->param_count; ++i) {
            if (!is_tracked_mode(vt->params[i])) continue;
            if (s == nullptr && (s = store_of(vt)) == nullptr) return;
            set_mode(s->modes, vt->params[i], final_byte == 'h');
        }
    } else if (final_byte == 'q' && vt->csi_len > 0 && vt->csi_buf[vt->csi_len - 1] == ' ' &&
               !vt->private_marker) {
        // DECSCUSR: CSI Ps SP q.
        const int style = vt->param_count > 0 ? vt->params[0] : 0;
        // An unknown style leaves the earlier one in force, which keeps cursor_style within 0..6.
        if (style < 0 || style > 6) return;
        if (mode_store *s = store_of(vt)) s->modes.cursor_style = style;
    }
}

void note_osc(dv_vt *vt, const char *text) {
    if (std::strncmp(text, "7;", 2) == 0) {
        mode_store *s = store_of(vt);
        if (s == nullptr) return;
        try {
            s->modes.directory = osc7_directory(text + 2);
        } catch (...) {
        }
    } else if (std::strncmp(text, "8;", 2) == 0) {
        note_link(vt, text + 2);
    } else if (std::strncmp(text, "52;", 3) == 0) {
        note_clipboard(vt, text + 3);
    }
}

void reset_terminal_modes(dv_vt *vt) {
    mode_store *s = vt->ext->modes;
    if (s == nullptr) return;
    terminal_modes fresh;
    fresh.directory.swap(s->modes.directory);
    // The kept clipboard writes survive the reset, so their numbering must go on: restarted at 0,
    // new writes would stay hidden from a reader already past those numbers.
    fresh.clipboard_seq = s->modes.clipboard_seq;
    s->modes = std::move(fresh);
}

void release_terminal_modes(dv_vt *vt) {
    delete vt->ext->modes;
    vt->ext->modes = nullptr;
}

terminal_modes terminal_modes_locked(const dv_vt *vt) {
    return vt != nullptr && vt->ext != nullptr && vt->ext->modes != nullptr ? vt->ext->modes->modes
                                                                            : terminal_modes{};
}

terminal_modes read_terminal_modes(dv_vt *vt) {
    if (vt == nullptr) return {};
    dv_vt_lock(vt);
    terminal_modes modes = terminal_modes_locked(vt);
    dv_vt_unlock(vt);
    return modes;
}

terminal_modes current_mouse_modes(dv_vt *vt) {
    terminal_modes modes;
    if (!vt || !vt->ext) return modes;
    // A byte of 0x23 reads as tracking 3 (button) and encoding 2 (sgr).
    const uint8_t bits = __atomic_load_n(&vt->ext->published_mouse, __ATOMIC_ACQUIRE);
    modes.tracking = static_cast<mouse_tracking>(bits & 0x0f);
    modes.encoding = static_cast<mouse_encoding>(bits >> 4);
    return modes;
}

std::vector<clipboard_write> clipboard_since(dv_vt *vt, uint64_t seq) {
    std::vector<clipboard_write> out;
    if (vt == nullptr) return out;
    dv_vt_lock(vt);
    // The exception is caught here so that the unlock below still runs.
    try {
        if (vt->ext->modes != nullptr)
            for (const clipboard_write &w : vt->ext->modes->clipboard)
                if (w.seq > seq) out.push_back(w);
    } catch (...) {
        out.clear();  // out of memory: none told this time
    }
    dv_vt_unlock(vt);
    return out;
}

const char *tracking_name(mouse_tracking t) {
    // Indexed by the enum's value, so the order must follow mouse_tracking.
    static const char *const kNames[] = {"none", "x10", "normal", "button", "any"};
    return kNames[static_cast<int>(t)];
}

const char *encoding_name(mouse_encoding e) {
    static const char *const kNames[] = {"default", "utf8", "sgr", "urxvt"};
    return kNames[static_cast<int>(e)];
}

const char *cursor_shape_name(int style) {
    return style <= 2 ? "block" : style <= 4 ? "underline" : "bar";
}

// Styles 0, 1, 3 and 5 blink; 2, 4 and 6 are steady.
bool cursor_blinks(int style) { return style <= 1 || style % 2 == 1; }

}  // namespace dvmux::vt
