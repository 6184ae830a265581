#include "automation_output.h"

#include <string>
#include <vector>

#include "output.h"

namespace dvmux::cli {
namespace {

std::string scalar_text(const JsonValue &value) {
    switch (value.kind) {
        case JsonValue::Kind::null:
            return "null";
        case JsonValue::Kind::boolean:
            return value.truth ? "true" : "false";
        case JsonValue::Kind::number:
            // The fraction is dropped: 2.7 prints as 2.
            return std::to_string(static_cast<long long>(value.number));
        case JsonValue::Kind::string:
            return printable(value.text);
        default:
            // Arrays end up here and give an empty value, so such a member prints as "name=".
            return "";
    }
}

// Nested objects are flattened by recursion, with the path so far in prefix: {"a":{"b":1}} prints
// "a.b=1". An empty object prints nothing.
void print_members(FILE *out, const JsonValue &object, const std::string &prefix) {
    for (const JsonMember &m : object.members) {
        if (m.value.kind == JsonValue::Kind::object) {
            print_members(out, m.value, prefix + m.name + ".");
            continue;
        }
        print_bytes(out, prefix + m.name + "=" + scalar_text(m.value) + "\n");
    }
}

}  // namespace

bool print_window_table(FILE *out, const JsonValue &list) {
    if (list.kind != JsonValue::Kind::array) return false;
    // The header is the first row, so an empty list still prints the column names.
    std::vector<std::vector<std::string>> rows = {{"INDEX", "NAME", "SIZE", "PANES", "ACTIVE"}};
    for (const JsonValue &w : list.items)
        rows.push_back(
            {std::to_string(w.int_of("index", 0)), printable(w.text_of("name", "")),
             std::to_string(w.int_of("cols", 0)) + "x" + std::to_string(w.int_of("rows", 0)),
             std::to_string(w.int_of("panes", 0)), w.bool_of("active", false) ? "yes" : "no"});
    print_table(out, rows);
    return true;
}

bool print_command_table(FILE *out, const JsonValue &list) {
    if (list.kind != JsonValue::Kind::array) return false;
    std::vector<std::vector<std::string>> rows = {{"STATUS", "DIRECTORY", "COMMAND", "LAST LINE"}};
    for (const JsonValue &c : list.items) {
        // A status that is missing or not a number shows as "-", which keeps it apart from a real
        // exit status of 0.
        const JsonValue *status = c.get("exit_status");
        rows.push_back({status != nullptr && status->is_number()
                            ? std::to_string(c.int_of("exit_status", 0))
                            : "-",
                        printable(c.text_of("directory", "")), printable(c.text_of("command", "")),
                        printable(c.text_of("last_line", ""))});
    }
    print_table(out, rows);
    return true;
}

bool print_pane_info(FILE *out, const JsonValue &info) {
    if (info.kind != JsonValue::Kind::object) return false;
    print_members(out, info, "");
    return true;
}

void print_wait_outcome(FILE *out, const JsonValue &reply) {
    std::string line = reply.text_of("condition", "timeout");
    line += " version=" + std::to_string(reply.int_of("version", 0));
    const JsonValue *row = reply.get("line");
    if (row != nullptr && row->is_number())
        line += " line=" + std::to_string(reply.int_of("line", 0)) +
                " column=" + std::to_string(reply.int_of("column", 0));
    const JsonValue *index = reply.get("index");
    if (index != nullptr && index->is_number())
        line += " index=" + std::to_string(reply.int_of("index", 0));
    const JsonValue *start = reply.get("start");
    if (start != nullptr && start->is_number())
        line += " start=" + std::to_string(reply.int_of("start", 0)) +
                " end=" + std::to_string(reply.int_of("end", 0));
    const JsonValue *status = reply.get("exit_status");
    if (status != nullptr && status->is_number())
        line += " exit_status=" + std::to_string(reply.int_of("exit_status", 0));
    // Only a signal's end says more than the status: 130 may be exit 130.
    const JsonValue *signal = reply.get("signal");
    if (signal != nullptr && signal->kind == JsonValue::Kind::string)
        line += " signal=" + printable(signal->text);
    print_bytes(out, line + "\n");
}

}  // namespace dvmux::cli
