/*
 * Builds a pane's spawn from request fields, throwing on a bad argv, and picks the message for a
 * failed start.
 */
#include "ipc/spawn_fields.h"

namespace dvmux::ipc {

session::pane_spawn spawn_of(const Request &request, const std::string &default_dir) {
    session::pane_spawn spawn;
    bool given = false;
    spawn.argv = request.strings("argv", &given);
    // Without the field argv stays empty and passes; a sent [] is refused.
    if (given && spawn.argv.empty()) throw RequestError("Field 'argv' names no program");
    for (const std::string &word : spawn.argv)
        if (word.find('\0') != std::string::npos) throw RequestError("Field 'argv' holds a NUL");
    spawn.env = request.environment("env");
    spawn.start_dir = request.text("start_dir", 4096);
    if (spawn.start_dir.empty()) spawn.start_dir = default_dir;
    return spawn;
}

const char *spawn_failure(const char *fallback) {
    const std::string &noted = session::noted_spawn_error();
    // The caller borrows this text and must not free it.
    return !noted.empty() ? noted.c_str() : fallback;
}

}  // namespace dvmux::ipc
