// Prompt marks for a pane's interactive shell: bash and zsh are started with
// an init file that reads the user's usual startup files first, then chains
// hooks around the user's own that report prompts, command starts and ends
// (OSC 133) and the working directory (OSC 7).
#pragma once

#include <string>

#include "pty/pty_internal.h"

namespace dvmux::session {

// The additions that give the shell at shell_path its hooks, or false for a
// shell that gets none (neither bash nor zsh) or when the init files cannot
// be written.
bool shell_integration_start(const std::string &shell_path, pty::shell_start *out);

}  // namespace dvmux::session
