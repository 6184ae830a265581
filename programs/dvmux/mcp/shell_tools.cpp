// Running commands in a session's shell and typing into its panes.
#include <string.h>

#include "mcp/tools.h"

namespace dvmux::cli::mcp {
namespace {

// The daemon reads at most 4095 bytes of "keys" per request.
constexpr size_t kKeysMax = 4000;

json as_integer_or_null(const json &value) {
    return value.is_number_integer() ? value : json(nullptr);
}

// The shell reports a command a signal ended as 128 + N, as it does exit(128 + N):
// the code is the status it reported, and no signal is guessed from it.
void add_exit_fields(const json &reply, json *result) {
    const json status = as_integer_or_null(reply.value("exit_status", json()));
    (*result)["exit_code"] =
        reply.contains("exit_code") ? as_integer_or_null(reply["exit_code"]) : status;
    (*result)["signal"] = json(nullptr);
}

int type_chunk(ToolCall &call, const std::string &session, const std::string &keys, bool literal) {
    json request = pane_request("send-keys", session, call.args);
    request["keys"] = keys;
    if (literal)
        request["literal"] = 1;
    else
        request["strict"] = 1;
    const json reply = call.daemon.ok(request, call.cancel_fd);
    return reply.value("written", 0);
}

// The typing's result with the wait's; a wait that times out is the call's
// failure, which still says what was typed.
json typed_then_waited(ToolCall &call, int written, WaitPlan *plan) {
    json result = {{"written", written}};
    if (plan == nullptr) return result;
    try {
        result["wait"] = wait_until(call, *plan);
    } catch (const ToolFailure &failure) {
        result["wait"] = failure.data;
        throw ToolFailure("Typed " + std::to_string(written) + " bytes. " + failure.what(), result);
    }
    return result;
}

}  // namespace

json run_command(ToolCall &call) {
    const std::string session = call.policy.resolve(call.args);
    const std::string command = call.args["command"];
    const int timeout_ms = millis(call.args, "timeout", 30);
    call.expected_seconds = timeout_ms / 1000.0;
    json request = pane_request("run", session, call.args);
    request["command"] = command;
    request["timeout_ms"] = timeout_ms;
    const json reply =
        call.daemon.call(request, call.cancel_fd, timeout_ms + Daemon::kReplyTimeoutMs);
    if (reply.value("status", "") != "ok") {
        std::string error = reply.value("error", std::string("The command could not be run"));
        if (error.rfind("Pane has no shell integration", 0) == 0)
            error +=
                " (run needs a session started with the user's shell: use type_text and "
                "wait_for in this one)";
        else if (error.rfind("Another run", 0) == 0)
            error += " (wait for it with wait_for, or stop it with send_keys [\"C-c\"])";
        throw ToolFailure(error);
    }
    const std::string output = reply.value("output", std::string());
    bool truncated = false;
    json result = {
        {"output", bounded(output, call.args.value("max_output_bytes", 100000), &truncated)},
        {"duration_ms", reply.value("duration_ms", 0)},
        {"timed_out", reply.value("timed_out", false)},
        {"output_bytes", output.size()}};
    result["truncated"] = truncated;
    add_exit_fields(reply, &result);
    if (result["timed_out"] == true)
        throw ToolFailure("The command did not end within " +
                              std::to_string(timeout_ms / 1000.0).substr(0, 6) +
                              " s and is still running: wait_for its end (exit or a text), or "
                              "stop it with send_keys [\"C-c\"]. Output so far:\n" +
                              result["output"].get<std::string>(),
                          result);
    return result;
}

json send_keys(ToolCall &call) {
    const std::string session = call.policy.resolve(call.args);
    std::string keys;
    for (const json &key : call.args["keys"]) {
        const std::string name = key;
        if (name.find_first_of(" \"") != std::string::npos)
            throw ToolFailure("'" + name +
                              "' is not a key name (key names hold no spaces or quotes): use "
                              "type_text for text");
        keys += (keys.empty() ? "" : " ") + name;
    }
    if (keys.size() > kKeysMax) throw ToolFailure("Too many keys at once: send them in parts");
    WaitPlan plan;
    const bool waits = call.args.contains("wait_for");
    if (waits) plan = plan_wait(call, session, call.args["wait_for"]);
    const int written = type_chunk(call, session, keys, false);
    return typed_then_waited(call, written, waits ? &plan : nullptr);
}

json type_text(ToolCall &call) {
    const std::string session = call.policy.resolve(call.args);
    const std::string text = call.args["text"];
    if (text.find('\0') != std::string::npos)
        throw ToolFailure("The text holds a NUL character, which cannot be typed");
    WaitPlan plan;
    const bool waits = call.args.contains("wait_for");
    if (waits) plan = plan_wait(call, session, call.args["wait_for"]);
    int written = 0;
    // In parts the daemon takes, each cut on a character bound.
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.size(), at + kKeysMax);
        while (end < text.size() && end > at &&
               (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
            --end;
        written += type_chunk(call, session, text.substr(at, end - at), true);
        at = end;
    }
    if (call.args.value("enter", false)) written += type_chunk(call, session, "Enter", false);
    return typed_then_waited(call, written, waits ? &plan : nullptr);
}

}  // namespace dvmux::cli::mcp
