#include "json_request.h"

#include <string.h>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace dvmux::cli {
namespace {

// Every field the daemon reads. A value ending in a quote and one of these
// (or equal to one) would read as that field's name.
const char *const kFieldNames[] = {
    "cmd",     "session",  "name",       "start_dir", "subcmd",     "layout",    "keys",
    "data",    "cols",     "rows",       "index",     "horizontal", "pane_id",   "enable",
    "max_len", "strip_ws", "start_line", "end_line",  "delta",      "emulation", "since",
};

// Letters whose escape the daemon turns into a control character.
bool escape_is_special(char c) { return c == 'n' || c == 'r' || c == 't'; }

// The position (in text) of a letter to escape so that no field name ends
// the text right after a quote, or npos when none is needed.
size_t letter_to_escape(const std::string &text) {
    for (const char *field : kFieldNames) {
        const size_t len = strlen(field);
        if (text.size() < len || text.compare(text.size() - len, len, field) != 0) continue;
        const size_t start = text.size() - len;
        if (start != 0 && text[start - 1] != '"') continue;
        for (size_t i = start; i < text.size(); ++i)
            if (!escape_is_special(text[i])) return i;
    }
    return std::string::npos;
}

bool is_utf8(const std::string &text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8::char_length(bytes + i, text.size() - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string escape_for_daemon(const std::string &text) {
    const size_t guarded = letter_to_escape(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (i == guarded) {
                    // A field name's letters are ASCII, so four digits carry it.
                    static const char kHex[] = "0123456789abcdef";
                    const auto byte = static_cast<unsigned char>(c);
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

Request::Request(const char *cmd) { text("cmd", cmd); }

Request &Request::text(const char *field, const std::string &value) {
    fields_.push_back({field, true, value, 0, ""});
    return *this;
}

Request &Request::number(const char *field, int64_t value) {
    fields_.push_back({field, false, "", value, ""});
    return *this;
}

Request &Request::texts(const char *field, const std::vector<std::string> &values) {
    return json(field, nlohmann::json(values).dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace));
}

Request &Request::json(const char *field, const std::string &value) {
    fields_.push_back({field, false, "", 0, value});
    return *this;
}

std::string Request::line() const {
    bool document = true;
    for (const Field &f : fields_) document = document && (!f.is_text || is_utf8(f.text));
    std::string line = "{";
    for (const Field &f : fields_) {
        if (line.size() > 1) line += ',';
        line += nlohmann::json(f.name).dump() + ':';
        if (!f.json.empty())
            line += f.json;
        else if (!f.is_text)
            line += std::to_string(f.number);
        else if (document)
            line += nlohmann::json(f.text).dump();
        else
            line += '"' + escape_for_daemon(f.text) + '"';
    }
    return line + "}\n";
}

}  // namespace dvmux::cli
