// dvmux record and dvmux play: an asciicast v2 recording of a pane (the
// daemon writes it, as pipe-pane with format asciicast), and a recording
// played into a new session at its own timing.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "common/base64.h"
#include "daemon_client.h"
#include "json_request.h"
#include "program.h"

namespace dvmux::cli {
namespace {

using nlohmann::json;

// The pane that plays a recording writes what it reads as it is: raw mode,
// no echo. Its title says when that is set.
constexpr const char *kPlayer = "stty raw -echo; printf '\\033]2;dvmux-play\\007'; exec cat";
constexpr size_t kPiece = 192 * 1024;  // bytes of one write, well inside a request

std::string absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    char dir[4096];
    return std::string(getcwd(dir, sizeof dir) != nullptr ? dir : ".") + "/" + path;
}

// One request; the reply parsed, or a null value with the failure reported.
json ask(const DaemonClient &client, const std::string &line, int timeout_ms = 10000) {
    std::string raw;
    if (client.send(line, &raw, timeout_ms) != Exchange::ok) {
        fprintf(stderr, "dvmux: no daemon answers at %s\n", client.path.c_str());
        return nullptr;
    }
    json reply = json::parse(raw, nullptr, false);
    if (reply.is_object() && reply.value("status", "") == "error")
        fprintf(stderr, "dvmux: %s\n", reply.value("error", "failed").c_str());
    return reply;
}

bool ok(const json &reply) { return reply.is_object() && reply.value("status", "") == "ok"; }

void sleep_until(const timespec &start, double seconds) {
    timespec at = start;
    at.tv_sec += static_cast<time_t>(seconds);
    at.tv_nsec +=
        static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9);
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

// Waits until the player pane has its terminal in raw mode.
bool player_ready(const DaemonClient &client, const std::string &session) {
    for (int i = 0; i < 1000; ++i) {
        const json info = ask(client, Request("pane-info").text("session", session).line());
        if (!ok(info)) return false;
        if (info["data"].value("title", "") == "dvmux-play") return true;
        usleep(5000);
    }
    return false;
}

bool write_bytes(const DaemonClient &client, const std::string &session, const std::string &bytes) {
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::string piece = bytes.substr(at, kPiece);
        const std::string line = Request("write")
                                     .text("session", session)
                                     .text("data_b64", base64::encode(piece))
                                     .line();
        if (!ok(ask(client, line))) return false;
    }
    return true;
}

}  // namespace

int run_record(const ParsedArgs &args) {
    const DaemonClient client = DaemonClient::for_name(args.text("daemon", ""));
    Request req("pipe-pane");
    req.text("session", args.text("session", kDefaultSession));
    if (args.has("window")) req.number("window", args.find("window")->number);
    if (args.has("pane")) req.number("pane_id", args.find("pane")->number);
    if (args.has("stop") && args.find("stop")->number != 0) {
        req.number("stop", 1);
    } else {
        if (!args.has("file")) return usage_error(nullptr, "record needs the recording's file");
        req.text("file", absolute(args.text("file", ""))).text("format", "asciicast");
        if (args.has("input") && args.find("input")->number != 0) req.number("input", 1);
    }
    return ok(ask(client, req.line())) ? kExitOk : kExitFailed;
}

int run_play(const ParsedArgs &args) {
    if (!args.has("file")) return usage_error(nullptr, "play needs the recording's file");
    double speed = 1;
    if (args.has("speed")) {
        speed = atof(args.text("speed", "1").c_str());
        if (!(speed > 0)) return usage_error(nullptr, "--speed takes a number above 0");
    }
    std::ifstream in(args.text("file", ""));
    std::string line;
    if (!in.good() || !std::getline(in, line))
        return fprintf(stderr, "dvmux: cannot read %s\n", args.text("file", "").c_str()),
               kExitFailed;
    const json header = json::parse(line, nullptr, false);
    if (!header.is_object() || header.value("version", 0) != 2)
        return fprintf(stderr, "dvmux: not an asciicast v2 recording\n"), kExitFailed;
    const DaemonClient client = DaemonClient::for_name(args.text("daemon", ""));
    const std::string session = args.text("session", "play");
    const json created = ask(client, Request("new-session")
                                         .text("session", session)
                                         .number("cols", header.value("width", 80))
                                         .number("rows", header.value("height", 24))
                                         .text("emulation", kDefaultEmulation)
                                         .json("argv", json({"/bin/sh", "-c", kPlayer}).dump())
                                         .line());
    if (!ok(created) || !player_ready(client, session)) return kExitFailed;
    // The player's own title goes, so the recording's shows.
    if (!write_bytes(client, session, "\x1b]2;\x07")) return kExitFailed;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (std::getline(in, line)) {
        const json event = json::parse(line, nullptr, false);
        if (!event.is_array() || event.size() < 3 || !event[0].is_number() || !event[2].is_string())
            continue;
        sleep_until(start, event[0].get<double>() / speed);
        const std::string kind = event[1].get<std::string>();
        const std::string text = event[2].get<std::string>();
        if (kind == "o" && !write_bytes(client, session, text)) return kExitFailed;
        int cols = 0, rows = 0;
        if (kind != "r" || sscanf(text.c_str(), "%dx%d", &cols, &rows) != 2) continue;
        // The output written so far reaches the screen before it takes the new size.
        ask(client, Request("wait-for").text("session", session).number("quiet_ms", 30).line());
        ask(client, Request("set-size")
                        .text("session", session)
                        .number("cols", cols)
                        .number("rows", rows)
                        .line());
    }
    // The last output is on the screen when play returns.
    ask(client, Request("wait-for").text("session", session).number("quiet_ms", 30).line());
    printf("%s\n", session.c_str());
    return kExitOk;
}

}  // namespace dvmux::cli
