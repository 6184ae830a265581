#include "api/api_state.h"

#include <stdio.h>
#include <stdlib.h>

namespace dvmux::api {
namespace {

// One function's result: a heap text the thread owns, or a fixed text.
class ResultText {
  public:
    explicit ResultText(const char *initial) : view_(initial) {}
    ~ResultText() { free(owned_); }
    ResultText(const ResultText &) = delete;
    ResultText &operator=(const ResultText &) = delete;

    const char *keep(char *text) {
        if (text == nullptr) return view_;
        free(owned_);
        owned_ = text;
        view_ = text;
        return view_;
    }
    const char *reset(const char *fixed) {
        free(owned_);
        owned_ = nullptr;
        view_ = fixed;
        return view_;
    }
    const char *view() const { return view_; }

  private:
    char *owned_ = nullptr;
    const char *view_;
};

// Messages are short; a fixed buffer needs no allocation and nothing at exit.
thread_local char t_last_error[1024] = "";
thread_local ResultText t_session_list("[]");
thread_local ResultText t_pane_list("[]");
thread_local ResultText t_capture("");

}  // namespace

void clear_error() { t_last_error[0] = '\0'; }
void set_error(const char *message) { snprintf(t_last_error, sizeof t_last_error, "%s", message); }
const char *last_error() { return t_last_error; }

const char *keep_session_list(char *text) { return t_session_list.keep(text); }
const char *keep_pane_list(char *text) { return t_pane_list.keep(text); }
const char *keep_capture(char *text) { return t_capture.keep(text); }
const char *reset_session_list(const char *text) { return t_session_list.reset(text); }
const char *reset_pane_list(const char *text) { return t_pane_list.reset(text); }
const char *reset_capture(const char *text) { return t_capture.reset(text); }
const char *session_list() { return t_session_list.view(); }

}  // namespace dvmux::api
