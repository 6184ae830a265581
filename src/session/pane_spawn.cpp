#include "session/pane_spawn.h"

#include <map>

namespace dvmux::session {
namespace {

thread_local const pane_spawn *t_spawn = nullptr;
thread_local std::string t_spawn_error;

// Kept beside the public session record, whose layout is fixed.
std::map<const dv_session *, std::string> &start_dirs() {
    static auto *dirs = new std::map<const dv_session *, std::string>();
    return *dirs;
}

}  // namespace

ScopedSpawn::ScopedSpawn(const pane_spawn *spawn) : previous_(t_spawn) {
    t_spawn = spawn;
    t_spawn_error.clear();
}

ScopedSpawn::~ScopedSpawn() { t_spawn = previous_; }

const std::string &ScopedSpawn::error() const { return t_spawn_error; }

const pane_spawn *current_spawn() { return t_spawn; }

void note_spawn_error(const std::string &error) { t_spawn_error = error; }

const std::string &noted_spawn_error() { return t_spawn_error; }

void set_session_start_dir(const dv_session *session, const char *dir) {
    try {
        start_dirs()[session] = dir != nullptr ? dir : "";
    } catch (...) {
        // Without the entry its windows start in the host's directory.
    }
}

std::string session_start_dir(const dv_session *session) {
    const auto found = start_dirs().find(session);
    return found != start_dirs().end() ? found->second : std::string();
}

void forget_session_start_dir(const dv_session *session) { start_dirs().erase(session); }

}  // namespace dvmux::session
