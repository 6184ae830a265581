#include "api/api_state.h"

#include <stdlib.h>
#include <string.h>

namespace dvmux::api {
namespace {

char s_last_error[1024] = "";
char s_session_list_buf[65536] = "[]";
char s_panes_list_buf[65536] = "[]";
char s_capture_buf[1048576] = "";

template <size_t N>
const char *copy_in(char (&buf)[N], const char *text) {
    const size_t len = strnlen(text, N - 1);
    memcpy(buf, text, len);
    buf[len] = '\0';
    return buf;
}

template <size_t N>
const char *keep(char (&buf)[N], char *text) {
    if (text == nullptr) return buf;
    copy_in(buf, text);
    free(text);
    return buf;
}

}  // namespace

void clear_error() { s_last_error[0] = '\0'; }
void set_error(const char *message) { copy_in(s_last_error, message); }
const char *last_error() { return s_last_error; }

const char *keep_session_list(char *text) { return keep(s_session_list_buf, text); }
const char *keep_pane_list(char *text) { return keep(s_panes_list_buf, text); }
const char *keep_capture(char *text) { return keep(s_capture_buf, text); }
const char *reset_session_list(const char *text) { return copy_in(s_session_list_buf, text); }
const char *reset_pane_list(const char *text) { return copy_in(s_panes_list_buf, text); }
const char *reset_capture(const char *text) { return copy_in(s_capture_buf, text); }
const char *session_list() { return s_session_list_buf; }

}  // namespace dvmux::api
