// Where this process runs from and in: the directory new panes start in and
// the program to start again for a server of its own.
#pragma once

#include <string>

namespace dvmux::cli {

// The working directory, or fallback when it cannot be read (removed).
std::string current_dir(const std::string &fallback = std::string());

// The running program's path, or fallback when /proc does not say.
std::string own_program(const std::string &fallback = std::string());

}  // namespace dvmux::cli
