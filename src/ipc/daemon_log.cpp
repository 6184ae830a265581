// Log lines: "TIME LEVEL WHAT key=value...", one write each, so lines of
// threads logging at once never interleave.
#include "ipc/daemon_log.h"

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "ipc/ipc_internal.h"
#include "json/json_text.h"
#include "json/reply_reader.h"
#include "json/request_fields.h"

namespace dvmux::ipc {
namespace {

std::atomic<int> s_level{0};
std::atomic<int> s_fd{-1};

const char *level_name(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return "error";
        case LogLevel::info:
            return "info";
        case LogLevel::debug:
            return "debug";
        case LogLevel::off:
            break;
    }
    return "off";
}

std::string timestamp() {
    timeval now;
    gettimeofday(&now, nullptr);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[40];
    const size_t len = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    snprintf(text + len, sizeof text - len, ".%03dZ", static_cast<int>(now.tv_usec / 1000));
    return text;
}

void write_line(LogLevel level, const std::string &body) {
    const std::string line = timestamp() + " " + level_name(level) + " " + body + "\n";
    const int fd = s_fd.load();
    if (fd < 0) return;
    const ssize_t written = write(fd, line.data(), line.size());
    (void)written;  // a log that cannot be written is not the requests' failure
}

int peer_pid(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 ? peer.pid : -1;
}

// A request's field as the log shows it: quoted JSON, "-" when absent.
std::string field(const Request &request, const char *key) {
    try {
        bool found = false;
        const std::string value = request.text(key, 256, &found);
        return found ? json_quoted(value) : "-";
    } catch (const std::exception &) {
        return "?";
    }
}

}  // namespace

void set_daemon_log(int fd, LogLevel level) {
    s_fd.store(level == LogLevel::off ? -1 : fd);
    s_level.store(static_cast<int>(level));
}

bool log_enabled(LogLevel level) {
    return s_level.load(std::memory_order_relaxed) >= static_cast<int>(level);
}

void log_request(int peer_fd, const char *request_text, const char *reply, long long started_ms) {
    const bool failed = reply == nullptr || strncmp(reply, "{\"status\":\"ok\"", 14) != 0;
    const LogLevel level = failed ? LogLevel::error : LogLevel::info;
    if (!log_enabled(LogLevel::info) && !(failed && log_enabled(LogLevel::error))) return;
    try {
        const Request request(request_text);
        std::string session = field(request, "session");
        if (session == "-") session = field(request, "name");
        const std::string error = reply == nullptr ? "\"no reply\""
                                  : failed         ? json_quoted(read_reply(reply).error)
                                                   : "-";
        char ms[32];
        snprintf(ms, sizeof ms, "%lld", now_ms() - started_ms);
        std::string body = "request pid=" + std::to_string(peer_pid(peer_fd)) +
                           " cmd=" + field(request, "cmd") + " session=" + session +
                           " status=" + (failed ? "error" : "ok") + " ms=" + ms + " error=" + error;
        if (log_enabled(LogLevel::debug))
            body += " request_bytes=" + std::to_string(strlen(request_text)) +
                    " reply_bytes=" + std::to_string(reply != nullptr ? strlen(reply) : 0);
        write_line(level, body);
    } catch (const std::exception &) {
        // Out of memory: the line is lost, the request is not.
    }
}

void log_refused_peer(pid_t pid, uid_t uid) {
    if (!log_enabled(LogLevel::error)) return;
    if (pid < 0) {
        write_line(LogLevel::error, "refused peer: its request came without credentials");
        return;
    }
    write_line(LogLevel::error, "refused peer pid=" + std::to_string(pid) +
                                    " uid=" + std::to_string(uid) + " (another user)");
}

void log_accept_fault(int error) {
    if (!log_enabled(LogLevel::error)) return;
    write_line(LogLevel::error, std::string("accept failed: ") + strerror(error));
}

void log_event(LogLevel level, const char *what, const char *detail) {
    if (!log_enabled(level)) return;
    write_line(level, std::string(what) + " " + detail);
}

}  // namespace dvmux::ipc
