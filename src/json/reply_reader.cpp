#include "json/reply_reader.h"

#include <nlohmann/json.hpp>

namespace dvmux::ipc {

ReplyFields read_reply(const char *reply) {
    ReplyFields out;
    if (reply == nullptr) return out;
    // ordered: the list keeps the daemon's member order.
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(reply, nullptr, false);
    if (!doc.is_object()) return out;
    out.parsed = true;
    const auto status = doc.find("status");
    out.ok = status != doc.end() && status->is_string() && *status == "ok";
    const auto exists = doc.find("exists");
    out.exists = exists != doc.end() && exists->is_boolean() && exists->get<bool>();
    const auto error = doc.find("error");
    if (error != doc.end() && error->is_string()) out.error = error->get<std::string>();
    const auto data = doc.find("data");
    if (data != doc.end())
        out.data = data->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return out;
}

}  // namespace dvmux::ipc
