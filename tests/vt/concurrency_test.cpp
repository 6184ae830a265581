// A reader thread feeds a screen while another thread captures, scrolls the
// viewport and resizes it: every exported function takes the screen's lock,
// so each capture sees the screen between two feeds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace dvmux::test
