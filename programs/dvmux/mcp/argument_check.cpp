#include "mcp/argument_check.h"

namespace dvmux::cli::mcp {
namespace {

using json = nlohmann::json;

bool has_type(const json &value, const std::string &type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    if (type == "number") return value.is_number();
    if (type == "integer")
        return value.is_number_integer() ||
               (value.is_number_float() &&
                value.get<double>() == static_cast<long long>(value.get<double>()));
    return true;
}

std::string article(const std::string &type) {
    return (type == "array" || type == "object" || type == "integer" ? "an " : "a ") + type;
}

std::string check(const json &schema, const json &value, const std::string &where);

std::string check_object(const json &schema, const json &value, const std::string &where) {
    const json props = schema.value("properties", json::object());
    for (const json &name : schema.value("required", json::array()))
        if (!value.contains(name.get<std::string>()))
            return "Argument '" + name.get<std::string>() + "' is required";
    for (const auto &[key, item] : value.items()) {
        const std::string at = where.empty() ? key : where + "." + key;
        if (!props.contains(key)) {
            if (schema.value("additionalProperties", true) == false)
                return "Unknown argument '" + at + "'";
            continue;
        }
        std::string error = check(props[key], item, at);
        if (!error.empty()) return error;
    }
    return "";
}

std::string check_array(const json &schema, const json &value, const std::string &where) {
    if (schema.contains("minItems") && value.size() < schema["minItems"].get<size_t>())
        return "Argument '" + where + "' needs at least " + schema["minItems"].dump() + " items";
    if (schema.contains("maxItems") && value.size() > schema["maxItems"].get<size_t>())
        return "Argument '" + where + "' takes at most " + schema["maxItems"].dump() + " items";
    if (!schema.contains("items")) return "";
    for (size_t i = 0; i < value.size(); ++i) {
        std::string error = check(schema["items"], value[i], where + "[" + std::to_string(i) + "]");
        if (!error.empty()) return error;
    }
    return "";
}

std::string check(const json &schema, const json &value, const std::string &where) {
    const std::string type = schema.value("type", "");
    if (!type.empty() && !has_type(value, type))
        return "Argument '" + where + "' must be " + article(type);
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end())
        return "Argument '" + where + "' must be one of " + schema["enum"].dump();
    if (value.is_number()) {
        const double v = value.get<double>();
        if (schema.contains("minimum") && v < schema["minimum"].get<double>())
            return "Argument '" + where + "' must be at least " + schema["minimum"].dump();
        if (schema.contains("maximum") && v > schema["maximum"].get<double>())
            return "Argument '" + where + "' must be at most " + schema["maximum"].dump();
    }
    if (value.is_string() && schema.contains("minLength") &&
        value.get_ref<const std::string &>().size() < schema["minLength"].get<size_t>())
        return "Argument '" + where + "' must not be empty";
    if (value.is_object()) return check_object(schema, value, where);
    if (value.is_array()) return check_array(schema, value, where);
    return "";
}

}  // namespace

std::string check_arguments(const json &schema, const json &value) {
    return check(schema, value, "");
}

}  // namespace dvmux::cli::mcp
