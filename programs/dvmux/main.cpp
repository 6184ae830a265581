// dvmux: the command-line program. The first word picks the command; no word
// at all (or only options) means attach.
#include <stdio.h>
#include <string.h>

#include <exception>

#include "program.h"

namespace {

using namespace dvmux::cli;

int run(int argc, char **argv) {
    int first = 1;
    const CommandInfo *cmd = find_command("attach");
    if (argc > 1 && strcmp(argv[1], "--help") != 0 && strcmp(argv[1], "-h") != 0 &&
        strncmp(argv[1], "-", 1) != 0) {
        cmd = find_command(argv[1]);
        if (cmd == nullptr)
            return usage_error(nullptr, std::string("unknown command '") + argv[1] + "'");
        first = 2;
    } else if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        print_usage(stdout);
        return kExitOk;
    }
    ParsedArgs args;
    std::string error;
    if (!parse_args(argc, argv, first, *cmd, &args, &error)) return usage_error(cmd, error);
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
