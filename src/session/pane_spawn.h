// What a new pane runs beyond its command line: a program started without a
// shell, and entries added to its environment. The C functions that create
// sessions, windows and panes keep their signatures, so a spawn is given to
// them through the thread that calls them.
#pragma once

#include <string>
#include <vector>

#include "dvmux.h"

namespace dvmux::session {

struct pane_spawn {
    std::vector<std::string> argv;  // empty: the command line, else the user's shell
    std::vector<std::string> env;   // NAME=value, added after TERM and COLORTERM
    std::string start_dir;          // where the child starts when the create names none
};

// While one lives, every pane this thread creates (a session's first pane, a
// new window's, a split's) starts as spawn says, and a pane that cannot
// start its program leaves the reason in error().
class ScopedSpawn {
  public:
    explicit ScopedSpawn(const pane_spawn *spawn);
    ~ScopedSpawn();
    ScopedSpawn(const ScopedSpawn &) = delete;
    ScopedSpawn &operator=(const ScopedSpawn &) = delete;

    // Why the last pane created under this spawn could not start, or empty.
    const std::string &error() const;

  private:
    const pane_spawn *previous_;
};

// The spawn of the innermost ScopedSpawn on this thread, or null.
const pane_spawn *current_spawn();
// Notes why a pane created under the current spawn could not start, and
// tells it (empty: nothing failed since the innermost ScopedSpawn began).
void note_spawn_error(const std::string &error);
const std::string &noted_spawn_error();

// The directory a session was created with ("" for none); windows and panes
// a client opens there without one start in it. The caller holds the
// registry lock.
void set_session_start_dir(const dv_session *session, const char *dir);
std::string session_start_dir(const dv_session *session);
void forget_session_start_dir(const dv_session *session);

}  // namespace dvmux::session
