#include "serve_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dvmux::cli {

bool ServeLock::acquire(const std::string &socket_path) {
    path_ = socket_path + ".lock";
    for (;;) {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            path_.clear();
            return true;
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            close(fd_);
            fd_ = -1;
            path_.clear();
            return !busy;
        }
        // The holder before us may have removed the file after we opened it;
        // then our lock is on a file nobody else can find, so try again.
        struct stat held, named;
        if (fstat(fd_, &held) == 0 && stat(path_.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return true;
        close(fd_);
        fd_ = -1;
    }
}

ServeLock::~ServeLock() {
    if (fd_ < 0) return;
    // Removed while still held, so a waiting serve finds a fresh file.
    unlink(path_.c_str());
    close(fd_);
}

}  // namespace dvmux::cli
