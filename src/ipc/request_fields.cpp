// Reading request fields: a parsed document when the text is a JSON object,
// else the field search that takes the first occurrence of a quoted key.
#include "ipc/request_fields.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <nlohmann/json.hpp>

#include "ipc/json_text.h"

namespace dvmux::ipc {

struct Request::Document {
    nlohmann::json object;
};

namespace {

// The text parsed as a JSON object, or null when it is anything else. Parse
// errors are results here, never exceptions.
nlohmann::json parse_object(const char *text) {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_object() ? std::move(parsed) : nlohmann::json();
}

// Cuts a well-formed UTF-8 text to at most max bytes without splitting a
// character.
void cut_at_character(std::string *text, size_t max) {
    if (text->size() <= max) return;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
    text->resize(end);
}

thread_local KeyLog *t_key_log = nullptr;

[[noreturn]] void out_of_range(const char *key) {
    throw RequestError(std::string("Field '") + key + "' is out of range");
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

std::string Request::text(const char *key, size_t capacity) const {
    bool found = false;
    return text(key, capacity, &found);
}

std::string Request::text(const char *key, size_t capacity, bool *found) const {
    KeyLog::note(key);
    *found = false;
    if (capacity == 0) return {};
    if (document_ != nullptr) {
        const auto member = document_->object.find(key);
        if (member == document_->object.end() || !member->is_string()) return {};
        *found = true;
        std::string value = member->get<std::string>();
        cut_at_character(&value, capacity - 1);
        return value;
    }
    // The search copies at most the whole request.
    const size_t room = capacity != kUnbounded ? capacity : strlen(raw_) + 1;
    std::string value(room, '\0');
    *found = json_get_str(raw_, key, value.data(), room) != 0;
    value.resize(strlen(value.c_str()));
    return value;
}

std::vector<std::string> Request::strings(const char *key, bool *found) const {
    *found = has(key);
    if (!*found) return {};
    const auto member = document_ != nullptr ? document_->object.find(key) : nlohmann::json::iterator{};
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
    const auto member = document_ != nullptr ? document_->object.find(key) : nlohmann::json::iterator{};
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

int Request::integer(const char *key, int fallback) const {
    KeyLog::note(key);
    if (document_ == nullptr) {
        int32_t value = fallback;
        json_get_int(raw_, key, &value);
        return value;
    }
    const auto member = document_->object.find(key);
    if (member == document_->object.end()) return fallback;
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
            return fallback;
    }
}

}  // namespace dvmux::ipc
