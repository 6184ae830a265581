// One control command: its request from the options, the exchange with the
// daemon, the verdict on the reply and what is printed.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "daemon_client.h"
#include "json_reply.h"
#include "json_request.h"
#include "output.h"
#include "program.h"

namespace dvmux::cli {
namespace {

// The daemon reads at most this many bytes of "keys" and of "data".
constexpr size_t kFieldMax = 4095;
// A pane whose terminal takes no more input for this long makes write fail.
constexpr int kWriteStallMs = 5000;

std::string current_dir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

bool needs_quotes(const std::string &word) {
    if (word.empty()) return true;
    for (char c : word)
        if (!isalnum(static_cast<unsigned char>(c)) && strchr("@%+=:,./_-", c) == nullptr)
            return true;
    return false;
}

// Several words after "--" are quoted for the shell where needed and joined;
// one word is taken as a whole command line, the way --subcmd is.
std::string command_line(const std::vector<std::string> &words) {
    if (words.size() == 1) return words[0];
    std::string line;
    for (const std::string &word : words) {
        if (!line.empty()) line += ' ';
        if (!needs_quotes(word)) {
            line += word;
            continue;
        }
        line += '\'';
        for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

bool takes(const CommandInfo &cmd, const char *option) {
    bool required = false;
    return command_takes(cmd, option, &required);
}

// The request of cmd, with the defaults the program adds; false with
// *error set when the options cannot form one.
bool build_request(const CommandInfo &cmd, const ParsedArgs &args, Request *req,
                   std::string *error) {
    for (const GivenOption &opt : args.given) {
        if (opt.info->field == nullptr) continue;
        if (opt.info->kind == OptionKind::text)
            req->text(opt.info->field, opt.text);
        else
            req->number(opt.info->field, opt.number);
    }
    if (takes(cmd, "session")) {
        if (args.has("session") && args.text("session", "").empty()) {
            *error = "--session needs a name";
            return false;
        }
        if (!args.has("session")) req->text("session", kDefaultSession);
    }
    if (takes(cmd, "start-dir") && !args.has("start-dir")) req->text("start_dir", current_dir());
    if (takes(cmd, "emulation") && !args.has("emulation"))
        req->text("emulation", kDefaultEmulation);
    if (!args.trailing.empty()) {
        if (args.has("subcmd")) {
            *error = "give the command either with --subcmd or after --, not both";
            return false;
        }
        req->text("subcmd", command_line(args.trailing));
    }
    if (cmd.reply == ReplyKind::written && args.text("keys", "").size() > kFieldMax) {
        *error = "--keys is longer than the 4095 bytes one request carries";
        return false;
    }
    if (std::string(cmd.name) == "resize-pane") {
        // Without them the daemon would fall back to 80 x 24; 0 keeps a side.
        if (!args.has("cols") && !args.has("rows")) {
            *error = "resize-pane needs --cols, --rows or both";
            return false;
        }
        if (!args.has("cols")) req->number("cols", 0);
        if (!args.has("rows")) req->number("rows", 0);
    }
    return true;
}

// Sends one request and parses the reply. kExitOk, or the exit status after
// the failure has been reported.
int ask(const DaemonClient &client, const std::string &daemon_name, const std::string &request,
        std::string *raw, JsonValue *reply) {
    switch (client.send(request, raw)) {
        case Exchange::ok:
            break;
        case Exchange::no_daemon:
            report_no_daemon(daemon_name, client.path);
            return kExitNoDaemon;
        case Exchange::bad_path:
            fprintf(stderr, "dvmux: %s\n", client.why.c_str());
            return kExitUsage;
        case Exchange::timed_out:
            fprintf(stderr, "dvmux: the daemon at %s did not answer in time\n",
                    client.path.c_str());
            return kExitFailed;
    }
    if (!parse_json(*raw, reply) || reply->kind != JsonValue::Kind::object) {
        fprintf(stderr, "dvmux: the daemon at %s sent a reply that is not JSON\n",
                client.path.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int fail(const CommandInfo &cmd, const JsonValue &reply) {
    const std::string message = reply.text_of("error", cmd.failure ? cmd.failure : "failed");
    fprintf(stderr, "dvmux: %s: %s\n", cmd.name, message.c_str());
    return kExitFailed;
}

int print_list(const CommandInfo &cmd, const ParsedArgs &args, const std::string &raw,
               const JsonValue &reply) {
    if (args.has("json") && args.find("json")->number != 0) {
        print_bytes(stdout, raw_data_member(raw) + "\n");
        return kExitOk;
    }
    const JsonValue *list = reply.get("data");
    const bool printed = list != nullptr &&
                         (cmd.reply == ReplyKind::session_list ? print_session_table(stdout, *list)
                                                               : print_pane_table(stdout, *list));
    return printed ? kExitOk : fail(cmd, reply);
}

// The verdict on one reply, and what it prints.
int judge(const CommandInfo &cmd, const ParsedArgs &args, const std::string &raw,
          const JsonValue &reply) {
    const bool ok = reply.text_of("status", "") == "ok";
    const int64_t rc = reply.int_of("rc", -1);
    if (cmd.reply == ReplyKind::exists) return ok && reply.bool_of("exists", false) ? 0 : 1;
    if (!ok) return fail(cmd, reply);
    switch (cmd.reply) {
        case ReplyKind::ping:
            return reply.text_of("data", "") == "pong" ? kExitOk : fail(cmd, reply);
        case ReplyKind::status:
            return rc == 0 ? kExitOk : fail(cmd, reply);
        case ReplyKind::created:
        case ReplyKind::none:
        case ReplyKind::exists:
            return kExitOk;
        case ReplyKind::session_list:
        case ReplyKind::pane_list:
            return print_list(cmd, args, raw, reply);
        case ReplyKind::index:
        case ReplyKind::pane_id: {
            const int64_t id =
                reply.int_of(cmd.reply == ReplyKind::index ? "index" : "pane_id", -1);
            if (id < 0) return fail(cmd, reply);
            printf("%lld\n", static_cast<long long>(id));
            return kExitOk;
        }
        case ReplyKind::zoom:
            return rc >= 0 ? kExitOk : fail(cmd, reply);
        case ReplyKind::written:
            return reply.int_of("written", -1) >= 0 ? kExitOk : fail(cmd, reply);
        case ReplyKind::read_data:
            if (reply.int_of("len", -1) < 0) return fail(cmd, reply);
            print_bytes(stdout, reply.text_of("data", ""));
            return kExitOk;
        case ReplyKind::capture:
            print_bytes(stdout, reply.text_of("data", ""));
            return kExitOk;
        case ReplyKind::offset:
            printf("%lld\n", static_cast<long long>(reply.int_of("offset", 0)));
            return kExitOk;
        case ReplyKind::screen:
            print_bytes(stdout, raw);
            return kExitOk;
    }
    return kExitOk;
}

void sleep_ms(int ms) {
    timespec ts{0, ms * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Data longer than one request carries goes in pieces; a piece the pane's
// terminal takes only in part is resent from where it stopped.
int write_in_pieces(const CommandInfo &cmd, const ParsedArgs &args, const DaemonClient &client) {
    const std::string data = args.text("data", "");
    const std::string daemon = args.text("daemon", "");
    size_t done = 0;
    int stalled_ms = 0;
    do {
        const std::string piece = data.substr(done, kFieldMax);
        Request req(cmd.name);
        req.text("session", args.text("session", kDefaultSession)).text("data", piece);
        std::string raw;
        JsonValue reply;
        const int status = ask(client, daemon, req.line(), &raw, &reply);
        if (status != kExitOk) return status;
        const int verdict = judge(cmd, args, raw, reply);
        if (verdict != kExitOk) return verdict;
        const int64_t written = reply.int_of("written", 0);
        done += static_cast<size_t>(written);
        stalled_ms = written > 0 ? 0 : stalled_ms + 1;
        if (written == 0) sleep_ms(1);
        if (stalled_ms > kWriteStallMs) {
            fprintf(stderr, "dvmux: write: the pane takes no more input\n");
            return kExitFailed;
        }
    } while (done < data.size());
    return kExitOk;
}

}  // namespace

int run_request(const CommandInfo &cmd, const ParsedArgs &args) {
    const DaemonClient client = DaemonClient::for_name(args.text("daemon", ""));
    if (cmd.reply == ReplyKind::written && args.has("data")) {
        if (args.has("session") && args.text("session", "").empty())
            return usage_error(&cmd, "--session needs a name");
        return write_in_pieces(cmd, args, client);
    }
    Request req(cmd.name);
    std::string error;
    if (!build_request(cmd, args, &req, &error)) return usage_error(&cmd, error);
    std::string raw;
    JsonValue reply;
    const int status = ask(client, args.text("daemon", ""), req.line(), &raw, &reply);
    return status != kExitOk ? status : judge(cmd, args, raw, reply);
}

void report_no_daemon(const std::string &daemon_name, const std::string &path) {
    const std::string flag = daemon_name.empty() ? "" : " --daemon " + daemon_name;
    fprintf(stderr,
            "dvmux: no daemon answers at %s\n"
            "dvmux: start one with 'dvmux serve%s', or run 'dvmux attach%s', which starts one\n",
            path.c_str(), flag.c_str(), flag.c_str());
}

}  // namespace dvmux::cli
