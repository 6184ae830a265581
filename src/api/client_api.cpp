// A request to a daemon that its caller can call off, for front ends that
// serve several requests at once (the agent server).
#include "api/api_state.h"
#include "dvmux.h"
#include "ipc/ipc_internal.h"

using namespace dvmux::api;

extern "C" int dvmux_client_send(const char *name, const char *request, char **reply_out,
                                 int timeout_ms, int cancel_fd) {
    clear_error();
    if (reply_out != nullptr) *reply_out = nullptr;
    const int rc = dvmux::ipc::client_send(name, request, reply_out, timeout_ms, cancel_fd);
    if (rc != 0) set_error(dvmux::ipc::client_error());
    return rc;
}
