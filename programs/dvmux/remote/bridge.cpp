// dvmux bridge: this machine's server on standard input and output, for a
// dvmux on another machine that runs "ssh HOST dvmux bridge". Bytes from
// standard input go to a connection to the server, opened when they start a
// request; what the server sends comes out as it is, and when the server
// closes the connection the line {"bridge":"closed"} follows. The next bytes
// open the next connection, so one ssh connection carries any number of
// requests, subscriptions and long waits, one after the other.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "attach/server_start.h"
#include "daemon_client.h"
#include "dvmux.h"
#include "json_reply.h"
#include "json_request.h"
#include "program.h"
#include "remote/ssh_target.h"

namespace dvmux::cli {
namespace {

// Bytes held on either side before the other is read no further.
constexpr size_t kHeldMax = 1 << 20;
constexpr int kKeepAliveReplyMs = 5000;

// A request that may go on the kept connection: one whole line that is a JSON
// object, so the server reads it there exactly as on a connection of its own,
// and no subscription, which needs a connection of its own.
bool one_request_line(const char *bytes, size_t n) {
    if (n < 2 || bytes[n - 1] != '\n' || memchr(bytes, '\n', n - 1) != nullptr) return false;
    const std::string line(bytes, n - 1);
    JsonValue request;
    return line.find("subscribe") == std::string::npos && parse_json(line, &request) &&
           request.kind == JsonValue::Kind::object;
}

// Reads one line from fd within timeout_ms.
bool read_line(int fd, std::string *line, int timeout_ms) {
    line->clear();
    char c;
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) return false;
        if (recv(fd, &c, 1, 0) != 1) return false;
        if (c == '\n') return true;
        *line += c;
    }
}

bool write_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string greeting_error(const std::string &why) {
    std::string line = "{\"bridge\":\"error\",\"error\":\"";
    for (char c : why) {
        if (c == '"' || c == '\\') line += '\\';
        line += c < 0x20 ? ' ' : c;
    }
    return line + "\"}\n";
}

struct Relay {
    std::string path;
    int conn = -1;
    // A keep-alive connection to the server that carries the short requests one after
    // another, so none of them waits for a connection of its own; -1 when none is open.
    int kept = -1;
    bool kept_refused = false;  // the server does not keep connections: every request gets its own
    bool on_kept = false;       // conn is the kept connection
    std::string to_server;      // bytes read from standard input, not yet sent
    std::string to_peer;        // bytes of the server, not yet written out
    bool input_ended = false;
    bool shut = false;  // the server connection's sending side is shut
    // Whether the connection may carry more than one reply line: only a
    // subscription does. Any other ends with its reply's line feed, so its
    // end is said at once instead of after the server's close.
    bool long_lived = false;
    std::string head;  // the connection's bytes from the peer until its first reply came
    bool replied = false;

    // A server too old to keep connections refuses, and is not asked again.
    void open_kept() {
        const int fd = connect_same_user(path);
        if (fd < 0) return;
        static const char kKeepAlive[] = "{\"cmd\":\"keep-alive\"}\n";
        std::string reply;
        if (write_all(fd, kKeepAlive) && read_line(fd, &reply, kKeepAliveReplyMs)) {
            JsonValue parsed;
            if (parse_json(reply, &parsed) && parsed.text_of("status", "") == "ok") {
                kept = fd;
                return;
            }
            kept_refused = true;
        }
        close(fd);
    }

    void drop_kept() {
        if (kept >= 0) close(kept);
        kept = -1;
        on_kept = false;
    }

    // The server closed the connection: the peer hears of it on a line of its own.
    void end_connection() {
        if (on_kept) kept = -1;
        on_kept = false;
        close(conn);
        conn = -1;
        shut = false;
        to_server.clear();
        if (!to_peer.empty() && to_peer.back() != '\n') to_peer += '\n';
        to_peer += kBridgeClosed;
        to_peer += '\n';
    }

    // Reads what the server sent; an end right behind a reply rides in the same write.
    void from_server() {
        char buf[65536];
        for (int reads = 0; reads < 2; ++reads) {
            const ssize_t n = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                to_peer.append(buf, static_cast<size_t>(n));
                replied = true;
                if (on_kept && buf[n - 1] == '\n') {
                    // The reply is whole; the connection stays for the next request.
                    to_peer += kBridgeClosed;
                    to_peer += '\n';
                    conn = -1;
                    on_kept = false;
                    return;
                }
                if (!on_kept && !long_lived &&
                    memchr(buf, '\n', static_cast<size_t>(n)) != nullptr) {
                    end_connection();
                    return;
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            end_connection();
            return;
        }
    }

    bool to_server_now() {
        while (!to_server.empty()) {
            const ssize_t n =
                send(conn, to_server.data(), to_server.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                to_server.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
            // The server stopped reading this connection; its end comes on the read side.
            to_server.clear();
            return true;
        }
        if (input_ended && !shut) {
            shutdown(conn, SHUT_WR);
            shut = true;
        }
        return true;
    }

    // Returns false once the bridge is done.
    bool step() {
        if (!to_peer.empty()) {
            if (!write_all(STDOUT_FILENO, to_peer)) return false;
            to_peer.clear();
        }
        if (conn < 0 && input_ended) return false;
        // Standard output is watched for its reader going away: the ssh
        // connection is gone, and a quiet subscription would hold the bridge forever.
        // The next request waits while one is on the kept connection, so its
        // bytes start a request of their own once the reply went out.
        // The kept connection readable while idle: the server closed it.
        pollfd fds[4] = {{input_ended ? -1 : STDIN_FILENO, 0, 0},
                         {conn, 0, 0},
                         {STDOUT_FILENO, 0, 0},
                         {on_kept ? -1 : kept, POLLIN, 0}};
        if (to_server.size() < kHeldMax && !on_kept) fds[0].events = POLLIN;
        if (conn >= 0)
            fds[1].events = static_cast<short>(POLLIN | (to_server.empty() ? 0 : POLLOUT));
        if (poll(fds, 4, -1) < 0) return errno == EINTR;
        if ((fds[2].revents & (POLLERR | POLLHUP)) != 0) return false;
        if (fds[3].fd >= 0 && fds[3].revents != 0) drop_kept();
        if (fds[1].revents != 0) {
            if ((fds[1].revents & POLLOUT) != 0) to_server_now();
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) from_server();
        }
        if (fds[0].fd >= 0 && fds[0].revents != 0) {
            char buf[65536];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR) return true;
            if (n <= 0) {
                input_ended = true;
            } else {
                const bool opening = conn < 0;
                if (opening && one_request_line(buf, static_cast<size_t>(n))) {
                    if (kept < 0 && !kept_refused) open_kept();
                    conn = kept;
                    on_kept = kept >= 0;
                }
                if (opening && conn < 0 && (conn = connect_same_user(path)) < 0) {
                    // No server any more: the request is answered as the server
                    // is gone, and the peer may try again.
                    to_peer += kBridgeClosed;
                    to_peer += '\n';
                    return true;
                }
                to_server.append(buf, static_cast<size_t>(n));
                // Any mention counts: a request read as long only waits for the close.
                if (opening) {
                    head.clear();
                    replied = false;
                    long_lived = false;
                }
                if (!replied && !long_lived && head.size() <= kHeldMax) {
                    head.append(buf, static_cast<size_t>(n));
                    long_lived = head.find("subscribe") != std::string::npos;
                }
            }
            if (conn >= 0) to_server_now();
        }
        return true;
    }
};

}  // namespace

int run_bridge(const ParsedArgs &args) {
    signal(SIGPIPE, SIG_IGN);
    const std::string name = args.text("daemon", "");
    if (is_ssh_url(name)) {
        write_all(STDOUT_FILENO,
                  greeting_error("a bridge serves this machine's server, not " + name));
        return kExitUsage;
    }
    const DaemonClient client = DaemonClient::for_name(name);
    if (!client.why.empty()) {
        write_all(STDOUT_FILENO, greeting_error(client.why));
        return kExitUsage;
    }
    if (!ensure_server(name, client)) {
        write_all(STDOUT_FILENO, greeting_error("no server answers at " + client.path +
                                                " and none could be started"));
        return kExitNoDaemon;
    }
    std::string raw;
    JsonValue info;
    int64_t protocol = 0;
    std::string version;
    if (client.send(Request("server-info").line(), &raw, 5000) == Exchange::ok &&
        parse_json(raw, &info) && info.get("data") != nullptr) {
        protocol = info.get("data")->int_of("protocol", 0);
        version = info.get("data")->text_of("version", "");
    }
    const std::string ready = std::string(kBridgeReady) +
                              ",\"protocol\":" + std::to_string(protocol) + ",\"version\":\"" +
                              version + "\"}\n";
    if (!write_all(STDOUT_FILENO, ready)) return kExitFailed;
    Relay relay;
    relay.path = client.path;
    relay.open_kept();
    while (relay.step()) {
    }
    if (relay.conn >= 0 && !relay.on_kept) close(relay.conn);
    relay.drop_kept();
    return kExitOk;
}

}  // namespace dvmux::cli
