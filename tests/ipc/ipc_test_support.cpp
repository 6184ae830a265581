#include "ipc_test_support.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "json/json_text.h"

namespace dvmux::test {

RawPeer::RawPeer(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit with its terminating NUL; a longer one leaves fd_ at -1, so connected() is
    // false.
    if (path.size() >= sizeof addr.sun_path) return;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawPeer::~RawPeer() {
    if (fd_ >= 0) close(fd_);
}

bool RawPeer::send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return, where SIGPIPE would end
        // the whole test process.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Only the sending half closes, so the reply can still be read from the same descriptor.
void RawPeer::finish_sending() { shutdown(fd_, SHUT_WR); }

std::string RawPeer::read_to_close(std::chrono::milliseconds timeout) {
    std::string out;
    // The deadline is fixed once, so a peer that trickles bytes cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return out;
        pollfd pfd{fd_, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return out;
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // A receive error such as a reset counts as closed too; only a timeout or a poll failure
        // leaves closed_ false.
        if (n <= 0) {
            closed_ = true;
            return out;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

std::string RawPeer::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return "";
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_ = true;
            return "";
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::string exchange_raw(const std::string &path, const std::string &request) {
    RawPeer peer(path);
    if (!peer.connected() || !peer.send(request)) return "(no connection)";
    return peer.read_to_close();
}

std::string without_pids_and_times(const std::string &reply) {
    std::string out = reply;
    for (const std::string key : {"\"pid\":", "\"created\":"}) {
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
            const size_t digits = at + key.size();
            size_t end = digits;
            while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
            // "pid":4312 becomes "pid":0. The key stays at the same index, so the search can go on
            // from at + 1 although the text shrank.
            if (end > digits) out.replace(digits, end - digits, "0");
        }
    }
    return out;
}

std::string escaped(const std::string &text) {
    char *e = escape_json_str(text.c_str());
    std::string out = e != nullptr ? e : "";
    free(e);
    return out;
}

std::string test_socket_path(const char *tag) {
    char path[128];
    snprintf(path, sizeof path, "/tmp/dvmux-ipctest-%d-%s.sock", static_cast<int>(getpid()), tag);
    return path;
}

bool file_exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void IpcTest::SetUp() {
    char user[64];
    snprintf(user, sizeof user, "dvmuxipc%d", static_cast<int>(getpid()));
    user_ = std::make_unique<ScopedEnv>("USER", user);
    shell_ = std::make_unique<ScopedEnv>("SHELL", "/bin/sh");
}

void IpcTest::TearDown() {
    kill_all_sessions();
    dv_ipc_daemon_stop();
    EXPECT_FALSE(file_exists(default_path())) << "socket file left behind";
    shell_.reset();
    user_.reset();
}

std::string IpcTest::default_path() {
    char path[256];
    dv_ipc_get_endpoint(nullptr, path, sizeof path);
    return path;
}

void IpcTest::kill_all_sessions() {
    dv_server *server = dv_server_instance();
    for (;;) {
        char name[DV_NAME_MAX] = "";
        // The name is copied under the lock and the kill runs after the unlock; the list is read
        // afresh each round.
        dv_server_lock(server);
        if (server->session_count > 0) memcpy(name, server->sessions[0]->name, sizeof name);
        dv_server_unlock(server);
        // A failed kill ends the loop as well, since the next round could pick the same session
        // forever.
        if (name[0] == '\0' || dv_session_kill(name) != 0) return;
    }
}

}  // namespace dvmux::test
