// docs/protocol.md against the daemon's command tables, both ways: every
// command served is documented with the fields its table entry names, every
// documented one is served, and every command, run once with each of its
// documented fields given, reads exactly those fields. Reply examples are
// reply lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/commands.h"
#include "ipc/ipc_internal.h"
#include "ipc_test_support.h"
#include "json_check.h"

namespace dvmux::test {
namespace {

using FieldSet = std::set<std::string>;

struct DocCommand {
    std::map<std::string, std::string> fields;  // name -> type column
    bool has_reply = false;
    std::vector<std::string> replies;  // the examples in backquotes
};

// The words in backquotes on a line, in order.
std::vector<std::string> backquoted(const std::string &line) {
    std::vector<std::string> words;
    for (size_t at = line.find('`'); at != std::string::npos; at = line.find('`', at)) {
        const size_t end = line.find('`', at + 1);
        if (end == std::string::npos) break;
        words.push_back(line.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return words;
}

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// A section per command: the heading "### `name`" (aliases after a comma),
// field rows "| `field` | type | ...", and a line starting "Reply".
std::map<std::string, DocCommand> read_doc(const char *path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::map<std::string, DocCommand> doc;
    std::vector<std::string> section;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) {
            section.clear();
            if (line.rfind("### `", 0) == 0) section = backquoted(line);
            for (const std::string &name : section)
                EXPECT_TRUE(doc.emplace(name, DocCommand{}).second) << name << " twice";
        } else if (line.rfind("| `", 0) == 0) {
            std::istringstream cells(line.substr(1));
            std::string field, type;
            std::getline(cells, field, '|');
            std::getline(cells, type, '|');
            for (const std::string &name : section)
                doc[name].fields[backquoted(field).at(0)] = trimmed(type);
        } else if (line.rfind("Reply", 0) == 0) {
            for (const std::string &name : section) doc[name].has_reply = true;
        }
        for (const std::string &word : backquoted(line))
            if (word.rfind("{\"status\"", 0) == 0)
                for (const std::string &name : section) doc[name].replies.push_back(word);
    }
    return doc;
}

FieldSet split_fields(const char *fields) {
    FieldSet set;
    std::istringstream words(fields != nullptr ? fields : "");
    for (std::string word; words >> word;) set.insert(word);
    return set;
}

FieldSet names_of(const std::map<std::string, std::string> &fields) {
    FieldSet set;
    for (const auto &[name, type] : fields) set.insert(name);
    return set;
}

class IpcProtocolDoc : public IpcTest {
  protected:
    const std::map<std::string, DocCommand> doc_ = read_doc(DVMUX_PROTOCOL_DOC);
    const std::vector<ipc::CommandEntry> catalog_ = ipc::command_catalog();
};

TEST_F(IpcProtocolDoc, EveryCommandServedIsDocumentedWithItsFields) {
    ASSERT_FALSE(catalog_.empty());
    std::set<std::string> served;
    for (const ipc::CommandEntry &entry : catalog_) {
        served.insert(entry.name);
        const auto it = doc_.find(entry.name);
        if (it == doc_.end()) {
            ADD_FAILURE() << entry.name << " is served but has no section in docs/protocol.md";
            continue;
        }
        EXPECT_EQ(names_of(it->second.fields), split_fields(entry.fields)) << entry.name;
        EXPECT_TRUE(it->second.has_reply) << entry.name << " has no reply example";
        for (const std::string &reply : it->second.replies)
            EXPECT_TRUE(is_reply_line(reply + "\n")) << entry.name << ": " << reply;
    }
    for (const auto &[name, command] : doc_)
        EXPECT_TRUE(served.count(name)) << name << " is documented but not served";
}

// Each command on a fresh session, with every documented field present (an
// integer 1, a string "x"), so that no field is passed over for lack of
// another.
TEST_F(IpcProtocolDoc, EveryCommandReadsTheFieldsItsEntryNames) {
    for (const ipc::CommandEntry &entry : catalog_) {
        SCOPED_TRACE(entry.name);
        const auto it = doc_.find(entry.name);
        if (it == doc_.end()) continue;  // reported by the test above
        ASSERT_NE(dv_session_create("doc", nullptr, 80, 24), nullptr);
        std::string request = std::string("{\"cmd\":\"") + entry.name + "\",\"session\":\"doc\"";
        for (const auto &[field, type] : it->second.fields) {
            const std::map<std::string, std::string> values = {{"integer", "1"},
                                                               {"string", "\"x\""},
                                                               {"strings", "[\"x\"]"},
                                                               {"object", "{\"X\":\"x\"}"}};
            ASSERT_TRUE(values.count(type)) << field << ": " << type;
            request += ",\"" + field + "\":" + values.at(type);
        }
        request += "}\n";
        FieldSet read;
        {
            ipc::KeyLog log;
            free(ipc::serve_request(request.c_str()));
            read.insert(log.keys().begin(), log.keys().end());
        }
        read.erase("cmd");
        read.erase("session");
        EXPECT_EQ(read, split_fields(entry.fields)) << request;
        dv_session_kill("doc");
    }
}

}  // namespace
}  // namespace dvmux::test
