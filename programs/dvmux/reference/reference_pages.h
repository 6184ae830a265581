// The manual page and the bash and zsh completions of the program, written
// from its command and option tables at build time.
#pragma once

#include <stdio.h>

namespace dvmux::cli {

void print_man_page(FILE *out);
void print_bash_completion(FILE *out);
void print_zsh_completion(FILE *out);

}  // namespace dvmux::cli
