/* A pane program for the attach benchmark: for every line it reads it
 * repaints its whole 80 x 24 screen with that line, repeated, so every cell
 * changes at once. Its terminal does not echo. */
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

int main(void) {
    struct termios t;
    if (tcgetattr(0, &t) == 0) {
        t.c_lflag &= ~(tcflag_t)ECHO;
        tcsetattr(0, TCSANOW, &t);
    }
    char line[256];
    char screen[24 * 82 + 8];
    while (fgets(line, sizeof line, stdin) != NULL) {
        size_t len = strcspn(line, "\r\n");
        if (len == 0) continue;
        char *p = screen;
        p += sprintf(p, "\x1b[H");
        for (int row = 0; row < 24; ++row) {
            for (int col = 0; col < 80; ++col) *p++ = line[col % len];
            if (row < 23) {
                *p++ = '\r';
                *p++ = '\n';
            }
        }
        fwrite(screen, 1, (size_t)(p - screen), stdout);
        fflush(stdout);
    }
    return 0;
}
