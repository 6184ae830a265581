/*
 * Carries request lines to the daemon and splits what comes back into lines, over either a Unix
 * socket of its own or a borrowed ssh link. An open sends the subscription first; after that the
 * caller polls fd(), calls receive() to buffer bytes, then next_line() until it returns false.
 * Both transports share one receive buffer.
 */
#include "attach/pane_feed.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "daemon_client.h"
#include "remote/ssh_link.h"

namespace dvmux::cli {

PaneFeed::~PaneFeed() {
    if (fd_ >= 0) close(fd_);
}

bool PaneFeed::open(const std::string &path, const std::string &request) {
    sockaddr_un addr{};
    // The path must leave room for its terminating NUL, which the copy below includes.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Blocking for the connect, which a full backlog would otherwise refuse
    // at once; every later send and receive is done without waiting.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    ucred peer{};
    socklen_t len = sizeof peer;
    // The peer's user is checked before the request goes out. On failure fd_ stays set and the
    // destructor closes it.
    if (connect(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid())
        return false;
    return send_line(request, 3000);
}

bool PaneFeed::open(const DaemonClient &client, const std::string &request) {
    if (!client.remote) return open(client.path, request);
    if (!client.remote->ready()) return false;
    // Borrowed, not owned: the client must keep the link alive as long as this feed uses it.
    link_ = client.remote.get();
    return send_line(request, 3000);
}

int PaneFeed::fd() const { return link_ != nullptr ? link_->read_fd() : fd_; }

bool PaneFeed::send_line(const std::string &line, int timeout_ms) {
    const std::string text = line.back() == '\n' ? line : line + "\n";
    if (link_ != nullptr) return link_->send(text, timeout_ms);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // The daemon reads its input while it sends; a full socket only waits.
        pollfd pfd{fd_, POLLOUT, 0};
        // The timeout covers each wait for room, not the whole line.
        if (poll(&pfd, 1, timeout_ms) <= 0 || (pfd.revents & (POLLERR | POLLHUP)) != 0)
            return false;
    }
    return true;
}

bool PaneFeed::receive() {
    // Lines already handed out are dropped here, once per call. After "a\nbc" yields "a", taken_
    // is 2; this leaves "bc", and an arriving "d\n" completes "bcd".
    if (taken_ > 0) {
        received_.erase(0, taken_);
        taken_ = 0;
    }
    if (link_ != nullptr) return link_->receive(&received_) == SshLink::Got::more;
    for (;;) {
        char buf[65536];
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buf, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof buf) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing more to read is success; 0 means the daemon closed. Lines buffered before that
        // can still be fetched.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool PaneFeed::next_line(std::string *line) {
    const size_t end = received_.find('\n', taken_);
    if (end == std::string::npos) return false;
    line->assign(received_, taken_, end - taken_);
    taken_ = end + 1;
    return true;
}

}  // namespace dvmux::cli
