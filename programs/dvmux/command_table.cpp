#include "command_table.h"

#include <string.h>

namespace dvmux::cli {
namespace {

const CommandInfo kCommands[] = {
    {"attach", Mode::attach, ReplyKind::none, "session emulation detach-key", false,
     "show a session's active pane in this terminal (starts a server and the session if needed)",
     nullptr},
    {"serve", Mode::serve, ReplyKind::none, "log log-level history-budget", false,
     "run a server that holds sessions until SIGINT or SIGTERM", nullptr},
    {"kill-server", Mode::kill_server, ReplyKind::none, "", false,
     "end the server process of a daemon: its sessions are killed", nullptr},
    {"bridge", Mode::bridge, ReplyKind::none, "", false,
     "relay standard input and output to the server, for a dvmux on another machine over ssh",
     nullptr},
    {"ping", Mode::request, ReplyKind::ping, "", false, "test that a daemon answers",
     "the daemon did not answer the ping"},
    {"new-session", Mode::request, ReplyKind::created,
     "session start-dir cols rows emulation no-shell-integration reflow ready timeout-ms cwd env",
     true, "create a session running the shell (an existing one is kept)",
     "the daemon could not create the session"},
    {"has-session", Mode::request, ReplyKind::exists, "session", false,
     "exit 0 when the session exists, 1 when not", nullptr},
    {"exists", Mode::request, ReplyKind::exists, "session", false, "the same as has-session",
     nullptr},
    {"kill-session", Mode::request, ReplyKind::status, "session", false,
     "kill a session and everything running in it", "no such session"},
    {"kill", Mode::request, ReplyKind::status, "session", false, "the same as kill-session",
     "no such session"},
    {"list-sessions", Mode::request, ReplyKind::session_list, "json", false, "list the sessions",
     "the daemon could not list its sessions"},
    {"new-window", Mode::request, ReplyKind::index,
     "session name subcmd select reflow cwd env ready timeout-ms", true,
     "open a window running the shell or a command; prints its index",
     "no window could be opened (32 at most, or the command did not start)"},
    {"select-window", Mode::request, ReplyKind::status, "session index!", false,
     "make a window the active one", "the session has no window of that index"},
    {"split-pane", Mode::request, ReplyKind::pane_id,
     "session horizontal start-dir subcmd select reflow cwd env ready timeout-ms", true,
     "split the active pane; prints the new pane's id",
     "the pane could not be split (32 panes at most, or too small, or the command did not start)"},
    {"select-pane", Mode::request, ReplyKind::status, "session pane-id!", false,
     "make a pane of the active window the active one", "the active window has no such pane"},
    {"resize-pane", Mode::request, ReplyKind::status, "session pane-id! cols rows", false,
     "give a pane an explicit size (a side not given is kept)",
     "the pane could not be resized (no such pane, or beyond 2000 x 1000?)"},
    {"toggle-zoom", Mode::request, ReplyKind::zoom, "session pane-id", false,
     "zoom a pane (the active one by default) to the whole window, or unzoom",
     "the active window has no such pane"},
    {"set-layout", Mode::request, ReplyKind::status, "session layout!", false,
     "arrange the active window's panes by a preset", "the layout could not be applied"},
    {"set-sync-panes", Mode::request, ReplyKind::status, "session enable", false,
     "send input to every pane of the active window (--enable), or to the active one",
     "synchronised input could not be changed"},
    {"list-panes", Mode::request, ReplyKind::pane_list, "session window json", false,
     "list the panes of a window (the active one by default)",
     "the daemon could not list the panes"},
    {"send-keys", Mode::request, ReplyKind::written,
     "session keys literal window pane pane-id strict", false,
     "type key names and quoted texts (or --literal text) into a pane",
     "the keys could not be typed (the pane's child has ended?)"},
    {"write", Mode::request, ReplyKind::written, "session data data-b64 window pane pane-id", false,
     "write raw bytes into a pane", "the data could not be written (the pane's child has ended?)"},
    {"read", Mode::request, ReplyKind::read_data, "session max-len window pane pane-id", false,
     "print a pane's raw output that has not been read yet (1 MiB of it is kept)",
     "the pane's output could not be read"},
    {"pipe-pane", Mode::request, ReplyKind::status,
     "session file stop window pane pane-id format input", false,
     "append a pane's raw output to a file from now on (--file), or stop (--stop)",
     "the pane's output could not be piped"},
    {"capture-pane", Mode::request, ReplyKind::capture,
     "session strip-ws start-line end-line format join window pane-id pane", false,
     "print a pane's screen (and history) as text, or as ansi, html, svg or json",
     "the pane could not be captured"},
    {"search", Mode::request, ReplyKind::matches, "session regex! max window pane-id json", false,
     "find a regex in a pane's screen and history, newest line first",
     "the pane could not be searched"},
    {"clear-history", Mode::request, ReplyKind::status, "session window pane-id", false,
     "empty a pane's history", "the history could not be cleared"},
    {"scroll-viewport", Mode::request, ReplyKind::offset, "session pane-id delta window pane",
     false, "scroll a pane's view into its history; prints the new offset",
     "the viewport could not be scrolled"},
    {"set-size", Mode::request, ReplyKind::status, "session cols! rows!", false,
     "give the session and each of its windows a new size",
     "the session could not be resized (sizes are 1..2000 columns, 1..1000 rows)"},
    {"pane-info", Mode::request, ReplyKind::pane_info, "session window pane-id pane json", false,
     "show a pane's status: child, exit status, title, directory, size, cursor, counter",
     "no such pane"},
    {"list-windows", Mode::request, ReplyKind::window_list, "session json", false,
     "list the windows of a session", "no such session"},
    {"kill-pane", Mode::request, ReplyKind::status, "session window pane-id pane signal", false,
     "kill a pane (its window closes with its last pane, the session with its last window)",
     "no such pane"},
    {"kill-window", Mode::request, ReplyKind::status, "session window", false,
     "kill a window and its panes (the session closes with its last window)", "no such window"},
    {"respawn-pane", Mode::request, ReplyKind::status,
     "session window pane-id pane cwd env ready timeout-ms", true,
     "start an ended pane's command again in its place", "the pane could not be respawned"},
    {"send-mouse", Mode::request, ReplyKind::written,
     "session window pane-id pane action button x y mods", false,
     "click, press, release, move, drag or scroll in a pane, encoded as its program asked",
     "the mouse event was not sent"},
    {"record", Mode::record, ReplyKind::none, "session window pane file input stop", false,
     "record a pane as asciicast v2 into FILE.cast (--stop ends it)", nullptr},
    {"play", Mode::play, ReplyKind::none, "session file speed", false,
     "play an asciicast recording into a new session (default: play) at its timing", nullptr},
    {"signal-pane", Mode::request, ReplyKind::status, "session window pane-id pane signal!", false,
     "send a signal (INT, TERM, a number...) to a pane's program", "the signal was not sent"},
    {"wait-for", Mode::request, ReplyKind::wait,
     "session window pane-id pane text regex quiet-ms exit since timeout-ms after stream from "
     "pattern json",
     false,
     "wait until the pane shows a text or pattern, changes, ends or goes quiet (exit 4: timeout)",
     "the wait failed"},
    {"set-emulation", Mode::request, ReplyKind::status, "session emulation!", false,
     "give every pane of a session, and every later one, an emulation profile",
     "the emulation profile could not be set"},
    {"capture-screen", Mode::request, ReplyKind::screen,
     "session since palette window pane-id pane", false,
     "print a pane's screen with the style of every cell, as one JSON object",
     "the screen could not be captured"},
    {"run", Mode::request, ReplyKind::run,
     "session window pane-id pane timeout-ms screen json hosts hosts-file", true,
     "run one command line in the pane's shell; prints its output, exits with its status "
     "(124: timeout, 125: dvmux failed)",
     "the command could not be run"},
    {"commands", Mode::request, ReplyKind::command_list, "session window pane-id pane max json",
     false, "list the last commands of the pane's shell with their statuses and directories",
     "the commands could not be listed"},
    {"mcp", Mode::mcp, ReplyKind::none, "session-prefix allow-session keep", false,
     "serve the sessions as tools to an AI agent over the Model Context Protocol on stdin/stdout",
     nullptr},
    {"subscribe", Mode::subscribe, ReplyKind::none,
     "session window pane-id pane palette clipboard raw lossless history", false,
     "print a pane's changes as the daemon pushes them, one JSON line each, until it ends",
     "the daemon refused the subscription"},
    {"server-info", Mode::request, ReplyKind::screen, "", false,
     "print the server's release, socket, load, limits and commands as one JSON object",
     "the daemon gave no information"},
};

}  // namespace

// The match is exact and case-sensitive, with no abbreviations: "kill-s" finds nothing. The main
// program looks up "attach" for a line without a command word and uses the result unchecked, so
// that row has to stay in the table.
const CommandInfo *find_command(const char *name) {
    // The first row of a name wins; a second row of the same name could not be reached.
    for (const CommandInfo &cmd : kCommands)
        if (strcmp(cmd.name, name) == 0) return &cmd;
    // Null is an ordinary outcome for a mistyped word: the caller turns it into a usage error that
    // quotes the word.
    return nullptr;
}

// The count comes from the array's own size, so a new row needs no other number changed. The
// caller must pass a valid count pointer, as it is written without a check.
const CommandInfo *all_commands(size_t *count) {
    *count = sizeof kCommands / sizeof kCommands[0];
    // The rows have static storage: the pointer stays good for the whole run and is not to be
    // freed.
    return kCommands;
}

// Walks the blank-separated words of the row's option list and compares each without its '!' mark.
// With the list "session index!" and the option "index", the first word fails on length (7 against
// 5); the second is 6 characters long, loses one for the mark, matches, and sets *required to
// true. The option is passed without its leading dashes.
bool command_takes(const CommandInfo &cmd, const char *option, bool *required) {
    const size_t len = strlen(option);
    // An empty list, as serve has, skips the loop, so such a command takes none of the options
    // asked about here.
    for (const char *p = cmd.options; *p != '\0';) {
        while (*p == ' ') ++p;
        // From here p stays on the word's first character while end runs to the blank or the
        // terminator behind it.
        const char *end = p;
        while (*end != '\0' && *end != ' ') ++end;
        // The word is empty when blanks at the end of the list led to the terminator; testing end
        // > p first keeps the character before it from being taken for a mark.
        const bool must = end > p && end[-1] == '!';
        // The mark is not part of the name, so "cols!" counts as 4 characters and can equal
        // "cols".
        const size_t word = static_cast<size_t>(end - p) - (must ? 1 : 0);
        // Equal lengths are needed as well as equal characters: without the length test, "pane"
        // would match the start of "pane-id" and a command would seem to take an option it does
        // not list.
        if (word == len && strncmp(p, option, len) == 0) {
            *required = must;
            return true;
        }
        // Moves on to the blank behind the word, which the next round skips, or to the terminator,
        // which ends the loop.
        p = end;
    }
    *required = false;
    // *required has been written on this path too, so a caller may read it whatever the answer
    // was.
    return false;
}

}  // namespace dvmux::cli
