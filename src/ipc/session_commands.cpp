// The commands served on a looked-up session or its active window. Each reads
// its operands from the request and calls one operation; the registry lock is
// held by the caller throughout.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ipc/commands.h"
#include "ipc/json_text.h"
#include "session/session_internal.h"

namespace dvmux::ipc {
namespace {

constexpr int kReadDefault = 4096;
constexpr int kReadMax = 16384;

int int_field(const char *request, const char *key, int fallback) {
    int32_t value = fallback;
    json_get_int(request, key, &value);
    return value;
}

// An empty string field stands for none.
const char *or_null(const char *text) { return text[0] != '\0' ? text : nullptr; }

Outcome status(int result) { return {ReplyShape::status, result, nullptr}; }

Outcome new_window(const char *request, dv_session *session, dv_window *) {
    char name[64], subcmd[512];
    json_get_str(request, "name", name, sizeof name);
    json_get_str(request, "subcmd", subcmd, sizeof subcmd);
    return {ReplyShape::index, dv_session_new_window(session, or_null(name), or_null(subcmd)),
            nullptr};
}

Outcome select_window(const char *request, dv_session *session, dv_window *) {
    return status(dv_session_select_window(session, int_field(request, "index", 0)));
}

Outcome split_pane(const char *request, dv_session *, dv_window *window) {
    char subcmd[512], start_dir[512];
    json_get_str(request, "subcmd", subcmd, sizeof subcmd);
    json_get_str(request, "start_dir", start_dir, sizeof start_dir);
    const int horizontal = int_field(request, "horizontal", 0);
    return {ReplyShape::pane_id,
            dv_window_split_pane(window, horizontal, or_null(subcmd), or_null(start_dir)), nullptr};
}

Outcome select_pane(const char *request, dv_session *, dv_window *window) {
    return status(dv_window_select_pane(window, int_field(request, "pane_id", 0)));
}

Outcome resize_pane(const char *request, dv_session *, dv_window *window) {
    return status(dv_window_resize_pane(window, int_field(request, "pane_id", 0),
                                        int_field(request, "cols", DV_DEFAULT_COLS),
                                        int_field(request, "rows", DV_DEFAULT_ROWS)));
}

Outcome toggle_zoom(const char *request, dv_session *, dv_window *window) {
    return {ReplyShape::zoomed, dv_window_toggle_zoom(window, int_field(request, "pane_id", -1)),
            nullptr};
}

Outcome set_layout(const char *request, dv_session *, dv_window *window) {
    char layout[64];
    json_get_str(request, "layout", layout, sizeof layout);
    return status(dv_window_set_layout(window, layout));
}

Outcome set_sync_panes(const char *request, dv_session *, dv_window *window) {
    return status(dv_window_set_sync_panes(window, int_field(request, "enable", 0)));
}

Outcome list_panes(const char *, dv_session *, dv_window *window) {
    return {ReplyShape::list, 0, dv_window_list_panes_json(window)};
}

Outcome send_keys(const char *request, dv_session *session, dv_window *) {
    char keys[4096];
    json_get_str(request, "keys", keys, sizeof keys);
    return {ReplyShape::written, dv_session_send_keys(session, keys), nullptr};
}

Outcome write_data(const char *request, dv_session *session, dv_window *) {
    char data[4096];
    json_get_str(request, "data", data, sizeof data);
    return {ReplyShape::written, dv_session_write(session, data, static_cast<int>(strlen(data))),
            nullptr};
}

// A read outcome without text means the buffer could not be allocated, and
// the connection is closed without a reply.
Outcome read_data(const char *request, dv_session *session, dv_window *) {
    int max_len = int_field(request, "max_len", kReadDefault);
    if (max_len < 1 || max_len > kReadMax) max_len = kReadDefault;
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(max_len) + 1));
    if (buf == nullptr) return {ReplyShape::read, -1, nullptr};
    const int result = dv_session_read(session, buf, max_len);
    buf[result > 0 ? result : 0] = '\0';
    return {ReplyShape::read, result, buf};
}

Outcome capture_pane(const char *request, dv_session *session, dv_window *) {
    return {ReplyShape::capture, 0,
            dv_session_capture_pane(session, int_field(request, "strip_ws", 0),
                                    int_field(request, "start_line", 0),
                                    int_field(request, "end_line", 0))};
}

Outcome scroll_viewport(const char *request, dv_session *session, dv_window *) {
    return {ReplyShape::offset,
            dv_session_scroll_viewport(session, int_field(request, "pane_id", -1),
                                       int_field(request, "delta", 0)),
            nullptr};
}

Outcome set_size(const char *request, dv_session *session, dv_window *) {
    return status(dv_session_set_size(session, int_field(request, "cols", DV_DEFAULT_COLS),
                                      int_field(request, "rows", DV_DEFAULT_ROWS)));
}

// Every pane of the session, and every later one, takes the named profile.
Outcome set_emulation(const char *request, dv_session *session, dv_window *) {
    char name[16];
    json_get_str(request, "emulation", name, sizeof name);
    const int profile = session::emulation_from_name(name);
    if (profile >= 0) session::session_set_emulation(session, profile);
    return {ReplyShape::emulation, profile >= 0 ? 0 : -1, nullptr};
}

const SessionCommand kCommands[] = {
    {"new-window", false, new_window},
    {"select-window", false, select_window},
    {"split-pane", true, split_pane},
    {"select-pane", true, select_pane},
    {"resize-pane", true, resize_pane},
    {"toggle-zoom", true, toggle_zoom},
    {"set-layout", true, set_layout},
    {"set-sync-panes", true, set_sync_panes},
    {"list-panes", true, list_panes},
    {"send-keys", true, send_keys},
    {"write", true, write_data},
    {"read", true, read_data},
    {"capture-pane", true, capture_pane},
    {"scroll-viewport", true, scroll_viewport},
    {"set-size", true, set_size},
    {"capture-screen", true, capture_screen},
    {"set-emulation", false, set_emulation},
};

}  // namespace

const SessionCommand *find_session_command(const char *cmd) {
    for (const SessionCommand &command : kCommands)
        if (strcmp(command.name, cmd) == 0) return &command;
    return nullptr;
}

}  // namespace dvmux::ipc
