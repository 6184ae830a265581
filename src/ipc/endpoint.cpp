// Daemon names to socket paths. The user part is read from USER at each call,
// so a process that changes USER reaches another user's daemon names.
#include <stdio.h>
#include <stdlib.h>

#include "dvmux.h"

extern "C" void dv_ipc_get_endpoint(const char *name, char *out, size_t size) {
    if (out == nullptr || size == 0) return;
    const char *user = getenv("USER");
    if (user == nullptr) user = "default";
    if (name == nullptr || name[0] == '\0')
        snprintf(out, size, "/tmp/dvmux-%s-daemon.sock", user);
    else if (name[0] == '/')
        snprintf(out, size, "%s", name);
    else
        snprintf(out, size, "/tmp/dvmux-%s-%s.sock", user, name);
}
