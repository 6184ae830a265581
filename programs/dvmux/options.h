// Long options: what each one is, and the parse of a command's arguments.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "command_table.h"

namespace dvmux::cli {

enum class OptionKind { text, number, flag };

struct OptionInfo {
    const char *name;  // without the leading dashes
    OptionKind kind;
    const char *field;       // the request field it fills, or null
    const char *value_name;  // shown in the help
    const char *help;
};

// Every option of the program, in the order the help lists them.
const OptionInfo *all_options(size_t *count);
const OptionInfo *find_option(const char *name);

struct GivenOption {
    const OptionInfo *info;
    std::string text;    // text options
    int32_t number = 0;  // number and flag options
};

struct ParsedArgs {
    std::vector<GivenOption> given;
    std::vector<std::string> trailing;  // the words after "--"
    bool help = false;

    const GivenOption *find(const char *name) const;
    bool has(const char *name) const { return find(name) != nullptr; }
    // The text of a text option, or fallback when it was not given.
    std::string text(const char *name, const char *fallback) const;
};

// Parses argv[first..argc) as cmd's options: "--name value" or
// "--name=value"; a flag alone means 1. False with *error set on a usage
// error (an unknown or repeated option, a missing or malformed value, a
// required option left out, a stray word).
bool parse_args(int argc, char **argv, int first, const CommandInfo &cmd, ParsedArgs *out,
                std::string *error);

}  // namespace dvmux::cli
