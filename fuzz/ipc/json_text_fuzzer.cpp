// Drives the request field readers and the escaper with random texts and
// checks their contracts: readers stay inside their buffers and always leave
// a terminated text; escaped texts are valid JSON string bodies of UTF-8 and
// read back as the original (when it was UTF-8) wherever the reader can
// decode them.
// Input layout: one byte choosing the capacity, one choosing the key, then
// the text.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "json/json_text.h"
#include "json_check.h"

namespace {

#define require(condition)                                                                        \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            fprintf(stderr, "ipc_json_text_fuzzer: %s fails at line %d\n", #condition, __LINE__); \
            abort();                                                                              \
        }                                                                                         \
    } while (0)

const char *const kKeys[] = {"cmd", "session", "name", "data", "keys", "max_len", "k", ""};

size_t capacity_for(uint8_t choice) {
    static const size_t kCapacities[] = {1, 2, 4, 64, 128, 512, 4096};
    constexpr size_t count = sizeof kCapacities / sizeof kCapacities[0];
    return choice < count ? kCapacities[choice] : choice;
}

void check_readers(const char *text, const char *key, size_t capacity) {
    // A guard band after the buffer shows any write past its end.
    std::vector<char> out(capacity + 16, '#');
    const int found = dvmux::json_get_str(text, key, out.data(), capacity);
    require(found == 0 || found == 1);
    require(memchr(out.data(), '\0', capacity) != nullptr);
    for (size_t i = capacity; i < out.size(); ++i) require(out[i] == '#');
    if (found == 0) require(out[0] == '\0');

    int32_t value = 12345;
    dvmux::json_get_int(text, key, &value);
}

// The reader decodes only the two-character escapes, so a text reads back
// unchanged when it holds no other control character.
bool reads_back(const std::string &text) {
    for (const unsigned char c : text)
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    return true;
}

void check_escaper(const std::string &text) {
    char *escaped = dvmux::escape_json_str(text.c_str());
    require(escaped != nullptr);
    const std::string body = escaped;
    free(escaped);
    require(body.size() <= 6 * text.size());
    require(dvmux::test::is_json("\"" + body + "\""));
    std::string decoded;
    require(dvmux::test::decode_json_string(body, &decoded));
    require(dvmux::test::is_utf8(decoded));
    if (!dvmux::test::is_utf8(text)) return;
    require(decoded == text);
    if (reads_back(text)) {
        const std::string request = "{\"k\":\"" + body + "\"}";
        std::vector<char> out(text.size() + 1);
        require(dvmux::json_get_str(request.c_str(), "k", out.data(), out.size()) == 1);
        require(text == out.data());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return -1;
    const size_t capacity = capacity_for(data[0]);
    const char *key = kKeys[data[1] % (sizeof kKeys / sizeof kKeys[0])];
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    text.resize(strlen(text.c_str()));
    check_readers(text.c_str(), key, capacity);
    check_escaper(text);
    return 0;
}
