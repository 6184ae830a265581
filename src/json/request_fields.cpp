// Reading request fields: a parsed document when the text is a JSON object,
// else the field search that takes the first occurrence of a quoted key.
#include "json/request_fields.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <nlohmann/json.hpp>

#include "json/flat_object.h"
#include "json/json_text.h"

namespace dvmux::ipc {

struct Request::Document {
    nlohmann::json object;
};

namespace {

// The text parsed as a JSON object, or null when it is anything else. Parse
// errors are results here, never exceptions.
nlohmann::json parse_object(const char *text) {
    nlohmann::json flat;
    if (read_flat_object(text, &flat)) return flat;
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_object() ? std::move(parsed) : nlohmann::json();
}

thread_local KeyLog *t_key_log = nullptr;

[[noreturn]] void refuse(const char *key, const char *why) {
    throw RequestError(std::string("Field '") + key + "' " + why);
}

[[noreturn]] void out_of_range(const char *key) {
    refuse(key, "is out of range (-2147483648..2147483647)");
}

// A string value as the field takes it, or RequestError.
void check_text(const char *key, const std::string &value, size_t capacity, bool keep_nul) {
    if (!keep_nul && value.find('\0') != std::string::npos) refuse(key, "must not hold U+0000");
    if (capacity != Request::kUnbounded && value.size() > capacity - 1)
        refuse(key, ("is too long (at most " + std::to_string(capacity - 1) + " bytes)").c_str());
}

int checked_int(const char *key, long double value) {
    if (!(value >= INT_MIN && value <= INT_MAX)) out_of_range(key);
    return static_cast<int>(value);
}

}  // namespace

KeyLog::KeyLog() : outer_(t_key_log) { t_key_log = this; }

KeyLog::~KeyLog() { t_key_log = outer_; }

void KeyLog::note(const char *key) {
    if (t_key_log != nullptr) t_key_log->keys_.push_back(key);
}

Request::Request(const char *text) : raw_(text != nullptr ? text : "") {
    nlohmann::json parsed = parse_object(raw_);
    if (parsed.is_object()) document_ = std::make_unique<Document>(Document{std::move(parsed)});
}

Request::~Request() = default;

bool Request::has(const char *key) const {
    KeyLog::note(key);
    if (document_ != nullptr) return document_->object.contains(key);
    return json_has_field(raw_, key) != 0;
}

bool Request::holds_string(const char *key) const {
    KeyLog::note(key);
    if (document_ != nullptr) {
        const auto member = document_->object.find(key);
        return member != document_->object.end() && member->is_string();
    }
    std::string value;
    return json_read_str(raw_, key, &value) == FieldText::found;
}

std::string Request::text(const char *key, size_t capacity) const {
    bool found = false;
    return text(key, capacity, &found);
}

std::string Request::text(const char *key, size_t capacity, bool *found) const {
    return read_text(key, capacity, false, found);
}

std::string Request::bytes(const char *key) const {
    bool found = false;
    return read_text(key, kUnbounded, true, &found);
}

std::string Request::read_text(const char *key, size_t capacity, bool keep_nul, bool *found) const {
    KeyLog::note(key);
    *found = false;
    std::string value;
    if (document_ != nullptr) {
        const auto member = document_->object.find(key);
        if (member == document_->object.end() || member->is_null()) return {};
        if (!member->is_string()) refuse(key, "must be a string");
        value = member->get<std::string>();
    } else {
        switch (json_read_str(raw_, key, &value)) {
            case FieldText::absent:
                return {};
            case FieldText::bad:
                throw RequestError(std::string("Bad JSON string in field '") + key + "'");
            case FieldText::found:
                break;
        }
    }
    check_text(key, value, capacity, keep_nul);
    *found = true;
    return value;
}

int Request::integer(const char *key, int fallback) const {
    KeyLog::note(key);
    if (document_ == nullptr) {
        int32_t value = fallback;
        json_get_int(raw_, key, &value);
        return value;
    }
    const auto member = document_->object.find(key);
    if (member == document_->object.end() || member->is_null()) return fallback;
    switch (member->type()) {
        case nlohmann::json::value_t::boolean:
            return member->get<bool>() ? 1 : 0;
        case nlohmann::json::value_t::number_integer:
            return checked_int(key, static_cast<long double>(member->get<int64_t>()));
        case nlohmann::json::value_t::number_unsigned:
            return checked_int(key, static_cast<long double>(member->get<uint64_t>()));
        case nlohmann::json::value_t::number_float: {
            // A fraction is dropped, as the field search stops at the point.
            const double value = member->get<double>();
            return checked_int(key, isfinite(value) ? truncl(value) : NAN);
        }
        default:
            refuse(key, "must be an integer");
    }
}

int64_t Request::integer64(const char *key, int64_t fallback) const {
    KeyLog::note(key);
    // The field search reads 32-bit integers only.
    if (document_ == nullptr) return integer(key, static_cast<int>(fallback));
    const auto member = document_->object.find(key);
    if (member == document_->object.end()) return fallback;
    switch (member->type()) {
        case nlohmann::json::value_t::boolean:
            return member->get<bool>() ? 1 : 0;
        case nlohmann::json::value_t::number_integer:
            return member->get<int64_t>();
        case nlohmann::json::value_t::number_unsigned:
            if (member->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) out_of_range(key);
            return static_cast<int64_t>(member->get<uint64_t>());
        case nlohmann::json::value_t::number_float: {
            const double value = member->get<double>();
            if (!(value >= -9.2e18 && value <= 9.2e18)) out_of_range(key);
            return static_cast<int64_t>(value);
        }
        default:
            return fallback;
    }
}

std::vector<std::string> Request::strings(const char *key, size_t capacity) const {
    KeyLog::note(key);
    std::vector<std::string> out;
    if (document_ == nullptr) {
        bool found = false;
        std::string one = text(key, capacity, &found);
        if (found) out.push_back(std::move(one));
        return out;
    }
    const auto member = document_->object.find(key);
    if (member == document_->object.end() || member->is_null()) return out;
    if (member->is_string()) {
        out.push_back(text(key, capacity));
        return out;
    }
    if (!member->is_array())
        throw RequestError(std::string("Field '") + key + "' is not a list of strings");
    for (const auto &item : *member) {
        if (!item.is_string())
            throw RequestError(std::string("Field '") + key + "' is not a list of strings");
        std::string value = item.get<std::string>();
        check_text(key, value, capacity, false);
        out.push_back(std::move(value));
    }
    return out;
}

std::vector<std::string> Request::strings(const char *key, bool *found) const {
    *found = has(key);
    if (!*found) return {};
    const auto member =
        document_ != nullptr ? document_->object.find(key) : nlohmann::json::iterator{};
    if (document_ == nullptr || !member->is_array())
        throw RequestError(std::string("Field '") + key + "' must be an array of strings");
    std::vector<std::string> values;
    for (const nlohmann::json &item : *member) {
        if (!item.is_string())
            throw RequestError(std::string("Field '") + key + "' must be an array of strings");
        values.push_back(item.get<std::string>());
    }
    return values;
}

std::vector<std::string> Request::environment(const char *key) const {
    if (!has(key)) return {};
    const auto member =
        document_ != nullptr ? document_->object.find(key) : nlohmann::json::iterator{};
    if (document_ == nullptr || !member->is_object())
        throw RequestError(std::string("Field '") + key + "' must be an object of strings");
    std::vector<std::string> entries;
    for (auto item = member->begin(); item != member->end(); ++item) {
        const std::string &name = item.key();
        if (name.empty() || name.find('=') != std::string::npos ||
            name.find('\0') != std::string::npos)
            throw RequestError("Environment name '" + name.substr(0, name.find('\0')) +
                               "' is empty or holds '=' or a NUL");
        if (!item->is_string())
            throw RequestError("Environment value of '" + name + "' must be a string");
        const std::string value = item->get<std::string>();
        if (value.find('\0') != std::string::npos)
            throw RequestError("Environment value of '" + name + "' holds a NUL");
        entries.push_back(name + "=" + value);
    }
    return entries;
}

}  // namespace dvmux::ipc
