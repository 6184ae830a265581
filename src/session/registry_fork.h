// A host's fork() copies the registry, but none of the reader threads, and
// the children and terminals its records stand for stay the parent's. The
// child of a fork starts with an empty registry instead.
#pragma once

namespace dvmux::session {

// Installs the fork handlers once: the forking thread holds the registry lock
// across fork(), so no other thread is inside the registry when the child's
// copy is made, and the child starts with an empty, unlocked registry.
void install_fork_handlers();

// The child's side: no sessions, a fresh lock (registry.cpp).
void registry_start_empty();

}  // namespace dvmux::session
