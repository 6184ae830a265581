#include "daemon_client.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "dvmux.h"

namespace dvmux::cli {
namespace {

// A connect waits only when the daemon's backlog is full.
constexpr int kConnectTimeoutMs = 2000;

class Socket {
  public:
    Socket() = default;
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }
    void reset(int fd) { fd_ = fd; }

  private:
    int fd_ = -1;
};

// Connects to path and checks that the daemon runs as our own user: a socket
// anyone could have planted under /tmp must not receive our keys and data.
Exchange connect_own(const std::string &path, Socket *sock, ucred *peer) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return Exchange::bad_path;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    sock->reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock->fd() < 0) return Exchange::no_daemon;
    timeval tv{kConnectTimeoutMs / 1000, 0};
    setsockopt(sock->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc;
    do {
        rc = connect(sock->fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Exchange::no_daemon;
    socklen_t len = sizeof *peer;
    if (getsockopt(sock->fd(), SOL_SOCKET, SO_PEERCRED, peer, &len) != 0 || len != sizeof *peer ||
        peer->uid != geteuid())
        return Exchange::no_daemon;
    return Exchange::ok;
}

bool write_all(int fd, const std::string &data) {
    const char *p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

Exchange read_all(int fd, std::string *reply, int timeout_ms) {
    char buf[65536];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Exchange::timed_out;
        if (ready < 0) return Exchange::no_daemon;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply->append(buf, static_cast<size_t>(n));
    }
    return reply->empty() ? Exchange::no_daemon : Exchange::ok;
}

}  // namespace

DaemonClient DaemonClient::for_name(const std::string &name) {
    char path[256];
    dv_ipc_get_endpoint(name.c_str(), path, sizeof path);
    DaemonClient client;
    client.path = path;
    // A path cut to the buffer would name another socket; keep the whole text.
    if (!name.empty() && name[0] == '/') client.path = name;
    return client;
}

Exchange DaemonClient::send(const std::string &request, std::string *reply, int timeout_ms,
                            int *pid) const {
    reply->clear();
    Socket sock;
    ucred peer{};
    const Exchange connected = connect_own(path, &sock, &peer);
    if (connected != Exchange::ok) return connected;
    if (pid != nullptr) *pid = static_cast<int>(peer.pid);
    if (!write_all(sock.fd(), request)) return Exchange::no_daemon;
    // The half close tells a daemon that waits for more that the request is whole.
    shutdown(sock.fd(), SHUT_WR);
    return read_all(sock.fd(), reply, timeout_ms);
}

}  // namespace dvmux::cli
