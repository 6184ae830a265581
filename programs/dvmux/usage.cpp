// Help texts, built from the command and option tables so they always list
// what the parser accepts.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "common/request_defaults.h"
#include "program.h"

namespace dvmux::cli {
namespace {

// What an option's help adds for one command: the default the daemon applies
// there, from the table the daemon's own code reads.
std::string option_note(const char *command, const char *option) {
    // The first test that matches decides. With an empty command, as in the general option list,
    // only the max-len note can appear, since it alone does not look at the command.
    const std::string cmd = command;
    const std::string opt = option;
    if (opt == "timeout-ms" && cmd == "wait-for")
        return " (default " + std::to_string(kWaitTimeoutDefaultMs) + "; 0: look once)";
    if (opt == "timeout-ms" && cmd == "run")
        return " (default " + std::to_string(kRunTimeoutDefaultMs) + ")";
    if (opt == "max-len")
        return " (1.." + std::to_string(kReadMaxLenMost) + ", default " +
               std::to_string(kReadMaxLenDefault) + ")";
    if (opt == "max" && cmd == "search")
        return " matches (default " + std::to_string(kSearchMatchesDefault) + ")";
    if (opt == "max" && cmd == "commands") return " commands (default: all the marks hold)";
    return "";
}

// The option as the usage line shows it: --name VALUE, or --name for a flag.
std::string option_syntax(const OptionInfo &info) {
    std::string text = std::string("--") + info.name;
    if (info.kind != OptionKind::flag) text += std::string(" ") + info.value_name;
    return text;
}

}  // namespace

std::string usage_line(const CommandInfo &cmd) {
    std::string line = std::string("dvmux ") + cmd.name;
    size_t count = 0;
    const OptionInfo *options = all_options(&count);
    for (size_t i = 0; i < count; ++i) {
        bool required = false;
        // command_takes both filters the table and tells through required whether the brackets are
        // left off: a required option x with value N gives " --x N", an optional one " [--x N]".
        if (!command_takes(cmd, options[i].name, &required)) continue;
        line += required ? " " + option_syntax(options[i]) : " [" + option_syntax(options[i]) + "]";
    }
    // The daemon option is written by hand here and printed after the loop in print_command_help;
    // if command_takes accepted it too, it would show twice.
    line += " [--daemon NAME]";
    if (cmd.takes_command) line += " [-- COMMAND...]";
    return line;
}

namespace {

// "  syntax   help", the help wrapped at 80 columns under its own column.
void print_entry(FILE *out, const std::string &syntax, const char *help) {
    constexpr size_t kIndent = 25;
    constexpr size_t kWidth = 80;
    std::string line = "  " + syntax;
    // Help starts after 25 characters: "--help" makes a line of 8 and gets 17 spaces. A syntax of
    // 23 characters or more already fills the column, so it gets a single space and its first help
    // line starts further right.
    line.append(line.size() < kIndent ? kIndent - line.size() : 1, ' ');
    bool line_has_help = false;
    for (const char *p = help; *p != '\0';) {
        const char *end = strchr(p, ' ');
        if (end == nullptr) end = p + strlen(p);
        const size_t len = static_cast<size_t>(end - p);
        // The 1 is the joining space: on a line of 74 characters a word of 5 ends exactly at 80
        // and stays, a word of 6 wraps. A line without help yet takes its word whatever the
        // length, so an overlong word is neither split nor preceded by an empty line.
        if (line_has_help && line.size() + 1 + len > kWidth) {
            fprintf(out, "%s\n", line.c_str());
            line.assign(kIndent, ' ');
            line_has_help = false;
        }
        if (line_has_help) line += ' ';
        line.append(p, len);
        line_has_help = true;
        // Skips a single space, so doubled spaces inside a line are kept; after the last word p
        // rests on the NUL, which ends the loop.
        p = *end == ' ' ? end + 1 : end;
    }
    fprintf(out, "%s\n", line.c_str());
}

void print_option(FILE *out, const OptionInfo &info, const char *command = "") {
    const std::string help = info.help + option_note(command, info.name);
    print_entry(out, option_syntax(info), help.c_str());
}

}  // namespace

const ExitStatusInfo *exit_statuses(size_t *count) {
    // Static, so the returned pointer stays valid after the call. The code is text rather than a
    // number because the last row describes a whole command.
    static const ExitStatusInfo kStatuses[] = {
        {"0", "done"},
        {"1", "the daemon answered with a failure (has-session: the session does not exist)"},
        {"2", "usage error"},
        {"3", "no daemon answers"},
        {"4", "wait-for timed out"},
        {"run",
         "the command's own exit status; 128+N when a signal N ended it; 124 when it did "
         "not end within the timeout; 125 when dvmux itself failed (no server, a refused "
         "command)"},
    };
    *count = sizeof kStatuses / sizeof kStatuses[0];
    return kStatuses;
}

void print_usage(FILE *out) {
    fprintf(out,
            "usage: dvmux [COMMAND] [OPTIONS]\n"
            "\n"
            "Terminal sessions kept by a server process. Without a command, dvmux attaches\n"
            "to the session \"main\", starting a server and the session when needed.\n"
            "\n"
            "commands:\n");
    size_t count = 0;
    // count is reused for three tables, so each loop must run before the next call overwrites it.
    const CommandInfo *cmds = all_commands(&count);
    for (size_t i = 0; i < count; ++i) print_entry(out, cmds[i].name, cmds[i].summary);
    fprintf(out, "\noptions (each command takes those its help lists):\n");
    const OptionInfo *options = all_options(&count);
    for (size_t i = 0; i < count; ++i) print_option(out, options[i]);
    print_entry(out, "--help", "show this help");
    fprintf(out,
            "\n"
            "Values go as '--option VALUE' or '--option=VALUE'; a flag alone means on, and\n"
            "'--flag=0' off. 'dvmux COMMAND --help' shows one command.\n"
            "\n"
            "\n"
            "exit status:\n");
    const ExitStatusInfo *statuses = exit_statuses(&count);
    for (size_t i = 0; i < count; ++i) print_entry(out, statuses[i].code, statuses[i].meaning);
}

void print_command_help(FILE *out, const CommandInfo &cmd) {
    std::string summary = cmd.summary;
    // toupper needs a value in the unsigned char range, hence the inner cast. For an empty summary
    // index 0 is the terminating NUL, which stays NUL. The full stop comes from the format below,
    // so the table's summaries go without one.
    summary[0] = static_cast<char>(toupper(static_cast<unsigned char>(summary[0])));
    fprintf(out, "usage: %s\n\n%s.\n\noptions:\n", usage_line(cmd).c_str(), summary.c_str());
    size_t count = 0;
    const OptionInfo *options = all_options(&count);
    for (size_t i = 0; i < count; ++i) {
        bool required = false;
        if (command_takes(cmd, options[i].name, &required)) print_option(out, options[i], cmd.name);
    }
    // Relies on the option table keeping an entry named daemon.
    print_option(out, *find_option("daemon"));
    if (cmd.takes_command)
        print_entry(out, "-- COMMAND...",
                    "what the pane runs: one word is a whole shell command line, several are "
                    "the program and its arguments, run without a shell (run: quoted and "
                    "joined into one line)");
    print_entry(out, "--help", "show this help");
}

// Returns the usage exit status so that a caller can end with it directly. With a null cmd there
// is no usage line to show, so the message points to the general help.
int usage_error(const CommandInfo *cmd, const std::string &message) {
    fprintf(stderr, "dvmux: %s\n", message.c_str());
    if (cmd != nullptr)
        fprintf(stderr, "usage: %s\n(see 'dvmux %s --help')\n", usage_line(*cmd).c_str(),
                cmd->name);
    else
        fprintf(stderr, "see 'dvmux --help'\n");
    return kExitUsage;
}

}  // namespace dvmux::cli
