#include "ipc/kept_connection.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "ipc/commands.h"
#include "ipc/connection.h"
#include "ipc/ipc_internal.h"
#include "ipc/request_interrupt.h"

namespace dvmux::ipc {
namespace {

constexpr size_t kChunk = 64 * 1024;

// Waits, as long as it takes, for the peer's next bytes; false once stop was called.
bool wait_input(int fd, int wake_fd) {
    pollfd pfds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        const int ready = poll(pfds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0 && pfds[1].revents == 0;
    }
}

bool send_reply(DaemonState &state, int fd, char *reply) {
    if (reply == nullptr) return false;  // out of memory: the connection ends
    const bool sent = send_all(fd, reply, strlen(reply), kPeerTimeoutMs, state.wake_fds[0]);
    free(reply);
    return sent;
}

bool blank(const std::string &line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// The next line of input into *line; false when there is none to serve.
bool next_line(DaemonState &state, int fd, std::string *in, std::string *line, bool *too_large) {
    char buf[kChunk];
    size_t end;
    while ((end = in->find('\n')) == std::string::npos) {
        if (in->size() > kRequestMax) break;
        if (!wait_input(fd, state.wake_fds[0])) return false;
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            // The peer's end: a last line without its line feed is still a request.
            if (blank(*in)) return false;
            end = in->size();
            in->push_back('\n');
            break;
        }
        in->append(buf, static_cast<size_t>(n));
    }
    if ((end == std::string::npos ? in->size() : end) > kRequestMax) {
        *too_large = true;
        return false;
    }
    line->assign(*in, 0, end);
    in->erase(0, end + 1);
    return true;
}

}  // namespace

void serve_kept_connection(DaemonState &state, int fd, std::string_view input) {
    if (!send_reply(state, fd, strdup("{\"status\":\"ok\",\"rc\":0}\n"))) return;
    std::string in(input);
    std::string line;
    bool too_large = false;
    while (next_line(state, fd, &in, &line, &too_large)) {
        if (blank(line)) continue;
        char *reply;
        {
            CommandScope scope(state);
            // A wait ends when its peer hangs up or the daemon stops.
            const pollfd interrupt[] = {{fd, 0, 0}, {state.wake_fds[0], POLLIN, 0}};
            ScopedRequestInterrupt interrupt_scope(interrupt);
            reply = serve_request(line.c_str());
        }
        if (!send_reply(state, fd, reply)) return;
    }
    if (too_large) {
        send_reply(state, fd, error_reply("Request too large"));
        shutdown(fd, SHUT_WR);
        drain_request(fd, state.wake_fds[0]);
    }
}

}  // namespace dvmux::ipc
