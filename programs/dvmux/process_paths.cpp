#include "process_paths.h"

#include <unistd.h>

namespace dvmux::cli {

std::string current_dir(const std::string &fallback) {
    char buf[4096];
    return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : fallback;
}

std::string own_program(const std::string &fallback) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : fallback;
}

}  // namespace dvmux::cli
