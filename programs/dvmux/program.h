// The entry of each way the program runs, and its exit statuses.
#pragma once

#include <string>

#include "command_table.h"
#include "options.h"

namespace dvmux::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the daemon answered with a failure
constexpr int kExitUsage = 2;     // the command line is wrong
constexpr int kExitNoDaemon = 3;  // no daemon answers
constexpr int kExitTimeout = 4;   // wait-for: no condition held in time
// dvmux run exits with the command's status; its own outcomes, as timeout(1):
constexpr int kExitRunTimeout = 124;  // the command did not end in time
constexpr int kExitRunFailed = 125;   // dvmux failed: no server, a refused run

// The session a command works on when --session is not given.
constexpr const char *kDefaultSession = "main";
// The emulation profile a new session asks for when --emulation is not given.
constexpr const char *kDefaultEmulation = "xterm";

int run_request(const CommandInfo &cmd, const ParsedArgs &args);
int run_serve(const ParsedArgs &args, const char *program);
int run_attach(const ParsedArgs &args);
int run_kill_server(const ParsedArgs &args);
int run_mcp(const ParsedArgs &args);
int run_subscribe(const ParsedArgs &args);
int run_bridge(const ParsedArgs &args);
// run --hosts / --hosts-file: the command on every host at once.
int run_on_hosts(const ParsedArgs &args);
int run_record(const ParsedArgs &args);
int run_play(const ParsedArgs &args);

// Says on standard error that no daemon answers at path and how to start one.
void report_no_daemon(const std::string &daemon_name, const std::string &path);

// The exit statuses the help and the manual page list.
struct ExitStatusInfo {
    const char *code;
    const char *meaning;
};
const ExitStatusInfo *exit_statuses(size_t *count);

// "dvmux NAME [--option VALUE]...": the command's usage line.
std::string usage_line(const CommandInfo &cmd);
// The help of the whole program, and of one command.
void print_usage(FILE *out);
void print_command_help(FILE *out, const CommandInfo &cmd);
// A usage error: the message and the command's usage line; returns kExitUsage.
int usage_error(const CommandInfo *cmd, const std::string &message);

}  // namespace dvmux::cli
