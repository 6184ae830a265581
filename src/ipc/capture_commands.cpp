// "capture", "search" and "clear-history": styled captures, history search
// and clearing of any pane of a session, named by "window" and "pane_id"
// (each absent or negative for the active one). The pane is found under the
// registry lock; its screen is read after the lock is let go, through a
// reference that keeps it alive, and escaping and the reply line come last.
//
// Replies: capture {"status":"ok","rc":0,"format":F,"data":TEXT}, where TEXT
// is a string, or for the json format the capture's object itself; search
// {"status":"ok","rc":0,"matches":[...],"count":N,"more":B}; clear-history
// {"status":"ok","rc":0}. A failure is {"status":"error","rc":-1,"error":M}.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "ipc/commands.h"
#include "json/json_text.h"
#include "session/pane_ext.h"
#include "session/session_internal.h"

namespace dvmux::ipc {
namespace {

// What the text of a composed outcome holds (its result field).
enum Composed { kError = 0, kTextCapture, kJsonCapture, kSearch, kDone };

Outcome composed(Composed kind, char *text) { return {ReplyShape::composed, kind, text}; }

Outcome failure(const char *message) { return composed(kError, strdup(message)); }

std::shared_ptr<dv_vt> screen_of(const Request &request, dv_session *session, const char **error) {
    dv_pane *pane = session::target_pane(session, request.integer("window", -1),
                                         request.integer("pane_id", -1), error);
    std::shared_ptr<dv_vt> screen = session::screen_ref(pane);
    if (pane != nullptr && screen == nullptr) *error = "Pane not found";
    return screen;
}

Outcome deferred(std::function<Outcome()> work) {
    Outcome outcome = composed(kDone, nullptr);
    outcome.later = std::move(work);
    return outcome;
}

Outcome capture(const Request &request, dv_session *session, dv_window *) {
    const std::string format = request.text("format", 16);
    int flags = request.integer("join_wrapped", 0) != 0 ? DV_CAPTURE_JOIN_WRAPPED : 0;
    if (request.integer("strip_ws", 0) != 0) flags |= DV_CAPTURE_STRIP;
    const int start = request.integer("start_line", 0);
    const int end = request.integer("end_line", 0);
    const char *missing = nullptr;
    std::shared_ptr<dv_vt> vt = screen_of(request, session, &missing);
    if (vt == nullptr) return failure(missing);
    return deferred([=] {
        char error[256] = "";
        char *text =
            dv_vt_capture_as(vt.get(), format.c_str(), start, end, flags, error, sizeof error);
        if (text == nullptr) return failure(error);
        return composed(format == "json" ? kJsonCapture : kTextCapture, text);
    });
}

Outcome search(const Request &request, dv_session *session, dv_window *) {
    bool has_regex = false;
    const std::string regex = request.text("regex", 4096, &has_regex);
    const int most = request.integer("max", 0);
    if (!has_regex) return failure("Missing regex");
    const char *missing = nullptr;
    std::shared_ptr<dv_vt> vt = screen_of(request, session, &missing);
    if (vt == nullptr) return failure(missing);
    return deferred([=] {
        char error[256] = "";
        char *found = dv_vt_search(vt.get(), regex.c_str(), most, error, sizeof error);
        return found != nullptr ? composed(kSearch, found) : failure(error);
    });
}

Outcome clear_history(const Request &request, dv_session *session, dv_window *) {
    const char *missing = nullptr;
    std::shared_ptr<dv_vt> vt = screen_of(request, session, &missing);
    if (vt == nullptr) return failure(missing);
    return deferred([vt] {
        dv_vt_clear_history(vt.get());
        return composed(kDone, nullptr);
    });
}

char *with_body(const char *head, const char *body, size_t body_len, const char *tail) {
    const size_t head_len = strlen(head), tail_len = strlen(tail);
    char *reply = static_cast<char *>(malloc(head_len + body_len + tail_len + 1));
    if (reply == nullptr) return nullptr;
    memcpy(reply, head, head_len);
    memcpy(reply + head_len, body, body_len);
    memcpy(reply + head_len + body_len, tail, tail_len + 1);
    return reply;
}

char *escaped_reply(const char *head, const char *text, const char *tail) {
    char *escaped = escape_json_str(text);
    if (escaped == nullptr) return nullptr;
    char *reply = with_body(head, escaped, strlen(escaped), tail);
    free(escaped);
    return reply;
}

}  // namespace

const SessionCommand kCaptureCommands[3] = {
    {"capture", false, capture, "format join_wrapped strip_ws start_line end_line window pane_id"},
    {"search", false, search, "regex max window pane_id"},
    {"clear-history", false, clear_history, "window pane_id"},
};

char *composed_reply(int kind, const char *text) {
    switch (kind) {
        case kTextCapture:
            return escaped_reply("{\"status\":\"ok\",\"rc\":0,\"data\":\"", text, "\"}\n");
        case kJsonCapture:
            return with_body("{\"status\":\"ok\",\"rc\":0,\"data\":", text, strlen(text), "}\n");
        case kSearch:  // the search's object, its members after status and rc
            return with_body("{\"status\":\"ok\",\"rc\":0,", text + 1, strlen(text + 1), "\n");
        case kDone:
            return format_reply("{\"status\":\"ok\",\"rc\":0}\n");
        default:
            return escaped_reply("{\"status\":\"error\",\"rc\":-1,\"error\":\"",
                                 text != nullptr ? text : "Out of memory", "\"}\n");
    }
}

}  // namespace dvmux::ipc
