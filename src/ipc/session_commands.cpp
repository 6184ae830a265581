// The commands served on a looked-up session or its active window. Each reads
// its operands from the request and calls one operation; the registry lock is
// held by the caller throughout, except for the work on a screen, which comes
// after it (Outcome::later).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "common/base64.h"
#include "common/request_defaults.h"
#include "ipc/commands.h"
#include "ipc/ipc_internal.h"
#include "ipc/ready_reply.h"
#include "ipc/spawn_fields.h"
#include "session/pane_access.h"
#include "session/pane_ext.h"
#include "session/pane_signal.h"
#include "session/session_internal.h"

namespace dvmux::ipc {
namespace {

constexpr int kReadDefault = kReadMaxLenDefault;
constexpr int kReadMax = kReadMaxLenMost;

constexpr const char *kWindowLimit = "Window limit reached (32 windows)";
constexpr const char *kPaneLimit = "Pane limit reached (32 panes)";
static_assert(DV_MAX_WINDOWS == 32 && DV_MAX_PANES == 32, "the messages name the limits");

// An empty string field stands for none.
const char *or_null(const std::string &text) { return !text.empty() ? text.c_str() : nullptr; }

Outcome status(int result) { return {ReplyShape::status, result, nullptr}; }

// The pane a request names by its "window" and "pane_id" fields; absent or
// negative, the active ones.
struct PaneName {
    int window;
    int pane_id;
};

PaneName pane_name(const Request &request) {
    return {request.integer("window", -1), request.integer("pane_id", -1)};
}

// "select": 0 leaves the focus where it was; the new window or pane takes it by default.
bool select_field(const Request &request) { return request.integer("select", 1) != 0; }

// "reflow":0 gives the new window's panes (or the new pane) screens that only
// cut or pad their rows on a resize; the option is in place before the first
// pane is made, so even its first fitting to the layout keeps its rows.
struct NoReflowWhile {
    int &options;
    int saved;
    NoReflowWhile(const Request &request, int &field) : options(field), saved(field) {
        if (request.integer("reflow", 1) == 0) options |= session::k_no_reflow;
    }
    ~NoReflowWhile() { options = saved; }
};

// Without a "start_dir" the window starts in the session's start directory.
Outcome new_window(const Request &request, dv_session *session, dv_window *) {
    const std::string name = request.text("name", 64);
    const std::string subcmd = request.text("subcmd", 512);
    const bool select = select_field(request);
    const ReadyAsk ready = ready_ask(request);
    NoReflowWhile no_reflow(request, session->emulation);
    const session::pane_spawn spawn = spawn_of(request, session::session_start_dir(session));
    const session::ScopedSpawn spawning(&spawn);
    Outcome o{ReplyShape::index,
              session::new_window_focus(session, or_null(name), or_null(subcmd), select), nullptr};
    // A full session says so; a program that cannot run says why; other
    // failures keep their reply without a reason.
    if (o.result < 0 && session->window_count >= DV_MAX_WINDOWS) o.error = kWindowLimit;
    if (o.result < 0 && !session::noted_spawn_error().empty()) o.error = spawn_failure("");
    if (o.result >= 0) answer_when_ready(ready, &o, session->name, o.result, -1);
    return o;
}

Outcome select_window(const Request &request, dv_session *session, dv_window *) {
    return status(dv_session_select_window(session, request.integer("index", 0)));
}

// Without a "start_dir" the pane starts in the session's start directory.
Outcome split_pane(const Request &request, dv_session *session, dv_window *window) {
    const std::string subcmd = request.text("subcmd", 512);
    const std::string start_dir = request.text("start_dir", 512);
    const int horizontal = request.integer("horizontal", 0);
    const bool select = select_field(request);
    const ReadyAsk ready = ready_ask(request);
    NoReflowWhile no_reflow(request, window->emulation);
    const session::pane_spawn spawn = spawn_of(request, session::session_start_dir(session));
    const session::ScopedSpawn spawning(&spawn);
    Outcome o{
        ReplyShape::pane_id,
        session::split_pane_focus(window, horizontal, or_null(subcmd), or_null(start_dir), select),
        nullptr};
    if (o.result < 0 && window->pane_count >= DV_MAX_PANES) o.error = kPaneLimit;
    if (o.result < 0 && !session::noted_spawn_error().empty()) o.error = spawn_failure("");
    if (o.result >= 0) answer_when_ready(ready, &o, session->name, window->index, o.result);
    return o;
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

// An optional "window" lists another window's panes without moving the focus.
Outcome list_panes(const Request &request, dv_session *session, dv_window *window) {
    if (request.has("window")) {
        const char *error = nullptr;
        window = session::target_window(session, request.integer("window", -1), &error);
        if (window == nullptr) return {ReplyShape::failure, -1, nullptr, error};
    }
    return {ReplyShape::list, 0, dv_window_list_panes_json(window)};
}

// Keys and data are written whole, or the reply is an error saying why.
// "literal" sends the keys as they stand, without reading key names.
Outcome send_keys(const Request &request, dv_session *session, dv_window *) {
    const std::string keys = request.text("keys", 4096);
    const bool literal = request.integer("literal", 0) != 0;
    const bool strict = request.integer("strict", 0) != 0;
    const PaneName name = pane_name(request);
    Outcome o{ReplyShape::written, 0, nullptr};
    // "strict": a bare word that is no key name is an error, and nothing is typed.
    if (!literal && strict && (o.error = session::unknown_key_name(keys.c_str())) != nullptr) {
        o.result = -1;
        return o;
    }
    o.result = session::pane_send_keys(session, name.window, name.pane_id, keys.c_str(), literal,
                                       &o.error);
    return o;
}

// "data_b64" carries any bytes, NULs too; a part written is told as such.
Outcome write_bytes(const std::string &b64, const PaneName &name, dv_session *session) {
    std::string bytes;
    if (!base64::decode(b64, &bytes))
        return {ReplyShape::failure, -1, nullptr, "Field 'data_b64' is not base64"};
    Outcome o{ReplyShape::written, 0, nullptr};
    int partial = 0;
    o.result = session::pane_write(session, name.window, name.pane_id, bytes.data(),
                                   static_cast<int>(bytes.size()), &o.error, &partial);
    if (o.result >= 0 || partial == 0) return o;
    const std::string members = "\"written\":" + std::to_string(partial) + ",";
    return {ReplyShape::ready, 0, error_reply(o.error, members.c_str())};
}

Outcome write_data(const Request &request, dv_session *session, dv_window *) {
    // The data goes whole, a decoded \u0000 included; the request's own
    // bound (1 MiB) is its bound.
    const std::string data = request.bytes("data");
    bool binary = false;
    const std::string b64 = request.text("data_b64", kRequestMax, &binary);
    const PaneName name = pane_name(request);
    if (binary) return write_bytes(b64, name, session);
    Outcome o{ReplyShape::written, 0, nullptr};
    o.result = session::pane_write(session, name.window, name.pane_id, data.data(),
                                   static_cast<int>(data.size()), &o.error);
    return o;
}

// A read outcome without text means the buffer could not be allocated, and
// the connection is closed without a reply.
Outcome read_data(const Request &request, dv_session *session, dv_window *) {
    int max_len = request.integer("max_len", kReadDefault);
    if (max_len < 1 || max_len > kReadMax) max_len = kReadDefault;
    const PaneName name = pane_name(request);
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(max_len) + 1));
    if (buf == nullptr) return {ReplyShape::read, -1, nullptr};
    Outcome o{ReplyShape::read, 0, buf};
    o.result = session::pane_read(session, name.window, name.pane_id, buf, max_len, &o.error);
    buf[o.result > 0 ? o.result : 0] = '\0';
    o.dropped = session::pane_read_dropped(session, name.window, name.pane_id);
    if (o.result < 0 && o.error != nullptr && strcmp(o.error, "Pane has exited") == 0) {
        // The status was recorded before the output's end, so it is here to tell.
        const std::string ended = session::pane_exit_members(session, name.window, name.pane_id);
        free(buf);
        const std::string members =
            "\"data\":\"\",\"len\":-1," + (ended.empty() ? "" : ended + ",");
        return {ReplyShape::ready, 0, error_reply(o.error, members.c_str())};
    }
    return o;
}

// The pane is found under the registry lock, its screen read after it.
Outcome capture_pane(const Request &request, dv_session *session, dv_window *) {
    const int strip_ws = request.integer("strip_ws", 0);
    const int start_line = request.integer("start_line", 0);
    const int end_line = request.integer("end_line", 0);
    const PaneName name = pane_name(request);
    Outcome o{ReplyShape::capture, 0, nullptr};
    dv_pane *pane = session::target_pane(session, name.window, name.pane_id, &o.error);
    // Without a pane named, a window without an active pane captures as empty.
    if (pane == nullptr && !request.has("window") && !request.has("pane_id")) {
        o.error = nullptr;
        o.text = strdup("");
        return o;
    }
    const std::shared_ptr<dv_vt> vt = session::screen_ref(pane);
    if (pane == nullptr) return o;
    if (vt == nullptr) {
        o.text = strdup("");
        return o;
    }
    o.later = [=] {
        char *text = dv_vt_capture_text(vt.get(), strip_ws, start_line, end_line);
        return Outcome{ReplyShape::capture, 0, text != nullptr ? text : strdup("")};
    };
    return o;
}

// Without a "window" a pane the active window lacks scrolls nothing and gives
// offset 0; with one, a pane that is not found is an error.
Outcome scroll_viewport(const Request &request, dv_session *session, dv_window *) {
    const PaneName name = pane_name(request);
    const int delta = request.integer("delta", 0);
    Outcome o{ReplyShape::offset, 0, nullptr};
    dv_pane *pane = session::target_pane(session, name.window, name.pane_id, &o.error);
    if (pane == nullptr) {
        if (name.window < 0) o.error = nullptr;
        o.result = name.window < 0 ? 0 : -1;
        return o;
    }
    const std::shared_ptr<dv_vt> vt = session::screen_ref(pane);
    if (vt == nullptr) return o;
    o.later = [=] { return Outcome{ReplyShape::offset, dv_vt_scroll(vt.get(), delta), nullptr}; };
    return o;
}

// "file" starts appending the pane's raw output to that file, or with
// "format":"asciicast" a recording (with "input":1 its input too); "stop" ends it.
Outcome pipe_pane(const Request &request, dv_session *session, dv_window *) {
    const std::string file = request.text("file", 4096);
    const bool stop = request.integer("stop", 0) != 0;
    const std::string format = request.text("format", 32);
    const bool input = request.integer("input", 0) != 0;
    const PaneName name = pane_name(request);
    Outcome o{ReplyShape::status, -1, nullptr};
    if (stop == !file.empty())
        o.error = stop ? "Give either file or stop" : "Pipe file is required";
    else if (!format.empty() && format != "raw" && format != "asciicast")
        o.error = "Unknown pipe format (raw or asciicast)";
    else if (!stop && format == "asciicast")
        o.result =
            session::pane_record(session, name.window, name.pane_id, file.c_str(), input, &o.error);
    else
        o.result = session::pane_pipe(session, name.window, name.pane_id,
                                      stop ? nullptr : file.c_str(), &o.error);
    return o;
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
    {"new-window", false, new_window,
     "name subcmd select reflow argv env start_dir ready timeout_ms"},
    {"select-window", false, select_window, "index"},
    {"split-pane", true, split_pane,
     "horizontal subcmd start_dir select reflow argv env ready timeout_ms"},
    {"select-pane", true, select_pane, "pane_id"},
    {"resize-pane", true, resize_pane, "pane_id cols rows"},
    {"toggle-zoom", true, toggle_zoom, "pane_id"},
    {"set-layout", true, set_layout, "layout"},
    {"set-sync-panes", true, set_sync_panes, "enable"},
    {"list-panes", true, list_panes, "window"},
    {"send-keys", true, send_keys, "keys literal window pane_id strict"},
    {"write", true, write_data, "data window pane_id data_b64"},
    {"read", true, read_data, "max_len window pane_id"},
    {"capture-pane", true, capture_pane, "strip_ws start_line end_line window pane_id"},
    {"scroll-viewport", true, scroll_viewport, "window pane_id delta"},
    {"set-size", true, set_size, "cols rows"},
    {"capture-screen", true, capture_screen, "since palette window pane_id"},
    {"set-emulation", false, set_emulation, "emulation"},
    {"pipe-pane", true, pipe_pane, "window pane_id file stop format input"},
};

}  // namespace

void add_session_commands(std::vector<CommandEntry> *catalog) {
    for (const SessionCommand &command : kCommands)
        catalog->push_back({command.name, command.fields});
    for (const SessionCommand &command : kCaptureCommands)
        catalog->push_back({command.name, command.fields});
    add_automation_commands(catalog);
}

const SessionCommand *find_session_command(const char *cmd) {
    for (const SessionCommand &command : kCommands)
        if (strcmp(command.name, cmd) == 0) return &command;
    for (const SessionCommand &command : kCaptureCommands)
        if (strcmp(command.name, cmd) == 0) return &command;
    return find_automation_command(cmd);
}

}  // namespace dvmux::ipc
