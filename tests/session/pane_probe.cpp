/*
 * Turns the text that the exported functions give back into values a test can compare. The pane
 * list is parsed from JSON, and the hex and terminal size helpers search a capture of the active
 * pane, so a test selects the pane before it asks. The waiting helpers take a fresh capture on
 * each try.
 */
#include "pane_probe.h"

#include <stdio.h>

#include <ostream>
#include <regex>

#include "dvmux.h"
#include "support/test_support.h"

namespace dvmux::test {
namespace {

std::string capture(const char *session) { return dvmux_capture_pane(session, 1, 0, 0); }

}  // namespace

std::vector<PaneInfo> list_panes(const char *session) {
    // Keys must come in exactly this order; an entry of another shape is skipped without an error,
    // so a short or empty result can also mean a changed format. The cmd group steps over escaped
    // quotes, so a \" does not end it.
    static const std::regex entry(
        R"re(\{"id":(\d+),"window":(\d+),"x":(-?\d+),"y":(-?\d+),"w":(-?\d+),"h":(-?\d+),)re"
        R"re("active":(true|false),"zoomed":(true|false),"pid":(\d+),"cmd":"((?:[^"\\]|\\.)*)"\})re");
    const std::string text = dvmux_list_panes_json(session);
    std::vector<PaneInfo> panes;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
         it != std::sregex_iterator(); ++it) {
        const std::smatch &m = *it;
        PaneInfo p;
        p.id = std::stoi(m[1]);
        p.window = std::stoi(m[2]);
        p.x = std::stoi(m[3]);
        p.y = std::stoi(m[4]);
        p.w = std::stoi(m[5]);
        p.h = std::stoi(m[6]);
        p.active = m[7] == "true";
        p.zoomed = m[8] == "true";
        p.pid = std::stoul(m[9]);
        p.cmd = m[10];
        panes.push_back(p);
    }
    return panes;
}

std::vector<Rect> pane_rects(const char *session) {
    std::vector<Rect> rects;
    for (const PaneInfo &p : list_panes(session)) rects.push_back({p.x, p.y, p.w, p.h});
    return rects;
}

const char *hex_echo_path() { return DVMUX_HEX_ECHO; }

std::string hex_received(const char *session) { return hex_after_ready(capture(session)); }

std::string hex_after_ready(const std::string &text) {
    const size_t ready = text.find("READY\n");
    if (ready == std::string::npos) return "";
    // Rows of the stream wrap at the pane's width; joined they are the stream.
    std::string hex;
    // The 6 is the length of "READY\n".
    for (size_t i = ready + 6; i < text.size(); ++i)
        if (text[i] != '\n') hex += text[i];
    return hex;
}

bool wait_hex_ready(const char *session) {
    return wait_until([&] { return capture(session).find("READY\n") != std::string::npos; });
}

std::string to_hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, because a negative char would index before the table; 0xff gives "ff".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string child_terminal_size(const char *session) {
    static int s_query = 0;
    // A new tag for each call keeps an earlier answer still on the screen from matching.
    const std::string tag = "q" + std::to_string(++s_query) + "x";
    // The tag is printed by the shell, so the typed command line (which shows
    // "$(stty") never matches the pattern below.
    const std::string keys = "\"echo " + tag + ":$(stty size):\" Enter";
    if (dvmux_send_keys(session, keys.c_str()) <= 0) return "";
    // The closing colon shows that the answer is complete: "q3x:24 80:" gives "24 80", while a
    // half-drawn "q3x:24 8" does not match yet.
    const std::regex answer(tag + ":(\\d+ \\d+):");
    std::string size;
    wait_until([&] {
        std::smatch m;
        const std::string text = capture(session);
        if (!std::regex_search(text, m, answer)) return false;
        size = m[1];
        return true;
    });
    return size;
}

}  // namespace dvmux::test

std::ostream &operator<<(std::ostream &out, const dvmux::test::Rect &r) {
    return out << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << ")";
}
