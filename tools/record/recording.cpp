/*
 * Writes and parses recordings: a header, then the events in order, output as counted raw bytes
 * and markers as single text lines. A format change has to be made in both functions.
 */
#include "recording.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dvmux::record {

bool write_recording(const std::string &path, const recording &r) {
    std::ofstream out(path, std::ios::binary);
    out << "dvmux-recording 1\nsize " << r.cols << ' ' << r.rows << '\n';
    for (const event &e : r.events) {
        if (e.is_key)
            out << "K " << e.text << '\n';
        else
            out << "O " << e.text.size() << '\n' << e.text << '\n';
    }
    return static_cast<bool>(out);
}

// Events are appended to out, and a false return can leave it partly filled.
bool read_recording(const std::string &path, recording &out) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != "dvmux-recording 1") return false;
    if (!std::getline(in, line) ||
        std::sscanf(line.c_str(), "size %d %d", &out.cols, &out.rows) != 2)
        return false;
    while (std::getline(in, line)) {
        if (line.rfind("K ", 0) == 0) {
            out.events.push_back({true, line.substr(2)});
        } else if (line.rfind("O ", 0) == 0) {
            const size_t len = std::strtoul(line.c_str() + 2, nullptr, 10);
            std::string bytes(len, '\0');
            // For "O 5" exactly 5 bytes are taken, so line feeds or a "K " inside the output are
            // not mistaken for records. A file that ends early fails here.
            if (!in.read(bytes.data(), static_cast<std::streamsize>(len))) return false;
            in.get();  // the line feed after the bytes
            out.events.push_back({false, std::move(bytes)});
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace dvmux::record
