// Daemon names to socket paths.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "dvmux.h"
#include "support/test_support.h"

namespace dvmux::test {
namespace {

// The buffer starts full of '#', so the text returned comes from the call alone, which has to end
// it with a null itself.
std::string endpoint(const char *name) {
    char out[256];
    memset(out, '#', sizeof out);
    dv_ipc_get_endpoint(name, out, sizeof out);
    return out;
}

TEST(IpcEndpoint, NamesMapToPathsUnderTmp) {
    struct Case {
        const char *user;  // null: unset
        const char *name;
        const char *path;
    };
    // Only a leading slash makes a name a path of its own; "a/b" is still wrapped in the prefix
    // and suffix. An empty USER is kept as it is, giving the double dash, while an unset one
    // becomes "default".
    const Case cases[] = {
        {"ann", nullptr, "/tmp/dvmux-ann-daemon.sock"},
        {"ann", "", "/tmp/dvmux-ann-daemon.sock"},
        {"ann", "work", "/tmp/dvmux-ann-work.sock"},
        {"ann", "daemon", "/tmp/dvmux-ann-daemon.sock"},
        {"ann", "/run/ctl.sock", "/run/ctl.sock"},
        {"ann", "/", "/"},
        {"ann", "a/b", "/tmp/dvmux-ann-a/b.sock"},
        {nullptr, nullptr, "/tmp/dvmux-default-daemon.sock"},
        {nullptr, "work", "/tmp/dvmux-default-work.sock"},
        {"", nullptr, "/tmp/dvmux--daemon.sock"},
    };
    for (const Case &c : cases) {
        ScopedEnv user("USER", c.user);
        EXPECT_EQ(endpoint(c.name), c.path)
            << (c.user ? c.user : "(unset)") << " " << (c.name ? c.name : "(null)");
    }
}

TEST(IpcEndpoint, PathIsCutToTheBuffer) {
    ScopedEnv user("USER", "ann");
    char out[16];
    memset(out, '#', sizeof out);
    // Size 10 leaves room for nine characters and the null; the '#' at index 10 shows that nothing
    // was written past the given size.
    dv_ipc_get_endpoint(nullptr, out, 10);
    EXPECT_STREQ(out, "/tmp/dvmu");
    EXPECT_EQ(out[10], '#');

    // With size 0 not even the null may be written.
    memset(out, '#', sizeof out);
    dv_ipc_get_endpoint(nullptr, out, 0);
    EXPECT_EQ(out[0], '#');
    dv_ipc_get_endpoint(nullptr, nullptr, 10);  // nothing to write into
}

}  // namespace
}  // namespace dvmux::test
