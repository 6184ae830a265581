#include "daemon_client.h"

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "dvmux.h"
#include "remote/remote_client.h"

namespace dvmux::cli {
namespace {

// The process id of whoever listens at path, or -1: the daemon's host, whose
// credentials the socket carries. The connection sends nothing.
int listener_pid(const std::string &path) {
    int pid = -1;
    const int fd = connect_same_user(path, &pid);
    if (fd < 0) return -1;
    close(fd);
    return pid;
}

}  // namespace

int connect_same_user(const std::string &path, int *pid) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer ||
        peer.uid != geteuid()) {
        close(fd);
        return -1;
    }
    if (pid != nullptr) *pid = static_cast<int>(peer.pid);
    return fd;
}

DaemonClient DaemonClient::for_name(const std::string &name) {
    if (is_ssh_url(name)) return remote_client(name);
    char path[256];
    dv_ipc_get_endpoint(name.c_str(), path, sizeof path);
    DaemonClient client;
    client.path = path;
    // A path cut to the buffer would name another socket; keep the whole text.
    const bool full_path = !name.empty() && name[0] == '/';
    if (full_path) client.path = name;
    const char *user = getenv("USER");
    if (!full_path && name.find('/') != std::string::npos)
        client.why = "the daemon name '" + name + "' holds a '/'";
    else if (!full_path && user != nullptr && strchr(user, '/') != nullptr)
        client.why = std::string("the user name '") + user + "' (USER) holds a '/'";
    else if (client.path.size() >= sizeof(sockaddr_un{}.sun_path))
        client.why = "the socket path '" + client.path + "' is too long (107 bytes at most)";
    return client;
}

Exchange DaemonClient::send(const std::string &request, std::string *reply, int timeout_ms,
                            int *pid) const {
    reply->clear();
    if (!why.empty()) return Exchange::bad_path;
    if (remote) return remote_send(*remote, request, reply, timeout_ms);
    if (pid != nullptr && (*pid = listener_pid(path)) < 0) return Exchange::no_daemon;
    const auto start = std::chrono::steady_clock::now();
    char *text = nullptr;
    if (dv_ipc_client_send(path.c_str(), request.c_str(), &text, timeout_ms) != 0)
        return Exchange::no_daemon;
    *reply = text;
    free(text);
    if (!reply->empty()) return Exchange::ok;
    const bool waited =
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeout_ms);
    return waited ? Exchange::timed_out : Exchange::no_daemon;
}

}  // namespace dvmux::cli
