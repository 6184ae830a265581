// Eight client threads against one daemon whose four panes print without
// pause: every request gets its reply, and every reply is the right one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ipc_test_support.h"
#include "json_check.h"

namespace dvmux::test {
namespace {

constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 2000;
// A printer that also drains its input, so typed keys never fill the terminal.
constexpr const char *kPrinter = "cat </dev/tty >/dev/null & exec yes 'tick \"q\" \\'";

// Failures come back as texts that match no expected reply, so the caller counts them as wrong and
// can show them.
std::string send(const std::string &request) {
    char *reply = nullptr;
    if (dv_ipc_client_send(nullptr, request.c_str(), &reply, 20000) != 0) return "(failed)";
    std::string text = reply != nullptr ? reply : "(null)";
    free(reply);
    return text;
}

bool has_prefix(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The data member of a capture or read reply, decoded; false when the reply
// has another form.
bool data_of(const std::string &reply, const std::string &tail_start, std::string *data) {
    const std::string head = "{\"status\":\"ok\",\"rc\":0,\"data\":\"";
    // The search runs from the end because the tail follows the data, whose length varies.
    const size_t tail = reply.rfind(tail_start);
    // tail >= head.size() keeps the unsigned subtraction from wrapping. Both are equal for empty
    // data, where the closing quote directly follows the opening one.
    return has_prefix(reply, head) && tail != std::string::npos && tail >= head.size() &&
           decode_json_string(reply.substr(head.size(), tail - head.size()), data);
}

class IpcLoad : public IpcTest {};

TEST_F(IpcLoad, EightClientsGetEveryReplyRight) {
    ASSERT_EQ(dvmux_session_new("load", nullptr, nullptr, 80, 24), 0);
    ASSERT_EQ(dvmux_new_window("load", nullptr, kPrinter), 1);
    // The splits must return 1, 2 and 3, which with pane 0 makes the four printing panes.
    for (int i = 1; i < 4; ++i) ASSERT_EQ(dvmux_split_pane("load", i % 2, kPrinter), i);
    // The load starts only once printed text shows up in a capture, so the clients meet panes that
    // are already busy.
    ASSERT_TRUE(wait_until([] {
        return std::string(dvmux_capture_pane("load", 1, 0, 0)).find("tick") != std::string::npos;
    }));
    // This list is the reference for the list-panes replies under load. Process ids and creation
    // times are zeroed on both sides, which leaves the other fields to be compared exactly.
    const std::string panes =
        without_pids_and_times(send("{\"cmd\":\"list-panes\",\"session\":\"load\"}"));
    ASSERT_TRUE(has_prefix(panes, "{\"status\":\"ok\",\"rc\":0,\"data\":[{\"id\":0")) << panes;

    // Every capture of the active pane has its rows, one line each.
    const std::string screen = dvmux_capture_pane("load", 1, 0, 0);
    // The screen text keeps changing but its number of line feeds should not, so captures are
    // judged by this count and not by content.
    const auto rows = std::count(screen.begin(), screen.end(), '\n');

    std::atomic<int> wrong{0};
    std::atomic<int> served{0};
    // A plain string without a lock: only the thread that finds noted still false writes it, and
    // it is read after the joins.
    std::string first_wrong;
    std::atomic<bool> noted{false};
    const auto note = [&](const std::string &request, const std::string &reply) {
        ++wrong;
        if (!noted.exchange(true)) first_wrong = request + " -> " + reply.substr(0, 300);
    };
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the other captures are references to
        // locals that outlive the joined threads.
        clients.emplace_back([&, t] {
            for (int i = 0; i < kRequestsPerThread; ++i) {
                std::string request;
                std::string reply;
                std::string data;
                bool right = false;
                // Adding t shifts the threads against each other: at i = 0 they begin with kinds
                // 0, 1, 2, 3, 4, 5, 0, 1, so different commands overlap.
                switch ((i + t) % 6) {
                    case 0:
                        request =
                            "{\"cmd\":\"capture-pane\",\"session\":\"load\",\"strip_ws\":1}\n";
                        reply = send(request);
                        // Line feeds are counted after decoding, since in the reply text they are
                        // still escapes.
                        right = data_of(reply, "\"}\n", &data) && is_reply_line(reply) &&
                                std::count(data.begin(), data.end(), '\n') == rows;
                        break;
                    case 1:
                        request =
                            "{\"cmd\":\"send-keys\",\"session\":\"load\",\"keys\":\"k Enter\"}\n";
                        reply = send(request);
                        // Two bytes: the letter k and one for the Enter key.
                        right = reply == "{\"status\":\"ok\",\"rc\":0,\"written\":2}\n";
                        break;
                    case 2:
                        // The request carries the JSON escape for a line feed, which the daemon
                        // decodes, so w and the line feed make the two bytes written.
                        request = "{\"cmd\":\"write\",\"session\":\"load\",\"data\":\"w\\n\"}\n";
                        reply = send(request);
                        right = reply == "{\"status\":\"ok\",\"rc\":0,\"written\":2}\n";
                        break;
                    case 3: {
                        request = "{\"cmd\":\"read\",\"session\":\"load\",\"max_len\":512}\n";
                        reply = send(request);
                        const size_t at = reply.rfind("\",\"len\":");
                        // How much a read returns depends on timing, so the reply is checked
                        // against itself: len must equal the number of decoded bytes, and that may
                        // not exceed the requested 512. The number starts 8 characters after at,
                        // the length of the marker; the npos test must come before atoi uses that
                        // position.
                        right = data_of(reply, "\",\"len\":", &data) && is_reply_line(reply) &&
                                at != std::string::npos &&
                                atoi(reply.c_str() + at + 8) == static_cast<int>(data.size()) &&
                                data.size() <= 512;
                        break;
                    }
                    case 4:
                        request = "{\"cmd\":\"list-panes\",\"session\":\"load\"}\n";
                        reply = send(request);
                        right = without_pids_and_times(reply) == panes;
                        break;
                    default:
                        request = "{\"cmd\":\"ping\"}\n";
                        reply = send(request);
                        right = reply == "{\"status\":\"ok\",\"rc\":0,\"data\":\"pong\"}\n";
                        break;
                }
                // Counts wrong replies too, so the total of 8 * 2000 = 16000 shows that no thread
                // stopped early, while wrong judges the content.
                ++served;
                if (!right) note(request, reply);
            }
        });
    }
    // The joins must precede the checks below, which read what the threads wrote; destroying a
    // thread that is still joinable would also terminate the program.
    for (auto &c : clients) c.join();
    EXPECT_EQ(served.load(), kThreads * kRequestsPerThread);
    EXPECT_EQ(wrong.load(), 0) << first_wrong;
}

}  // namespace
}  // namespace dvmux::test
