// The flat object reader against the JSON library: every text it takes gives
// the library's own document, member types included, and every other text is
// left to the library.
#include "json/flat_object.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>

namespace dvmux::ipc {
namespace {

void expect_same_document(const nlohmann::json &flat, const nlohmann::json &parsed) {
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(flat.dump(), parsed.dump());
    for (const auto &[key, value] : parsed.items()) {
        ASSERT_TRUE(flat.contains(key)) << key;
        EXPECT_EQ(flat.at(key).type(), value.type()) << key;
    }
}

// Texts the reader takes, and after them the ones it leaves to the library.
const char *const kTaken[] = {
    "{\"cmd\":\"ping\"}",
    "{\"cmd\":\"capture-pane\",\"session\":\"bench\"}",
    "  {  \"cmd\" : \"set-size\" ,\t\"cols\":120,\"rows\":40 }\r ",
    "{\"index\":-3,\"pane_id\":0,\"max\":999999999999999999}",
    "{\"cmd\":\"a\",\"cmd\":\"b\"}",
    "{}",
    "{\"\":\"\"}",
    "{\"text\":\"~ !#$%&'()*+,-./:;<=>?@[]^_`{|}\"}",
    "\n{\"cmd\":\"ping\"}\n",
};
const char *const kLeft[] = {
    "",
    "ping",
    "[1]",
    "{\"cmd\":\"ping\"",
    "{\"cmd\":\"ping\",}",
    "{\"cmd\":\"ping\"} x",
    "{\"cmd\":\"ping\"}{}",
    "{\"cmd\" \"ping\"}",
    "{cmd:\"ping\"}",
    "{\"cmd\":\"pi\\\"ng\"}",
    "{\"cmd\":\"\\u0070ing\"}",
    "{\"cmd\":\"p\xc3\xa9\"}",
    "{\"cmd\":\"p\x7f\"}",
    "{\"cmd\":\"p\tq\"}",
    "{\"cols\":1.5}",
    "{\"cols\":1e3}",
    "{\"cols\":01}",
    "{\"cols\":-0}",
    "{\"cols\":-}",
    "{\"cols\":1234567890123456789}",
    "{\"ready\":true}",
    "{\"window\":null}",
    "{\"argv\":[\"a\"]}",
    "{\"env\":{\"A\":\"b\"}}",
    "\xef\xbb\xbf{\"cmd\":\"ping\"}",
};

TEST(FlatObject, TakesPlainObjectsAsTheLibraryReadsThemAndLeavesTheRest) {
    using Texts = std::span<const char *const>;
    for (const auto &[texts, taken] :
         {std::pair{Texts(kTaken), true}, std::pair{Texts(kLeft), false}}) {
        for (const char *text : texts) {
            SCOPED_TRACE(text);
            nlohmann::json flat;
            ASSERT_EQ(read_flat_object(text, &flat), taken);
            if (taken) expect_same_document(flat, nlohmann::json::parse(text));
        }
    }
}

}  // namespace
}  // namespace dvmux::ipc
