// A lock file beside a daemon's socket, held for the life of a serve, so two
// serves started at the same moment for one path cannot both take it.
#pragma once

#include <string>

namespace dvmux::cli {

class ServeLock {
  public:
    ServeLock() = default;
    ~ServeLock();
    ServeLock(const ServeLock &) = delete;
    ServeLock &operator=(const ServeLock &) = delete;

    // False when another process holds the lock of that socket path. A lock
    // file that cannot be created at all does not stop the serve.
    bool acquire(const std::string &socket_path);

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace dvmux::cli
