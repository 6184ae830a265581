#include "session/pipe_file.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace dvmux::session {
namespace {

constexpr const char kOwnDescriptor[] = "Pipe file is one of the server's own descriptors";
// Symbolic links followed before the path is left to open itself.
constexpr int kMaxLinks = 40;

// "/proc/PID/fd" or "/proc/PID/task/TID/fd" of this process.
bool is_own_fd_dir(const std::string &dir) {
    const std::string own = "/proc/" + std::to_string(getpid()) + "/";
    if (dir.rfind(own, 0) != 0) return false;
    const std::string rest = dir.substr(own.size());
    if (rest == "fd") return true;
    return rest.rfind("task/", 0) == 0 && rest.size() > 8 &&
           rest.compare(rest.size() - 3, 3, "/fd") == 0 && rest.find('/', 5) == rest.size() - 3;
}

std::string parent_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The own-descriptor directory the path's entry lies in, following the
// links at its end (/dev/stdout, a link planted in /tmp) one by one: the
// last link of a descriptor entry is magic and names no file.
bool names_own_descriptor(std::string path) {
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        char resolved[PATH_MAX];
        if (realpath(parent_of(path).c_str(), resolved) == nullptr) return false;
        if (is_own_fd_dir(resolved)) return true;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : std::string(resolved) + "/" + target;
    }
    return false;
}

// The device of pipes without a name, which live on no file system.
bool is_unnamed_pipe(const struct stat &st) {
    static const dev_t pipe_dev = [] {
        int fds[2];
        struct stat pst {};
        if (pipe(fds) == 0) {
            fstat(fds[0], &pst);
            close(fds[0]);
            close(fds[1]);
        }
        return pst.st_dev;
    }();
    return S_ISFIFO(st.st_mode) && st.st_dev == pipe_dev;
}

// Whether another descriptor of this process holds the same pipe.
bool pipe_is_own(int fd, const struct stat &opened) {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return true;  // cannot tell: refused
    bool own = false;
    const int listing = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        const int other = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || other == fd || other == listing) continue;
        struct stat st;
        if (fstat(other, &st) == 0 && st.st_dev == opened.st_dev && st.st_ino == opened.st_ino) {
            own = true;
            break;
        }
    }
    closedir(dir);
    return own;
}

}  // namespace

const char *pipe_path_refusal(const char *path) {
    return names_own_descriptor(path) ? kOwnDescriptor : nullptr;
}

const char *pipe_descriptor_refusal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        return "Pipe file must be a regular file, a FIFO or a character device";
    // A pipe without a name reached by any path (a link to another
    // process's /proc entry, say) is refused when it is one of ours.
    if (is_unnamed_pipe(st) && pipe_is_own(fd, st)) return kOwnDescriptor;
    return nullptr;
}

}  // namespace dvmux::session
