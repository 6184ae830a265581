// Checks a tool's arguments against its input schema, for the subset of JSON
// Schema the tools' schemas use: type, properties, required,
// additionalProperties false, items, enum, minimum, maximum, minLength,
// minItems and maxItems.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace dvmux::cli::mcp {

// Empty when value fits schema, else a sentence saying what is wrong
// ("Argument 'timeout' must be a number"), which an agent can act on.
std::string check_arguments(const nlohmann::json &schema, const nlohmann::json &value);

}  // namespace dvmux::cli::mcp
