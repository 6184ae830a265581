// What a tool of the agent server works with: the daemon, reached through
// requests that a cancellation calls off, and the rule of which sessions the
// server may touch.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace dvmux::cli::mcp {

using json = nlohmann::json;

// A fault of the tool's work: the call's result says it, with isError set.
// data, when not null, is the structured result that goes with it.
struct ToolFailure : std::runtime_error {
    explicit ToolFailure(const std::string &message, json with = nullptr)
        : std::runtime_error(message), data(std::move(with)) {}
    json data;
};

// The client called the request off: it gets no result.
struct Cancelled {};

class Daemon {
  public:
    explicit Daemon(std::string name) : name_(std::move(name)) {}
    const std::string &name() const { return name_; }
    // The reply object of one request. Throws Cancelled when cancel_fd turns
    // readable first, ToolFailure when no daemon answers or the reply is no
    // object. timeout_ms bounds each wait for the reply: a loaded server is
    // waited for rather than failed, and a cancel ends the wait at once.
    json call(const json &request, int cancel_fd, int timeout_ms = kReplyTimeoutMs) const;
    // call, with a reply whose status is not "ok" thrown as a ToolFailure
    // carrying the daemon's message.
    json ok(const json &request, int cancel_fd, int timeout_ms = kReplyTimeoutMs) const;
    static constexpr int kReplyTimeoutMs = 60000;

  private:
    std::string name_;
};

// Which sessions the server may use: those it created and those allowed by
// name when it started.
class SessionPolicy {
  public:
    SessionPolicy(std::string prefix, std::set<std::string> allowed)
        : prefix_(std::move(prefix)), allowed_(std::move(allowed)) {}
    const std::string &prefix() const { return prefix_; }
    // The name a new session gets: requested with the prefix put in front
    // unless it carries it already.
    std::string new_name(const std::string &requested) const;
    bool may_use(const std::string &name) const;
    bool is_own(const std::string &name) const;
    // The session a tool's "session" argument names (given with or without
    // the prefix), or the one made last when it is absent. Throws ToolFailure
    // for a session the server may not use.
    std::string resolve(const json &args) const;
    void add_own(const std::string &name);
    void forget(const std::string &name);
    std::vector<std::string> own() const;

  private:
    const std::string prefix_;
    const std::set<std::string> allowed_;
    mutable std::mutex mutex_;
    std::vector<std::string> own_;  // oldest first
};

}  // namespace dvmux::cli::mcp
