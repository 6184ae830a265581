#include "json/json_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "json/reply_reader.h"

namespace dvmux {
namespace {

struct StrCase {
    std::string text;
    const char *key;
    size_t capacity;
    int found;
    std::string value;
};

TEST(IpcJsonText, GetStrReadsTheFirstOccurrenceOfTheQuotedKey) {
    const std::string long_value(100, 'x');
    const StrCase cases[] = {
        {R"({"cmd":"ping"})", "cmd", 64, 1, "ping"},
        {R"({"cmd": "ping"})", "cmd", 64, 1, "ping"},
        {R"({"cmd" : : "ping"})", "cmd", 64, 1, "ping"},
        {"{\"cmd\":\t:\t \"ping\"}", "cmd", 64, 1, "ping"},
        {"{\"cmd\":\n\"ping\"}", "cmd", 64, 0, ""},  // a line break ends the field
        {"{\"cmd\":\r\"ping\"}", "cmd", 64, 0, ""},
        {R"({"cmd":"name","name":"s1"})", "name", 64, 0, ""},  // the value of "cmd" comes first
        {R"({"a":{"name":"in"},"name":"out"})", "name", 64, 1, "in"},
        {R"({"names":"x","name":"y"})", "name", 64, 1, "y"},  // the quotes belong to the key
        {R"({"name":""})", "name", 64, 1, ""},
        {R"({"other":"x"})", "name", 64, 0, ""},
        {R"({"rows":24})", "rows", 64, 0, ""},
        {R"({"flag":true})", "flag", 64, 0, ""},
        {R"({"list":["a"]})", "list", 64, 0, ""},
        {R"({"name")", "name", 64, 0, ""},  // the text ends after the key
        {R"({"name":  )", "name", 64, 0, ""},
        {R"({"name":"unterminated)", "name", 64, 1, "unterminated"},
        {"{\"v\":\"" + long_value + "\"}", "v", 64, 1, long_value.substr(0, 63)},
        {R"({"v":"abc"})", "v", 4, 1, "abc"},
        {R"({"v":"abcd"})", "v", 4, 1, "abc"},
        {R"({"v":"abc"})", "v", 1, 1, ""},
    };
    for (const StrCase &c : cases) {
        char out[128];
        memset(out, '#', sizeof out);
        EXPECT_EQ(json_get_str(c.text.c_str(), c.key, out, c.capacity), c.found) << c.text;
        EXPECT_EQ(std::string(out), c.value) << c.text;
    }
}

TEST(IpcJsonText, GetStrDecodesTheEscapesOfJson) {
    const StrCase cases[] = {
        {R"({"k":"a\nb\rc\td"})", "k", 64, 1, "a\nb\rc\td"},
        {R"({"k":"say \"hi\" now"})", "k", 64, 1, "say \"hi\" now"},
        {R"({"k":"back\\slash"})", "k", 64, 1, "back\\slash"},
        {R"({"k":"\\"})", "k", 64, 1, "\\"},
        {R"({"k":"\u0041\/\u00e9\ud83d\ude00"})", "k", 64, 1, "A/\xc3\xa9\xf0\x9f\x98\x80"},
        {R"({"k":"\b\f"})", "k", 64, 1, "\b\f"},
        {R"({"k":"a\qb"})", "k", 64, 0, ""},  // bad escapes make no value
        {R"({"k":"\u00"})", "k", 64, 0, ""},
        {R"({"k":"\udcff"})", "k", 64, 0, ""},
        {R"({"k":"\ud83d\u0041"})", "k", 64, 0, ""},
        {"{\"k\":\"end\\", "k", 64, 1, "end\\"},  // a backslash ending the text
        {"{\"k\":\"\x01\x1b\xc3\xa9\x7f\"}", "k", 64, 1, "\x01\x1b\xc3\xa9\x7f"},
        {R"({"k":"ab\ncd"})", "k", 4, 1, "ab\n"},  // an escape counts as one stored character
    };
    for (const StrCase &c : cases) {
        char out[64];
        EXPECT_EQ(json_get_str(c.text.c_str(), c.key, out, c.capacity), c.found) << c.text;
        EXPECT_EQ(std::string(out), c.value) << c.text;
    }
}

TEST(IpcJsonText, GetStrRefusesMissingArguments) {
    char out[8] = "junk";
    EXPECT_EQ(json_get_str(nullptr, "k", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    strcpy(out, "junk");
    EXPECT_EQ(json_get_str(R"({"k":"v"})", nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(json_get_str(R"({"k":"v"})", "k", nullptr, 8), 0);
    strcpy(out, "junk");
    EXPECT_EQ(json_get_str(R"({"k":"v"})", "k", out, 0), 0);
    EXPECT_STREQ(out, "junk") << "a buffer of no bytes is not written";
}

TEST(IpcJsonText, GetIntParsesLikeTheCLibrary) {
    struct Case {
        const char *text;
        int32_t want;
    };
    const Case cases[] = {
        {R"({"max_len":100})", 100},
        {R"({"max_len": -3})", -3},
        {R"({"max_len":+7})", 7},
        {R"({"max_len":"100"})", 4096},
        {R"({"max_len":true})", 4096},
        {R"({"max_len":12abc})", 12},
        {R"({"max_len":})", 4096},
        {R"({"max_len":-})", 4096},
        {R"({"max_len":- 5})", 4096},
        {R"({"max_len")", 4096},
        {R"({"other":5})", 4096},
        {"{\"max_len\":\n\v 42}", 42},  // the number itself may follow any white space
        {R"({"max_len":007})", 7},
        {R"({"max_len":0x10})", 0},
        // Parsed into 64 bits, then cut to the low 32.
        {R"({"max_len":2147483647})", 2147483647},
        {R"({"max_len":2147483648})", INT32_MIN},
        {R"({"max_len":-2147483649})", 2147483647},
        {R"({"max_len":4294967296})", 0},
        {R"({"max_len":4294967301})", 5},
        {R"({"max_len":9223372036854775807})", -1},
        // Beyond 64 bits the value saturates, as strtoll does: INT64_MAX keeps
        // -1 in its low half and INT64_MIN keeps 0.
        {R"({"max_len":9223372036854775808})", -1},
        {R"({"max_len":99999999999999999999999999999999})", -1},
        {R"({"max_len":-9223372036854775808})", 0},
        {R"({"max_len":-99999999999999999999999999999999})", 0},
    };
    for (const Case &c : cases) {
        int32_t value = 4096;
        json_get_int(c.text, "max_len", &value);
        EXPECT_EQ(value, c.want) << c.text;
    }
    int32_t value = 9;
    json_get_int(nullptr, "max_len", &value);
    json_get_int(R"({"max_len":1})", nullptr, &value);
    EXPECT_EQ(value, 9);
    json_get_int(R"({"max_len":1})", "max_len", nullptr);
}

std::string escaped(const std::string &text) {
    char *out = escape_json_str(text.c_str());
    std::string copy = out;
    free(out);
    return copy;
}

TEST(IpcJsonText, EscapeWritesEveryByteByOneRule) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {std::string("a\x01"
                     "b"),
         R"(a\u0001b)"},
        {"", ""},
        {"plain text", "plain text"},
        {"\"quoted\"", R"(\"quoted\")"},
        {"a\\b", R"(a\\b)"},
        {"\n\r\t", R"(\n\r\t)"},
        {"\x1b[0m", R"(\u001b[0m)"},
        {"\x08\x0b\x0c\x1f", R"(\u0008\u000b\u000c\u001f)"},
        {"\x7f\xc3\xa9", "\x7f\xc3\xa9"},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},
    };
    for (const Case &c : cases) EXPECT_EQ(escaped(c.in), c.want) << c.in;

    char *from_null = escape_json_str(nullptr);
    ASSERT_NE(from_null, nullptr);
    EXPECT_STREQ(from_null, "");
    free(from_null);
}

// Bytes that are not well-formed UTF-8 become U+FFFD, one for each longest
// piece that could have begun a character, as strict decoders count them.
TEST(IpcJsonText, EscapeReplacesMalformedBytes) {
    const std::string r = "\xef\xbf\xbd";
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"a\xff"
         "b",
         "a" + r + "b"},
        {"\x80\xbf", r + r},  // continuation bytes alone
        {"\xc0\xaf", r + r},  // overlong lead
        {"\xc3", r},          // cut at the end
        {"\xe2\x82", r},      // cut three-byte character
        {"\xe2\x82"
         "x",
         r + "x"},                            // cut before a plain byte
        {"\xf0\x9f\x98", r},                  // cut four-byte character
        {"\xed\xa0\x80", r + r + r},          // a surrogate
        {"\xe0\x80\xaf", r + r + r},          // overlong three-byte form
        {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xf5\x80", r + r},
        {"\xc3\xa9\xff\xc3\xa9", "\xc3\xa9" + r + "\xc3\xa9"},
        {"\xe2\x28\xa1", r + "(" + r},
    };
    for (const Case &c : cases) EXPECT_EQ(escaped(c.in), c.want) << c.in;
}

// The worst case fills the single allocation exactly; the sanitizer build
// catches a write past it.
TEST(IpcJsonText, EscapeFitsTheWorstCaseInOneAllocation) {
    const std::string controls(1000, '\x01');
    std::string want;
    for (int i = 0; i < 1000; ++i) want += "\\u0001";
    EXPECT_EQ(escaped(controls), want);
    for (int c = 1; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        const std::string out = escaped(one);
        EXPECT_LE(out.size(), 6u) << c;
        // Reading the escape back gives the byte again wherever the reader
        // decodes it: all but the four-digit escapes.
        if (out.size() <= 2) {
            char back[8];
            const std::string request = "{\"k\":\"" + out + "\"}";
            ASSERT_EQ(json_get_str(request.c_str(), "k", back, sizeof back), 1) << c;
            EXPECT_EQ(std::string(back), one) << c;
        }
    }
}

// The library's fallbacks read the default daemon's replies as documents: a
// marker inside a string never counts, and the list keeps its member order.
TEST(ReplyReader, ReadsMembersNotMarkers) {
    const struct {
        const char *reply;
        bool ok, exists;
        const char *data;
    } cases[] = {
        {"{\"status\":\"ok\",\"rc\":0}\n", true, false, ""},
        {"{\"status\":\"error\",\"rc\":-1,\"error\":\"\\\"status\\\":\\\"ok\\\"\"}\n", false, false,
         ""},
        {"{\"status\":\"ok\",\"rc\":1,\"exists\":false,\"x\":\"\\\"exists\\\":true\"}", true, false,
         ""},
        {"{\"status\":\"ok\",\"rc\":0,\"exists\":true}", true, true, ""},
        {"{\"status\":\"ok\",\"rc\":0,\"data\":[{\"name\":\"b\",\"a\":1}]}", true, false,
         "[{\"name\":\"b\",\"a\":1}]"},
        {"not json \"status\":\"ok\"", false, false, ""},
        {"", false, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        const ipc::ReplyFields fields = ipc::read_reply(c.reply);
        EXPECT_EQ(fields.ok, c.ok);
        EXPECT_EQ(fields.exists, c.exists);
        EXPECT_EQ(fields.data, c.data);
    }
    EXPECT_FALSE(ipc::read_reply(nullptr).parsed);
}

}  // namespace
}  // namespace dvmux
