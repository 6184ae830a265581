// A recording script: the program to run and the keys to type into it.
#pragma once

#include <string>
#include <vector>

namespace dvmux::record {

struct script {
    std::string command;             // run through /bin/sh -c
    std::vector<std::string> setup;  // shell lines run first, in the working directory
    std::vector<std::string> env;    // NAME=VALUE, added to the program's environment
    int settle_ms = 300;             // output must pause this long before the next key
    int limit_ms = 3000;             // longest wait for that pause
    std::vector<std::string> keys;   // one line of key names and quoted texts per step
};

// Reads a script file: lines "command TEXT", "setup TEXT", "env NAME=VALUE",
// "settle MS", "limit MS" and "keys TOKENS"; "#" starts a comment line.
// False with a message in error when the file cannot be read or a line is
// not understood.
bool read_script(const std::string &path, script &out, std::string &error);

// The bytes a line of key tokens types: the session's key names, a few more
// that recordings need (C-a .. C-z, Home, End, Delete, PageUp, PageDown,
// F1..F10) and quoted texts; cursor keys follow the application mode.
std::string key_bytes(const std::string &line, bool application_cursor);

}  // namespace dvmux::record
