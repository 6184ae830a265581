#include "mcp/tool_context.h"

#include <stdlib.h>

#include <algorithm>

#include "dvmux.h"

namespace dvmux::cli::mcp {

json Daemon::call(const json &request, int cancel_fd, int timeout_ms) const {
    const std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    char *text = nullptr;
    const int rc = dvmux_client_send(name_.c_str(), line.c_str(), &text, timeout_ms, cancel_fd);
    if (rc == -2) throw Cancelled{};
    if (rc != 0)
        throw ToolFailure(std::string("The dvmux server did not answer: ") + dvmux_last_error());
    json reply = json::parse(text, nullptr, false);
    free(text);
    if (!reply.is_object())
        throw ToolFailure(
            "The dvmux server gave no reply in time (it may be overloaded); try again");
    return reply;
}

json Daemon::ok(const json &request, int cancel_fd, int timeout_ms) const {
    json reply = call(request, cancel_fd, timeout_ms);
    if (reply.value("status", "") == "ok") return reply;
    const json error = reply.value("error", json());
    throw ToolFailure(error.is_string() ? error.get<std::string>()
                                        : "The dvmux server refused the request");
}

std::string SessionPolicy::new_name(const std::string &requested) const {
    if (requested.compare(0, prefix_.size(), prefix_) == 0) return requested;
    return prefix_ + requested;
}

bool SessionPolicy::is_own(const std::string &name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(own_.begin(), own_.end(), name) != own_.end();
}

bool SessionPolicy::may_use(const std::string &name) const {
    return allowed_.count(name) != 0 || is_own(name);
}

std::string SessionPolicy::resolve(const json &args) const {
    const auto given = args.find("session");
    if (given == args.end()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!own_.empty()) return own_.back();
        if (!allowed_.empty()) return *allowed_.begin();
        throw ToolFailure("No session yet: call new_session first, or name one in 'session'");
    }
    const std::string name = given->get<std::string>();
    if (may_use(name)) return name;
    if (may_use(prefix_ + name)) return prefix_ + name;
    throw ToolFailure("Session '" + name +
                      "' is not one this server may use: it uses the sessions it created "
                      "(see list_sessions) and those its user allowed with --allow-session");
}

void SessionPolicy::add_own(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(own_.begin(), own_.end(), name) == own_.end()) own_.push_back(name);
}

void SessionPolicy::forget(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    own_.erase(std::remove(own_.begin(), own_.end(), name), own_.end());
}

std::vector<std::string> SessionPolicy::own() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return own_;
}

}  // namespace dvmux::cli::mcp
