#include "script.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "session/key_names.h"

namespace dvmux::record {
namespace {

struct extra_key {
    std::string_view name;
    std::string_view bytes;
};

constexpr extra_key k_extra_keys[] = {
    {"Home", "\x1b[H"},      {"End", "\x1b[F"},  {"Delete", "\x1b[3~"}, {"PageUp", "\x1b[5~"},
    {"PageDown", "\x1b[6~"}, {"F1", "\x1bOP"},   {"F2", "\x1bOQ"},      {"F3", "\x1bOR"},
    {"F4", "\x1bOS"},        {"F5", "\x1b[15~"}, {"F6", "\x1b[17~"},    {"F7", "\x1b[18~"},
    {"F8", "\x1b[19~"},      {"F9", "\x1b[20~"}, {"F10", "\x1b[21~"},
};

std::string token_bytes(const std::string &token, bool quoted, bool application_cursor) {
    if (quoted) return token;
    if (token.size() == 3 && token[0] == 'C' && token[1] == '-' && token[2] >= 'a' &&
        token[2] <= 'z')
        return std::string(1, static_cast<char>(token[2] - 'a' + 1));
    for (const extra_key &key : k_extra_keys)
        if (key.name == token) return std::string(key.bytes);
    return std::string(session::translate_key_token(token, application_cursor));
}

}  // namespace

std::string key_bytes(const std::string &line, bool application_cursor) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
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
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "command") {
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
    if (out.command.empty()) {
        error = path + ": no command";
        return false;
    }
    return true;
}

}  // namespace dvmux::record
