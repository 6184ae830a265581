// dvmux attach: the interactive front end. It shows the active pane of the
// session's active window in this terminal and types into it, on one
// subscription that the daemon pushes the pane's changes on, until the detach key, the session's
// end, a lost daemon, or SIGTERM/SIGHUP/SIGINT/SIGQUIT.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>

#include "attach/input.h"
#include "attach/pane_feed.h"
#include "attach/screen_draw.h"
#include "attach/screen_frame.h"
#include "attach/server_start.h"
#include "attach/terminal.h"
#include "daemon_client.h"
#include "json_reply.h"
#include "json_request.h"
#include "process_paths.h"
#include "program.h"

namespace dvmux::cli {
namespace {

// A daemon that takes longer than this to answer counts as lost.
constexpr int kAnswerTimeoutMs = 3000;
// The daemon reads at most this many bytes of "data".
constexpr size_t kWriteMax = 4095;
// Typed bytes the pane has not taken yet; beyond this the terminal is not read.
constexpr size_t kPendingMax = 1 << 16;

enum class Ending { detached, session_ended, daemon_lost, terminal_gone, signalled };

// The requests sent on the feed whose replies have not come yet, oldest
// first: the daemon answers them in order.
enum class Asked { write, other };

struct Attachment {
    DaemonClient client;
    PaneFeed feed;
    std::string session;
    int detach_key = kDefaultDetachKey;
    RawTerminal terminal;
    Painter painter;
    ScreenFrame frame;
    bool have_frame = false;
    int term_cols = 80;
    int term_rows = 24;
    std::string pending;   // typed bytes not yet taken by the pane
    size_t in_flight = 0;  // bytes of pending in a write not answered yet
    std::deque<Asked> asked;
    std::string end_note;
    bool bell = false;  // the pane rang since the last paint

    // Sends one request on a connection of its own; false when the daemon is gone.
    // Behind ssh the one link carries the feed once it is open, so the
    // request goes on the feed and its reply is not waited for.
    bool ask(const Request &req, JsonValue *reply) {
        if (client.remote && feed.is_open()) {
            *reply = JsonValue();
            return tell(req, Asked::other);
        }
        std::string raw;
        if (client.send(req.line(), &raw, kAnswerTimeoutMs) != Exchange::ok) return false;
        if (!parse_json(raw, reply)) *reply = JsonValue();
        return true;
    }

    // Sends one request on the feed; false when the daemon is gone.
    bool tell(const Request &req, Asked kind) {
        std::string line = req.line();
        if (!feed.send_line(line, kAnswerTimeoutMs)) return false;
        asked.push_back(kind);
        return true;
    }

    bool resize_session() {
        JsonValue reply;
        return ask(Request("set-size")
                       .text("session", session)
                       .number("cols", term_cols)
                       .number("rows", term_rows),
                   &reply);
    }

    // Hands pending input to the pane: one write at a time, the next once
    // the pane has said how much it took.
    bool flush_input() {
        if (pending.empty() || in_flight > 0) return true;
        in_flight = std::min(pending.size(), kWriteMax);
        return tell(Request("write").text("data", pending.substr(0, in_flight)), Asked::write);
    }

    void took_input(const JsonValue &reply) {
        const int64_t written = reply.int_of("written", -1);
        // A pane that refuses input has lost its child; what was typed goes nowhere.
        if (written < 0)
            pending.clear();
        else
            pending.erase(0, std::min(pending.size(), static_cast<size_t>(written)));
        in_flight = 0;
    }

    // Draws what changed, then rings this terminal's bell once for the pane's.
    bool paint() {
        std::string out = have_frame ? painter.paint(frame) : std::string();
        if (bell) out += '\a';
        bell = false;
        return out.empty() || terminal.write(out);
    }

    // One line from the feed. Sets *ending when attach is over.
    bool take_line(const std::string &line, Ending *ending) {
        JsonValue value;
        if (!parse_json(line, &value)) return true;
        const std::string event = value.text_of("event", "");
        if (event.empty()) {
            // The reply to the oldest request sent on the feed.
            if (asked.empty()) return true;
            const Asked kind = asked.front();
            asked.pop_front();
            if (kind == Asked::write) took_input(value);
            return true;
        }
        if (event == "end") {
            const std::string reason = value.text_of("reason", "");
            if (reason == "daemon stopped") {
                *ending = Ending::daemon_lost;
            } else {
                end_note = reason == "session ended" ? "it no longer exists" : reason;
                *ending = Ending::session_ended;
            }
            return false;
        }
        if (read_update(value, &frame) == ScreenUpdate::cells) have_frame = true;
        if (value.int_of("bell", 0) > 0) bell = true;
        return true;
    }

    // What the feed brought. Sets *ending when attach is over.
    bool take_feed(Ending *ending, bool receive = true) {
        const bool open = !receive || feed.receive();
        std::string line;
        while (feed.next_line(&line))
            if (!take_line(line, ending)) return false;
        if (!open) {
            *ending = Ending::daemon_lost;
            return false;
        }
        if (!paint()) {
            *ending = Ending::terminal_gone;
            return false;
        }
        if (have_frame && !frame.alive && frame.live_panes == 0) {
            // Every program of the session has exited: the session is over.
            JsonValue reply;
            ask(Request("kill-session").text("session", session), &reply);
            end_note = "its programs have exited";
            *ending = Ending::session_ended;
            return false;
        }
        return true;
    }

    // The session takes the size of the attach that resized last.
    bool on_resize() {
        int cols = 0, rows = 0;
        if (!terminal_size(STDOUT_FILENO, &cols, &rows)) return true;
        term_cols = cols;
        term_rows = rows;
        painter.reset(cols, rows);
        if (!tell(Request("set-size").number("cols", cols).number("rows", rows), Asked::other))
            return false;
        return paint();
    }

    // Returns false when attach is over.
    bool handle_signals(Ending *ending, SignalPipe &signals) {
        for (int sig = signals.next(); sig != 0; sig = signals.next()) {
            if (sig == SIGWINCH) {
                if (!on_resize()) {
                    *ending = Ending::daemon_lost;
                    return false;
                }
            } else if (sig == SIGCONT) {
                terminal.reapply();
                painter.reset(term_cols, term_rows);
                paint();
            } else {
                *ending = Ending::signalled;
                return false;
            }
        }
        return true;
    }

    bool handle_typing(Ending *ending) {
        char buf[kWriteMax];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) {
            *ending = Ending::terminal_gone;
            return false;
        }
        const TypedInput typed = split_typed(buf, static_cast<size_t>(n), detach_key);
        pending += typed.to_pane;
        if (typed.detach) {
            // What was typed before the detach key still reaches the pane:
            // the daemon serves the lines sent before the connection closes.
            for (size_t at = in_flight; at < pending.size(); at += kWriteMax)
                tell(Request("write").text("data", pending.substr(at, kWriteMax)), Asked::write);
            *ending = Ending::detached;
            return false;
        }
        if (!flush_input()) {
            *ending = Ending::daemon_lost;
            return false;
        }
        return true;
    }

    // Waits for the feed, typing and signals, without a timeout: an idle
    // attach does nothing.
    Ending run(SignalPipe &signals) {
        painter.reset(term_cols, term_rows);
        Ending ending = Ending::detached;
        // The first update may have come with the subscription's reply.
        if (!take_feed(&ending, false)) return ending;
        for (;;) {
            if (!flush_input()) return Ending::daemon_lost;
            const short typing = pending.size() < kPendingMax ? POLLIN : 0;
            pollfd fds[3] = {
                {STDIN_FILENO, typing, 0}, {signals.fd(), POLLIN, 0}, {feed.fd(), POLLIN, 0}};
            const int ready = poll(fds, 3, -1);
            if (ready < 0 && errno != EINTR) return Ending::terminal_gone;
            if (ready <= 0) continue;
            if (fds[2].revents != 0 && !take_feed(&ending)) return ending;
            if (fds[1].revents != 0 && !handle_signals(&ending, signals)) return ending;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !handle_typing(&ending))
                return ending;
        }
    }
};

// Creates the session when it is missing (an existing one is kept) at the
// terminal's size, and sizes an existing one to it.
int open_session(Attachment &a, const ParsedArgs &args) {
    Request req("new-session");
    req.text("session", a.session)
        .text("start_dir", current_dir())
        .number("cols", a.term_cols)
        .number("rows", a.term_rows)
        .text("emulation", args.text("emulation", kDefaultEmulation));
    JsonValue reply;
    if (!a.ask(req, &reply)) {
        report_no_daemon(args.text("daemon", ""), a.client.path);
        return kExitNoDaemon;
    }
    if (reply.text_of("status", "") != "ok") {
        fprintf(stderr, "dvmux: attach: %s\n",
                reply.text_of("error", "the session could not be created").c_str());
        return kExitFailed;
    }
    // The daemon keeps names of at most 63 bytes; go on with the name it kept.
    a.session = reply.text_of("name", a.session.c_str());
    a.resize_session();
    return kExitOk;
}

// Subscribes to the session's active pane; false, with the reason said,
// when the daemon refuses.
bool open_feed(Attachment &a) {
    Request req("subscribe");
    req.text("session", a.session);
    req.number("palette", 1);  // palette colours by entry, for the user's own palette
    std::string line;
    bool answered = a.feed.open(a.client, req.line());
    for (long long waited = 0; answered && !a.feed.next_line(&line);) {
        pollfd pfd{a.feed.fd(), POLLIN, 0};
        if (waited >= kAnswerTimeoutMs || poll(&pfd, 1, kAnswerTimeoutMs) <= 0 || !a.feed.receive())
            answered = false;
        waited += kAnswerTimeoutMs;
    }
    JsonValue reply;
    if (answered && parse_json(line, &reply) && reply.text_of("status", "") == "ok") return true;
    fprintf(stderr, "dvmux: attach: %s\n",
            answered ? reply.text_of("error", "the daemon refused the session").c_str()
                     : "the daemon did not answer");
    return false;
}

void say_goodbye(const Attachment &a, Ending ending) {
    switch (ending) {
        case Ending::detached:
            fprintf(stderr, "[detached from session %s]\n", a.session.c_str());
            break;
        case Ending::session_ended:
            fprintf(stderr, "[session %s ended: %s]\n", a.session.c_str(), a.end_note.c_str());
            break;
        case Ending::daemon_lost:
            fprintf(stderr, "[lost the daemon at %s]\n", a.client.path.c_str());
            break;
        case Ending::terminal_gone:
        case Ending::signalled:
            fprintf(stderr, "[left session %s]\n", a.session.c_str());
            break;
    }
}

}  // namespace

int run_attach(const ParsedArgs &args) {
    const CommandInfo *cmd = find_command("attach");
    Attachment a;
    a.client = DaemonClient::for_name(args.text("daemon", ""));
    a.session = args.text("session", kDefaultSession);
    if (a.session.empty()) return usage_error(cmd, "--session needs a name");
    if (args.has("detach-key")) {
        a.detach_key = parse_detach_key(args.text("detach-key", ""));
        if (a.detach_key < 0)
            return usage_error(cmd, "--detach-key takes C-x, ^x or one character");
    }
    if (!a.client.why.empty()) return usage_error(cmd, a.client.why);
    if (!a.client.remote && a.client.path.size() > 107)
        return usage_error(
            cmd, "the socket path '" + a.client.path + "' is too long (107 bytes at most)");
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return usage_error(cmd, "attach needs a terminal on standard input and output");
    if (!ensure_server(args.text("daemon", ""), a.client)) {
        if (a.client.remote) {
            report_no_daemon("", a.client.path);
            return kExitNoDaemon;
        }
        fprintf(stderr, "dvmux: attach: no server could be started at %s\n", a.client.path.c_str());
        return kExitNoDaemon;
    }
    terminal_size(STDOUT_FILENO, &a.term_cols, &a.term_rows);
    const int opened = open_session(a, args);
    if (opened != kExitOk) return opened;
    if (!open_feed(a)) return kExitFailed;
    Ending ending;
    {
        // Handlers first, so a signal at any later moment still restores the terminal.
        SignalPipe signals;
        std::string error;
        if (!a.terminal.enter(STDIN_FILENO, STDOUT_FILENO, &error)) return usage_error(cmd, error);
        ending = a.run(signals);
        a.terminal.leave();
    }
    say_goodbye(a, ending);
    return ending == Ending::daemon_lost ? kExitNoDaemon : kExitOk;
}

}  // namespace dvmux::cli
