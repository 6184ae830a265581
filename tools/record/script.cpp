/*
 * Parses a script file and later turns its key lines into bytes. The key lines stay text until
 * they are typed, because cursor keys depend on the mode at that moment, so read_script does not
 * check their tokens.
 */
#include "script.h"

#include <cstdlib>
#include <fstream>

#include "session/key_names.h"

namespace dvmux::record {
namespace {

std::string token_bytes(const std::string &token, bool quoted, bool application_cursor) {
    if (quoted) return token;
    return session::translate_key_token(token, {application_cursor, false});
}

}  // namespace

// Spaces between tokens type nothing: "a b" Home gives a, space, b and then the bytes for Home.
std::string key_bytes(const std::string &line, bool application_cursor) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            // Without a closing quote the text runs to the end of the line; i then lands past the
            // end, which stops the loop.
            const size_t end = close == std::string::npos ? line.size() : close;
            out += token_bytes(line.substr(i + 1, end - i - 1), true, application_cursor);
            i = end + 1;
        } else {
            const size_t end = line.find(' ', i);
            const size_t stop = end == std::string::npos ? line.size() : end;
            out += token_bytes(line.substr(i, stop - i), false, application_cursor);
            i = stop;
        }
    }
    return out;
}

bool read_script(const std::string &path, script &out, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        // With no space, substr takes the whole line as the word and rest stays empty.
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "command") {
            // A repeated command replaces the earlier one, while setup, env and keys lines add up
            // in file order.
            out.command = rest;
        } else if (word == "setup") {
            out.setup.push_back(rest);
        } else if (word == "env") {
            out.env.push_back(rest);
        } else if (word == "settle") {
            out.settle_ms = std::atoi(rest.c_str());
        } else if (word == "limit") {
            out.limit_ms = std::atoi(rest.c_str());
        } else if (word == "keys") {
            out.keys.push_back(rest);
        } else {
            error = path + ":" + std::to_string(number) + ": not understood: " + line;
            return false;
        }
    }
    // Checked after the loop, since the command may stand anywhere in the file.
    if (out.command.empty()) {
        error = path + ": no command";
        return false;
    }
    return true;
}

}  // namespace dvmux::record
