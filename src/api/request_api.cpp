// One control request served in this process by the daemon's own dispatch,
// so a host reaches every command without a socket or a running daemon.
#include <string.h>

#include <string>

#include "api/api_state.h"
#include "dvmux.h"
#include "ipc/daemon_log.h"
#include "ipc/ipc_internal.h"
#include "json/reply_reader.h"
#include "json/request_fields.h"

namespace dvmux::api {
namespace {

thread_local ResultText t_reply("");

bool is_new_session(const char *line) {
    if (strstr(line, "new-session") == nullptr) return false;
    try {
        return ipc::Request(line).text("cmd", 64) == "new-session";
    } catch (const ipc::RequestError &) {
        return false;  // the dispatch answers it
    }
}

// As dvmux_session_new does, so other processes reach the new session; a
// daemon that does not start leaves the session to this process alone.
void start_default_daemon() {
    const std::string kept = last_error();
    dv_ipc_daemon_start(nullptr);
    set_error(kept.c_str());
}

// The request as a connection would deliver it: up to its first line feed.
const char *serve_line(const char *request_json) {
    const char *line_end = strchr(request_json, '\n');
    const size_t len =
        line_end != nullptr ? static_cast<size_t>(line_end - request_json) : strlen(request_json);
    if (len > ipc::kRequestMax)
        return t_reply.keep(
            strdup("{\"status\":\"error\",\"rc\":-1,\"error\":\"Request too large\"}\n"));
    const std::string line(request_json, len);
    if (is_new_session(line.c_str())) start_default_daemon();
    char *reply = ipc::serve_request(line.c_str());
    if (reply == nullptr) return nullptr;
    // An error reply leaves its reason as the last error too.
    if (strncmp(reply, "{\"status\":\"error\"", 17) == 0) {
        const ipc::ReplyFields fields = ipc::read_reply(reply);
        set_error(!fields.error.empty() ? fields.error.c_str() : "The request failed");
    }
    return t_reply.keep(reply);
}

}  // namespace
}  // namespace dvmux::api

using namespace dvmux::api;

extern "C" int dvmux_daemon_set_log(int fd, int level) {
    clear_error();
    if (level < DVMUX_LOG_OFF || level > DVMUX_LOG_DEBUG || (level != DVMUX_LOG_OFF && fd < 0)) {
        set_error("Log level or descriptor out of range");
        return -1;
    }
    dvmux::ipc::set_daemon_log(fd, static_cast<dvmux::ipc::LogLevel>(level));
    return 0;
}

extern "C" const char *dvmux_request(const char *request_json) {
    clear_error();
    if (request_json == nullptr) {
        set_error("No request");
        return nullptr;
    }
    try {
        const char *reply = serve_line(request_json);
        if (reply == nullptr) set_error("Out of memory");
        return reply;
    } catch (const std::exception &) {
        set_error("Out of memory");
        return nullptr;
    }
}
