// What the automation commands print without --json: the window table,
// pane-info as key=value lines and the outcome of a wait as words.
#pragma once

#include <stdio.h>

#include "json_reply.h"

namespace dvmux::cli {

// The window list (a JSON array) as a table; false when it is not an array.
bool print_window_table(FILE *out, const JsonValue &list);

// One "key=value" line per member of a pane-info object, nested objects as
// "cursor.x=0"; false when it is not an object.
bool print_pane_info(FILE *out, const JsonValue &info);

// "CONDITION version=V", then "line=L column=C" for a match,
// "exit_status=N" once the child has ended and "signal=NAME" when a signal
// ended it, on one line.
void print_wait_outcome(FILE *out, const JsonValue &reply);

// The shell's last commands (a JSON array) as a table; false when it is not
// an array.
bool print_command_table(FILE *out, const JsonValue &list);

}  // namespace dvmux::cli
