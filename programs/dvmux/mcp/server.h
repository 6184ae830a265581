// The agent server's side of the Model Context Protocol over stdio: one
// JSON-RPC message a line on stdin and stdout, initialize with version
// negotiation, tools/list and tools/call (each call on a thread of its own,
// so ping and notifications/cancelled are read meanwhile), progress
// notifications for calls that carry a progressToken.
#pragma once

#include <stdio.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcp/tool_context.h"

namespace dvmux::cli::mcp {

struct Call;

class Server {
  public:
    Server(const Daemon &daemon, SessionPolicy &policy, FILE *out);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Handles one line read from the client.
    void handle_line(const std::string &line);
    // Stdin has closed: calls off what runs and waits for it.
    void finish();

  private:
    void handle_message(const json &message);
    void handle_request(const json &id, const std::string &method, const json &params);
    void handle_notification(const std::string &method, const json &params);
    json initialize(const json &params);
    void start_call(const json &id, const json &params);
    void run_call(const std::shared_ptr<Call> &call);
    void reap_finished();
    void send(const json &message);
    void send_result(const json &id, const json &result);
    void send_error(const json &id, int code, const std::string &message);
    void progress_loop();

    const Daemon &daemon_;
    SessionPolicy &policy_;
    FILE *out_;
    std::string version_;  // the negotiated revision; empty before initialize

    std::mutex mutex_;  // guards what follows, and every write to out_
    std::map<std::string, std::shared_ptr<Call>> calls_;  // in flight, by id
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread progress_;
};

// The revisions of the protocol this server speaks, newest first.
extern const char *const kProtocolVersions[3];

}  // namespace dvmux::cli::mcp
