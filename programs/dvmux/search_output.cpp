// What dvmux search prints: one line a match, newest first, as LINE:COLUMN:
// TEXT (lines negative in the history), or the daemon's reply with --json.
#include <stdio.h>

#include "output.h"
#include "program.h"

namespace dvmux::cli {

bool print_matches(const ParsedArgs &args, const std::string &raw, const JsonValue &reply) {
    if (args.has("json") && args.find("json")->number != 0) {
        print_bytes(stdout, raw);
        return true;
    }
    const JsonValue *matches = reply.get("matches");
    if (matches == nullptr || matches->kind != JsonValue::Kind::array) return false;
    std::string out;
    for (const JsonValue &m : matches->items) {
        char place[48];
        snprintf(place, sizeof place, "%lld:%lld:", static_cast<long long>(m.int_of("line", 0)),
                 static_cast<long long>(m.int_of("column", 0)));
        out += place;
        out += printable(m.text_of("text", ""));
        out += '\n';
    }
    print_bytes(stdout, out);
    if (reply.bool_of("more", false))
        fprintf(stderr, "dvmux: search: more matches than the %lld shown (see --max)\n",
                static_cast<long long>(matches->items.size()));
    return true;
}

}  // namespace dvmux::cli
