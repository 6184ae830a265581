// The commands of the program: the control commands, each sent as one
// request of the same name, and the three that run here (serve, attach,
// kill-server).
#pragma once

#include <stddef.h>

namespace dvmux::cli {

// How a command runs: as one request to a daemon, or locally.
enum class Mode { request, serve, attach, kill_server, mcp, subscribe, bridge, record, play };

// Which reply a request command gets, and so how it is judged and printed.
enum class ReplyKind {
    none,          // not a request command
    ping,          // "data":"pong"
    status,        // status ok and rc 0
    created,       // new-session: status ok
    exists,        // has-session: exit 0 or 1, nothing printed
    session_list,  // a table, or the array with --json
    index,         // new-window: the new index is printed
    pane_id,       // split-pane: the new pane id is printed
    zoom,          // rc 1 or 0 is success, -1 a missing pane
    pane_list,     // a table, or the array with --json
    written,       // written >= 0
    read_data,     // the bytes read are printed as they are
    capture,       // the captured text is printed as it is
    offset,        // the new viewport offset is printed
    pane_info,     // key=value lines, or the object with --json
    window_list,   // a table, or the array with --json
    wait,          // what held, as words; a timeout exits 4
    matches,       // search: one "line:column:text" line a match, or the reply with --json
    screen,        // capture-screen: the reply's JSON object is printed
    run,           // the command's output; the exit status is the command's (4: timeout)
    command_list,  // a table of the shell's last commands, or the array with --json
};

struct CommandInfo {
    const char *name;
    Mode mode;
    ReplyKind reply;
    // Option names the command takes besides --daemon and --help, separated
    // by spaces; a trailing '!' marks one that must be given.
    const char *options;
    // Whether a command line for the new pane may follow "--".
    bool takes_command;
    const char *summary;
    // Said when the daemon answers a failure without a message of its own.
    const char *failure;
};

// The command of that name, or null.
const CommandInfo *find_command(const char *name);

// All commands, in the order the help lists them.
const CommandInfo *all_commands(size_t *count);

// Whether cmd takes the option; *required tells whether it must be given.
bool command_takes(const CommandInfo &cmd, const char *option, bool *required);

}  // namespace dvmux::cli
