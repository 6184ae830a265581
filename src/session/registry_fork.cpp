/*
 * Wraps fork() in the registry lock: taken beforehand, released in the parent, and made anew with
 * an empty registry in the child.
 */
#include "session/registry_fork.h"

#include <pthread.h>

#include "dvmux.h"

namespace dvmux::session {
namespace {

void before_fork() { dv_server_lock(dv_server_instance()); }
void after_fork_in_parent() { dv_server_unlock(dv_server_instance()); }

}  // namespace

void install_fork_handlers() {
    pthread_atfork(before_fork, after_fork_in_parent, registry_start_empty);
}

}  // namespace dvmux::session
