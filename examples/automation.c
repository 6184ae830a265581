/* Types a command into a shell of its own window, waits for its output and
 * its end, and prints both with the exit status. */
#include <dvmux.h>
#include <stdio.h>

static int fail(const char *what) {
    fprintf(stderr, "%s: %s\n", what, dvmux_last_error());
    dvmux_session_kill("auto");
    return 1;
}

int main(void) {
    if (dvmux_session_new("auto", NULL, NULL, 80, 24) != 0) return fail("session");
    const int win = dvmux_new_window("auto", "job", NULL); /* a shell, now active */
    if (win < 0) return fail("window");
    /* Keys typed before the shell is ready wait in its terminal. */
    dvmux_send_keys("auto", "\"echo sum=$((40 + 2)); exit 3\" Enter");

    dvmux_wait_conditions conditions = {0};
    conditions.since = -1;
    conditions.regex = "sum=[0-9]+"; /* the typed line shows "sum=$((", the output digits */
    dvmux_wait_result result;
    if (dvmux_wait_for("auto", win, -1, &conditions, 10000, &result) != DVMUX_WAIT_REGEX)
        return fail("output");
    printf("output \"%s\" at row %d, column %d\n", result.match, result.line, result.column);

    conditions.regex = NULL;
    conditions.exit = 1;
    if (dvmux_wait_for("auto", win, -1, &conditions, 10000, &result) != DVMUX_WAIT_EXIT)
        return fail("exit");
    printf("exit status %d\n", result.exit_status);
    printf("%s", dvmux_capture_pane("auto", 1, 0, 0)); /* the whole screen */
    dvmux_session_kill("auto");
    return 0;
}
