#include "session/mouse_input.h"

#include <chrono>
#include <vector>

#include "session/pane_access.h"
#include "session/session_internal.h"

namespace dvmux::session {
namespace {

using vt::mouse_encoding;
using vt::mouse_tracking;

constexpr int kReleaseCode = 3;  // a release, and motion with no button, in the legacy forms
constexpr int kMotion = 32;
constexpr int kWheel = 64;

// One press, release or motion report.
struct report {
    int code;       // button code with the modifier and motion bits
    bool released;  // SGR tells a release by its final byte and keeps the button
};

// The reports an action makes, given what the tracking mode sends.
bool reports_of(mouse_tracking tracking, const mouse_event &e, std::vector<report> *out,
                const char **error) {
    const int button = e.button - 1;
    int mods = 0;
    if (tracking != mouse_tracking::x10)  // X10 reports carry no modifiers
        mods = (e.shift ? 4 : 0) | (e.alt ? 8 : 0) | (e.ctrl ? 16 : 0);
    const bool releases = tracking != mouse_tracking::x10;
    switch (e.action) {
        case mouse_action::press:
            out->push_back({button | mods, false});
            return true;
        case mouse_action::click:
            out->push_back({button | mods, false});
            if (releases) out->push_back({button | mods, true});
            return true;
        case mouse_action::release:
            if (releases) out->push_back({button | mods, true});
            break;
        case mouse_action::wheel_up:
        case mouse_action::wheel_down:
            if (releases)
                out->push_back(
                    {(kWheel + (e.action == mouse_action::wheel_down ? 1 : 0)) | mods, false});
            break;
        case mouse_action::drag:
            if (tracking == mouse_tracking::button || tracking == mouse_tracking::any)
                out->push_back({(button + kMotion) | mods, false});
            break;
        case mouse_action::move:
            if (tracking == mouse_tracking::any)
                out->push_back({(kReleaseCode + kMotion) | mods, false});
            break;
    }
    if (!out->empty()) return true;
    *error = "Pane's mouse mode does not report this action";
    return false;
}

// A value of the default and UTF-8 encodings: the number plus 32, one byte,
// or one UTF-8 character up to U+07FF.
bool add_coded(int value, bool utf8, std::string *out) {
    const int v = value + 32;
    if (v < 0x80 || (!utf8 && v < 0x100)) {
        out->push_back(static_cast<char>(v));
        return true;
    }
    if (!utf8 || v > 0x7FF) return false;
    out->push_back(static_cast<char>(0xC0 | v >> 6));
    out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
    return true;
}

bool add_report(mouse_encoding encoding, const report &r, int col, int row, std::string *out) {
    switch (encoding) {
        case mouse_encoding::sgr:
            *out += "\x1b[<" + std::to_string(r.code) + ";" + std::to_string(col) + ";" +
                    std::to_string(row) + (r.released ? "m" : "M");
            return true;
        case mouse_encoding::urxvt: {
            const int code = r.released ? (kReleaseCode | (r.code & ~3)) : r.code;
            *out += "\x1b[" + std::to_string(code + 32) + ";" + std::to_string(col) + ";" +
                    std::to_string(row) + "M";
            return true;
        }
        default: {
            const bool utf8 = encoding == mouse_encoding::utf8;
            const int code = r.released ? (kReleaseCode | (r.code & ~3)) : r.code;
            *out += "\x1b[M";
            return add_coded(code, false, out) && add_coded(col, utf8, out) &&
                   add_coded(row, utf8, out);
        }
    }
}

}  // namespace

bool mouse_action_named(const std::string &name, mouse_action *out) {
    static const struct {
        const char *name;
        mouse_action action;
    } kActions[] = {{"press", mouse_action::press},
                    {"release", mouse_action::release},
                    {"click", mouse_action::click},
                    {"move", mouse_action::move},
                    {"drag", mouse_action::drag},
                    {"wheel-up", mouse_action::wheel_up},
                    {"wheel-down", mouse_action::wheel_down}};
    for (const auto &a : kActions)
        if (name == a.name) {
            *out = a.action;
            return true;
        }
    return false;
}

std::string encode_mouse(const vt::terminal_modes &modes, const mouse_event &event,
                         const char **error) {
    if (modes.tracking == mouse_tracking::none) {
        *error = "Pane does not accept mouse input";
        return {};
    }
    std::vector<report> reports;
    if (!reports_of(modes.tracking, event, &reports, error)) return {};
    std::string out;
    for (const report &r : reports)
        if (!add_report(modes.encoding, r, event.x + 1, event.y + 1, &out)) {
            *error = "Position beyond what the encoding carries";
            return {};
        }
    return out;
}

int pane_send_mouse(dv_session *session, int window, int pane_id, const mouse_event &event,
                    const char **error) {
    dv_pane *pane = target_pane(session, window, pane_id, error);
    if (pane == nullptr) return -1;
    if (event.x < 0 || event.y < 0 || event.x >= pane->width || event.y >= pane->height) {
        *error = "Position outside the pane";
        return -1;
    }
    const std::string bytes = encode_mouse(vt::current_mouse_modes(pane->vt), event, error);
    if (bytes.empty()) return -1;
    return write_whole(session, pane, bytes.data(), static_cast<int>(bytes.size()),
                       std::chrono::steady_clock::now() + kInputWait, error);
}

}  // namespace dvmux::session
