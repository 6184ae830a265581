// Public functions for commands in a live shell: runs, and the list of a
// shell's last commands.
#include <string>
#include <vector>

#include "api/api_state.h"
#include "dvmux.h"
#include "session/shell_run.h"

namespace dvmux::api {
namespace {

// Results of the text functions, per thread, valid until that thread's next call.
thread_local ResultText t_run_output("");
thread_local ResultText t_commands("");

const char *kept_or_failed(ResultText &kept, const std::string &text) {
    const char *view = kept.assign(text.data(), text.size());
    if (view == nullptr) set_error("Out of memory");
    return view;
}

}  // namespace
}  // namespace dvmux::api

using namespace dvmux::api;
namespace session = dvmux::session;

extern "C" const char *dvmux_run(const char *name, int window, int pane_id, const char *command,
                                 int timeout_ms, dvmux_run_result *result) {
    clear_error();
    try {
        session::run_outcome out;
        std::string error;
        const int rc = session::run_in_pane(name, window, pane_id, command ? command : "",
                                            timeout_ms, &out, &error);
        if (result != nullptr) {
            result->exit_status = out.timed_out ? -1 : out.exit_status;
            result->timed_out = out.timed_out ? 1 : 0;
            result->duration_ms = out.duration_ms;
        }
        if (rc != 0) {
            set_error(error.c_str());
            return nullptr;
        }
        return kept_or_failed(t_run_output, out.output);
    } catch (const std::exception &) {
        set_error("Out of memory");
        return nullptr;
    }
}

extern "C" const char *dvmux_commands_json(const char *name, int window, int pane_id, int max) {
    clear_error();
    try {
        std::vector<session::shell_command> commands;
        std::string error;
        if (session::list_shell_commands(name, window, pane_id, max, &commands, &error) != 0) {
            set_error(error.c_str());
            return nullptr;
        }
        return kept_or_failed(t_commands, session::shell_commands_json(commands));
    } catch (const std::exception &) {
        set_error("Out of memory");
        return nullptr;
    }
}
