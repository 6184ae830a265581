// A reader thread feeds a screen while another thread captures, scrolls the
// viewport and resizes it: every exported function takes the screen's lock,
// so each capture sees the screen between two feeds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "vt/host_queries.h"
#include "vt/screen_copy.h"
#include "vt_test_support.h"

namespace dvmux::test {
namespace {

TEST(VtConcurrency, CapturesSeeWholeFeedsWhileAnotherThreadFeeds) {
    screen_ptr vt = make_screen(20, 6, 50);
    // Within a chunk row 0 is erased and written again, so only a capture
    // taken in the middle of a chunk can see it without "first".
    const std::string chunk = "\x1b[31mline of text\x1b[m\r\nend\x1b[1;1H\x1b[2Kfirst\r\n";
    feed(vt.get(), chunk);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i) feed(vt.get(), chunk);
        done = true;
    });
    int captures = 0;
    while (!done || captures == 0) {
        char *text = dv_vt_capture_text(vt.get(), 1, 0, 0);
        const std::string screen = text;
        std::free(text);
        size_t lines = 0;
        for (char c : screen) lines += c == '\n';
        EXPECT_EQ(lines, 6u);
        ASSERT_EQ(screen.compare(0, 6, "first\n"), 0) << screen;
        dv_vt_scroll(vt.get(), captures % 2 ? 3 : -3);
        char *json = dv_vt_capture_json(vt.get(), -5, 2);
        std::free(json);
        if (captures % 50 == 0) dv_vt_resize(vt.get(), 20 + captures % 3, 6);
        ++captures;
    }
    reader.join();
    EXPECT_GT(captures, 0);
}

// Every capture copies its lines under the screen's lock and formats them
// with the lock let go: a feed that starts once the copy is made ends before
// the formatting begins, and the capture shows the screen as it was copied.
struct capture_case {
    const char *name;
    std::function<char *(dv_vt *)> capture;
};

dv_vt *g_fed_during_capture = nullptr;
bool g_feed_ended = false;

void feed_from_another_thread(dv_vt *vt) {
    auto fed = std::async(std::launch::async, [vt] { feed(vt, "\x1b[2J\x1b[Hafter"); });
    g_feed_ended = fed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    g_fed_during_capture = vt;
}

TEST(VtConcurrency, CapturesFormatWithTheScreenLetGo) {
    auto styled = [](const char *format) {
        return [format](dv_vt *vt) {
            char error[128];
            return dv_vt_capture_as(vt, format, -100, 39, 0, error, sizeof error);
        };
    };
    const capture_case cases[] = {
        {"text", [](dv_vt *vt) { return dv_vt_capture_text(vt, 1, -100, 39); }},
        {"json", [](dv_vt *vt) { return dv_vt_capture_json(vt, -100, 39); }},
        {"as text", styled("text")},
        {"as ansi", styled("ansi")},
        {"as html", styled("html")},
        {"as svg", styled("svg")},
        {"as json", styled("json")},
    };
    for (const capture_case &c : cases) {
        SCOPED_TRACE(c.name);
        screen_ptr vt = make_screen(400, 40, 200);
        for (int i = 0; i < 120; ++i) feed(vt.get(), "before " + std::to_string(i) + "\r\n");
        g_fed_during_capture = nullptr;
        g_feed_ended = false;
        vt::g_after_capture_copy = feed_from_another_thread;
        char *text = c.capture(vt.get());
        vt::g_after_capture_copy = nullptr;
        ASSERT_NE(text, nullptr);
        const std::string captured = text;
        std::free(text);
        EXPECT_EQ(g_fed_during_capture, vt.get());
        EXPECT_TRUE(g_feed_ended) << "the feed waited for the formatting";
        EXPECT_NE(captured.find("before 119"), std::string::npos);
        EXPECT_EQ(captured.find("after"), std::string::npos) << "formatted from the screen";
        EXPECT_EQ(row_text(vt.get(), 0), "after");
    }
}

// A writer of keys reads the input modes while another thread holds the
// screen (a long feed or capture): the modes the screen published at its
// last release, never a wait for the lock.
TEST(VtConcurrency, InputModesReadWithoutTheScreenLock) {
    screen_ptr vt = make_screen(20, 4);
    dv_vt_set_emulation(vt.get(), DV_EMULATION_XTERM);
    feed(vt.get(), "\x1b[?1h\x1b=\x1b[?2004h");
    std::promise<void> release;
    std::promise<void> held;
    std::thread holder([&] {
        dv_vt_lock(vt.get());
        held.set_value();
        release.get_future().wait();
        dv_vt_unlock(vt.get());
    });
    held.get_future().wait();
    auto read = std::async(std::launch::async, [&] { return vt::current_input_modes(vt.get()); });
    const bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(answered) << "the modes waited for the screen's lock";
    const vt::input_modes modes = read.get();
    EXPECT_TRUE(modes.cursor_keys);
    EXPECT_TRUE(modes.keypad);
    EXPECT_TRUE(modes.bracketed_paste);
    feed(vt.get(), "\x1b[?1l\x1b>\x1b[?2004l");
    const vt::input_modes cleared = vt::current_input_modes(vt.get());
    EXPECT_FALSE(cleared.cursor_keys || cleared.keypad || cleared.bracketed_paste);
}

}  // namespace
}  // namespace dvmux::test
