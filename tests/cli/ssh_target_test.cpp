// The ssh:// address, the ssh command line made of it, and ssh's failures in words.
#include "remote/ssh_target.h"

#include <gtest/gtest.h>

namespace dvmux::cli {
namespace {

TEST(SshTarget, ReadsEachPartOfTheAddress) {
    struct Case {
        const char *url;
        const char *user, *host, *port, *daemon;
    } cases[] = {
        {"ssh://box", "", "box", "", ""},
        {"ssh://me@box.lan:2222/ci", "me", "box.lan", "2222", "ci"},
        {"ssh://box//tmp/s.sock", "", "box", "", "/tmp/s.sock"},
        {"ssh://box:22/", "", "box", "22", ""},
    };
    for (const Case &c : cases) {
        SshTarget t;
        std::string error;
        ASSERT_TRUE(parse_ssh_url(c.url, &t, &error)) << c.url << ": " << error;
        EXPECT_EQ(t.user, c.user) << c.url;
        EXPECT_EQ(t.host, c.host) << c.url;
        EXPECT_EQ(t.port, c.port) << c.url;
        EXPECT_EQ(t.daemon, c.daemon) << c.url;
    }
}

// Besides a leading dash in user or host, the table holds an empty host, a space, a shell
// character, bad ports and a single slash. Each refusal must also leave a text in error.
TEST(SshTarget, RefusesWhatSshWouldReadAsAnOption) {
    for (const char *url : {"ssh://", "ssh://-oProxyCommand=x", "ssh://a b", "ssh://box:port",
                            "ssh://-me@box", "ssh://box;rm", "ssh://box:123456", "ssh:/box"}) {
        SshTarget t;
        std::string error;
        EXPECT_FALSE(parse_ssh_url(url, &t, &error)) << url;
        EXPECT_FALSE(error.empty()) << url;
    }
}

TEST(SshTarget, RunsTheBridgeWithEveryWordQuoted) {
    SshTarget t;
    std::string error;
    ASSERT_TRUE(parse_ssh_url("ssh://me@box:2200/it's", &t, &error));
    // The base command is split at runs of spaces, so the double space must not yield an empty
    // argument.
    const std::vector<std::string> argv =
        ssh_argv(t, "ssh  -F cfg", {"bridge", "--daemon", t.daemon});
    // The remote command is one argument because a shell on the far side splits it again. In it's
    // the quote is closed, escaped and reopened: 'it'\''s'.
    const std::vector<std::string> want = {
        "ssh",           "-F", "cfg",  "-T",     "-o",
        "BatchMode=yes", "-p", "2200", "me@box", "dvmux 'bridge' '--daemon' 'it'\\''s'"};
    EXPECT_EQ(argv, want);
}

TEST(SshTarget, SaysWhatSshsFailureMeans) {
    SshTarget t;
    t.host = "box";
    struct Case {
        int status;
        const char *err, *says;
    } cases[] = {
        {127, "bash: line 1: dvmux: command not found\n", "dvmux was not found on box"},
        {127, "sh: 1: dvmux: not found\n", "dvmux was not found on box"},
        {255, "me@box: Permission denied (publickey).\n", "authentication refused by box"},
        {255, "ssh: connect to host box port 22: Connection refused\n", "box is unreachable"},
        {255, "ssh: Could not resolve hostname box: Name or service not known\n",
         "box is unreachable"},
        {255, "Host key verification failed.\n", "the host key of box could not be verified"},
        {2, "dvmux: unknown command 'bridge'\n", "the dvmux on box is too old"},
        {9, "something else\n", "ssh to box ended with status 9 (something else)"},
    };
    // rfind from position 0 can match only at the start, so says is compared as a prefix.
    for (const Case &c : cases)
        EXPECT_EQ(ssh_failure(t, c.status, c.err).rfind(c.says, 0), 0u)
            << c.err << " -> " << ssh_failure(t, c.status, c.err);
}

}  // namespace
}  // namespace dvmux::cli
