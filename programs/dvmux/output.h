// What the request commands print: aligned tables of the lists and the raw
// texts of read and capture-pane.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "json_reply.h"
#include "options.h"

namespace dvmux::cli {

// The session list (a JSON array) as a table; false when it is not an array.
bool print_session_table(FILE *out, const JsonValue &list);
// The pane list as a table.
bool print_pane_table(FILE *out, const JsonValue &list);

// The text of the "data" member of a reply as it stands in the reply, for
// --json: the daemon's array, byte for byte. Empty when there is none.
std::string raw_data_member(const std::string &reply);

// Rows of cells as columns aligned two spaces apart; the last column unpadded.
void print_table(FILE *out, const std::vector<std::vector<std::string>> &rows);
// search's matches (search_output.cpp); false when the reply holds none.
bool print_matches(const ParsedArgs &args, const std::string &raw, const JsonValue &reply);

// Writes all bytes of text to out.
void print_bytes(FILE *out, const std::string &text);

// Control bytes are shown as '?' in tables, so a name cannot move the cursor.
std::string printable(const std::string &text);

}  // namespace dvmux::cli
