// The agent server's pure parts: the check of tool arguments against the
// input schemas it lists, and the bound on a run's output.
#include <gtest/gtest.h>

#include <string>

#include "mcp/argument_check.h"
#include "mcp/tools.h"

namespace dvmux::cli::mcp {
namespace {

struct ArgumentCase {
    const char *tool;
    const char *arguments;
    const char *error;  // empty: accepted
};

// Messages are compared whole, so their wording matters. They give the path to the bad value:
// keys[1] for the second array item, wait_for.txt for a nested member. A timeout may be 2 or 2.5,
// while max_output_bytes refuses 1.5.
const ArgumentCase kArgumentCases[] = {
    {"run", R"({"command":"ls"})", ""},
    {"run", R"({"command":"ls","timeout":2.5,"max_output_bytes":100})", ""},
    {"run", R"({"command":"ls","timeout":2})", ""},
    {"run", R"({})", "Argument 'command' is required"},
    {"run", R"({"command":7})", "Argument 'command' must be a string"},
    {"run", R"({"command":"ls","max_output_bytes":1.5})",
     "Argument 'max_output_bytes' must be an integer"},
    {"run", R"({"command":"ls","max_output_bytes":10})",
     "Argument 'max_output_bytes' must be at least 64"},
    {"run", R"({"command":"ls","window":-1})", "Argument 'window' must be at least 0"},
    {"run", R"({"command":"ls","shell":"zsh"})", "Unknown argument 'shell'"},
    {"send_keys", R"({"keys":["C-c",3]})", "Argument 'keys[1]' must be a string"},
    {"send_keys", R"({"keys":[""]})", "Argument 'keys[0]' must not be empty"},
    {"type_text", R"({"text":"x","wait_for":{"text":"y","timeout":1}})", ""},
    {"type_text", R"({"text":"x","wait_for":{"txt":"y"}})", "Unknown argument 'wait_for.txt'"},
    {"type_text", R"({"text":"x","enter":"yes"})", "Argument 'enter' must be a boolean"},
    {"new_session", R"({"command":[]})", "Argument 'command' needs at least 1 items"},
    {"new_session", R"({"rows":2})", "Argument 'rows' must be at least 5"},
};

TEST(McpArguments, AreCheckedAgainstTheListedSchema) {
    for (const ArgumentCase &c : kArgumentCases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        const Tool *tool = find_tool(c.tool);
        // The schema is read through this pointer next, so an unknown tool name ends the test, and
        // the remaining cases do not run.
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(check_arguments(tool->input_schema, nlohmann::json::parse(c.arguments)), c.error);
    }
}

// A cut never splits a character, so the result stays valid UTF-8.
TEST(McpOutputBound, KeepsHeadAndTailOnCharacterBounds) {
    // Starting from true shows that bounded also clears the flag when nothing is cut.
    bool cut = true;
    EXPECT_EQ(bounded("short", 64, &cut), "short");
    EXPECT_FALSE(cut);
    std::string text;
    for (int i = 0; i < 100; ++i) text += "\xc3\xa9";  // é, two bytes each
    // The limit is odd while each character takes two bytes, so whole characters can fill at most
    // 64 of the 65 bytes.
    const std::string kept = bounded(text, 65, &cut);
    EXPECT_TRUE(cut);
    const size_t marker = kept.find("\n[... ");
    ASSERT_NE(marker, std::string::npos) << kept;
    const std::string head = kept.substr(0, marker);
    // The 6 is the length of " ...]" plus its newline, so the tail starts right after the marker
    // line.
    const std::string tail = kept.substr(kept.find(" ...]\n") + 6);
    EXPECT_EQ(head.size() % 2, 0u);
    EXPECT_EQ(tail.size() % 2, 0u);
    // The head must be a prefix of the text and the tail a suffix; with their even sizes, this
    // proves that both cuts fall between characters.
    EXPECT_EQ(text.compare(0, head.size(), head), 0);
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
    // The marker must count exactly what is missing: with 32 bytes kept at each end, 200 - 64
    // gives 136.
    EXPECT_NE(kept.find("[... " + std::to_string(text.size() - head.size() - tail.size()) +
                        " bytes left out ...]"),
              std::string::npos)
        << kept;
    // The limit is checked against the kept text alone; the marker line comes on top of it.
    EXPECT_LE(head.size() + tail.size(), 65u);
}

}  // namespace
}  // namespace dvmux::cli::mcp
