// Daemon names to socket paths. The user part is read from USER at each call,
// so a process that changes USER reaches another user's daemon names.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dvmux.h"
#include "ipc/ipc_internal.h"

namespace {

const char *user_part() {
    const char *user = getenv("USER");
    return user != nullptr ? user : "default";
}

}  // namespace

extern "C" void dv_ipc_get_endpoint(const char *name, char *out, size_t size) {
    if (out == nullptr || size == 0) return;
    const char *user = user_part();
    if (name == nullptr || name[0] == '\0')
        snprintf(out, size, "/tmp/dvmux-%s-daemon.sock", user);
    else if (name[0] == '/')
        snprintf(out, size, "%s", name);
    else
        snprintf(out, size, "/tmp/dvmux-%s-%s.sock", user, name);
}

namespace dvmux::ipc {

bool endpoint_path(const char *name, char *out, size_t size, char *why, size_t why_size) {
    const bool full_path = name != nullptr && name[0] == '/';
    if (!full_path && name != nullptr && strchr(name, '/') != nullptr) {
        snprintf(why, why_size, "Daemon name '%s' holds a '/'", name);
        return false;
    }
    if (!full_path && strchr(user_part(), '/') != nullptr) {
        snprintf(why, why_size, "User name '%s' (USER) holds a '/'", user_part());
        return false;
    }
    dv_ipc_get_endpoint(name, out, size);
    return true;
}

}  // namespace dvmux::ipc
