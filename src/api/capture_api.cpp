// Styled captures, history search and clearing of any pane, by session,
// window index and pane id. Results stay in heap texts of the calling thread
// until its next call of the same function, so a capture of the whole
// history is never cut.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "api/api_state.h"
#include "dvmux.h"
#include "session/pane_ext.h"
#include "session/registry_lock.h"
#include "session/session_internal.h"

namespace dvmux::api {
namespace {

thread_local ResultText t_capture_text("");
thread_local ResultText t_search_text("");

// Runs op on the pane's screen once the registry lock that found it is let
// go, through a reference that keeps the screen alive; op returns a heap text
// or null with its message in error. The text replaces kept's.
template <class Op>
int on_screen(const char *name, int window, int pane_id, ResultText &kept, const char **text,
              Op op) {
    clear_error();
    if (text != nullptr) *text = nullptr;
    char error[512] = "";
    std::shared_ptr<dv_vt> screen;
    {
        session::RegistryLock lock;
        const char *missing = nullptr;
        dv_pane *pane = session::target_pane(dv_session_find(name), window, pane_id, &missing);
        screen = session::screen_ref(pane);
        if (screen == nullptr) {
            set_error(missing != nullptr ? missing : "Pane not found");
            return -1;
        }
    }
    char *result = op(screen.get(), error, sizeof error);
    if (result == nullptr) {
        set_error(error);
        return -1;
    }
    const char *view = kept.keep(result);
    if (text != nullptr) *text = view;
    return 0;
}

}  // namespace
}  // namespace dvmux::api

using namespace dvmux::api;

extern "C" int dvmux_capture(const char *name, int window, int pane_id, const char *format,
                             int start_line, int end_line, int flags, const char **text) {
    return on_screen(
        name, window, pane_id, t_capture_text, text, [&](dv_vt *vt, char *error, size_t size) {
            return dv_vt_capture_as(vt, format, start_line, end_line, flags, error, size);
        });
}

extern "C" int dvmux_search(const char *name, int window, int pane_id, const char *regex,
                            int max_matches, const char **text) {
    int count = 0;
    const int rc = on_screen(name, window, pane_id, t_search_text, text,
                             [&](dv_vt *vt, char *error, size_t size) {
                                 char *found = dv_vt_search(vt, regex, max_matches, error, size);
                                 if (found != nullptr) {
                                     const char *at = strstr(found, "],\"count\":");
                                     count = at != nullptr ? atoi(at + 10) : 0;
                                 }
                                 return found;
                             });
    return rc < 0 ? -1 : count;
}

extern "C" int dvmux_clear_history(const char *name, int window, int pane_id) {
    clear_error();
    std::shared_ptr<dv_vt> screen;
    {
        dvmux::session::RegistryLock lock;
        const char *missing = nullptr;
        dv_pane *pane =
            dvmux::session::target_pane(dv_session_find(name), window, pane_id, &missing);
        screen = dvmux::session::screen_ref(pane);
        if (screen == nullptr) {
            set_error(missing != nullptr ? missing : "Pane not found");
            return -1;
        }
    }
    dv_vt_clear_history(screen.get());
    return 0;
}
