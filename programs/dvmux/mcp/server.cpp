/*
 * Serves MCP requests: parses each line as a JSON-RPC message, answers the simple methods at once
 * and runs each accepted tools/call on its own thread. handle_line leads through handle_message to
 * handle_request or handle_notification; start_call registers a Call and starts run_call, which
 * sends the result. A further thread, progress_loop, reports on running calls that carry a token.
 * These threads share the call table, the thread lists and the output stream under mutex_. Nothing
 * but ping is served before initialize has set version_, which stays fixed from then on.
 */
#include "mcp/server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "dvmux.h"
#include "mcp/argument_check.h"
#include "mcp/tools.h"

namespace dvmux::cli::mcp {

// The positions matter: the first entry is offered to a client that asks for an unknown revision,
// and the last is the one for which structured results are left out.
const char *const kProtocolVersions[3] = {"2025-11-25", "2025-06-18", "2025-03-26"};

namespace {

constexpr int kParseError = -32700, kInvalidRequest = -32600, kMethodNotFound = -32601,
              kInvalidParams = -32602, kInternalError = -32603;
constexpr auto kProgressEvery = std::chrono::milliseconds(500);

// A null or fractional id is refused.
bool valid_id(const json &id) { return id.is_string() || id.is_number_integer(); }

// A thread that takes no signals: they are the reading thread's, whose read
// they interrupt to end the server.
template <typename F>
std::thread quiet_thread(F &&work) {
    // A new thread inherits its creator's signal mask, so everything is blocked before the thread
    // exists and the creator's own mask is restored afterwards. Blocking inside the new thread
    // would leave a moment in which it could take a signal.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread(std::forward<F>(work));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace

// One tools/call in flight.
struct Call {
    json id;
    json params;
    json progress_token;  // null: no progress wanted
    // An eventfd owned by this Call; once written to, it polls as readable, which is how a waiting
    // tool learns of a cancellation.
    int cancel_fd = -1;
    std::atomic<bool> cancelled{false};
    // Atomic because the progress thread reads it while the call runs; 0 means that no total is
    // reported.
    std::atomic<double> expected_seconds{0};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double last_progress = 0;
    // The call table and the call's thread share ownership, so the descriptor stays open as long
    // as either can still use it.
    ~Call() {
        if (cancel_fd >= 0) close(cancel_fd);
    }
    void cancel() {
        // The flag suppresses the response in run_call, while the write below wakes whatever polls
        // the descriptor.
        cancelled = true;
        const uint64_t one = 1;
        if (write(cancel_fd, &one, sizeof one) < 0) {
            // The descriptor is ours and counts to 2^64; a write cannot fail here.
        }
    }
};

// progress_ is the last member declared, so the mutex, the flag and the condition variable its
// loop uses exist before the thread starts.
Server::Server(const Daemon &daemon, SessionPolicy &policy, FILE *out)
    : daemon_(daemon),
      policy_(policy),
      out_(out),
      progress_(quiet_thread([this] { progress_loop(); })) {}

Server::~Server() {
    finish();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so progress_loop either sees the flag before it waits or is already
        // waiting when the notification comes.
        stopping_ = true;
    }
    wake_.notify_all();
    progress_.join();
}

void Server::send(const json &message) {
    // The caller holds mutex_.
    const std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    fwrite(line.data(), 1, line.size(), out_);
    fflush(out_);
}

void Server::send_result(const json &id, const json &result) {
    std::lock_guard<std::mutex> lock(mutex_);
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

void Server::send_error(const json &id, int code, const std::string &message) {
    std::lock_guard<std::mutex> lock(mutex_);
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Server::handle_line(const std::string &line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    // With exceptions turned off, bad JSON comes back as a discarded value.
    const json message = json::parse(line, nullptr, false);
    if (message.is_discarded()) return send_error(nullptr, kParseError, "Parse error: not JSON");
    handle_message(message);
}

void Server::handle_message(const json &message) {
    if (!message.is_object())
        return send_error(nullptr, kInvalidRequest,
                          "Invalid request: a message is one JSON object (batches are not "
                          "part of the protocol)");
    const auto id = message.find("id");
    const bool has_id = id != message.end();
    const auto method = message.find("method");
    if (method == message.end() && (message.contains("result") || message.contains("error")))
        return;  // a response, but this server sends the client no requests
    if (message.value("jsonrpc", json()) != "2.0" || method == message.end() ||
        !method->is_string() || (has_id && !valid_id(*id)))
        return send_error(has_id && valid_id(*id) ? *id : json(nullptr), kInvalidRequest,
                          "Invalid request: needs \"jsonrpc\":\"2.0\", a method name and, for a "
                          "request, an id that is a string or an integer");
    const json params = message.value("params", json::object());
    if (!params.is_object()) {
        // A notification is never answered, not even with an error.
        if (has_id) send_error(*id, kInvalidParams, "Invalid params: params must be an object");
        return;
    }
    if (has_id)
        handle_request(*id, method->get<std::string>(), params);
    else
        handle_notification(method->get<std::string>(), params);
}

void Server::handle_notification(const std::string &method, const json &params) {
    if (method != "notifications/cancelled") return;  // initialized and others need nothing
    const json id = params.value("requestId", json());
    std::lock_guard<std::mutex> lock(mutex_);
    // The dumped id is the key start_call used, which keeps the number 7 apart from the string
    // "7". A cancellation for a call that has ended finds nothing and is ignored.
    const auto found = calls_.find(id.dump());
    if (found != calls_.end()) found->second->cancel();
}

json Server::initialize(const json &params) {
    const json asked = params.value("protocolVersion", json());
    // A known revision is echoed and any other gets the newest: asking for "2025-06-18" returns
    // just that, asking for "1.0" returns "2025-11-25".
    version_ = kProtocolVersions[0];
    for (const char *known : kProtocolVersions)
        if (asked == known) version_ = known;
    return {
        {"protocolVersion", version_},
        {"capabilities", {{"tools", {{"listChanged", false}}}}},
        {"serverInfo",
         {{"name", "dvmux"}, {"title", "dvmux terminal sessions"}, {"version", dvmux_version()}}},
        {"instructions",
         "Terminal sessions for running commands and driving terminal programs. Start with "
         "new_session, then run shell commands with run; for programs that read keys (REPLs, "
         "editors) use type_text and send_keys, then wait_for and read_screen. Commands run "
         "with the user's rights."}};
}

void Server::handle_request(const json &id, const std::string &method, const json &params) {
    if (method == "ping") return send_result(id, json::object());
    if (method == "initialize") {
        // A non-empty version_ doubles as the mark of a finished handshake. Refusing a second
        // initialize lets the call threads read version_ without the lock.
        if (!version_.empty()) return send_error(id, kInvalidRequest, "Already initialized");
        if (!params.value("protocolVersion", json()).is_string())
            return send_error(id, kInvalidParams,
                              "Invalid params: initialize needs a protocolVersion string");
        return send_result(id, initialize(params));
    }
    if (version_.empty())
        return send_error(id, kInvalidRequest, "Not initialized: send initialize first");
    if (method == "tools/list") {
        json tools = json::array();
        for (const Tool &tool : all_tools())
            tools.push_back(tool_listing(tool, version_ != kProtocolVersions[2]));
        return send_result(id, {{"tools", tools}});
    }
    if (method == "tools/call") return start_call(id, params);
    send_error(id, kMethodNotFound, "Method not found: " + method);
}

void Server::start_call(const json &id, const json &params) {
    const json name = params.value("name", json());
    if (!name.is_string())
        return send_error(id, kInvalidParams, "Invalid params: tools/call needs a tool name");
    // run_call dereferences the result of the same lookup unchecked, so an unknown name has to
    // stop here.
    if (find_tool(name) == nullptr)
        return send_error(id, kInvalidParams,
                          "Unknown tool: " + name.get<std::string>() + " (see tools/list)");
    const json args = params.value("arguments", json::object());
    if (!args.is_object())
        return send_error(id, kInvalidParams, "Invalid params: arguments must be an object");
    auto call = std::make_shared<Call>();
    call->id = id;
    call->params = params;
    call->progress_token = params.value("_meta", json::object()).value("progressToken", json());
    if (!call->progress_token.is_string() && !call->progress_token.is_number())
        call->progress_token = nullptr;
    call->cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (call->cancel_fd < 0) return send_error(id, kInternalError, "Out of descriptors");
    // Held until the thread is in threads_, so a call that ends at once cannot report itself
    // finished before reap_finished could find it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!calls_.emplace(id.dump(), call).second) {
        // send is used directly because send_error would lock mutex_ a second time and deadlock.
        send({{"jsonrpc", "2.0"},
              {"id", id},
              {"error",
               {{"code", kInvalidRequest}, {"message", "A request of that id runs already"}}}});
        return;
    }
    reap_finished();
    threads_.push_back(quiet_thread([this, call] { run_call(call); }));
}

void Server::run_call(const std::shared_ptr<Call> &call) {
    const Tool &tool = *find_tool(call->params["name"]);
    const json args = call->params.value("arguments", json::object());
    ToolCall work{args, daemon_, policy_, call->cancel_fd, call->expected_seconds};
    json result;
    try {
        // Wrong arguments end as a tool result with isError set, not as a JSON-RPC error, so they
        // take the same path as a tool's own failure.
        const std::string wrong = check_arguments(tool.input_schema, args);
        if (!wrong.empty()) throw ToolFailure(wrong + " (see the tool's inputSchema)");
        const json structured = tool.run(work);
        // The structured result is also given as text, which is all that a client of the oldest
        // revision receives.
        result["content"] = json::array(
            {{{"type", "text"},
              {"text", structured.dump(-1, ' ', false, json::error_handler_t::replace)}}});
        for (const json &block : work.extra_content) result["content"].push_back(block);
        if (version_ != kProtocolVersions[2]) result["structuredContent"] = structured;
        result["isError"] = false;
    } catch (const ToolFailure &failure) {
        result["content"] = json::array({{{"type", "text"}, {"text", failure.what()}}});
        if (!failure.data.is_null() && version_ != kProtocolVersions[2])
            result["structuredContent"] = failure.data;
        result["isError"] = true;
    } catch (const Cancelled &) {
    } catch (const std::exception &e) {
        result["content"] =
            json::array({{{"type", "text"}, {"text", std::string("Internal error: ") + e.what()}}});
        result["isError"] = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing, the cancelled check and the send share one lock: a cancellation comes either before
    // the check and drops the response, or after the erase and finds no call.
    calls_.erase(call->id.dump());
    // A cancelled request gets no response at all.
    if (!call->cancelled && !result.is_null())
        send({{"jsonrpc", "2.0"}, {"id", call->id}, {"result", result}});
    // Reported last, under the lock, so whoever joins this thread while holding mutex_ does not
    // wait for work that needs the mutex.
    finished_.push_back(std::this_thread::get_id());
    wake_.notify_all();
}

void Server::reap_finished() {
    // The caller holds mutex_; a finished thread has only to return.
    for (const std::thread::id done : finished_) {
        auto t = std::find_if(threads_.begin(), threads_.end(),
                              [&](const std::thread &th) { return th.get_id() == done; });
        // finish may have taken the thread already, in which case it does the joining.
        if (t == threads_.end()) continue;
        t->join();
        threads_.erase(t);
    }
    finished_.clear();
}

void Server::finish() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &[id, call] : calls_) call->cancel();
        // The threads are moved out and joined without the lock, since each needs mutex_ to
        // complete its call. A repeated finish, as from the destructor, finds an empty list.
        threads.swap(threads_);
        finished_.clear();
    }
    for (std::thread &t : threads) t.join();
}

void Server::progress_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // A call that ends also wakes this loop early, so the spacing of reports rests on the
        // elapsed times below and not on this interval.
        wake_.wait_for(lock, kProgressEvery);
        if (stopping_) break;
        const auto now = std::chrono::steady_clock::now();
        for (auto &[id, call] : calls_) {
            if (call->progress_token.is_null() || call->cancelled) continue;
            const double elapsed = std::chrono::duration<double>(now - call->start).count();
            // Quick calls stay silent, and later reports lie more than 0.2 s apart: after one at
            // 1.0, 1.15 is skipped and 1.27 is sent as 1.2. The gap keeps the value rising
            // although it is cut to tenths.
            if (elapsed < 0.4 || elapsed <= call->last_progress + 0.2) continue;
            call->last_progress = elapsed;
            json params = {
                {"progressToken", call->progress_token},
                {"progress", static_cast<int>(elapsed * 10) / 10.0},
                {"message", "working for " + std::to_string(static_cast<int>(elapsed)) + " s"}};
            if (call->expected_seconds > 0) params["total"] = call->expected_seconds.load();
            send({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", params}});
        }
    }
}

}  // namespace dvmux::cli::mcp
