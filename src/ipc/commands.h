// The commands that work on a session: each runs its one operation under the
// registry lock and keeps what the reply needs in an outcome, which is turned
// into reply text only after the lock is released.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "dvmux.h"
#include "json/request_fields.h"

namespace dvmux::ipc {

// The reply forms of the session commands.
enum class ReplyShape {
    status,
    index,
    pane_id,
    zoomed,
    list,
    written,
    read,
    capture,
    offset,
    screen,
    emulation,  // the status reply, or "Unknown emulation" for a result of -1
    ready,      // the text is the whole reply line
    failure,    // the error reply with the outcome's error
    composed,   // composed_reply(result, text)
};

struct Outcome {
    ReplyShape shape;
    int result;
    char *text;  // heap list, read data or capture; owned by the outcome, may be null
    // Why the operation failed, when it says: a fixed text, or one valid on
    // this thread until its next operation. A failure makes an error reply.
    const char *error = nullptr;
    // The part that works on a pane's screen, run once the registry lock is
    // let go, holding a reference to the screen (session::screen_ref): no
    // request waits for a busy screen's lock while it holds the registry.
    // Its outcome replaces this one.
    std::function<Outcome()> later;
    // read: bytes of output lost since the previous read (a "dropped" member when not 0).
    uint64_t dropped = 0;
};

struct SessionCommand {
    const char *name;
    bool needs_window;  // false: the session alone
    // Runs with the registry lock held; window is null unless needs_window.
    // Work on a screen goes into the outcome's later, run after the lock.
    // Reads every field before it changes anything, since a field may throw
    // RequestError.
    Outcome (*run)(const Request &request, dv_session *session, dv_window *window);
    // The fields run reads, separated by spaces (see CommandEntry).
    const char *fields;
};

// A command's name and the request fields it reads besides "cmd" and the
// session name ("session" or "name"), separated by spaces. docs/protocol.md
// documents every command with these fields; a test holds the two together.
struct CommandEntry {
    const char *name;
    const char *fields;
};

// Every command the daemon serves, in the order of its tables.
std::vector<CommandEntry> command_catalog();
// The session commands' part of it.
void add_session_commands(std::vector<CommandEntry> *catalog);

// The command of that exact name, or null.
const SessionCommand *find_session_command(const char *cmd);

// pane-info, list-windows, kill-pane, kill-window and respawn-pane
// (automation_commands.cpp), or null; and their part of the catalog.
const SessionCommand *find_automation_command(const char *cmd);
void add_automation_commands(std::vector<CommandEntry> *catalog);

// "wait-for" (automation_commands.cpp), served without the registry lock
// held: the wait takes it only to find its pane.
char *wait_for(const Request &request, const char *name);

// "run" and "commands" (shell_commands.cpp), served the same way.
char *serve_run(const Request &request, const char *name);
char *serve_commands(const Request &request, const char *name);

// "server-info" (server_info.cpp): the server's release, socket, load,
// limits and command catalog.
char *serve_server_info(const Request &request, const char *name);

// "capture-screen" (capture_screen.cpp): the outcome's text is a snapshot of
// the active pane's screen, which screen_reply turns into the reply line.
Outcome capture_screen(const Request &request, dv_session *session, dv_window *window);
char *screen_reply(const char *snapshot);

// "capture", "search" and "clear-history" (capture_commands.cpp), and the
// reply line of their outcomes.
extern const SessionCommand kCaptureCommands[3];
char *composed_reply(int kind, const char *text);

// The reply line for an outcome; frees the outcome's text. Null when the
// reply cannot be allocated.
char *format_outcome(Outcome outcome);

// The error reply with message, escaped, after the members given (each
// followed by a comma); null when it cannot be allocated.
char *error_reply(const char *message, const char *members = "");

// A reply formatted into a heap text of exactly its length, never cut; null
// when it cannot be allocated.
char *format_reply(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dvmux::ipc
