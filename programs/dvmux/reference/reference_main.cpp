// dvmux-reference man|bash|zsh FILE: writes one of the program's reference
// texts; the build runs it to make the files it installs.
#include <stdio.h>
#include <string.h>

#include "reference_pages.h"

int main(int argc, char **argv) {
    using namespace dvmux::cli;
    void (*print)(FILE *) = nullptr;
    const char *what = argc == 3 ? argv[1] : "";
    if (strcmp(what, "man") == 0) print = print_man_page;
    if (strcmp(what, "bash") == 0) print = print_bash_completion;
    if (strcmp(what, "zsh") == 0) print = print_zsh_completion;
    if (print == nullptr) {
        fprintf(stderr, "usage: dvmux-reference man|bash|zsh FILE\n");
        return 2;
    }
    FILE *out = fopen(argv[2], "w");
    if (out == nullptr) {
        perror(argv[2]);
        return 1;
    }
    print(out);
    return fclose(out) == 0 ? 0 : 1;
}
