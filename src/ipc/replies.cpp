// Reply lines of the session commands. Every text placed inside a JSON string
// is escaped here, after the registry lock has been released.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ipc/commands.h"
#include "json/json_text.h"

namespace dvmux::ipc {
namespace {

// Turns the Outcome a command leaves behind into a malloc'ed reply, or null when none can be
// built. format_outcome is the way in: failed sorts errors from results, then failed_reply or the
// branch for the shape writes the line, and the outcome's text is freed last. error_reply and
// format_reply also serve handlers that answer without an Outcome.
const char *ok_or_error(bool ok) { return ok ? "ok" : "error"; }

// The new-window and split-pane form: a negative result is an error with rc -1.
char *numbered(const char *member, int result) {
    // The member is sent on failure too: 3 gives rc 0 and index 3, while -1 gives status error, rc
    // -1 and index -1.
    return format_reply("{\"status\":\"%s\",\"rc\":%d,\"%s\":%d}\n", ok_or_error(result >= 0),
                        result >= 0 ? 0 : -1, member, result);
}

char *read_reply(const char *data, int len, uint64_t dropped) {
    char *escaped = escape_json_str(data);
    if (escaped == nullptr) return nullptr;
    const std::string lost = dropped > 0 ? ",\"dropped\":" + std::to_string(dropped) : "";
    char *reply = format_reply("{\"status\":\"ok\",\"rc\":0,\"data\":\"%s\",\"len\":%d%s}\n",
                               escaped, len, lost.c_str());
    free(escaped);
    return reply;
}

// Joined by hand rather than formatted: a capture can outgrow what one
// formatted text may hold.
char *capture_reply(const char *text) {
    static const char kHead[] = "{\"status\":\"ok\",\"rc\":0,\"data\":\"";
    static const char kTail[] = "\"}\n";
    char *escaped = escape_json_str(text);
    if (escaped == nullptr) return nullptr;
    const size_t len = strlen(escaped);
    // Only the tail's sizeof keeps its NUL, so the sum has exactly one byte for the terminator,
    // and the last memcpy writes it.
    char *reply = static_cast<char *>(malloc(sizeof kHead - 1 + len + sizeof kTail));
    if (reply != nullptr) {
        memcpy(reply, kHead, sizeof kHead - 1);
        memcpy(reply + sizeof kHead - 1, escaped, len);
        memcpy(reply + sizeof kHead - 1 + len, kTail, sizeof kTail);
    }
    free(escaped);
    return reply;
}

// A failed input or read keeps the member its clients look for.
char *failed_reply(const Outcome &o) {
    switch (o.shape) {
        case ReplyShape::written:
            return error_reply(o.error != nullptr ? o.error : "Input not written",
                               "\"written\":-1,");
        case ReplyShape::read:
            return error_reply(o.error != nullptr ? o.error : "Read failed",
                               "\"data\":\"\",\"len\":-1,");
        case ReplyShape::zoomed:
            return error_reply(o.error != nullptr ? o.error : "Pane not found",
                               "\"zoomed\":false,");
        case ReplyShape::index:
            return error_reply(o.error, "\"index\":-1,");
        case ReplyShape::pane_id:
            return error_reply(o.error, "\"pane_id\":-1,");
        default:
            return error_reply(o.error != nullptr ? o.error : "Failed", "");
    }
}

// Where a negative result marks the failure, error only supplies the message. The default shapes
// fail only when error is set, so a status of -1 without a message passes here and reply_for
// writes it with its own rc.
bool failed(const Outcome &o) {
    switch (o.shape) {
        case ReplyShape::written:
        case ReplyShape::read:
        case ReplyShape::zoomed:
            return o.result < 0;
        case ReplyShape::failure:
            return true;
        default:
            return o.error != nullptr;
    }
}

char *reply_for(const Outcome &o) {
    if (failed(o)) return failed_reply(o);
    switch (o.shape) {
        case ReplyShape::status:
            return format_reply("{\"status\":\"%s\",\"rc\":%d}\n", ok_or_error(o.result == 0),
                                o.result);
        case ReplyShape::index:
            return numbered("index", o.result);
        case ReplyShape::pane_id:
            return numbered("pane_id", o.result);
        case ReplyShape::zoomed:
            return format_reply("{\"status\":\"ok\",\"rc\":%d,\"zoomed\":%s}\n", o.result,
                                o.result == 1 ? "true" : "false");
        case ReplyShape::list:
            return format_reply("{\"status\":\"ok\",\"rc\":0,\"data\":%s}\n",
                                o.text != nullptr ? o.text : "[]");
        case ReplyShape::written:
            return format_reply("{\"status\":\"ok\",\"rc\":0,\"written\":%d}\n", o.result);
        case ReplyShape::read:
            return o.text != nullptr ? read_reply(o.text, o.result, o.dropped) : nullptr;
        case ReplyShape::capture:
            return capture_reply(o.text);
        case ReplyShape::offset:
            return format_reply("{\"status\":\"ok\",\"rc\":0,\"offset\":%d}\n", o.result);
        case ReplyShape::screen:
            return screen_reply(o.text);
        case ReplyShape::ready:
            return o.text != nullptr ? strdup(o.text) : nullptr;
        case ReplyShape::emulation:
            if (o.result != 0)
                return format_reply(
                    "{\"status\":\"error\",\"rc\":-1,\"error\":\"Unknown emulation\"}\n");
            return format_reply("{\"status\":\"ok\",\"rc\":0}\n");
        case ReplyShape::composed:
            return composed_reply(o.result, o.text);
        case ReplyShape::failure:
            break;
    }
    return nullptr;
}

}  // namespace

// members goes in as raw JSON before the error member, so it must be empty or end with a comma, as
// "\"written\":-1," does. Only message is escaped.
char *error_reply(const char *message, const char *members) {
    char *escaped = escape_json_str(message);
    if (escaped == nullptr) return nullptr;
    char *reply =
        format_reply("{\"status\":\"error\",\"rc\":-1,%s\"error\":\"%s\"}\n", members, escaped);
    free(escaped);
    return reply;
}

// Most replies are short: they are formatted once, on the stack, and only a
// longer one is formatted again at its length.
char *format_reply(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    char small[256];
    const int len = vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    char *reply = len >= 0 ? static_cast<char *>(malloc(static_cast<size_t>(len) + 1)) : nullptr;
    if (reply != nullptr && static_cast<size_t>(len) < sizeof small)
        memcpy(reply, small, static_cast<size_t>(len) + 1);
    else if (reply != nullptr)
        vsnprintf(reply, static_cast<size_t>(len) + 1, fmt, again);
    va_end(again);
    return reply;
}

// Takes ownership of outcome.text and frees it on error paths too, so a command may return both a
// buffer and an error. outcome.error is not freed.
char *format_outcome(Outcome outcome) {
    char *reply = reply_for(outcome);
    free(outcome.text);
    return reply;
}

}  // namespace dvmux::ipc
