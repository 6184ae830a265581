/* A host program written in C11: it includes the public header, creates a
 * session running a command, finds it, lists it, reads its screen and kills it. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "dvmux.h"

/* Drives the library from plain C and ends with a different exit code for each step that fails, or
   0. It polls the screen for the command's output, up to 10,000 times with a 1 ms sleep between
   tries, before it looks at the window and pane records under the server lock. */
static int wait_for_screen(const char *session, const char *text) {
    for (int i = 0; i < 10000; ++i) {
        if (strstr(dvmux_capture_pane(session, 1, 0, 0), text) != NULL) return 1;
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, NULL);
    }
    return 0;
}

int main(void) {
    if (strcmp(dvmux_version(), DVMUX_VERSION_STRING) != 0) return 1;
    if (dvmux_session_new("c-host", NULL, NULL, 0, 0) != 0) return 2;
    if (dvmux_session_exists("c-host") != 1) return 3;
    if (strstr(dvmux_session_list_json(), "\"name\":\"c-host\"") == NULL) return 4;
    if (dvmux_new_window("c-host", "job", "echo from-c; exec sleep 60") != 1) return 5;
    if (!wait_for_screen("c-host", "from-c")) return 6;

    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session *session = dv_session_find("c-host");
    const dv_window *window = dv_session_active_window(session);
    const dv_pane *pane = dv_window_active_pane((dv_window *)window);
    int ok = window != NULL && strcmp(window->name, "job") == 0 && pane != NULL &&
             pane->width == 80 && pane->height == 24 && pane->pty.pid > 0;
    dv_server_unlock(server);
    if (!ok) return 7;

    if (dvmux_session_kill("c-host") != 0) return 8;
    if (dvmux_session_exists("c-host") != 0) return 9;
    if (dvmux_daemon_stop() != 0) return 10;
    puts("c host ok");
    return 0;
}
