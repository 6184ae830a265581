/* A small host program: it creates a session, runs a command in a second
 * window, prints what the pane shows and the session list, and kills it. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "dvmux.h"

static void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

int main(int argc, char **argv) {
    const char *command = argc > 1 ? argv[1] : "echo hello from a dvmux pane; uname -sr; date";
    if (dvmux_session_new("example", NULL, NULL, 80, 24) != 0) {
        fprintf(stderr, "cannot create a session: %s\n", dvmux_last_error());
        return 1;
    }
    printf("created session \"example\" (library %s)\n", dvmux_version());
    if (dvmux_new_window("example", "job", command) < 0) {
        fprintf(stderr, "cannot open a window: %s\n", dvmux_last_error());
        return 1;
    }
    /* Give the command up to two seconds to print something. */
    for (int i = 0; i < 200 && dvmux_capture_pane("example", 1, 0, 0)[0] == '\n'; ++i) sleep_ms(10);
    sleep_ms(200);
    printf("--- the pane shows ---\n%s", dvmux_capture_pane("example", 1, 0, 23));
    printf("--- sessions ---\n%s\n", dvmux_session_list_json());
    if (dvmux_session_kill("example") != 0) {
        fprintf(stderr, "cannot kill the session: %s\n", dvmux_last_error());
        return 1;
    }
    printf("killed; sessions now: %s\n", dvmux_session_list_json());
    dvmux_daemon_stop();
    return 0;
}
