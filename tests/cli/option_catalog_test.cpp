// The program's options against the daemon's command catalog, both ways:
// every field a command reads has an option of the command of the same name,
// every option of a request command fills a field that command reads, and
// every command served has a program command (or is reached through one).
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "command_table.h"
#include "ipc/commands.h"
#include "options.h"

namespace dvmux::test {
namespace {

using FieldSet = std::set<std::string>;

FieldSet words(const char *text) {
    FieldSet out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.insert(word);
    return out;
}

// Options whose field the program fills itself rather than from the table's
// field column: the option and the field it fills.
const std::map<std::string, std::string> kFilledByCode = {
    {"literal", "literal"}, {"file", "file"},        {"no-shell-integration", "shell_integration"},
    {"from", "from"},       {"env", "env"},          {"cwd", "start_dir"},
    {"mods", "mods"},       {"pattern", "patterns"},
};

// Served commands the program reaches through another of its commands.
const std::map<std::string, std::string> kReachedThrough = {
    {"capture", "capture-pane"},
};

// Daemon commands that set up a connection for the program's own use rather
// than answer a user's request: dvmux bridge keeps its requests on one.
const std::set<std::string> kConnectionModes = {"keep-alive"};

// The fields the options of a program command fill; "session" for --session.
FieldSet fields_of_options(const cli::CommandInfo &cmd) {
    FieldSet fields;
    size_t count = 0;
    const cli::OptionInfo *options = cli::all_options(&count);
    for (size_t i = 0; i < count; ++i) {
        bool required = false;
        if (!cli::command_takes(cmd, options[i].name, &required)) continue;
        const auto code = kFilledByCode.find(options[i].name);
        if (code != kFilledByCode.end())
            fields.insert(code->second);
        else if (options[i].field != nullptr)
            fields.insert(options[i].field);
    }
    // A command line after "--" fills subcmd (run: command), several words argv;
    // commands whose program has no command line send even one word as argv.
    const bool argv_only =
        strcmp(cmd.name, "new-session") == 0 || strcmp(cmd.name, "respawn-pane") == 0;
    if (cmd.takes_command && cmd.reply == cli::ReplyKind::run) fields.insert("command");
    if (cmd.takes_command && cmd.reply != cli::ReplyKind::run) fields.insert("argv");
    if (cmd.takes_command && cmd.reply != cli::ReplyKind::run && !argv_only)
        fields.insert("subcmd");
    return fields;
}

TEST(CliOptionCatalog, EveryFieldHasAnOptionAndEveryOptionAField) {
    std::map<std::string, FieldSet> served;
    for (const ipc::CommandEntry &entry : ipc::command_catalog())
        served[entry.name] = words(entry.fields);
    // What each program command may send: its own command's fields, and
    // those of the commands it is the way to.
    std::map<std::string, FieldSet> reachable = served;
    for (const auto &[through_cmd, program_cmd] : kReachedThrough)
        reachable[program_cmd].insert(served[through_cmd].begin(), served[through_cmd].end());

    size_t count = 0;
    const cli::CommandInfo *commands = cli::all_commands(&count);
    std::set<std::string> programs;
    for (size_t i = 0; i < count; ++i) {
        const cli::CommandInfo &cmd = commands[i];
        if (cmd.mode != cli::Mode::request && cmd.mode != cli::Mode::subscribe) continue;
        programs.insert(cmd.name);
        const auto fields = served.find(cmd.name);
        ASSERT_NE(fields, served.end()) << "dvmux " << cmd.name << " is no command of the daemon";
        FieldSet options = fields_of_options(cmd);
        options.erase("session");
        for (const std::string &field : fields->second)
            EXPECT_EQ(options.count(field), 1u)
                << "dvmux " << cmd.name << " has no option for the field " << field;
        for (const std::string &field : options)
            EXPECT_EQ(reachable[cmd.name].count(field), 1u)
                << "dvmux " << cmd.name << " sends " << field << ", which the daemon does not read";
    }
    for (const auto &[name, fields] : served) {
        if (kConnectionModes.count(name) != 0) continue;
        const auto through = kReachedThrough.find(name);
        const std::string program = through != kReachedThrough.end() ? through->second : name;
        EXPECT_EQ(programs.count(program), 1u)
            << "the daemon's " << name << " has no dvmux command";
    }
}

}  // namespace
}  // namespace dvmux::test
