#include "mcp/tools.h"

#include <string.h>

namespace dvmux::cli::mcp {
namespace {

// The arguments every pane tool takes besides its own.
json pane_properties() {
    return json::parse(R"J({
      "session": {"type": "string", "minLength": 1,
                  "description": "The session (default: the one new_session made last)"},
      "window": {"type": "integer", "minimum": 0, "description": "Window index (default: the active window)"},
      "pane_id": {"type": "integer", "minimum": 0, "description": "Pane id (default: the window's active pane)"}
    })J");
}

json object_schema(const char *properties, std::initializer_list<const char *> required,
                   bool pane = true) {
    json props = json::parse(properties);
    if (pane) props.update(pane_properties());
    json schema = {{"type", "object"}, {"properties", props}, {"additionalProperties", false}};
    if (required.size() > 0) schema["required"] = required;
    return schema;
}

json output_schema(const char *properties, std::initializer_list<const char *> required) {
    return {{"type", "object"}, {"properties", json::parse(properties)}, {"required", required}};
}

json hints(bool read_only, bool destructive, bool idempotent) {
    return {{"readOnlyHint", read_only},
            {"destructiveHint", destructive},
            {"idempotentHint", idempotent},
            {"openWorldHint", false}};
}

constexpr const char *kWaitConditions = R"J({
    "text": {"type": "string", "minLength": 1, "description": "Text that shows on a line (blanks at its end are not compared)"},
    "regex": {"type": "string", "minLength": 1, "description": "A PCRE2 pattern matched on each line"},
    "quiet_seconds": {"type": "number", "minimum": 0.001, "maximum": 3600, "description": "No output for this long"},
    "exit": {"type": "boolean", "description": "The pane's program has ended"},
    "timeout": {"type": "number", "minimum": 0, "maximum": 86400, "default": 30}})J";

// The wait that type_text and send_keys may do after typing, counted from
// before the typing, so fast output is never missed.
json nested_wait() {
    return {{"type", "object"},
            {"properties", json::parse(kWaitConditions)},
            {"additionalProperties", false},
            {"description",
             "Then wait, as wait_for does, for what the typing brings (output that came before "
             "the typing does not count)"}};
}

json with_wait(json schema) {
    schema["properties"]["wait_for"] = nested_wait();
    return schema;
}

json typed_output() {
    return {{"type", "object"},
            {"properties", {{"written", {{"type", "integer"}}}, {"wait", {{"type", "object"}}}}},
            {"required", {"written"}}};
}

constexpr const char *kMatch = R"J({"type": ["object", "null"], "properties": {
    "line": {"type": "integer"}, "column": {"type": "integer"}, "text": {"type": "string"},
    "match": {"type": "string"}}})J";

std::vector<Tool> session_tools() {
    std::vector<Tool> tools;
    tools.push_back(
        {"list_sessions", "List sessions",
         "List the terminal sessions this server may use: those it created and those its user "
         "allowed with --allow-session.",
         object_schema("{}", {}, false),
         output_schema(
             R"J({"sessions": {"type": "array", "items": {"type": "object", "properties": {
             "name": {"type": "string"}, "windows": {"type": "integer"}, "panes": {"type": "integer"},
             "created": {"type": "integer"}, "own": {"type": "boolean"}},
             "required": ["name", "own"]}}})J",
             {"sessions"}),
         hints(true, false, true), list_sessions});
    tools.push_back(
        {"new_session", "New session",
         "Start a terminal session running the user's shell (or a program given as argv) and "
         "wait until it is ready. Its name gets the server's prefix (default 'mcp-'). Everything "
         "typed or run in it runs with the rights of the user who started the server.",
         object_schema(R"J({
           "name": {"type": "string", "minLength": 1, "description": "Name (the prefix is put in front); default: a new one"},
           "cwd": {"type": "string", "minLength": 1, "description": "Working directory (default: the server's)"},
           "command": {"type": "array", "items": {"type": "string"}, "minItems": 1,
                       "description": "argv of a program to run instead of the shell (run needs the shell)"},
           "cols": {"type": "integer", "minimum": 10, "maximum": 2000, "default": 120},
           "rows": {"type": "integer", "minimum": 5, "maximum": 1000, "default": 40},
           "timeout": {"type": "number", "minimum": 0, "maximum": 600, "default": 10,
                       "description": "Seconds to wait until the session is ready"}})J",
                       {}, false),
         output_schema(R"J({"session": {"type": "string"}, "cols": {"type": "integer"},
             "rows": {"type": "integer"}, "ready": {"type": "boolean"}})J",
                       {"session", "cols", "rows", "ready"}),
         hints(false, false, false), new_session});
    tools.push_back(
        {"kill_session", "Kill session", "End a session and every program running in it.",
         object_schema(R"J({"session": {"type": "string", "minLength": 1}})J", {"session"}, false),
         output_schema(R"J({"session": {"type": "string"}, "killed": {"type": "boolean"}})J",
                       {"session", "killed"}),
         hints(false, true, true), kill_session});
    return tools;
}

std::vector<Tool> input_tools() {
    std::vector<Tool> tools;
    tools.push_back(
        {"run", "Run a command",
         "Run one command line in the session's shell and return its output (bounded: the head "
         "and the tail are kept), exit code and duration. A command still running at the "
         "timeout keeps running: stop it with send_keys [\"C-c\"].",
         object_schema(R"J({
           "command": {"type": "string", "minLength": 1, "description": "One shell command line (no line breaks)"},
           "timeout": {"type": "number", "minimum": 0.001, "maximum": 86400, "default": 30,
                       "description": "Seconds to wait for the command's end"},
           "max_output_bytes": {"type": "integer", "minimum": 64, "maximum": 10000000, "default": 100000}})J",
                       {"command"}),
         output_schema(
             R"J({"output": {"type": "string"}, "exit_code": {"type": ["integer", "null"]},
             "signal": {"type": ["string", "null"]}, "duration_ms": {"type": "integer"},
             "timed_out": {"type": "boolean"}, "truncated": {"type": "boolean"},
             "output_bytes": {"type": "integer"}})J",
             {"output", "exit_code", "signal", "duration_ms", "timed_out", "truncated"}),
         hints(false, true, false), run_command});
    tools.push_back(
        {"send_keys", "Send keys",
         "Press keys in the pane, by name: Enter, Tab, Escape, BSpace, Up, Down, Left, Right, "
         "Home, End, PageUp, PageDown, Delete, F1..F12, C-c (control), M-x (meta), S-Up, or a "
         "single character. An unknown name is an error and nothing is typed; use type_text "
         "for text. Optionally waits afterwards, as type_text does.",
         with_wait(object_schema(
             R"J({"keys": {"type": "array", "items": {"type": "string", "minLength": 1},
             "minItems": 1, "maxItems": 512, "description": "Key names, pressed in order"}})J",
             {"keys"})),
         typed_output(), hints(false, true, false), send_keys});
    tools.push_back(
        {"type_text", "Type text",
         "Type literal text into the pane (no key names are read), optionally followed by Enter, "
         "and optionally wait for what it brings (wait_for: {text, regex, quiet_seconds, exit, "
         "timeout}).",
         with_wait(object_schema(R"J({"text": {"type": "string"},
             "enter": {"type": "boolean", "default": false, "description": "Press Enter after the text"}})J",
                                 {"text"})),
         typed_output(), hints(false, true, false), type_text});
    return tools;
}

std::vector<Tool> screen_tools() {
    std::vector<Tool> tools;
    tools.push_back(
        {"read_screen", "Read the screen",
         "The pane's screen as text, with the cursor position, the title and whether its "
         "program still runs; optionally the last lines of its history before it (wrapped "
         "lines joined) and the styled form (ANSI colours).",
         object_schema(R"J({
           "history_lines": {"type": "integer", "minimum": 0, "maximum": 100000, "default": 0},
           "styled": {"type": "boolean", "default": false}})J",
                       {}),
         output_schema(R"J({"text": {"type": "string"}, "ansi": {"type": "string"},
             "cursor": {"type": "object", "properties": {"x": {"type": "integer"}, "y": {"type": "integer"},
                        "visible": {"type": "boolean"}}},
             "title": {"type": "string"}, "cols": {"type": "integer"}, "rows": {"type": "integer"},
             "version": {"type": "integer"}, "alternate_screen": {"type": "boolean"},
             "running": {"type": "boolean"}, "exit_status": {"type": ["integer", "null"]},
             "exit_code": {"type": ["integer", "null"]}, "signal": {"type": ["string", "null"]}})J",
                       {"text", "cursor", "title", "cols", "rows", "running"}),
         hints(true, false, true), read_screen});
    json wait_out = output_schema(R"J({"condition": {"type": "string",
             "enum": ["text", "regex", "exit", "quiet", "timeout"]},
             "match": null, "exit_status": {"type": ["integer", "null"]},
             "exit_code": {"type": ["integer", "null"]}, "signal": {"type": ["string", "null"]},
             "screen": {"type": "string"}, "version": {"type": "integer"}})J",
                                  {"condition", "match", "screen"});
    wait_out["properties"]["match"] = json::parse(kMatch);
    tools.push_back(
        {"wait_for", "Wait for the pane",
         "Wait until output that comes after this call shows a text or matches a regex (to wait "
         "for what typing brings, give type_text or send_keys a wait_for instead), the "
         "pane's program exits, or the pane has been quiet for some seconds (the first of those "
         "given); returns what matched and the screen. A timeout is an error result.",
         object_schema(kWaitConditions, {}), wait_out, hints(true, false, false), wait_for});
    tools.push_back(
        {"screenshot", "Screenshot",
         "The pane drawn as an SVG image with its colours, and as a PNG image block when a "
         "rasterizer (rsvg-convert) is installed.",
         object_schema("{}", {}),
         output_schema(R"J({"svg": {"type": "string"}, "png": {"type": "boolean"},
             "rasterizer": {"type": ["string", "null"]}, "note": {"type": "string"}})J",
                       {"svg", "png"}),
         hints(true, false, true), screenshot});
    return tools;
}

}  // namespace

const std::vector<Tool> &all_tools() {
    static const std::vector<Tool> tools = [] {
        std::vector<Tool> all = session_tools();
        for (auto part : {input_tools(), screen_tools()})
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }();
    return tools;
}

const Tool *find_tool(const std::string &name) {
    for (const Tool &tool : all_tools())
        if (name == tool.name) return &tool;
    return nullptr;
}

json tool_listing(const Tool &tool, bool structured) {
    json listing = {{"name", tool.name},
                    {"title", tool.title},
                    {"description", tool.description},
                    {"inputSchema", tool.input_schema},
                    {"annotations", tool.annotations}};
    if (structured) listing["outputSchema"] = tool.output_schema;
    return listing;
}

json pane_request(const char *cmd, const std::string &session, const json &args) {
    json request = {{"cmd", cmd}, {"session", session}};
    for (const char *field : {"window", "pane_id"})
        if (args.contains(field)) request[field] = args[field];
    return request;
}

int millis(const json &args, const char *name, double fallback_s) {
    const double seconds = args.contains(name) ? args[name].get<double>() : fallback_s;
    return static_cast<int>(seconds * 1000.0 + 0.5);
}

std::string bounded(const std::string &text, size_t max, bool *cut) {
    *cut = text.size() > max;
    if (!*cut) return text;
    auto continuation = [&](size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80;
    };
    size_t head = max / 2;
    while (head > 0 && continuation(head)) --head;
    size_t tail = text.size() - (max - max / 2);
    while (tail < text.size() && continuation(tail)) ++tail;
    return text.substr(0, head) + "\n[... " + std::to_string(tail - head) +
           " bytes left out ...]\n" + text.substr(tail);
}

}  // namespace dvmux::cli::mcp
