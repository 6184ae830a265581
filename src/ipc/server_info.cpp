// "server-info": what a client may want to know of the server before it
// relies on it: its release, the protocol's, where and since when it listens,
// its load, its limits and its commands.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "common/version.h"
#include "dvmux.h"
#include "ipc/commands.h"
#include "ipc/ipc_internal.h"
#include "ipc/subscription.h"
#include "json/json_text.h"
#include "session/registry_lock.h"

namespace dvmux::ipc {
namespace {

std::string started_at(long long ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string limits() {
    char text[320];
    snprintf(text, sizeof text,
             "{\"sessions\":%d,\"windows\":%d,\"panes\":%d,\"connections\":%d,"
             "\"long_requests\":%d,\"subscribers\":%d,\"request_bytes\":%zu,\"name_bytes\":%d,"
             "\"cols\":%d,"
             "\"rows\":%d,\"scrollback_lines\":%d,\"history_bytes\":%u}",
             DV_MAX_SESSIONS, DV_MAX_WINDOWS, DV_MAX_PANES, kMaxConnections, kMaxLongRequests,
             kMaxSubscribers, kRequestMax, DV_NAME_MAX - 1, DV_MAX_COLS, DV_MAX_ROWS,
             DV_SCROLLBACK_MAX, DV_HISTORY_MAX_BYTES);
    return text;
}

// [{"name":N,"fields":[F...]}] from the catalog.
std::string commands() {
    std::string out = "[";
    for (const CommandEntry &entry : command_catalog()) {
        if (out.size() > 1) out += ',';
        out += "{\"name\":" + json_quoted(entry.name) + ",\"fields\":[";
        const std::string fields = entry.fields;
        bool first = true;
        for (size_t at = 0; at < fields.size();) {
            const size_t end = std::min(fields.find(' ', at), fields.size());
            if (end > at) {
                if (!first) out += ',';
                out += json_quoted(fields.substr(at, end - at));
                first = false;
            }
            at = end + 1;
        }
        out += "]}";
    }
    return out + "]";
}

int session_count() {
    session::RegistryLock lock;
    return dv_server_instance()->session_count;
}

}  // namespace

char *serve_server_info(const Request &, const char *) {
    const DaemonInfo daemon = daemon_info();
    const std::string socket = daemon.running ? json_quoted(daemon.socket_path) : "null";
    const std::string started =
        daemon.running ? json_quoted(started_at(daemon.started_ms)) : "null";
    const std::string reply =
        std::string("{\"status\":\"ok\",\"rc\":0,\"data\":{\"version\":") + json_quoted(kVersion) +
        ",\"protocol\":" + std::to_string(kProtocolVersion) +
        ",\"pid\":" + std::to_string(getpid()) + ",\"socket\":" + socket +
        ",\"started\":" + started + ",\"sessions\":" + std::to_string(session_count()) +
        ",\"connections\":" + std::to_string(daemon.connections) +
        ",\"subscribers\":" + std::to_string(daemon.subscribers) + ",\"limits\":" + limits() +
        ",\"commands\":" + commands() + "}}\n";
    return format_reply("%s", reply.c_str());
}

}  // namespace dvmux::ipc
