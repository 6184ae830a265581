// Serves random request texts against a registry that holds a live session,
// exactly as the daemon does for the bytes it reads, and checks that every
// reply is one valid JSON reply line. The seeds hold JSON documents (escapes,
// nested members, flags) and near-JSON texts, so both ways of reading a
// request are driven, and the flat object reader is checked against the
// JSON library on each. Panes run cat (SHELL), and the fields
// that would start other programs (subcmd, argv) or build giant screens are defused first:
// the target tests the request handling, not the programs it could start.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "dvmux.h"
#include "ipc/ipc_internal.h"
#include "json/flat_object.h"
#include "json/json_text.h"
#include "json/request_fields.h"
#include "json_check.h"

namespace {

constexpr const char *kSession = "fz";
constexpr int kMaxSessions = 3;
constexpr int kMaxPanes = 8;
constexpr int kMaxSide = 300;
constexpr int kMaxLine = 5000;

#define require(condition)                                                                      \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            fprintf(stderr, "ipc_request_fuzzer: %s fails at line %d\n", #condition, __LINE__); \
            abort();                                                                            \
        }                                                                                       \
    } while (0)

int pane_total(const dv_server *server) {
    int total = 0;
    for (int s = 0; s < server->session_count; ++s)
        for (int w = 0; w < server->sessions[s]->window_count; ++w)
            if (server->sessions[s]->windows[w] != nullptr)
                total += server->sessions[s]->windows[w]->pane_count;
    return total;
}

void kill_all_sessions() {
    dv_server *server = dv_server_instance();
    for (;;) {
        char name[DV_NAME_MAX] = "";
        dv_server_lock(server);
        if (server->session_count > 0) memcpy(name, server->sessions[0]->name, sizeof name);
        dv_server_unlock(server);
        if (name[0] == '\0' || dv_session_kill(name) != 0) return;
    }
}

// Brings the registry back to the one live session once requests have grown
// it, so children do not pile up over a long run.
void restore_registry() {
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    const bool grown = server->session_count > kMaxSessions || pane_total(server) > kMaxPanes;
    const bool present = dv_session_find(kSession) != nullptr;
    dv_server_unlock(server);
    if (grown) kill_all_sessions();
    if (grown || !present) require(dv_session_create(kSession, nullptr, 80, 24) != nullptr);
}

// Breaks every literal "subcmd" and "argv" key, so no request names a program to start.
void defuse_commands(std::string *text) {
    for (const char *key : {"\"subcmd\"", "\"argv\""})
        for (size_t at = text->find(key); at != std::string::npos; at = text->find(key, at))
            (*text)[at + 2] = 'X';
}

// The field as the daemon reads it, from a document or by the field search; a
// value out of the int range is refused before it is used, so it is safe.
bool within(const dvmux::ipc::Request &request, const char *key, int limit) {
    try {
        const int value = request.integer(key, 0);
        return value >= -limit && value <= limit;
    } catch (const dvmux::ipc::RequestError &) {
        return true;
    }
}

// Sizes and line ranges the screens could not hold in memory are skipped, and
// so is a document that names a program to start through an escaped key.
bool is_safe(const char *text) {
    const dvmux::ipc::Request request(text);
    if (request.is_document() && (request.has("subcmd") || request.has("argv"))) return false;
    return within(request, "cols", kMaxSide) && within(request, "rows", kMaxSide) &&
           within(request, "start_line", kMaxLine) && within(request, "end_line", kMaxLine);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char user[64];
    snprintf(user, sizeof user, "dvmuxfuzz%d", static_cast<int>(getpid()));
    setenv("USER", user, 1);
    setenv("SHELL", "/bin/cat", 1);
    restore_registry();
    return 0;
}

// A text the flat reader takes is the JSON library's document of it, the
// types of its members included.
void check_flat_reader(const std::string &text) {
    nlohmann::json flat;
    if (!dvmux::ipc::read_flat_object(text.c_str(), &flat)) return;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    require(parsed.is_object() && parsed.dump() == flat.dump());
    for (const auto &[key, value] : parsed.items()) require(flat.at(key).type() == value.type());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The daemon reads at most this much and ends the text at the first NUL.
    std::string text(reinterpret_cast<const char *>(data),
                     size < dvmux::ipc::kRequestMax ? size : dvmux::ipc::kRequestMax);
    text.resize(strlen(text.c_str()));
    check_flat_reader(text);
    defuse_commands(&text);
    if (!is_safe(text.c_str())) return -1;
    char *reply = dvmux::ipc::serve_request(text.c_str());
    require(reply != nullptr);
    require(dvmux::test::is_reply_line(reply));
    free(reply);
    restore_registry();
    return 0;
}
