/*
 * Turns the daemon's parsed JSON replies into text on a stream. The two list printers check that
 * they were handed an array, build one row of strings per entry under a fixed header and pass the
 * rows to the shared table printer, which measures the columns first and writes second. Names and
 * commands are cleaned before they become cells. Replies wanted as JSON skip all this: their text
 * is cut straight from the raw reply.
 */
#include "output.h"

#include <time.h>

#include <vector>

namespace dvmux::cli {
namespace {

using Row = std::vector<std::string>;

// Columns on the screen: bytes that do not continue a UTF-8 character.
size_t display_width(const std::string &text) {
    // "é" is the bytes C3 A9: C3 masks to C0 and counts, A9 masks to 80 and does not, so the width
    // is 1.
    size_t width = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++width;
    return width;
}

std::string number_of(const JsonValue &entry, const char *name) {
    return std::to_string(entry.int_of(name, 0));
}

std::string yes_no(const JsonValue &entry, const char *name) {
    return entry.bool_of(name, false) ? "yes" : "no";
}

std::string local_time(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    char text[32] = "";
    // When the time cannot be converted, text keeps its empty start value and the cell stays
    // blank.
    if (localtime_r(&t, &parts) != nullptr)
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace

void print_table(FILE *out, const std::vector<Row> &rows) {
    std::vector<size_t> widths;
    for (const Row &row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            // Rows may differ in length; widths grows to the longest one.
            if (widths.size() <= i) widths.push_back(0);
            const size_t w = display_width(row[i]);
            if (w > widths[i]) widths[i] = w;
        }
    for (const Row &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            // The width is the maximum over this column, so the subtraction cannot go below zero.
            // With a widest cell of 7, a cell of 4 gets 3 + 2 blanks.
            line += row[i];
            // The last column is not padded, so lines carry no trailing blanks.
            if (i + 1 < row.size()) line.append(widths[i] - display_width(row[i]) + 2, ' ');
        }
        line += '\n';
        print_bytes(out, line);
    }
}

std::string printable(const std::string &text) {
    std::string out = text;
    // Tabs and newlines are replaced too, which keeps a row on one line. Bytes from 0x80 up pass,
    // so UTF-8 text survives.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

void print_bytes(FILE *out, const std::string &text) {
    if (!text.empty()) fwrite(text.data(), 1, text.size(), out);
}

bool print_session_table(FILE *out, const JsonValue &list) {
    if (list.kind != JsonValue::Kind::array) return false;
    // An empty array still prints the header and counts as success.
    std::vector<Row> rows = {{"NAME", "WINDOWS", "PANES", "ACTIVE", "CREATED"}};
    for (const JsonValue &s : list.items)
        rows.push_back({printable(s.text_of("name", "")), number_of(s, "windows"),
                        number_of(s, "panes"), number_of(s, "active_window"),
                        local_time(s.int_of("created", 0))});
    print_table(out, rows);
    return true;
}

bool print_pane_table(FILE *out, const JsonValue &list) {
    if (list.kind != JsonValue::Kind::array) return false;
    std::vector<Row> rows = {
        {"ID", "WINDOW", "X", "Y", "WIDTH", "HEIGHT", "ACTIVE", "ZOOMED", "PID", "COMMAND"}};
    for (const JsonValue &p : list.items) {
        const std::string cmd = p.text_of("cmd", "");
        rows.push_back({number_of(p, "id"), number_of(p, "window"), number_of(p, "x"),
                        number_of(p, "y"), number_of(p, "w"), number_of(p, "h"),
                        yes_no(p, "active"), yes_no(p, "zoomed"), number_of(p, "pid"),
                        cmd.empty() ? "(shell)" : printable(cmd)});
    }
    print_table(out, rows);
    return true;
}

std::string raw_data_member(const std::string &reply) {
    static const char kKey[] = "\"data\":";
    const size_t start = reply.find(kKey);
    const size_t end = reply.rfind('}');
    if (start == std::string::npos || end == std::string::npos || end < start) return "";
    // sizeof counts the terminating zero, hence the - 1. From {"status":"ok","data":[1,2]} this
    // cuts [1,2]: everything between the first "data": and the last brace, so data has to be the
    // reply's last member.
    const size_t from = start + sizeof kKey - 1;
    return reply.substr(from, end - from);
}

}  // namespace dvmux::cli
