/*
 * Turns terminal traffic into the lines of a recording and returns each as a string, leaving the
 * writing to the caller. start fixes the zero of the clock that later events are timed against, so
 * it has to be called first. Output and input chunks pass through whole_characters, which holds
 * back a character cut at the chunk's end, and then through event, which adds the time and the
 * JSON quoting.
 */
#include "session/asciicast.h"

#include <stdio.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "session/pane_watch.h"

namespace dvmux::session {
namespace {

std::string json_string(const std::string &text) {
    // The replace handler matters: by default dump throws on bytes that are not UTF-8, which a
    // terminal may well print.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string AsciicastWriter::start(int cols, int rows) {
    start_ns_ = monotonic_ns();
    return "{\"version\":2,\"width\":" + std::to_string(cols) +
           ",\"height\":" + std::to_string(rows) +
           ",\"timestamp\":" + std::to_string(time(nullptr)) +
           ",\"env\":{\"TERM\":\"xterm-256color\"}}\n";
}

// The bytes of carry and data up to the last whole character; a character
// the chunk cuts is kept in carry.
std::string AsciicastWriter::whole_characters(std::string *carry, const char *data, size_t len) {
    std::string text = *carry;
    text.append(data, len);
    carry->clear();
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    // A UTF-8 character has at most 4 bytes, so a cut one leaves at most 3. For "a" E2 82, one
    // step back is a continuation byte, two steps back is a lead that needs 3 bytes: E2 82 is kept
    // and "a" returned.
    for (size_t back = 1; back <= 3 && back <= size; ++back) {
        const size_t at = size - back;
        if ((bytes[at] & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        bool whole = false;
        const size_t n = utf8::prefix(bytes + at, back, &whole);
        if (!whole && n == back && utf8::lead_of(bytes[at]).need > back) {
            carry->assign(text, at, back);
            text.resize(at);
        }
        break;
    }
    return text;
}

std::string AsciicastWriter::event(const char *kind, const std::string &text) {
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.6f",
             static_cast<double>(monotonic_ns() - start_ns_) / 1e9);
    return std::string("[") + seconds + ",\"" + kind + "\"," + json_string(text) + "]\n";
}

std::string AsciicastWriter::output(const char *data, size_t len) {
    // A chunk holding only part of a character gives no line; its bytes come out with the later
    // chunk, at that chunk's time.
    const std::string text = whole_characters(&output_carry_, data, len);
    return text.empty() ? std::string() : event("o", text);
}

std::string AsciicastWriter::input(const char *data, size_t len) {
    // Input has its own carry, so a key typed between two halves of an output character cannot be
    // joined to it.
    const std::string text = whole_characters(&input_carry_, data, len);
    return text.empty() ? std::string() : event("i", text);
}

std::string AsciicastWriter::resize(int cols, int rows) {
    return event("r", std::to_string(cols) + "x" + std::to_string(rows));
}

}  // namespace dvmux::session
