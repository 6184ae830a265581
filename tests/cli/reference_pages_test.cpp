// The manual page and the shell completions: every command and option of
// the tables is in each, and the completions complete in a real bash and
// zsh, typed into a pane of our own server.
#include "reference_pages.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "cli_harness.h"
#include "program.h"

namespace dvmux::test {
namespace {

std::string printed(void (*print)(FILE *)) {
    char *data = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    print(out);
    fclose(out);
    std::string text(data, size);
    free(data);
    return text;
}

// The roff form of a name: each '-' is written "\-".
std::string roff_name(const std::string &name) {
    std::string out;
    for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

TEST(ReferencePages, ListEveryCommandAndOption) {
    const std::string man = printed(cli::print_man_page);
    const std::string bash = printed(cli::print_bash_completion);
    const std::string zsh = printed(cli::print_zsh_completion);
    size_t count = 0;
    const cli::CommandInfo *commands = cli::all_commands(&count);
    for (size_t i = 0; i < count; ++i) {
        const std::string name = commands[i].name;
        EXPECT_NE(man.find(".B " + roff_name(name) + "\n"), std::string::npos) << name;
        EXPECT_NE(bash.find("        " + name + ") options="), std::string::npos) << name;
        EXPECT_NE(zsh.find("'" + name + ":"), std::string::npos) << name;
        // Each option the command takes is offered after it.
        const std::string bash_case = bash.substr(bash.find("        " + name + ") options="));
        const std::string bash_line = bash_case.substr(0, bash_case.find('\n'));
        const cli::OptionInfo *options = cli::all_options(&count);
        size_t option_count = count;
        for (size_t k = 0; k < option_count; ++k) {
            bool required = false;
            if (!cli::command_takes(commands[i], options[k].name, &required)) continue;
            EXPECT_NE(bash_line.find(std::string("--") + options[k].name), std::string::npos)
                << name << " --" << options[k].name;
        }
        cli::all_commands(&count);
    }
    const cli::OptionInfo *options = cli::all_options(&count);
    for (size_t i = 0; i < count; ++i) {
        const std::string option = std::string("--") + options[i].name;
        EXPECT_NE(man.find("\\fB" + roff_name(option) + "\\fR"), std::string::npos) << option;
        EXPECT_NE(bash.find(option), std::string::npos) << option;
        EXPECT_NE(zsh.find("'" + option + "'"), std::string::npos) << option;
    }
    const cli::ExitStatusInfo *statuses = cli::exit_statuses(&count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_NE(man.find(".B " + std::string(statuses[i].code) + "\n"), std::string::npos)
            << statuses[i].code;
}

std::string program_dir() {
    const std::string program = dvmux_program();
    return program.substr(0, program.rfind('/'));
}

class ShellCompletion : public CliServeTest {
  protected:
    // Opens a window in session "comp" running argv, with the program's folder first on PATH.
    void open_shell(const std::string &command_line) {
        ASSERT_EQ(dvmux("new-session", {"--session", "picked-session"}).status, 0);
        ASSERT_EQ(dvmux("new-session", {"--session", "comp", "--cols", "200"}).status, 0);
        ASSERT_EQ(dvmux("new-window", {"--session", "comp", "--", "env",
                                       "PATH=" + program_dir() + ":" + getenv("PATH"),
                                       "HOME=" + dir(), "PS1=comp> ", "sh", "-c", command_line})
                      .status,
                  0);
        ASSERT_TRUE(wait_for_capture("comp", "comp>"));
    }
    void type(const std::string &keys) {
        ASSERT_EQ(dvmux("send-keys", {"--session", "comp", "--keys", keys}).status, 0);
    }
    // Types a line that ends in a Tab, waits until the line shows want, then
    // clears it with C-u: a key the line editor reads in turn, where C-c is a
    // signal a shell may still hold back while its completion winds down.
    void expect_completion(const std::string &line, const std::string &want) {
        type("\"" + line + "\" Tab");
        EXPECT_TRUE(wait_for_capture("comp", want)) << capture("comp");
        type("C-u");
    }
};

TEST_F(ShellCompletion, BashCompletesCommandsOptionsAndSessions) {
    open_shell("exec bash --norc --noprofile -i");
    type("\"source " + std::string(DVMUX_BASH_COMPLETION) + "; echo loaded\" Enter");
    ASSERT_TRUE(wait_for_capture("comp", "loaded"));
    const std::string prefix = "dvmux --daemon " + daemon() + " ";
    expect_completion(prefix + "list-sess", prefix + "list-sessions");
    expect_completion(prefix + "capture-pane --strip", prefix + "capture-pane --strip-ws");
    expect_completion(prefix + "kill-session --session pick",
                      prefix + "kill-session --session picked-session");
}

TEST_F(ShellCompletion, ZshCompletesCommandsOptionsAndSessions) {
    open_shell("exec zsh -f -i");
    type("\"fpath=(" + std::string(DVMUX_ZSH_COMPLETION_DIR) +
         " $fpath); bindkey -e; autoload -U compinit; compinit -u -D; echo loaded\" Enter");
    ASSERT_TRUE(wait_for_capture("comp", "loaded"));
    const std::string prefix = "dvmux --daemon " + daemon() + " ";
    expect_completion(prefix + "list-sess", prefix + "list-sessions");
    expect_completion(prefix + "capture-pane --strip", prefix + "capture-pane --strip-ws");
    expect_completion(prefix + "kill-session --session pick",
                      prefix + "kill-session --session picked-session");
}

}  // namespace
}  // namespace dvmux::test
