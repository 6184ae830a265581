// Reading a pane: its screen as text, a wait for what comes next, a picture.
#include <string.h>

#include <chrono>

#include "mcp/raster.h"
#include "mcp/tools.h"

namespace dvmux::cli::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// The search reports at most this many matches: the count of a text's
// occurrences that tells a new one from those shown before the wait.
constexpr int kCountMax = 10000;

json pane_info(const ToolCall &call, const std::string &session) {
    return call.daemon.ok(pane_request("pane-info", session, call.args), call.cancel_fd)
        .value("data", json::object());
}

std::string without_trailing_blank_lines(std::string text) {
    while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n')
        text.pop_back();
    return text == "\n" ? std::string() : text;
}

std::string capture(const ToolCall &call, const std::string &session, const char *format,
                    int history, int rows) {
    json request = pane_request("capture", session, call.args);
    request["format"] = format;
    if (strcmp(format, "text") == 0) request["strip_ws"] = 1;
    if (history > 0) {
        request["start_line"] = -history;
        request["end_line"] = rows - 1;
        request["join_wrapped"] = 1;
    }
    const json reply = call.daemon.ok(request, call.cancel_fd);
    const json data = reply.value("data", json(""));
    return data.is_string() ? data.get<std::string>() : data.dump();
}

std::string screen_text(const ToolCall &call, const std::string &session) {
    return without_trailing_blank_lines(capture(call, session, "text", 0, 0));
}

// A PCRE2 pattern matching the text as it stands.
std::string literal_pattern(const std::string &text) {
    std::string pattern = "\\Q";
    for (size_t at = 0;;) {
        const size_t end = text.find("\\E", at);
        pattern += text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) break;
        pattern += "\\E\\\\E\\Q";
        at = end + 2;
    }
    return pattern + "\\E";
}

struct Occurrences {
    int count = 0;
    json newest = nullptr;  // the newest match, or null
};

Occurrences occurrences(const ToolCall &call, const std::string &session,
                        const std::string &pattern) {
    json request = pane_request("search", session, call.args);
    request["regex"] = pattern;
    request["max"] = kCountMax;
    const json reply = call.daemon.ok(request, call.cancel_fd);
    Occurrences found;
    found.count = reply.value("count", 0);
    const json matches = reply.value("matches", json::array());
    if (!matches.empty()) found.newest = matches[0];
    return found;
}

// How the pane's program ended, as the daemon's reply tells it: the status
// (the code, or 128 + the signal), the code of an exit and the signal's name;
// null while it runs.
void add_exit_members(const json &reply, json *result) {
    for (const char *name : {"exit_status", "exit_code", "signal"})
        (*result)[name] = reply.value(name, json());
}

int ms_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

json read_screen(ToolCall &call) {
    const std::string session = call.policy.resolve(call.args);
    const json info = pane_info(call, session);
    const int rows = info.value("rows", 24);
    const int history = call.args.value("history_lines", 0);
    json result = {
        {"text", without_trailing_blank_lines(capture(call, session, "text", history, rows))},
        {"cursor", info.value("cursor", json::object())},
        {"title", info.value("title", "")},
        {"cols", info.value("cols", 80)},
        {"rows", rows},
        {"version", info.value("version", 0)},
        {"alternate_screen", info.value("alternate", false)},
        {"running", info.value("running", false)}};
    add_exit_members(info, &result);
    if (call.args.value("styled", false))
        result["ansi"] = capture(call, session, "ansi", history, rows);
    return result;
}

// Text and regex count only when they show up after the baseline: the
// pane's occurrences are counted when the wait is planned, and each change
// that adds one ends the wait. Exit and quiet are the daemon's own conditions.
namespace {

// The conditions alone, before any session is looked up.
WaitPlan read_conditions(const json &conditions) {
    WaitPlan plan;
    plan.has_text = conditions.contains("text");
    plan.has_regex = conditions.contains("regex");
    plan.exit = conditions.value("exit", false);
    if (conditions.contains("quiet_seconds"))
        plan.quiet_ms = millis(conditions, "quiet_seconds", 0);
    if (!plan.has_text && !plan.has_regex && plan.quiet_ms == 0 && !plan.exit)
        throw ToolFailure("Give wait_for a condition: text, regex, quiet_seconds or exit");
    if (plan.has_text && plan.has_regex)
        throw ToolFailure("Give wait_for either text or regex, not both");
    return plan;
}

}  // namespace

WaitPlan plan_wait(ToolCall &call, const std::string &session, const json &conditions) {
    WaitPlan plan = read_conditions(conditions);
    plan.session = session;
    plan.timeout_ms = millis(conditions, "timeout", 30);
    if (plan.has_regex) plan.pattern = conditions["regex"].get<std::string>();
    if (plan.has_text) {
        // Blanks at the end of a row are no text on a screen: ">>> " waits for ">>>".
        std::string text = conditions["text"];
        const size_t last = text.find_last_not_of(' ');
        if (last != std::string::npos) text.erase(last + 1);
        plan.pattern = literal_pattern(text);
    }
    plan.start_version = pane_info(call, session).value("version", 0);
    if (!plan.pattern.empty()) plan.seen = occurrences(call, session, plan.pattern).count;
    return plan;
}

json wait_until(ToolCall &call, WaitPlan &plan) {
    const std::string &session = plan.session;
    call.expected_seconds = plan.timeout_ms / 1000.0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(plan.timeout_ms);
    int version = plan.start_version;
    json result = {{"condition", "timeout"}, {"match", nullptr}};
    for (;;) {
        json request = pane_request("wait-for", session, call.args);
        request["timeout_ms"] = ms_left(deadline);
        request["after"] = plan.start_version;
        if (!plan.pattern.empty()) request["since"] = version;
        if (plan.exit) request["exit"] = 1;
        if (plan.quiet_ms > 0) request["quiet_ms"] = plan.quiet_ms;
        const json reply =
            call.daemon.ok(request, call.cancel_fd, ms_left(deadline) + Daemon::kReplyTimeoutMs);
        const std::string held = reply.value("condition", "timeout");
        version = reply.value("version", version);
        add_exit_members(reply, &result);
        if (!plan.pattern.empty()) {
            const Occurrences now = occurrences(call, session, plan.pattern);
            if (now.count > plan.seen) {
                result["condition"] = plan.has_text ? "text" : "regex";
                result["match"] = now.newest;
                break;
            }
            plan.seen = now.count;  // a cleared screen lowers the count
        }
        if (held != "change") {
            result["condition"] = held;
            break;
        }
    }
    result["screen"] = screen_text(call, session);
    result["version"] = version;
    if (result["condition"] == "timeout")
        throw ToolFailure("Nothing the wait asked for happened within " +
                              std::to_string(plan.timeout_ms / 1000.0).substr(0, 6) +
                              " s. The screen now:\n" + result["screen"].get<std::string>(),
                          result);
    return result;
}

json wait_for(ToolCall &call) {
    read_conditions(call.args);
    const std::string session = call.policy.resolve(call.args);
    WaitPlan plan = plan_wait(call, session, call.args);
    return wait_until(call, plan);
}

json screenshot(ToolCall &call) {
    const std::string session = call.policy.resolve(call.args);
    const std::string svg = capture(call, session, "svg", 0, 0);
    std::string png, why;
    json result = {{"svg", svg}, {"png", false}, {"rasterizer", nullptr}};
    if (svg_to_png(svg, &png, &why, call.cancel_fd)) {
        result["png"] = true;
        result["rasterizer"] = kRasterizer;
        call.extra_content.push_back(
            {{"type", "image"}, {"data", base64(png)}, {"mimeType", "image/png"}});
    } else {
        result["note"] = why;
    }
    return result;
}

}  // namespace dvmux::cli::mcp
