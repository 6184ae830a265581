// dvmux attach: the interactive front end. It shows the active pane of the
// session's active window in this terminal and types into it, polling the
// daemon for screen changes, until the detach key, the session's end, a
// lost daemon, or SIGTERM/SIGHUP/SIGINT/SIGQUIT.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "attach/input.h"
#include "attach/screen_draw.h"
#include "attach/screen_frame.h"
#include "attach/server_start.h"
#include "attach/terminal.h"
#include "daemon_client.h"
#include "json_reply.h"
#include "json_request.h"
#include "program.h"

namespace dvmux::cli {
namespace {

// A cheap "since" request this often while nothing happens; sooner after typing.
constexpr long long kPollMs = 10;
constexpr long long kAfterInputMs = 2;
// A daemon that takes longer than this to answer counts as lost.
constexpr int kAnswerTimeoutMs = 3000;
// The daemon reads at most this many bytes of "data".
constexpr size_t kWriteMax = 4095;
// Typed bytes the pane has not taken yet; beyond this the terminal is not read.
constexpr size_t kPendingMax = 1 << 16;

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string current_dir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

enum class Ending { detached, session_ended, daemon_lost, terminal_gone, signalled };

struct Attachment {
    DaemonClient client;
    std::string session;
    int detach_key = kDefaultDetachKey;
    RawTerminal terminal;
    Painter painter;
    ScreenFrame frame;
    bool have_frame = false;
    int term_cols = 80;
    int term_rows = 24;
    std::string pending;  // typed bytes not yet taken by the pane
    long long next_poll = 0;
    bool poll_now = true;  // ask at once, without waiting for the next tick
    std::string end_note;

    // Sends one request; false when the daemon is gone.
    bool ask(const Request &req, JsonValue *reply) {
        std::string raw;
        if (client.send(req.line(), &raw, kAnswerTimeoutMs) != Exchange::ok) return false;
        if (!parse_json(raw, reply)) *reply = JsonValue();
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

    // Hands pending input to the pane, as much as it takes now.
    bool flush_input() {
        if (pending.empty()) return true;
        JsonValue reply;
        const std::string piece = pending.substr(0, kWriteMax);
        if (!ask(Request("write").text("session", session).text("data", piece), &reply))
            return false;
        const int64_t written = reply.int_of("written", -1);
        // A pane that refuses input has lost its child; what was typed goes nowhere.
        if (written < 0)
            pending.clear();
        else
            pending.erase(0, static_cast<size_t>(written));
        return true;
    }

    // One poll of the screen. Sets *ending when attach is over.
    bool refresh(Ending *ending) {
        Request req("capture-screen");
        req.text("session", session).number("since", have_frame ? frame.version : -1);
        req.number("palette", 1);  // palette colours by entry, for the user's own palette
        JsonValue reply;
        if (!ask(req, &reply)) {
            *ending = Ending::daemon_lost;
            return false;
        }
        if (reply.text_of("status", "") != "ok") {
            const std::string error = reply.text_of("error", "the daemon refused to show it");
            end_note = error == "Session not found" ? "it no longer exists" : error;
            *ending = Ending::session_ended;
            return false;
        }
        const int window = frame.window;
        const int pane = frame.pane_id;
        const ScreenUpdate update = read_screen_reply(reply, &frame);
        if (update == ScreenUpdate::cells) {
            have_frame = true;
            if (!terminal.write(painter.paint(frame))) {
                *ending = Ending::terminal_gone;
                return false;
            }
        } else if (update == ScreenUpdate::malformed) {
            have_frame = false;  // the next tick asks for the whole screen
        } else if (frame.window != window || frame.pane_id != pane) {
            // Another pane became active: ask for all of it at once.
            have_frame = false;
            poll_now = true;
        }
        if (!frame.alive && frame.live_panes == 0) {
            // Every program of the session has exited: the session is over.
            ask(Request("kill-session").text("session", session), &reply);
            end_note = "its programs have exited";
            *ending = Ending::session_ended;
            return false;
        }
        return true;
    }

    void on_resize() {
        int cols = 0, rows = 0;
        if (!terminal_size(STDOUT_FILENO, &cols, &rows)) return;
        term_cols = cols;
        term_rows = rows;
        painter.reset(cols, rows);
        resize_session();
        have_frame = false;
        poll_now = true;
    }

    // Returns false when attach is over.
    bool handle_signals(Ending *ending, SignalPipe &signals) {
        for (int sig = signals.next(); sig != 0; sig = signals.next()) {
            if (sig == SIGWINCH) {
                on_resize();
            } else if (sig == SIGCONT) {
                terminal.reapply();
                painter.reset(term_cols, term_rows);
                have_frame = false;
                poll_now = true;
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
        if (!flush_input()) {
            *ending = Ending::daemon_lost;
            return false;
        }
        if (typed.detach) {
            *ending = Ending::detached;
            return false;
        }
        const long long soon = now_ms() + kAfterInputMs;
        if (next_poll > soon) next_poll = soon;
        return true;
    }

    Ending run(SignalPipe &signals) {
        painter.reset(term_cols, term_rows);
        Ending ending = Ending::detached;
        for (;;) {
            if (!pending.empty() && !flush_input()) return Ending::daemon_lost;
            long long now = now_ms();
            if (poll_now || now >= next_poll) {
                poll_now = false;
                next_poll = now + kPollMs;
                if (!refresh(&ending)) return ending;
                continue;
            }
            long long wait = next_poll - now;
            if (!pending.empty() && wait > kAfterInputMs) wait = kAfterInputMs;
            const short typing = pending.size() < kPendingMax ? POLLIN : 0;
            pollfd fds[2] = {{STDIN_FILENO, typing, 0}, {signals.fd(), POLLIN, 0}};
            const int ready = poll(fds, 2, static_cast<int>(wait));
            if (ready < 0 && errno != EINTR) return Ending::terminal_gone;
            if (ready <= 0) continue;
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
    if (a.client.path.size() > 107)
        return usage_error(
            cmd, "the socket path '" + a.client.path + "' is too long (107 bytes at most)");
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return usage_error(cmd, "attach needs a terminal on standard input and output");
    if (!ensure_server(args.text("daemon", ""), a.client)) {
        fprintf(stderr, "dvmux: attach: no server could be started at %s\n", a.client.path.c_str());
        return kExitNoDaemon;
    }
    terminal_size(STDOUT_FILENO, &a.term_cols, &a.term_rows);
    const int opened = open_session(a, args);
    if (opened != kExitOk) return opened;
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
