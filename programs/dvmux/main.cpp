// dvmux: the command-line program. The first word picks the command; no word
// at all (or only options) means attach. --daemon and --session may come
// before the command word too, as people type them.
#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>
#include <vector>

#include "dvmux.h"
#include "program.h"

namespace {

using namespace dvmux::cli;

bool is_help(const char *arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

// The option names that may stand before the command word.
bool is_global(const char *arg, bool *takes_value) {
    for (const char *name : {"--daemon", "--session"}) {
        const size_t len = strlen(name);
        if (strncmp(arg, name, len) != 0) continue;
        if (arg[len] == '\0') return (*takes_value = true), true;
        if (arg[len] == '=') return (*takes_value = false), true;
    }
    return false;
}

// argv with the global options moved after the command word, so the
// command's own parse reads them as it reads every option. *version tells
// that --version came before any command word.
std::vector<char *> with_globals_after_command(int argc, char **argv, bool *version) {
    std::vector<char *> globals;
    int i = 1;
    for (bool takes_value = false; i < argc && is_global(argv[i], &takes_value); ++i) {
        globals.push_back(argv[i]);
        if (takes_value && i + 1 < argc) globals.push_back(argv[++i]);
    }
    *version = i < argc && (strcmp(argv[i], "--version") == 0 || strcmp(argv[i], "-V") == 0);
    std::vector<char *> args = {argv[0]};
    const bool has_command = i < argc && argv[i][0] != '-';
    if (has_command) args.push_back(argv[i++]);
    args.insert(args.end(), globals.begin(), globals.end());
    args.insert(args.end(), argv + i, argv + argc);
    return args;
}

int run(int argc, char **argv) {
    if (argc > 1 && is_help(argv[1])) {
        print_usage(stdout);
        return kExitOk;
    }
    // "help" alone is the overview; "help COMMAND" that command's page.
    if (argc > 1 && strcmp(argv[1], "help") == 0) {
        if (argc == 2) {
            print_usage(stdout);
            return kExitOk;
        }
        const CommandInfo *topic = find_command(argv[2]);
        if (topic == nullptr || argc > 3)
            return usage_error(nullptr, std::string("no help for '") + argv[2] + "'");
        print_command_help(stdout, *topic);
        return kExitOk;
    }
    bool version = false;
    std::vector<char *> args_v = with_globals_after_command(argc, argv, &version);
    if (version) {
        printf("dvmux %s\n", dvmux_version());
        return kExitOk;
    }
    argc = static_cast<int>(args_v.size());
    argv = args_v.data();
    int first = 1;
    const CommandInfo *cmd = find_command("attach");
    if (argc > 1 && argv[1][0] != '-') {
        cmd = find_command(argv[1]);
        if (cmd == nullptr)
            return usage_error(nullptr, std::string("unknown command '") + argv[1] + "'");
        first = 2;
    }
    ParsedArgs args;
    std::string error;
    if (!parse_args(argc, argv, first, *cmd, &args, &error)) {
        const int status = usage_error(cmd, error);
        // dvmux run keeps 2 for the command's own status.
        return cmd->reply == ReplyKind::run ? kExitRunFailed : status;
    }
    if (args.help) {
        print_command_help(stdout, *cmd);
        return kExitOk;
    }
    switch (cmd->mode) {
        case Mode::request:
            return run_request(*cmd, args);
        case Mode::serve:
            return run_serve(args, argv[0]);
        case Mode::attach:
            return run_attach(args);
        case Mode::kill_server:
            return run_kill_server(args);
        case Mode::mcp:
            return run_mcp(args);
        case Mode::bridge:
            return run_bridge(args);
        case Mode::subscribe:
            return run_subscribe(args);
        case Mode::record:
            return run_record(args);
        case Mode::play:
            return run_play(args);
    }
    return kExitUsage;
}

}  // namespace

int main(int argc, char **argv) {
    // Nothing below throws on purpose; an allocation failure still ends tidily.
    try {
        const int status = run(argc, argv);
        fflush(stdout);
        return ferror(stdout) ? 1 : status;
    } catch (const std::exception &e) {
        fprintf(stderr, "dvmux: %s\n", e.what());
        return 1;
    }
}
