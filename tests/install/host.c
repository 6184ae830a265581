/* A host built against the installed library alone. */
#include <dvmux.h>
#include <stdio.h>
#include <string.h>

/* Compares the library's version with the header's, then makes, finds and kills one session, with
   a separate exit code for each failed step. */
int main(void) {
    if (strcmp(dvmux_version(), DVMUX_VERSION_STRING) != 0) return 1;
    if (dvmux_session_new("installed", NULL, NULL, 40, 10) != 0) return 2;
    if (dvmux_session_exists("installed") != 1) return 3;
    if (dvmux_session_kill("installed") != 0) return 4;
    dvmux_daemon_stop();
    puts("installed host ok");
    return 0;
}
