#include "api/api_state.h"

#include <stdio.h>

namespace dvmux::api {
namespace {

// Messages are short; a fixed buffer needs no allocation and nothing at exit.
thread_local char t_last_error[1024] = "";

}  // namespace

void clear_error() { t_last_error[0] = '\0'; }
void set_error(const char *message) { snprintf(t_last_error, sizeof t_last_error, "%s", message); }
const char *last_error() { return t_last_error; }

}  // namespace dvmux::api
