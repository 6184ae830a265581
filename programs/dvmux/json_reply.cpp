/*
 * Parses a reply with the JSON library and copies the result into the program's own JsonValue
 * tree, so callers need not know the library. parse_json rejects malformed or too deeply nested
 * text before the recursive copy starts. The accessors then read members by name and give a
 * fallback instead of failing.
 */
#include "json_reply.h"

#include <nlohmann/json.hpp>

namespace dvmux::cli {
namespace {

// Members keep the daemon's order, as the program prints them in it.
void convert(const nlohmann::ordered_json &from, JsonValue *to) {
    using Type = nlohmann::ordered_json::value_t;
    switch (from.type()) {
        case Type::boolean:
            to->kind = JsonValue::Kind::boolean;
            to->truth = from.get<bool>();
            break;
        case Type::number_integer:
        case Type::number_unsigned:
        case Type::number_float:
            to->kind = JsonValue::Kind::number;
            // Integers become doubles as well, so whole numbers are exact up to 2^53.
            to->number = from.get<double>();
            break;
        case Type::string:
            to->kind = JsonValue::Kind::string;
            to->text = from.get<std::string>();
            break;
        case Type::array:
            to->kind = JsonValue::Kind::array;
            // Sized before the loop, so the addresses handed to the recursion do not move.
            to->items.resize(from.size());
            for (size_t i = 0; i < from.size(); ++i) convert(from[i], &to->items[i]);
            break;
        case Type::object:
            to->kind = JsonValue::Kind::object;
            for (auto it = from.begin(); it != from.end(); ++it) {
                to->members.push_back({it.key(), JsonValue()});
                convert(it.value(), &to->members.back().value);
            }
            break;
        default:
            to->kind = JsonValue::Kind::null;
    }
}

// Deep enough for any reply; the bound keeps a hostile reply from exhausting
// the stack of the conversion, which recurses.
constexpr int kMaxDepth = 64;

// The outermost value has depth 0: 65 arrays inside one another pass, as the innermost is at 64,
// and 66 do not.
bool within_depth(const nlohmann::ordered_json &value, int depth) {
    if (depth > kMaxDepth) return false;
    if (!value.is_structured()) return true;
    for (const auto &item : value)
        if (!within_depth(item, depth + 1)) return false;
    return true;
}

}  // namespace

const JsonValue *JsonValue::get(const char *name) const {
    if (kind != Kind::object) return nullptr;
    for (const JsonMember &member : members)
        if (member.name == name) return &member.value;
    return nullptr;
}

int64_t JsonValue::int_of(const char *name, int64_t fallback) const {
    const JsonValue *v = get(name);
    // The cast drops a fraction towards zero: 3.9 reads as 3.
    return v != nullptr && v->is_number() ? static_cast<int64_t>(v->number) : fallback;
}

std::string JsonValue::text_of(const char *name, const char *fallback) const {
    const JsonValue *v = get(name);
    return v != nullptr && v->is_string() ? v->text : std::string(fallback);
}

bool JsonValue::bool_of(const char *name, bool fallback) const {
    const JsonValue *v = get(name);
    return v != nullptr && v->kind == Kind::boolean ? v->truth : fallback;
}

bool parse_json(const std::string &text, JsonValue *out) {
    *out = JsonValue();
    // The last argument turns exceptions off; malformed text gives a discarded value instead, and
    // *out is left as a null value.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    // The depth check has to come before convert, which has no bound of its own.
    if (parsed.is_discarded() || !within_depth(parsed, 0)) return false;
    convert(parsed, out);
    return true;
}

}  // namespace dvmux::cli
