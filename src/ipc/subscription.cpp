// A subscription's loop. It keeps what its peer was last sent and, whenever
// the pane or the registry tells of a change and the socket has taken the
// previous update, sends the difference against the screen as it is then: a
// slow peer holds at most one update and gets the latest screen, and neither
// the daemon nor a reader ever waits for it. Updates of the pane come at most
// one per kCoalesceMs. Input lines are served one at a time: the next is not
// served, nor more input read, until the previous reply has gone to the peer,
// so a peer that sends and never reads costs at most kRequestMax of input and
// one read beyond, and one reply or update.
#include "ipc/subscription.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ipc/commands.h"
#include "ipc/ipc_internal.h"
#include "ipc/raw_follower.h"
#include "ipc/request_interrupt.h"
#include "ipc/screen_snapshot.h"
#include "json/json_text.h"
#include "session/pane_ext.h"
#include "session/pane_modes.h"
#include "session/pane_signal.h"
#include "session/pane_watch.h"
#include "session/registry_watch.h"
#include "session/session_internal.h"
#include "vt/cell_runs.h"
#include "vt/screen_text.h"
#include "vt/terminal_modes.h"

namespace dvmux::ipc {
namespace {

constexpr long long kCoalesceMs = 5;
constexpr size_t kInputChunk = 16384;
// A raw stream takes at most this much output from the log at a time, and
// takes more only while less than kRawBuffer waits for the peer.
constexpr size_t kRawPiece = 64 * 1024;
constexpr size_t kRawBuffer = 256 * 1024;
constexpr long long kRawGatherMs = 1;

enum class End { none, session, pane, stopped, peer };

// What the request asks of the subscription besides its pane.
struct SubscribeOptions {
    bool palette = false;    // palette colours by entry, as capture-screen's "palette"
    bool clipboard = false;  // OSC 52 writes as clipboard events
    bool raw = false;        // a snapshot, then the pane's output bytes
    bool lossless = false;   // raw: the pane waits for this peer rather than drop bytes
    int history = 0;         // raw: history lines in the snapshot
};

const char *end_reason(End end) {
    switch (end) {
        case End::session:
            return "session ended";
        case End::pane:
            return "pane closed";
        case End::stopped:
            return "daemon stopped";
        default:
            return "";
    }
}

std::string take_text(vt::text_builder *out) {
    char *text = out->take();
    if (text == nullptr) throw std::bad_alloc();
    std::string copy(text);
    free(text);
    return copy;
}

std::string escaped_text(const char *text) {
    char *escaped = escape_json_str(text);
    if (escaped == nullptr) throw std::bad_alloc();
    std::string copy(escaped);
    free(escaped);
    return copy;
}

// The session's windows and the geometry of their panes, which changes with
// splits, kills, focus, zoom and sizes. The caller holds the registry lock.
std::string layout_json(const dv_session *session) {
    std::string out =
        "{\"active_window\":" + std::to_string(session->active_window) + ",\"windows\":[";
    bool first_window = true;
    for (int w = 0; w < session->window_count; ++w) {
        const dv_window *window = session->windows[w];
        if (window == nullptr) continue;
        if (!first_window) out += ',';
        first_window = false;
        out += "{\"index\":" + std::to_string(window->index) + ",\"name\":\"" +
               escaped_text(window->name) + "\",\"cols\":" + std::to_string(window->cols) +
               ",\"rows\":" + std::to_string(window->rows) +
               ",\"active_pane\":" + std::to_string(window->active_pane) +
               ",\"zoomed_pane\":" + std::to_string(window->zoomed_pane) + ",\"panes\":[";
        for (int i = 0; i < window->pane_count; ++i) {
            const dv_pane *pane = window->panes[i];
            if (pane == nullptr) continue;
            if (out.back() != '[') out += ',';
            out += "{\"id\":" + std::to_string(pane->id) + ",\"x\":" + std::to_string(pane->x) +
                   ",\"y\":" + std::to_string(pane->y) +
                   ",\"cols\":" + std::to_string(pane->width) +
                   ",\"rows\":" + std::to_string(pane->height) + "}";
        }
        out += "]}";
    }
    return out + "]}";
}

// What one look at the session found, copied under the registry lock.
struct Frame {
    End end = End::none;
    const char *error = nullptr;  // why the named pane is missing
    std::string layout;
    std::unique_ptr<screen_snapshot, decltype(&free)> snap{nullptr, &free};
    std::string status;  // ,"alive":B and the exit status once there is one
    std::string modes;   // ,"alternate":B and the members of modes_members
    std::string exit;    // exit_members once the program has ended
    uint64_t run = 0;    // which program of the pane ended (respawns count)
    uint64_t clipboard_seq = 0;
};

// What the peer was last sent; empty members were never sent.
struct Sent {
    bool any = false;
    int window = -1;
    int pane_id = -1;
    int cols = 0;
    int rows = 0;
    std::vector<std::string> lines;
    std::string line_sizes, cursor, input, view_offset, title, status, layout, modes;
    std::string reverse_screen;
};

class Eventfd {
  public:
    Eventfd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Eventfd() {
        if (fd_ >= 0) close(fd_);
    }
    Eventfd(const Eventfd &) = delete;
    Eventfd &operator=(const Eventfd &) = delete;
    int fd() const { return fd_; }
    void drain() const {
        eventfd_t value;
        eventfd_read(fd_, &value);
    }

  private:
    int fd_;
};

class Subscription {
  public:
    Subscription(DaemonState &state, int fd, std::string session, int window, int pane_id,
                 const SubscribeOptions &options)
        : state_(state),
          fd_(fd),
          session_(std::move(session)),
          window_(window),
          pane_id_(pane_id),
          named_(window >= 0 || pane_id >= 0),
          palette_(options.palette),
          clipboard_(options.clipboard),
          raw_(options.raw ? std::make_unique<RawFollower>(options.lossless, options.history)
                           : nullptr) {
        registered_ = pane_fd_.fd() >= 0 && registry_fd_.fd() >= 0 &&
                      session::add_registry_waiter(registry_fd_.fd());
    }
    ~Subscription() {
        if (registered_) session::remove_registry_waiter(registry_fd_.fd());
        if (watch_ != nullptr) watch_->remove_waiter(pane_fd_.fd());
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    // The first reply: ok and the whole screen, or the error that refuses
    // the subscription. False when refused.
    bool start(std::string_view input) {
        if (!registered_) return refuse("Out of memory");
        if (raw_ != nullptr) return start_raw(input);
        Frame frame = look();
        if (frame.end == End::session) return refuse("Session not found");
        if (frame.end == End::pane) return refuse(frame.error != nullptr ? frame.error : "");
        out_ = "{\"status\":\"ok\",\"rc\":0}\n";
        add_update(frame);
        add_clipboard(frame);
        add_exit(frame);
        next_update_ms_ = now_ms() + kCoalesceMs;
        in_.assign(input);
        return input_fits();
    }

    void run() {
        for (;;) {
            if (!flush()) return;
            if (end_ != End::none) {
                if (out_.empty() || now_ms() >= end_deadline_ms_) return;
            } else if (raw_ != nullptr ? raw_due() && now_ms() >= next_update_ms_
                                       : dirty_ && out_.empty() && now_ms() >= next_update_ms_) {
                raw_ != nullptr ? follow_raw() : update();
                continue;
            } else if (out_.empty() && serve_next_line()) {
                continue;
            }
            if (!wait()) return;
        }
    }

  private:
    DaemonState &state_;
    const int fd_;
    const std::string session_;
    const int window_;
    const int pane_id_;
    const bool named_;    // a pane named by window or id, else the active one
    const bool palette_;  // palette colours by entry, as capture-screen's "palette"
    Eventfd pane_fd_;
    Eventfd registry_fd_;
    bool registered_ = false;
    std::shared_ptr<session::pane_watch> watch_;  // pane_fd_ is registered with it
    Sent sent_;
    std::string out_;  // not yet taken by the peer, from out_done_ on
    size_t out_done_ = 0;
    std::string in_;  // input after its last line feed
    bool input_open_ = true;
    bool dirty_ = false;
    long long next_update_ms_ = 0;
    // The pane (window, id) whose bells were last counted, and its count then.
    std::pair<int, int> bells_pane_{-1, -1};
    uint64_t bells_ = 0;
    End end_ = End::none;
    long long end_deadline_ms_ = 0;
    // The pane whose program's end was told last ({-1,-1}: none).
    std::tuple<int, int, uint64_t> exit_told_{-1, -1, 0};  // the program whose end was told
    // OSC 52 writes are told to a peer that asked ("clipboard":1).
    const bool clipboard_;
    std::unique_ptr<RawFollower> raw_;  // set for a raw stream
    std::pair<int, int> clipboard_pane_{-1, -1};
    uint64_t clipboard_seq_ = 0;

    bool refuse(const char *message) {
        char *reply = error_reply(message);
        if (reply == nullptr) return false;
        send_all(fd_, reply, strlen(reply), kPeerTimeoutMs, state_.wake_fds[0]);
        free(reply);
        return false;
    }

    // The session's layout and the pane's place under the registry lock; the
    // pane's screen copied after it, through a reference that keeps it alive.
    Frame look() {
        Frame frame;
        std::shared_ptr<dv_vt> vt;
        int window = -1, id = -1;
        bool alive = false;
        // The screen's lock may be held by stop's caller too.
        CommandScope scope(state_);
        {
            session::QuietRegistryLock lock;
            dv_session *session = dv_session_find(session_.c_str());
            if (session == nullptr) {
                frame.end = End::session;
                return frame;
            }
            frame.layout = layout_json(session);
            dv_pane *pane = session::target_pane(session, window_, pane_id_, &frame.error);
            if (pane == nullptr && named_) frame.end = End::pane;
            follow(session::pane_watch_of(pane));
            vt = session::screen_ref(pane);
            if (vt == nullptr) return frame;
            window = pane->window_index;
            id = pane->id;
            alive = reader_runs(pane);
            const session::pane_status status = session::watch_status(pane);
            frame.status = std::string(",\"alive\":") + (alive ? "true" : "false") +
                           ",\"live_panes\":" + std::to_string(live_panes_of(session));
            if (status.exited)
                frame.status +=
                    ",\"exit_status\":" + std::to_string(status.exit_status) + "," +
                    session::exit_code_members(true, status.exit_status, status.exit_signal);
            frame.exit = session::exit_members(pane, status);
            frame.run = status.run;
        }
        // The watch was followed before the copy, so no change after it goes
        // unheard.
        frame.snap.reset(take_snapshot(vt.get(), -1, watch_.get()));
        if (frame.snap == nullptr) throw std::bad_alloc();
        frame.snap->window = window;
        frame.snap->pane_id = id;
        frame.snap->alive = alive;
        const vt::terminal_modes modes = vt::read_terminal_modes(vt.get());
        frame.modes = std::string(",\"alternate\":") +
                      (vt::read_screen_state(vt.get()).alternate ? "true" : "false") +
                      session::modes_members(modes);
        frame.clipboard_seq = modes.clipboard_seq;
        return frame;
    }

    void follow(std::shared_ptr<session::pane_watch> watch) {
        if (watch == watch_) return;
        if (watch_ != nullptr) watch_->remove_waiter(pane_fd_.fd());
        watch_ = std::move(watch);
        if (watch_ != nullptr && !watch_->add_waiter(pane_fd_.fd())) throw std::bad_alloc();
    }

    void update() {
        // The news left waiting while dirty is all covered by this look.
        pane_fd_.drain();
        registry_fd_.drain();
        dirty_ = false;
        Frame frame = look();
        if (frame.end != End::none) return finish(frame.end);
        if (add_update(frame)) next_update_ms_ = now_ms() + kCoalesceMs;
        add_clipboard(frame);
        add_exit(frame);
    }

    // The end of the followed program, told once per program, after the
    // update that shows its last output.
    void add_exit(const Frame &frame) {
        const screen_snapshot *s = frame.snap.get();
        if (s == nullptr) return;
        // Each program's end once, also when a respawned one ended before a
        // look saw it run.
        const std::tuple<int, int, uint64_t> ended{s->window, s->pane_id, frame.run};
        if (frame.exit.empty() || ended == exit_told_) return;
        exit_told_ = ended;
        out_ += "{\"event\":\"exit\",\"window\":" + std::to_string(s->window) +
                ",\"pane_id\":" + std::to_string(s->pane_id) + "," + frame.exit + "}\n";
    }

    // OSC 52 writes of the followed pane since the last look, for a peer that asked.
    void add_clipboard(const Frame &frame) {
        const screen_snapshot *s = frame.snap.get();
        if (!clipboard_ || s == nullptr) return;
        const std::pair<int, int> pane{s->window, s->pane_id};
        if (pane != clipboard_pane_) {  // a pane just followed has written nothing yet
            clipboard_pane_ = pane;
            clipboard_seq_ = frame.clipboard_seq;
            return;
        }
        if (frame.clipboard_seq <= clipboard_seq_) return;
        std::vector<vt::clipboard_write> writes;
        {
            CommandScope scope(state_);
            session::QuietRegistryLock lock;
            dv_pane *p = session::target_pane(dv_session_find(session_.c_str()), s->window,
                                              s->pane_id, nullptr);
            if (p != nullptr) writes = vt::clipboard_since(p->vt, clipboard_seq_);
        }
        clipboard_seq_ = frame.clipboard_seq;
        for (const vt::clipboard_write &w : writes)
            out_ += "{\"event\":\"clipboard\",\"window\":" + std::to_string(s->window) +
                    ",\"pane_id\":" + std::to_string(s->pane_id) +
                    ",\"selection\":" + json_quoted(w.selection) +
                    ",\"data_b64\":" + json_quoted(w.data) + "}\n";
    }

    void finish(End end) {
        end_ = end;
        end_deadline_ms_ = now_ms() + kPeerTimeoutMs;
        out_ += std::string("{\"event\":\"end\",\"reason\":\"") + end_reason(end) + "\"}\n";
    }

    // Appends the update from what was sent to frame; false when nothing the
    // peer sees has changed.
    bool add_update(const Frame &frame) {
        const screen_snapshot *s = frame.snap.get();
        const int window = s != nullptr ? s->window : -1;
        const int pane_id = s != nullptr ? s->pane_id : -1;
        const int cols = s != nullptr ? s->cols : 0;
        const int rows = s != nullptr ? s->rows : 0;
        const bool full = !sent_.any || window != sent_.window || pane_id != sent_.pane_id ||
                          cols != sent_.cols || rows != sent_.rows;
        if (full) sent_ = Sent{true, window, pane_id, cols, rows};
        std::string body;
        if (full)
            body += ",\"full\":true,\"cols\":" + std::to_string(cols) +
                    ",\"rows\":" + std::to_string(rows);
        if (s != nullptr) {
            add_screen(*s, &body);
            add_bells(*s, &body);
        }
        if (frame.status != sent_.status) body += sent_.status = frame.status;
        if (frame.modes != sent_.modes) body += sent_.modes = frame.modes;
        if (frame.layout != sent_.layout) {
            sent_.layout = frame.layout;
            body += ",\"layout\":" + frame.layout;
        }
        if (body.empty()) return false;
        out_ += "{\"event\":\"update\",\"window\":" + std::to_string(window) +
                ",\"pane_id\":" + std::to_string(pane_id);
        if (s != nullptr) out_ += ",\"version\":" + std::to_string(s->version);
        out_ += body + "}\n";
        return true;
    }

    // Sets member to value, adding ,"name":value to body when it changed.
    static void changed(const char *name, const std::string &value, std::string *member,
                        std::string *body) {
        if (value == *member) return;
        *member = value;
        *body += std::string(",\"") + name + "\":" + value;
    }

    void add_screen(const screen_snapshot &s, std::string *body) {
        sent_.lines.resize(static_cast<size_t>(s.rows));
        std::string lines;
        for (int32_t y = 0; y < s.rows; ++y) {
            vt::text_builder row;
            vt::row_links links;
            vt::add_cell_runs(&row, s.cells + static_cast<size_t>(y) * s.cols, s.cols, palette_,
                              snapshot_row_links(s, y, &links));
            std::string text = take_text(&row);
            if (text == sent_.lines[static_cast<size_t>(y)]) continue;
            lines += (lines.empty() ? "[" : ",");
            lines += "[" + std::to_string(y) + "," + text + "]";
            sent_.lines[static_cast<size_t>(y)] = std::move(text);
        }
        if (!lines.empty()) *body += ",\"lines\":" + lines + "]";
        std::string sizes = "[";
        for (int32_t y = 0; s.line_sizes != nullptr && y < s.rows; ++y)
            sizes += (y == 0 ? "" : ",") + std::to_string(s.line_sizes[y]);
        sizes += "]";
        // Sent once rows are not all single width, and again when they change.
        if (!(sent_.line_sizes.empty() && s.line_sizes == nullptr))
            changed("line_sizes", sizes, &sent_.line_sizes, body);
        changed("cursor",
                "[" + std::to_string(s.cursor_x) + "," + std::to_string(s.cursor_y) + "," +
                    (s.cursor_visible ? "1" : "0") + "]",
                &sent_.cursor, body);
        changed("input",
                "[" + std::to_string(s.input.cursor_keys) + "," + std::to_string(s.input.keypad) +
                    "," + std::to_string(s.input.bracketed_paste) + "]",
                &sent_.input, body);
        changed("view_offset", std::to_string(s.view_offset), &sent_.view_offset, body);
        // Sent once the screen is reversed, and again when that changes.
        if (!(sent_.reverse_screen.empty() && !s.reverse_screen))
            changed("reverse_screen", s.reverse_screen ? "true" : "false", &sent_.reverse_screen,
                    body);
        changed("title", "\"" + escaped_text(s.title) + "\"", &sent_.title, body);
    }

    // Bells the followed pane rang since the last update; a pane just
    // followed has rung none yet.
    void add_bells(const screen_snapshot &s, std::string *body) {
        const std::pair<int, int> pane{s.window, s.pane_id};
        if (pane == bells_pane_ && s.bells > bells_)
            *body += ",\"bell\":" + std::to_string(s.bells - bells_);
        bells_pane_ = pane;
        bells_ = s.bells;
    }

    size_t unsent() const { return out_.size() - out_done_; }

    // Output may wait for the raw stream and the peer has room for it.
    bool raw_due() const { return (dirty_ || raw_->more()) && unsent() < kRawBuffer; }

    // The raw stream's first lines: ok and the snapshot, or the refusal.
    bool start_raw(std::string_view input) {
        {
            CommandScope scope(state_);
            session::QuietRegistryLock lock;
            dv_session *session = dv_session_find(session_.c_str());
            if (session == nullptr) return refuse("Session not found");
            const char *error = nullptr;
            dv_pane *pane = session::target_pane(session, window_, pane_id_, &error);
            if (pane == nullptr || pane->vt == nullptr)
                return refuse(error != nullptr ? error : "Pane not found");
            out_ = "{\"status\":\"ok\",\"rc\":0}\n";
            raw_->start(pane, &out_);
            follow(raw_->watch());
        }
        in_.assign(input);
        return input_fits();
    }

    // Output of the followed pane from where the peer is, in pieces the
    // socket takes, without holding the registry lock while they are made.
    void follow_raw() {
        dirty_ = false;
        RawFollower::Chunk chunk;
        {
            CommandScope scope(state_);
            session::QuietRegistryLock lock;
            dv_session *session = dv_session_find(session_.c_str());
            if (session == nullptr) return finish(End::session);
            dv_pane *pane = session::target_pane(session, raw_->window(), raw_->pane_id(), nullptr);
            chunk = raw_->take(pane, kRawPiece);
        }
        if (chunk.gone) return finish(End::pane);
        raw_->add_events(chunk, &out_);
        // Output that keeps coming in small pieces is gathered a moment, so
        // a fast program is followed in large events; the first piece after
        // a pause goes at once.
        const size_t got = chunk.bytes.size();
        next_update_ms_ = got > 0 && got < kRawPiece ? now_ms() + kRawGatherMs : 0;
    }

    // Sends what the socket takes now; false when the peer is gone.
    bool flush() {
        while (out_done_ < out_.size()) {
            const ssize_t n = send(fd_, out_.data() + out_done_, out_.size() - out_done_,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                out_done_ += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (out_done_ >= kRawBuffer) {  // a stream that never empties keeps its buffer small
                out_.erase(0, out_done_);
                out_done_ = 0;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        out_.clear();
        out_done_ = 0;
        return true;
    }

    // Waits for a change, input, room in the socket or the next update's
    // time; false when the subscription is over.
    bool wait() {
        const bool want_input =
            input_open_ && out_.empty() && end_ == End::none && in_.find('\n') == std::string::npos;
        short socket_events =
            static_cast<short>((want_input ? POLLIN : 0) | (out_.empty() ? 0 : POLLOUT));
        // News only marks the subscription dirty: once it is, more news is
        // left waiting until the update goes, so a pane printing flat out
        // wakes this thread once per kCoalesceMs, not once per chunk.
        const short news_events = dirty_ ? 0 : POLLIN;
        pollfd pfds[4] = {{fd_, socket_events, 0},
                          {state_.wake_fds[0], POLLIN, 0},
                          {pane_fd_.fd(), news_events, 0},
                          {registry_fd_.fd(), news_events, 0}};
        int timeout = -1;
        const long long now = now_ms();
        if (end_ != End::none)
            timeout = static_cast<int>(std::max(0LL, end_deadline_ms_ - now));
        else if (raw_ != nullptr ? raw_due() : dirty_ && out_.empty())
            timeout = static_cast<int>(std::max(0LL, next_update_ms_ - now));
        const int ready = poll(pfds, 4, timeout);
        if (ready < 0) return errno == EINTR;
        if (pfds[1].revents != 0) {
            if (end_ == End::none) finish(End::stopped);
            flush();
            return false;
        }
        for (int i : {2, 3})
            if (pfds[i].revents != 0) {
                (i == 2 ? pane_fd_ : registry_fd_).drain();
                dirty_ = true;
            }
        // Lines sent just before the peer hung up are served first.
        if ((pfds[0].revents & POLLIN) != 0) return take_input();
        return (pfds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
    }

    // Reads the input there is; false when the subscription is over.
    bool take_input() {
        char buf[kInputChunk];
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            input_open_ = false;  // the peer may still read
            return true;
        }
        if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        in_.append(buf, static_cast<size_t>(n));
        return input_fits();
    }

    // False, with the refusal sent, when a line grows past the request limit.
    bool input_fits() {
        const size_t line_end = in_.find('\n');
        if ((line_end == std::string::npos ? in_.size() : line_end) <= kRequestMax) return true;
        char *reply = error_reply("Request too large");
        if (reply != nullptr) out_ += reply;
        free(reply);
        flush();
        return false;
    }

    // Serves the first whole line of input, if there is one.
    bool serve_next_line() {
        const size_t end = in_.find('\n');
        if (end == std::string::npos) return false;
        const std::string line = in_.substr(0, end);
        in_.erase(0, end + 1);
        serve_input(line);
        return true;
    }

    // One input line: a command for the subscribed session, whose pane it
    // names unless it names one itself. Its reply joins the updates.
    void serve_input(const std::string &line) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        char *reply = nullptr;
        if (!request.is_object()) {
            reply = error_reply("Input must be a JSON object");
        } else if (request.value("cmd", "") == "subscribe") {
            reply = error_reply("Already subscribed");
        } else {
            if (!request.contains("session") && !request.contains("name"))
                request["session"] = session_;
            if (named_ && !request.contains("window") && !request.contains("pane_id")) {
                request["window"] = window_;
                request["pane_id"] = pane_id_;
            }
            const std::string text = request.dump();
            CommandScope scope(state_);
            const pollfd interrupt[] = {{fd_, 0, 0}, {state_.wake_fds[0], POLLIN, 0}};
            ScopedRequestInterrupt interrupt_scope(interrupt);
            reply = serve_request(text.c_str());
        }
        if (reply == nullptr) throw std::bad_alloc();
        out_ += reply;
        free(reply);
    }
};

bool take_place(DaemonState &state, int delta) {
    pthread_mutex_lock(&state.mutex);
    const bool room = delta < 0 || state.subscribers < kMaxSubscribers;
    if (room) state.subscribers += delta;
    pthread_mutex_unlock(&state.mutex);
    return room;
}

}  // namespace

void serve_subscription(DaemonState &state, int fd, const char *text, std::string_view input) {
    char *refusal = nullptr;
    try {
        const Request request(text);
        std::string name = request.text("session", 128);
        if (name.empty()) name = request.text("name", 128);
        const int window = request.integer("window", -1);
        const int pane_id = request.integer("pane_id", -1);
        SubscribeOptions options;
        options.palette = request.integer("palette", 0) != 0;
        options.clipboard = request.integer("clipboard", 0) != 0;
        options.raw = request.integer("raw", 0) != 0;
        options.lossless = request.integer("lossless", 0) != 0;
        options.history = request.integer("history", 0);
        if (!take_place(state, +1)) {
            refusal = error_reply("Too many subscribers");
        } else {
            try {
                Subscription subscription(state, fd, name, window, pane_id, options);
                if (subscription.start(input)) subscription.run();
            } catch (const std::exception &) {
                // Out of memory: the connection ends, as for a reply that
                // cannot be allocated.
            }
            take_place(state, -1);
        }
    } catch (const RequestError &error) {
        refusal = error_reply(error.what());
    } catch (const std::exception &) {
        return;
    }
    if (refusal == nullptr) return;
    send_all(fd, refusal, strlen(refusal), kPeerTimeoutMs, state.wake_fds[0]);
    free(refusal);
}

}  // namespace dvmux::ipc
