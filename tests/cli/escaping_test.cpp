// Odd texts through the whole road: the program's request, the daemon's
// field reader, the session, the reply and what the program prints.
#include <random>

#include "cli_harness.h"
#include "json/request_fields.h"
#include "json_reply.h"
#include "json_request.h"

namespace dvmux::test {
namespace {

using cli::JsonValue;

class CliEscaping : public CliServeTest {};

// Names that need escaping, hold control bytes, or read like a field name
// of the request (which the daemon finds by its first quoted occurrence).
const char *const kOddNames[] = {
    "quote\"inside", "back\\slash", "tab\there",   "line\nfeed", "cr\rhere",
    "esc\x1b[31m",   "bell\x07",    "caf\xc3\xa9", "keys",       "x\"keys",
    "session",       "\"name",      "data",        "trail\\",    "{\"cmd\":\"kill\"}",
};

TEST_F(CliEscaping, OddSessionNamesRoundTrip) {
    for (const char *name : kOddNames) {
        SCOPED_TRACE(name);
        ASSERT_EQ(dvmux("new-session", {"--session", name}).status, 0);
        EXPECT_EQ(dvmux("has-session", {"--session", name}).status, 0);
        const RunResult listed = dvmux("list-sessions", {"--json"});
        JsonValue list;
        ASSERT_TRUE(cli::parse_json(listed.out, &list)) << listed.out;
        ASSERT_EQ(list.items.size(), 1u);
        EXPECT_EQ(list.items[0].text_of("name", ""), name);
        // The table shows control bytes as '?', never raw.
        const RunResult table = dvmux("list-sessions");
        EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(dvmux("kill-session", {"--session", name}).status, 0);
        EXPECT_EQ(dvmux("has-session", {"--session", name}).status, 1);
    }
}

// A session named like a field must not hide that field from the daemon.
TEST_F(CliEscaping, FieldNamedSessionsStillCarryTheirFields) {
    for (const char *name : {"keys", "x\"keys"}) {
        ASSERT_EQ(dvmux("new-session", {"--session", name}).status, 0);
        ASSERT_TRUE(wait_for_capture(name, kInnerPrompt));
        EXPECT_EQ(dvmux("send-keys", {"--keys", "\"echo typed-$((1+1))\" Enter", "--session", name})
                      .status,
                  0);
        EXPECT_TRUE(wait_for_capture(name, "typed-2")) << capture(name);
    }
    ASSERT_EQ(dvmux("new-session", {"--session", "data"}).status, 0);
    ASSERT_TRUE(wait_for_capture("data", kInnerPrompt));
    EXPECT_EQ(dvmux("write", {"--session", "data", "--data", "echo raw-$((2+2))\r"}).status, 0);
    EXPECT_TRUE(wait_for_capture("data", "raw-4"));
}

TEST_F(CliEscaping, DataAndKeysArriveByteForByte) {
    ASSERT_EQ(dvmux("new-session", {"--session", "bytes"}).status, 0);
    ASSERT_TRUE(wait_for_capture("bytes", kInnerPrompt));
    // od shows every byte the pane received: quotes, backslashes, a tab and
    // control bytes that travel raw in the request.
    ASSERT_EQ(dvmux("new-window", {"--session", "bytes", "--", "od -An -c"}).status, 0);
    EXPECT_EQ(dvmux("write", {"--session", "bytes", "--data",
                              "a\"b\\c\td\x01"
                              "e\x1b"
                              "f\n\x04"})
                  .status,
              0);
    EXPECT_TRUE(wait_for_capture("bytes", "a   \"   b   \\   c  \\t   d 001   e 033   f  \\n"))
        << capture("bytes");
}

TEST_F(CliEscaping, CapturedTextComesBackUnescaped) {
    ASSERT_EQ(dvmux("new-session", {"--session", "cap"}).status, 0);
    ASSERT_TRUE(wait_for_capture("cap", kInnerPrompt));
    ASSERT_EQ(
        dvmux("write", {"--session", "cap", "--data", "printf '%s\\n' 'q\"b\\s' 'caf\xc3\xa9'\r"})
            .status,
        0);
    ASSERT_TRUE(wait_for_capture("cap", "caf\xc3\xa9\n"));
    const std::string text = capture("cap");
    EXPECT_NE(text.find("\nq\"b\\s\ncaf\xc3\xa9\n"), std::string::npos) << text;
}

// Every text the program puts in a request reads back exactly through the
// daemon's own request reader, whatever the bytes and the order of the
// fields: as a document when every text is UTF-8, else by field search.
TEST(CliRequest, EveryFieldReadsBackThroughTheDaemonsReader) {
    const char *const fields[] = {"session", "name", "start_dir", "subcmd",
                                  "layout",  "keys", "data",      "emulation"};
    std::mt19937 rng(7);
    std::vector<std::string> samples(std::begin(kOddNames), std::end(kOddNames));
    for (const char *field : fields) {
        samples.push_back(field);
        samples.push_back(std::string("\"") + field);
        samples.push_back(std::string("a\"") + field);
    }
    const size_t utf8_samples = samples.size();
    for (int i = 0; i < 300; ++i) {
        std::string random(1 + rng() % 40, ' ');
        for (char &c : random) c = static_cast<char>(1 + rng() % 255);
        samples.push_back(random);
    }
    for (int round = 0; round < 400; ++round) {
        // Even rounds draw from the UTF-8 texts only, so they make documents.
        const size_t pool = round % 2 == 0 ? utf8_samples : samples.size();
        std::vector<std::pair<const char *, std::string>> values;
        for (const char *field : fields) values.emplace_back(field, samples[rng() % pool]);
        std::shuffle(values.begin(), values.end(), rng);
        cli::Request req("send-keys");
        for (const auto &v : values) req.text(v.first, v.second);
        const std::string line = req.line();
        ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line per request";
        const ipc::Request read(line.c_str());
        EXPECT_EQ(read.is_document(), round % 2 == 0) << line;
        EXPECT_EQ(read.text("cmd", 64), "send-keys");
        for (const auto &v : values) {
            bool found = false;
            EXPECT_EQ(read.text(v.first, 4096, &found), v.second) << v.first << " in " << line;
            EXPECT_TRUE(found) << v.first << " in " << line;
        }
    }
}

}  // namespace
}  // namespace dvmux::test
