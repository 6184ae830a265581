// The commands served on a looked-up session or its active window. Each reads
// its operands from the request and calls one operation; the registry lock is
// held by the caller throughout.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ipc/commands.h"
#include "session/session_internal.h"

namespace dvmux::ipc {
namespace {

constexpr int kReadDefault = 4096;
constexpr int kReadMax = 16384;

// An empty string field stands for none.
const char *or_null(const std::string &text) { return !text.empty() ? text.c_str() : nullptr; }

Outcome status(int result) { return {ReplyShape::status, result, nullptr}; }

Outcome new_window(const Request &request, dv_session *session, dv_window *) {
    const std::string name = request.text("name", 64);
    const std::string subcmd = request.text("subcmd", 512);
    return {ReplyShape::index, dv_session_new_window(session, or_null(name), or_null(subcmd)),
            nullptr};
}

Outcome select_window(const Request &request, dv_session *session, dv_window *) {
    return status(dv_session_select_window(session, request.integer("index", 0)));
}

Outcome split_pane(const Request &request, dv_session *, dv_window *window) {
    const std::string subcmd = request.text("subcmd", 512);
    const std::string start_dir = request.text("start_dir", 512);
    const int horizontal = request.integer("horizontal", 0);
    return {ReplyShape::pane_id,
            dv_window_split_pane(window, horizontal, or_null(subcmd), or_null(start_dir)), nullptr};
}

Outcome select_pane(const Request &request, dv_session *, dv_window *window) {
    return status(dv_window_select_pane(window, request.integer("pane_id", 0)));
}

Outcome resize_pane(const Request &request, dv_session *, dv_window *window) {
    return status(dv_window_resize_pane(window, request.integer("pane_id", 0),
                                        request.integer("cols", DV_DEFAULT_COLS),
                                        request.integer("rows", DV_DEFAULT_ROWS)));
}

Outcome toggle_zoom(const Request &request, dv_session *, dv_window *window) {
    return {ReplyShape::zoomed, dv_window_toggle_zoom(window, request.integer("pane_id", -1)),
            nullptr};
}

Outcome set_layout(const Request &request, dv_session *, dv_window *window) {
    const std::string layout = request.text("layout", 64);
    return status(dv_window_set_layout(window, layout.c_str()));
}

Outcome set_sync_panes(const Request &request, dv_session *, dv_window *window) {
    return status(dv_window_set_sync_panes(window, request.integer("enable", 0)));
}

Outcome list_panes(const Request &, dv_session *, dv_window *window) {
    return {ReplyShape::list, 0, dv_window_list_panes_json(window)};
}

Outcome send_keys(const Request &request, dv_session *session, dv_window *) {
    const std::string keys = request.text("keys", 4096);
    return {ReplyShape::written, dv_session_send_keys(session, keys.c_str()), nullptr};
}

Outcome write_data(const Request &request, dv_session *session, dv_window *) {
    // A decoded \u0000 ends the data, as a NUL ends a searched field.
    const std::string data = request.text("data", 4096);
    return {ReplyShape::written,
            dv_session_write(session, data.c_str(), static_cast<int>(strlen(data.c_str()))),
            nullptr};
}

// A read outcome without text means the buffer could not be allocated, and
// the connection is closed without a reply.
Outcome read_data(const Request &request, dv_session *session, dv_window *) {
    int max_len = request.integer("max_len", kReadDefault);
    if (max_len < 1 || max_len > kReadMax) max_len = kReadDefault;
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(max_len) + 1));
    if (buf == nullptr) return {ReplyShape::read, -1, nullptr};
    const int result = dv_session_read(session, buf, max_len);
    buf[result > 0 ? result : 0] = '\0';
    return {ReplyShape::read, result, buf};
}

Outcome capture_pane(const Request &request, dv_session *session, dv_window *) {
    return {
        ReplyShape::capture, 0,
        dv_session_capture_pane(session, request.integer("strip_ws", 0),
                                request.integer("start_line", 0), request.integer("end_line", 0))};
}

Outcome scroll_viewport(const Request &request, dv_session *session, dv_window *) {
    return {ReplyShape::offset,
            dv_session_scroll_viewport(session, request.integer("pane_id", -1),
                                       request.integer("delta", 0)),
            nullptr};
}

Outcome set_size(const Request &request, dv_session *session, dv_window *) {
    return status(dv_session_set_size(session, request.integer("cols", DV_DEFAULT_COLS),
                                      request.integer("rows", DV_DEFAULT_ROWS)));
}

// Every pane of the session, and every later one, takes the named profile.
Outcome set_emulation(const Request &request, dv_session *session, dv_window *) {
    const std::string name = request.text("emulation", 16);
    const int profile = session::emulation_from_name(name.c_str());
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
    for (const SessionCommand &command : kCaptureCommands)
        if (strcmp(command.name, cmd) == 0) return &command;
    return nullptr;
}

}  // namespace dvmux::ipc
