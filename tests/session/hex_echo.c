/*
 * A child for the input tests: it puts its terminal in raw mode, prints
 * READY, then prints every byte it receives as two hexadecimal digits the
 * moment it arrives, so a capture of its screen shows exactly what reached it.
 */
#include <termios.h>
#include <unistd.h>

static void put(const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = write(1, text, len);
        if (n <= 0) return;
        text += n;
        len -= (size_t)n;
    }
}

int main(void) {
    static const char hex[] = "0123456789abcdef";
    struct termios attrs;
    if (tcgetattr(0, &attrs) == 0) {
        cfmakeraw(&attrs);
        tcsetattr(0, TCSANOW, &attrs);
    }
    put("READY\r\n", 7);
    unsigned char in[256];
    char out[512];
    for (;;) {
        ssize_t n = read(0, in, sizeof in);
        if (n <= 0) return 0;
        for (ssize_t i = 0; i < n; ++i) {
            out[2 * i] = hex[in[i] >> 4];
            out[2 * i + 1] = hex[in[i] & 15];
        }
        put(out, (size_t)(2 * n));
    }
}
