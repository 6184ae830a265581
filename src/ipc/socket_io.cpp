// Socket primitives shared by the client and the daemon: addresses, peer
// credentials and complete writes.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ipc/ipc_internal.h"

namespace dvmux::ipc {

bool make_address(const char *path, sockaddr_un *addr) {
    if (path == nullptr || addr == nullptr) return false;
    const size_t len = strlen(path);
    if (len == 0 || len >= sizeof addr->sun_path) return false;
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, path, len + 1);
    return true;
}

bool peer_has_uid(int fd, uid_t uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == uid;
}

bool peer_is_own_user(int fd) { return peer_has_uid(fd, geteuid()); }

bool send_all(int fd, const char *data, size_t len, int timeout_ms, int wake_fd) {
    while (len > 0) {
        const ssize_t n = send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd pfds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        const int ready = poll(pfds, wake_fd >= 0 ? 2 : 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (pfds[0].revents & (POLLERR | POLLHUP)) != 0) return false;
        if (wake_fd >= 0 && pfds[1].revents != 0) return false;
    }
    return true;
}

// Linux creates the socket file with the mode of the socket itself, less the
// umask; with the mode set before bind the file never exists with more than
// owner access, and the process-wide umask is left alone.
bool bind_owner_only(int fd, const sockaddr_un &addr) {
    return fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
           bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
}

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace dvmux::ipc
