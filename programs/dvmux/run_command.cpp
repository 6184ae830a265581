// One control command: its request from the options, the exchange with the
// daemon, the verdict on the reply and what is printed.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "automation_output.h"
#include "common/request_defaults.h"
#include "daemon_client.h"
#include "json_reply.h"
#include "json_request.h"
#include "output.h"
#include "process_paths.h"
#include "program.h"
#include "remote/remote_client.h"

namespace dvmux::cli {
namespace {

// The daemon reads at most this many bytes of "keys" and of "data".
constexpr size_t kFieldMax = 4095;
// How long the daemon may take to answer; a wait's own time comes on top.
constexpr int kReplyTimeoutMs = 10000;
// build_request() adds no default timeout to the request; these two only size the client's own
// waiting in reply_timeout().
constexpr int kWaitDefaultMs = kWaitTimeoutDefaultMs;
constexpr int kRunDefaultMs = kRunTimeoutDefaultMs;

bool needs_quotes(const std::string &word) {
    // An empty word has to appear as '' or the shell would drop the argument.
    if (word.empty()) return true;
    for (char c : word)
        if (!isalnum(static_cast<unsigned char>(c)) && strchr("@%+=:,./_-", c) == nullptr)
            return true;
    return false;
}

// Several words after "--" are quoted for the shell where needed and joined;
// one word is taken as a whole command line, the way --subcmd is.
std::string command_line(const std::vector<std::string> &words) {
    // Quoting a lone word would turn "ls | wc" into the name of one program; untouched, its pipe
    // still works. Several words such as grep, "a b" and x.txt become grep 'a b' x.txt.
    if (words.size() == 1) return words[0];
    std::string line;
    for (const std::string &word : words) {
        // An empty word adds its two quotes, so line is empty only before the first word and no
        // blank goes missing.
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

// send-keys types --keys, or --literal as it stands.
bool add_keys(const ParsedArgs &args, Request *req, std::string *error) {
    // The two sides are equal when both options are given and when neither is, so one test refuses
    // both cases.
    if (args.has("keys") == args.has("literal")) {
        *error = "send-keys needs --keys or --literal (one of them)";
        return false;
    }
    const std::string keys = args.has("keys") ? args.text("keys", "") : args.text("literal", "");
    // Keys that are too long are refused here, not cut into pieces as write_in_pieces() does with
    // data.
    if (keys.size() > kFieldMax) {
        *error = std::string(args.has("keys") ? "--keys" : "--literal") +
                 " is longer than the 4095 bytes one request carries";
        return false;
    }
    // The literal text travels in the same "keys" field; the number beside it tells the daemon not
    // to read key names in it.
    if (args.has("literal")) req->text("keys", keys).number("literal", 1);
    return true;
}

// The daemon opens the file, so a relative path is made absolute here.
bool add_pipe_file(const ParsedArgs &args, Request *req, std::string *error) {
    // --stop with the value 0 counts as not given, so it neither conflicts with --file nor
    // replaces it.
    if (args.has("file") == (args.has("stop") && args.find("stop")->number != 0)) {
        *error = "pipe-pane needs --file PATH or --stop (one of them)";
        return false;
    }
    if (!args.has("file")) return true;
    const std::string file = args.text("file", "");
    if (file.empty()) {
        *error = "--file needs a path";
        return false;
    }
    // With the current directory /srv, "out.log" is sent as /srv/out.log. The parts are only
    // joined: a ".." in the path stays as it is.
    req->text("file", file[0] == '/' ? file : current_dir() + "/" + file);
    return true;
}

// wait-for's --pattern (each one given) and --from (a 64-bit offset).
bool add_wait_fields(const ParsedArgs &args, Request *req, std::string *error) {
    std::vector<std::string> patterns;
    // The given options are walked one by one because --pattern may be repeated; the patterns keep
    // the order of the command line.
    for (const GivenOption &opt : args.given)
        if (strcmp(opt.info->name, "pattern") == 0) patterns.push_back(opt.text);
    if (!patterns.empty()) req->texts("patterns", patterns);
    if (!args.has("from")) return true;
    const std::string from = args.text("from", "");
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise make a good offset look bad.
    errno = 0;
    char *end = nullptr;
    const long long offset = strtoll(from.c_str(), &end, 10);
    // Each test catches another input: "" parses nothing yet ends at the terminator, "12x" leaves
    // end at the x, a number beyond 64 bits sets errno, and "-5" parses well but is negative.
    if (from.empty() || *end != '\0' || errno != 0 || offset < 0) {
        *error = "--from takes an output offset (a whole number from 0), not '" + from + "'";
        return false;
    }
    req->number("from", offset);
    return true;
}

// JSON text that never throws: bytes that are not UTF-8 become U+FFFD.
std::string json_text(const nlohmann::json &value) {
    // The indent of -1 keeps the text on one line, and false leaves non-ASCII characters
    // unescaped. The default error handler would throw on bytes that are not UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// --cwd (or --start-dir, by default the current directory where the command
// takes it) and each --env NAME=VALUE.
bool add_spawn(const CommandInfo &cmd, const ParsedArgs &args, Request *req, std::string *error) {
    if (args.has("cwd") && args.has("start-dir")) {
        *error = "give the directory either with --cwd or with --start-dir, not both";
        return false;
    }
    // --cwd is sent under the name start_dir. The current directory is filled in only for a
    // command that takes --start-dir, so the others are not sent a directory nobody asked for.
    if (args.has("cwd"))
        req->text("start_dir", args.text("cwd", ""));
    else if (takes(cmd, "start-dir") && !args.has("start-dir"))
        req->text("start_dir", current_dir());
    nlohmann::json env = nlohmann::json::object();
    for (const GivenOption &opt : args.given) {
        if (strcmp(opt.info->name, "env") != 0) continue;
        // The first '=' splits, so A=b=c sets A to "b=c" and A= sets it to an empty value; =b has
        // no name and is refused.
        const size_t eq = opt.text.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "--env takes NAME=VALUE, not '" + opt.text + "'";
            return false;
        }
        // A name given twice keeps its last value.
        env[opt.text.substr(0, eq)] = opt.text.substr(eq + 1);
    }
    if (!env.empty()) req->json("env", json_text(env));
    return true;
}

// The request of cmd, with the defaults the program adds; false with
// *error set when the options cannot form one.
bool build_request(const CommandInfo &cmd, const ParsedArgs &args, Request *req,
                   std::string *error) {
    // Options that have a request field are copied as they stand; those without one are left to
    // the special cases below or steer only the program itself.
    for (const GivenOption &opt : args.given) {
        if (opt.info->field == nullptr) continue;
        if (opt.info->kind == OptionKind::text)
            req->text(opt.info->field, opt.text);
        else
            req->number(opt.info->field, opt.number);
    }
    if (takes(cmd, "session")) {
        // An explicitly empty name is an error and is not replaced by the default, which is for a
        // missing option only.
        if (args.has("session") && args.text("session", "").empty()) {
            *error = "--session needs a name";
            return false;
        }
        if (!args.has("session")) req->text("session", kDefaultSession);
    }
    if (!add_spawn(cmd, args, req, error)) return false;
    if (cmd.reply == ReplyKind::written && strcmp(cmd.name, "write") == 0 &&
        args.has("data") == args.has("data-b64")) {
        *error = "write needs --data or --data-b64 (one of them)";
        return false;
    }
    if (args.has("mods")) {
        nlohmann::json mods = nlohmann::json::array();
        const std::string list = args.text("mods", "");
        // For "ctrl,alt" the pieces are 0 to 4 and 5 to 8, then from is 9, past the size of 8, and
        // the loop ends. Empty pieces are skipped, so a doubled or trailing comma does no harm,
        // and an empty list sends an empty array.
        for (size_t from = 0; from <= list.size();) {
            size_t to = list.find(',', from);
            if (to == std::string::npos) to = list.size();
            if (to > from) mods.push_back(list.substr(from, to - from));
            from = to + 1;
        }
        req->json("mods", json_text(mods));
    }
    if (takes(cmd, "emulation") && !args.has("emulation"))
        req->text("emulation", kDefaultEmulation);
    if (!args.trailing.empty()) {
        if (args.has("subcmd")) {
            *error = "give the command either with --subcmd or after --, not both";
            return false;
        }
        // One word is a command line for the shell; more are the program and its arguments.
        const bool line = args.trailing.size() == 1;
        // The trailing words take one of three forms. run gets a single shell line; a lone word
        // goes as subcmd where the command takes it, or else through /bin/sh -c; several words
        // such as ls -l go as argv ["ls","-l"], which needs no quoting because each argument is an
        // element of its own.
        if (cmd.reply == ReplyKind::run)
            req->text("command", command_line(args.trailing));
        else if (line && takes(cmd, "subcmd"))
            req->text("subcmd", args.trailing[0]);
        else
            req->json("argv",
                      json_text(line ? std::vector<std::string>{"/bin/sh", "-c", args.trailing[0]}
                                     : args.trailing));
    }
    if (args.has("pane") && args.has("pane-id")) {
        *error = "give the pane either with --pane or with --pane-id, not both";
        return false;
    }
    if (cmd.reply == ReplyKind::run && args.trailing.empty()) {
        *error = "run needs the command after --";
        return false;
    }
    if (args.has("no-shell-integration")) req->number("shell_integration", 0);
    // The name test comes first in each of these conditions, so a helper runs only for its own
    // command; otherwise add_keys() would refuse a command that has neither of its options.
    if (std::string(cmd.name) == "wait-for" && !add_wait_fields(args, req, error)) return false;
    if (std::string(cmd.name) == "send-keys" && !add_keys(args, req, error)) return false;
    if (std::string(cmd.name) == "pipe-pane" && !add_pipe_file(args, req, error)) return false;
    if (std::string(cmd.name) == "resize-pane") {
        // Without them the daemon would fall back to 80 x 24; 0 keeps a side.
        if (!args.has("cols") && !args.has("rows")) {
            *error = "resize-pane needs --cols, --rows or both";
            return false;
        }
        // With --cols 120 alone, rows goes out as 0 and the height stays.
        if (!args.has("cols")) req->number("cols", 0);
        if (!args.has("rows")) req->number("rows", 0);
    }
    return true;
}

// The client must outlast the daemon's own wait, or it would give up before a timeout reply could
// arrive: --timeout-ms 30000 gives 40000 here. A missing, zero or negative value counts as the
// default.
int reply_timeout(const CommandInfo &cmd, const ParsedArgs &args) {
    if (cmd.reply != ReplyKind::wait && cmd.reply != ReplyKind::run) return kReplyTimeoutMs;
    const GivenOption *wait = args.find("timeout-ms");
    const int fallback = cmd.reply == ReplyKind::run ? kRunDefaultMs : kWaitDefaultMs;
    const int wait_ms = wait != nullptr && wait->number > 0 ? wait->number : fallback;
    // The limit is compared by subtraction because the sum itself could overflow an int.
    return wait_ms > INT32_MAX - kReplyTimeoutMs ? INT32_MAX : wait_ms + kReplyTimeoutMs;
}

// capture-pane with a format, --join, or a pane named by window or id asks
// for the styled capture; plain capture-pane keeps its own request.
const char *request_name(const CommandInfo &cmd, const ParsedArgs &args) {
    // Only the name on the request changes. cmd stays the same, so error messages still say
    // capture-pane and the reply is judged by its own kind.
    if (strcmp(cmd.name, "capture-pane") == 0 &&
        (args.has("format") || args.has("join") || args.has("window") || args.has("pane-id") ||
         args.has("pane")))
        return "capture";
    return cmd.name;
}

// Sends one request and parses the reply. kExitOk, or the exit status after
// the failure has been reported.
int ask(const DaemonClient &client, const std::string &daemon_name, const std::string &request,
        std::string *raw, JsonValue *reply, int timeout_ms = kReplyTimeoutMs) {
    // Failures are reported here, so a caller passes the status on without a message of its own.
    // *raw is kept beside the parsed reply because the JSON output is printed from the daemon's
    // own text.
    switch (client.send(request, raw, timeout_ms)) {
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
    // Valid JSON that is no object, such as a bare array, is refused as well: the code that judges
    // a reply looks its members up by name.
    if (!parse_json(*raw, reply) || reply->kind != JsonValue::Kind::object) {
        fprintf(stderr, "dvmux: the daemon at %s sent a reply that is not JSON\n",
                client.path.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int fail(const CommandInfo &cmd, const JsonValue &reply) {
    // The daemon's own words come first, then the command's general failure text, then plain
    // "failed".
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
    // The null test comes first, since the table printers take the list by reference. A missing
    // list or one the printer rejects ends as a failure of the command.
    const bool printed = list != nullptr &&
                         (cmd.reply == ReplyKind::session_list ? print_session_table(stdout, *list)
                                                               : print_pane_table(stdout, *list));
    return printed ? kExitOk : fail(cmd, reply);
}

bool wants_json(const ParsedArgs &args) {
    // find() may return null, so has() has to be asked first. A --json with the value 0 counts as
    // not given.
    return args.has("json") && args.find("json")->number != 0;
}

// pane-info, list-windows, wait-for and commands, whose replies have status ok.
int judge_automation(const CommandInfo &cmd, const ParsedArgs &args, const std::string &raw,
                     const JsonValue &reply) {
    // A wait is judged before data is looked up: its outcome is in the "condition" member of the
    // reply itself, and a missing data member would wrongly fail it. Running out of time still
    // comes with status ok and shows only in the exit status.
    if (cmd.reply == ReplyKind::wait) {
        if (wants_json(args))
            print_bytes(stdout, raw);
        else
            print_wait_outcome(stdout, reply);
        return reply.text_of("condition", "") == "timeout" ? kExitTimeout : kExitOk;
    }
    const JsonValue *data = reply.get("data");
    if (data == nullptr) return fail(cmd, reply);
    if (wants_json(args)) {
        print_bytes(stdout, raw_data_member(raw) + "\n");
        return kExitOk;
    }
    const bool printed = cmd.reply == ReplyKind::pane_info      ? print_pane_info(stdout, *data)
                         : cmd.reply == ReplyKind::command_list ? print_command_table(stdout, *data)
                                                                : print_window_table(stdout, *data);
    return printed ? kExitOk : fail(cmd, reply);
}

// run prints the command's output and exits with its status; a timeout
// prints what came so far and exits 4.
int judge_run(const ParsedArgs &args, const std::string &raw, const JsonValue &reply) {
    // Output is printed before the timeout is looked at, so what the command wrote so far is not
    // lost. The notes that follow go to standard error and leave standard output to the command's
    // output or the JSON.
    if (wants_json(args)) {
        print_bytes(stdout, raw);
    } else {
        const std::string output = reply.text_of("output", "");
        if (!output.empty()) print_bytes(stdout, output + "\n");
    }
    if (reply.bool_of("timed_out", false)) {
        fprintf(stderr, "dvmux run: timed out; the command goes on running in the pane\n");
        return kExitRunTimeout;
    }
    if (reply.bool_of("truncated", false))
        fprintf(stderr, "dvmux run: the output was cut: its first %lld bytes were dropped\n",
                static_cast<long long>(reply.int_of("dropped_bytes", 0)));
    // The shell's status: the code, or 128 + N for a signal, as shells give it.
    return static_cast<int>(reply.int_of("exit_status", kExitRunFailed));
}

// The verdict on one reply, and what it prints.
int judge(const CommandInfo &cmd, const ParsedArgs &args, const std::string &raw,
          const JsonValue &reply) {
    const bool ok = reply.text_of("status", "") == "ok";
    // A missing rc reads as -1, which both the status and the zoom case take as a failure.
    const int64_t rc = reply.int_of("rc", -1);
    // This stands before the general failure test because a negative answer is a normal result
    // here: it gives 1 without a message, and so does a refused request.
    if (cmd.reply == ReplyKind::exists) return ok && reply.bool_of("exists", false) ? 0 : 1;
    if (!ok) return fail(cmd, reply);
    // From here on status is "ok", and the cases check only what their kind adds. Without a
    // default label, a compiler that warns about switches can point out a newly added kind.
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
            // 0 is a valid number; only a missing or negative one fails.
            if (id < 0) return fail(cmd, reply);
            printf("%lld\n", static_cast<long long>(id));
            return kExitOk;
        }
        case ReplyKind::zoom:
            // Unlike the status case, a positive rc is also a success here.
            return rc >= 0 ? kExitOk : fail(cmd, reply);
        case ReplyKind::written:
            return reply.int_of("written", -1) >= 0 ? kExitOk : fail(cmd, reply);
        case ReplyKind::read_data:
            if (reply.int_of("len", -1) < 0) return fail(cmd, reply);
            // The bytes go out as they came, with no newline added.
            print_bytes(stdout, reply.text_of("data", ""));
            return kExitOk;
        case ReplyKind::capture: {
            // A json capture's data is the capture's object itself.
            const JsonValue *data = reply.get("data");
            // An object is printed from the raw reply; text, or a reply without data, takes the
            // other branch and may print nothing.
            if (data != nullptr && !data->is_string())
                print_bytes(stdout, raw_data_member(raw) + "\n");
            else
                print_bytes(stdout, reply.text_of("data", ""));
            return kExitOk;
        }
        case ReplyKind::matches:
            return print_matches(args, raw, reply) ? kExitOk : fail(cmd, reply);
        case ReplyKind::offset:
            printf("%lld\n", static_cast<long long>(reply.int_of("offset", 0)));
            return kExitOk;
        case ReplyKind::pane_info:
        case ReplyKind::window_list:
        case ReplyKind::wait:
        case ReplyKind::command_list:
            return judge_automation(cmd, args, raw, reply);
        case ReplyKind::screen:
            print_bytes(stdout, raw);
            return kExitOk;
        case ReplyKind::run:
            return judge_run(args, raw, reply);
    }
    return kExitOk;
}

// Data longer than one request carries goes in pieces, each written whole
// or refused by the daemon.
int write_in_pieces(const CommandInfo &cmd, const ParsedArgs &args, const DaemonClient &client) {
    // With 10000 bytes, three requests carry 4095, 4095 and 1810 bytes. A failure stops the loop
    // at once, and the pieces already accepted stay written.
    const std::string data = args.text("data", "");
    const std::string daemon = args.text("daemon", "");
    size_t done = 0;
    // The test stands at the end so that empty data still sends one request and gets the daemon's
    // verdict.
    do {
        const std::string piece = data.substr(done, kFieldMax);
        Request req(cmd.name);
        req.text("session", args.text("session", kDefaultSession)).text("data", piece);
        // build_request() is not used on this path, so the options that choose the pane are copied
        // here; a new one for write has to be added to this list too.
        for (const char *name : {"window", "pane", "pane-id"})
            if (const GivenOption *opt = args.find(name)) req.number(opt->info->field, opt->number);
        std::string raw;
        JsonValue reply;
        const int status = ask(client, daemon, req.line(), &raw, &reply);
        if (status != kExitOk) return status;
        const int verdict = judge(cmd, args, raw, reply);
        if (verdict != kExitOk) return verdict;
        // The next piece is sent only after the reply to this one has been judged good, which
        // keeps the bytes in order.
        done += piece.size();
    } while (done < data.size());
    return kExitOk;
}

// dvmux run keeps the command's codes apart from its own, as timeout(1)
// does: 125 when dvmux itself failed (no server, a refused run, bad usage).
int own_failure(const CommandInfo &cmd, int status) {
    // This is for failures that come before the command's own status is known; passing the result
    // of judge() through it would hide that status.
    return cmd.reply == ReplyKind::run ? kExitRunFailed : status;
}

// A name that is no preset still arranges the panes, as even-vertical; say so.
void warn_if_no_preset(const CommandInfo &cmd, const ParsedArgs &args) {
    // The caller asks only after success, because a refused layout has arranged nothing.
    if (strcmp(cmd.name, "set-layout") != 0) return;
    const std::string layout = args.text("layout", "");
    for (const char *preset :
         {"even-horizontal", "even-vertical", "main-horizontal", "main-vertical", "tiled"})
        if (layout == preset) return;
    fprintf(stderr,
            "dvmux: set-layout: '%s' is no preset; the panes are arranged as even-vertical\n",
            layout.c_str());
}

}  // namespace

int run_request(const CommandInfo &cmd, const ParsedArgs &args) {
    // A list of hosts is handled before a client is made, so --daemon and the steps below play no
    // part in this function for it.
    if (args.has("hosts") || args.has("hosts-file")) return run_on_hosts(args);
    const DaemonClient client = DaemonClient::for_name(args.text("daemon", ""));
    if (cmd.reply == ReplyKind::written && args.has("data")) {
        // write_in_pieces() goes past build_request(), so the check for an empty session name is
        // repeated here.
        if (args.has("session") && args.text("session", "").empty())
            return usage_error(&cmd, "--session needs a name");
        return write_in_pieces(cmd, args, client);
    }
    Request req(request_name(cmd, args));
    std::string error;
    if (!build_request(cmd, args, &req, &error)) return own_failure(cmd, usage_error(&cmd, error));
    std::string raw;
    JsonValue reply;
    const int status =
        ask(client, args.text("daemon", ""), req.line(), &raw, &reply, reply_timeout(cmd, args));
    if (status != kExitOk) return own_failure(cmd, status);
    // A refused run has to be caught before judge(), whose fail() would return kExitFailed, a
    // number the caller could take for the command's own exit status.
    if (cmd.reply == ReplyKind::run && reply.text_of("status", "") != "ok")
        return own_failure(cmd, fail(cmd, reply));
    const int verdict = judge(cmd, args, raw, reply);
    if (verdict == kExitOk) warn_if_no_preset(cmd, args);
    return verdict;
}

void report_no_daemon(const std::string &daemon_name, const std::string &path) {
    // For a remote server the advice to start a daemon on this machine would be wrong.
    // remote_failure_said() keeps a failure from being told twice.
    if (is_ssh_url(path)) {
        // ssh's or the bridge's own failure has been said already.
        if (!remote_failure_said())
            fprintf(stderr, "dvmux: the server behind %s closed the connection without a reply\n",
                    path.c_str());
        return;
    }
    // The blank belongs to the flag, so for a daemon named work the advice reads dvmux serve
    // --daemon work, and without a name it is plain dvmux serve.
    const std::string flag = daemon_name.empty() ? "" : " --daemon " + daemon_name;
    fprintf(stderr,
            "dvmux: no daemon answers at %s\n"
            "dvmux: start one with 'dvmux serve%s', or run 'dvmux attach%s', which starts one\n",
            path.c_str(), flag.c_str(), flag.c_str());
}

}  // namespace dvmux::cli
