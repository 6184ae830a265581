// The manual page and the shell completions, written from the same command
// and option tables the parser reads, so neither can list what the program
// does not take or miss what it does.
#include "reference_pages.h"

#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "dvmux.h"
#include "program.h"

namespace dvmux::cli {
namespace {

struct EnvironmentEntry {
    const char *name;
    const char *meaning;
};

const EnvironmentEntry kEnvironment[] = {
    {"DVMUX_DAEMON",
     "the server to talk to when no --daemon option names one: a name, or a socket path "
     "starting with '/'"},
    {"DVMUX_EMULATION", "the emulation profile of panes whose session names none (basic or xterm)"},
    {"USER", "names the default server's socket (/tmp/dvmux-$USER-daemon.sock)"},
    {"SHELL", "the shell a pane runs when it is given no command (/bin/sh when unset)"},
    {"XDG_RUNTIME_DIR",
     "where the shell-integration files are written (the temporary directory when unset)"},
};

// Roff treats a leading '.' or '\'' as a request and '\' as an escape.
std::string roff(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\\') {
            out += "\\e";
        } else if (*p == '-') {
            out += "\\-";
        } else {
            if ((*p == '.' || *p == '\'') && (out.empty() || out.back() == '\n')) out += "\\&";
            out += *p;
        }
    }
    return out;
}

std::string capitalised(const char *text) {
    std::string out = text;
    if (!out.empty()) out[0] = static_cast<char>(toupper(static_cast<unsigned char>(out[0])));
    return out;
}

std::string option_syntax(const OptionInfo &info) {
    std::string text = std::string("\\fB\\-\\-") + roff(info.name) + "\\fR";
    if (info.kind != OptionKind::flag) text += std::string(" \\fI") + info.value_name + "\\fR";
    return text;
}

std::vector<const OptionInfo *> options_of(const CommandInfo &cmd) {
    std::vector<const OptionInfo *> out;
    size_t count = 0;
    const OptionInfo *options = all_options(&count);
    for (size_t i = 0; i < count; ++i) {
        bool required = false;
        if (command_takes(cmd, options[i].name, &required)) out.push_back(&options[i]);
    }
    return out;
}

// Every option word a command takes, as typed: "--session --json ...".
std::string option_words(const CommandInfo &cmd) {
    std::string words;
    for (const OptionInfo *option : options_of(cmd)) words += std::string(" --") + option->name;
    words += " --daemon --help";
    return words.substr(1);
}

}  // namespace

void print_man_page(FILE *out) {
    fprintf(out, ".TH DVMUX 1 \"\" \"dvmux %s\" \"User Commands\"\n.ad l\n", DVMUX_VERSION_STRING);
    fprintf(out,
            ".SH NAME\ndvmux \\- terminal sessions kept by a server process\n"
            ".SH SYNOPSIS\n.B dvmux\n[\\fICOMMAND\\fR] [\\fIOPTIONS\\fR] [\\fB\\-\\-\\fR "
            "\\fIPROGRAM\\fR...]\n.br\n.B dvmux help\n[\\fICOMMAND\\fR]\n.br\n"
            ".B dvmux \\-V\n"
            ".SH DESCRIPTION\n"
            "dvmux keeps terminal sessions in a server process: a session holds windows, a "
            "window holds panes, and every pane runs a shell or a program on its own "
            "pseudo-terminal. Without a command, dvmux attaches this terminal to the session "
            "\"main\", starting a server and the session when needed; Ctrl\\-\\e detaches.\n"
            ".PP\nEvery command but serve, attach and kill\\-server is one request of the "
            "control protocol (see \\fBdvmux\\-protocol\\fR(7)), its options named after the "
            "request's fields. Values go as \\fB\\-\\-option VALUE\\fR or "
            "\\fB\\-\\-option=VALUE\\fR; a flag alone means on, and \\fB\\-\\-flag=0\\fR off. "
            "\\fB\\-\\-daemon\\fR and \\fB\\-\\-session\\fR may also come before the command.\n");
    fprintf(out, ".SH COMMANDS\n");
    size_t count = 0;
    const CommandInfo *cmds = all_commands(&count);
    for (size_t i = 0; i < count; ++i) {
        fprintf(out, ".TP\n.B %s\n%s.\n.br\n", roff(cmds[i].name).c_str(),
                roff(capitalised(cmds[i].summary).c_str()).c_str());
        std::string usage = usage_line(cmds[i]);
        fprintf(out, "\\fIUsage:\\fR %s\n", roff(usage.c_str()).c_str());
    }
    fprintf(out, ".SH OPTIONS\n");
    const OptionInfo *options = all_options(&count);
    for (size_t i = 0; i < count; ++i)
        fprintf(out, ".TP\n%s\n%s\n", option_syntax(options[i]).c_str(),
                roff(capitalised(options[i].help).c_str()).c_str());
    fprintf(out,
            ".TP\n\\fB\\-\\-help\\fR, \\fB\\-h\\fR\nShow the help of the program or of a "
            "command.\n.TP\n\\fB\\-\\-version\\fR, \\fB\\-V\\fR\nPrint the version.\n");
    fprintf(out, ".SH ENVIRONMENT\n");
    for (const EnvironmentEntry &entry : kEnvironment)
        fprintf(out, ".TP\n.B %s\n%s.\n", roff(entry.name).c_str(),
                roff(capitalised(entry.meaning).c_str()).c_str());
    fprintf(out,
            ".SH FILES\n.TP\n.I /tmp/dvmux\\-$USER\\-daemon.sock\nThe default server's socket; "
            "\\fB\\-\\-daemon NAME\\fR uses \\fI/tmp/dvmux\\-$USER\\-NAME.sock\\fR.\n");
    fprintf(out, ".SH EXIT STATUS\n");
    const ExitStatusInfo *statuses = exit_statuses(&count);
    for (size_t i = 0; i < count; ++i)
        fprintf(out, ".TP\n.B %s\n%s.\n", roff(statuses[i].code).c_str(),
                roff(capitalised(statuses[i].meaning).c_str()).c_str());
    fprintf(out, ".SH SEE ALSO\n\\fBdvmux\\-protocol\\fR(7)\n");
}

void print_bash_completion(FILE *out) {
    size_t count = 0;
    const CommandInfo *cmds = all_commands(&count);
    std::string names;
    for (size_t i = 0; i < count; ++i) names += std::string(i ? " " : "") + cmds[i].name;
    fprintf(out,
            "# bash completion for dvmux, written from its command and option tables.\n"
            "_dvmux() {\n"
            "    local cur prev cmd i daemon\n"
            "    cur=${COMP_WORDS[COMP_CWORD]}\n"
            "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
            "    cmd=\n"
            "    daemon=()\n"
            "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
            "        case ${COMP_WORDS[i]} in\n"
            "            --daemon) daemon=(--daemon \"${COMP_WORDS[i+1]}\"); ((i++)) ;;\n"
            "            --session) ((i++)) ;;\n"
            "            --) return 0 ;;\n"
            "            -*) ;;\n"
            "            *) cmd=${COMP_WORDS[i]}; break ;;\n"
            "        esac\n"
            "    done\n"
            "    if [[ $prev == --session ]]; then\n"
            "        local names\n"
            "        names=$(dvmux \"${daemon[@]}\" list-sessions --json 2>/dev/null | grep -o "
            "'\"name\":\"[^\"]*' | cut -d'\"' -f4)\n"
            "        COMPREPLY=($(compgen -W \"$names\" -- \"$cur\"))\n"
            "        return 0\n"
            "    fi\n"
            "    if [[ -z $cmd && $cur != -* ]]; then\n"
            "        COMPREPLY=($(compgen -W \"help %s\" -- \"$cur\"))\n"
            "        return 0\n"
            "    fi\n"
            "    local options\n"
            "    case $cmd in\n",
            names.c_str());
    for (size_t i = 0; i < count; ++i)
        fprintf(out, "        %s) options=\"%s\" ;;\n", cmds[i].name,
                option_words(cmds[i]).c_str());
    fprintf(out,
            "        help) COMPREPLY=($(compgen -W \"%s\" -- \"$cur\")); return 0 ;;\n"
            "        *) options=\"--daemon --session --help --version\" ;;\n"
            "    esac\n"
            "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
            "}\n"
            "complete -o default -F _dvmux dvmux\n",
            names.c_str());
}

void print_zsh_completion(FILE *out) {
    size_t count = 0;
    const CommandInfo *cmds = all_commands(&count);
    fprintf(out,
            "#compdef dvmux\n"
            "# zsh completion for dvmux, written from its command and option tables.\n"
            "_dvmux_sessions() {\n"
            "    local -a names\n"
            "    names=(${(f)\"$(dvmux \"${daemon[@]}\" list-sessions --json 2>/dev/null | grep -o "
            "'\"name\":\"[^\"]*' | cut -d'\"' -f4)\"})\n"
            "    compadd -a names\n"
            "}\n"
            "_dvmux() {\n"
            "    local -a commands\n"
            "    commands=(\n"
            "        'help:show the help of the program or of a command'\n");
    for (size_t i = 0; i < count; ++i) {
        std::string summary = cmds[i].summary;
        for (size_t at = 0; (at = summary.find('\'', at)) != std::string::npos; at += 4)
            summary.replace(at, 1, "'\\''");
        fprintf(out, "        '%s:%s'\n", cmds[i].name, summary.c_str());
    }
    fprintf(out,
            "    )\n"
            "    local cmd i\n"
            "    local -a daemon\n"
            "    for ((i = 2; i < CURRENT; i++)); do\n"
            "        case ${words[i]} in\n"
            "            --daemon) daemon=(--daemon \"${words[i+1]}\"); ((i++)) ;;\n"
            "            --session) ((i++)) ;;\n"
            "            -*) ;;\n"
            "            *) cmd=${words[i]}; break ;;\n"
            "        esac\n"
            "    done\n"
            "    if [[ ${words[CURRENT-1]} == --session ]]; then\n"
            "        _dvmux_sessions\n"
            "        return\n"
            "    fi\n"
            "    if [[ -z $cmd && ${words[CURRENT]} != -* ]]; then\n"
            "        _describe -t commands 'dvmux command' commands\n"
            "        return\n"
            "    fi\n"
            "    local -a options\n"
            "    case $cmd in\n");
    for (size_t i = 0; i < count; ++i) {
        std::string words = option_words(cmds[i]);
        std::string quoted;
        for (size_t start = 0; start < words.size();) {
            size_t end = words.find(' ', start);
            if (end == std::string::npos) end = words.size();
            quoted += " '" + words.substr(start, end - start) + "'";
            start = end + 1;
        }
        fprintf(out, "        %s) options=(%s) ;;\n", cmds[i].name, quoted.substr(1).c_str());
    }
    fprintf(out,
            "        help) _describe -t commands 'dvmux command' commands; return ;;\n"
            "        *) options=('--daemon' '--session' '--help' '--version') ;;\n"
            "    esac\n"
            "    compadd -a options\n"
            "}\n"
            "if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n"
            "    _dvmux \"$@\"\n"
            "else\n"
            "    compdef _dvmux dvmux\n"
            "fi\n");
}

}  // namespace dvmux::cli
