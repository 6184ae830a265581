// The agent server's tools: their names, descriptions, input and output
// schemas, and the work each one does on the daemon.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "mcp/tool_context.h"

namespace dvmux::cli::mcp {

// One call of a tool, on a thread of its own.
struct ToolCall {
    const json &args;  // checked against the tool's input schema
    const Daemon &daemon;
    SessionPolicy &policy;
    int cancel_fd;  // readable once the client cancels the call
    // How long the call may take in seconds, for progress notifications; 0: unknown.
    std::atomic<double> &expected_seconds;
    json extra_content = json::array();  // content blocks after the text block
};

struct Tool {
    const char *name;
    const char *title;
    const char *description;
    json input_schema;
    json output_schema;
    json annotations;
    // The structured result; throws ToolFailure or Cancelled.
    json (*run)(ToolCall &call);
};

const std::vector<Tool> &all_tools();
const Tool *find_tool(const std::string &name);
// The tool as tools/list shows it; without its output schema for a client of
// a revision that has none.
json tool_listing(const Tool &tool, bool structured);

// The handlers, in the files of their kind.
json list_sessions(ToolCall &call);
json new_session(ToolCall &call);
json kill_session(ToolCall &call);
json run_command(ToolCall &call);
json send_keys(ToolCall &call);
json type_text(ToolCall &call);
json read_screen(ToolCall &call);
json wait_for(ToolCall &call);
json screenshot(ToolCall &call);

// A wait for what comes after its plan: wait_for plans it at the call,
// type_text and send_keys before they type.
struct WaitPlan {
    std::string session;
    std::string pattern;  // PCRE2; empty: no text or regex
    bool has_text = false, has_regex = false, exit = false;
    int quiet_ms = 0, timeout_ms = 30000;
    int start_version = 0;
    int seen = 0;  // the pattern's occurrences when planned
};
// Reads the conditions (text, regex, quiet_seconds, exit, timeout) and takes
// the baseline; throws ToolFailure for conditions that make no wait.
WaitPlan plan_wait(ToolCall &call, const std::string &session, const json &conditions);
// The wait's result: condition, match, exit_status, exit_code, signal,
// screen, version; a timeout throws ToolFailure with that result.
json wait_until(ToolCall &call, WaitPlan &plan);

// Shared by the handlers: a request for the session's pane named by the
// arguments' window and pane_id (the active one when absent).
json pane_request(const char *cmd, const std::string &session, const json &args);
// Milliseconds from an argument in seconds, or fallback_s when absent.
int millis(const json &args, const char *name, double fallback_s);
// Text cut to at most max bytes, keeping the head and the tail on UTF-8
// character bounds with a marker between; *cut says whether it was.
std::string bounded(const std::string &text, size_t max, bool *cut);

}  // namespace dvmux::cli::mcp
