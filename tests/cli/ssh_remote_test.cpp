// dvmux against a server on "another machine": a real sshd of the test's own
// on 127.0.0.1 (its own host key, authorized keys and config, nothing of the
// system's), a client config in the test's directory, and ssh:// addresses
// in every command. Without sshd the tests say they were skipped; with
// DVMUX_REQUIRE_SSHD=1 (CI after install-deps) that is a failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "cli_harness.h"
#include "dvmux.h"

namespace dvmux::test {
namespace {

constexpr const char *kSshd = "/usr/sbin/sshd";

// The directory without its trailing slash. It goes first in the PATH that sshd sets, so the far
// side runs the same dvmux as the tests.
std::string program_dir() {
    const std::string path = dvmux_program();
    return path.substr(0, path.rfind('/'));
}

// Binding to port 0, left by the zeroed address, makes the kernel pick an unused port, and
// getsockname reads which one. The port is released again on return, so another process can take
// it before it is used; start() copes by trying again with a new one. The result is -1 when no
// port could be bound.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// ssh-keygen writes the private key at path and the public one at path.pub, which start() and
// write_config() read back.
bool make_key(const std::string &path) {
    return run_program({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path})
               .status == 0;
}

// The sshd, the keys and the client config every test of the suite shares.
class SshHost {
  public:
    // The members are initialised before this body runs, so start() finds the directory made and
    // pid_ at -1.
    SshHost() { skip_reason_ = start(); }
    // The body runs before dir_ is destroyed, so sshd has ended, and has been waited for, before
    // the directory with its keys and configuration goes away.
    ~SshHost() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Empty means that sshd is up and a login has worked.
    const std::string &skip_reason() const { return skip_reason_; }
    const std::string &dir() const { return dir_.path(); }
    int port() const { return port_; }
    // DVMUX_SSH, the ssh command line reading the test's client config.
    std::string ssh() const { return "ssh -F " + dir() + "/ssh_config"; }

  private:
    // Gives the reason for not running, or an empty string once a login succeeds. The cheap checks
    // come first, before any key is made.
    std::string start() {
        if (access(kSshd, X_OK) != 0)
            return "no sshd at /usr/sbin/sshd (scripts/install-deps installs openssh-server)";
        if (getuid() == 0 && access("/run/sshd", F_OK) != 0)
            return "sshd run by root needs /run/sshd (scripts/install-deps makes it)";
        const std::string d = dir();
        // wrong_key is made but never added to authorized_keys, which is why the host refuses it.
        if (!make_key(d + "/host_key") || !make_key(d + "/key") || !make_key(d + "/bare_key") ||
            !make_key(d + "/wrong_key"))
            return "ssh-keygen failed";
        // The bare key logs in with a PATH that has no dvmux on it.
        write_file(d + "/authorized_keys",
                   read_file(d + "/key.pub") + "restrict,command=\"PATH=/usr/bin:/bin; eval " +
                       "\\\"$SSH_ORIGINAL_COMMAND\\\"\" " + read_file(d + "/bare_key.pub"));
        // HOME on the far side is this directory, so the shells there read this file. Its prompt,
        // "inner$", is what tests wait for to know that a remote shell is ready.
        write_file(d + "/.bashrc", "PS1='inner$ '\n");
        const char *user = getenv("USER");
        const std::string login = user != nullptr && user[0] != '\0' ? user : "root";
        // The port may be taken between free_port() and sshd's own bind, so each attempt picks a
        // new one and writes the configuration again. An sshd that does not accept a login within
        // 10 seconds is ended and pid_ goes back to -1, which keeps the loop going; a pid_ above 0
        // ends it.
        for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
            port_ = free_port();
            write_config(login);
            pid_ = spawn();
            if (pid_ > 0 && !wait_until([&] { return answers(); }, std::chrono::seconds(10))) {
                kill(pid_, SIGTERM);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
        // Each spawn() truncates the file, so this is what the last attempt said.
        if (pid_ < 0) return "sshd did not start: " + read_file(d + "/sshd.err");
        return "";
    }

    // Writes the server's and the client's side together, since both carry port_ and must agree on
    // it. It has to run before spawn(), because sshd reads its configuration as it starts.
    void write_config(const std::string &login) {
        const std::string d = dir();
        // SHLVL=1 keeps bash from reading the account's ~/.bashrc for ssh
        // commands: the test's shells are its own, whatever the account's setup.
        write_file(d + "/sshd_config",
                   "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + d +
                       "/host_key\n" + "AuthorizedKeysFile " + d + "/authorized_keys\nPidFile " +
                       d +
                       "/sshd.pid\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                       "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                       "PermitRootLogin prohibit-password\nLogLevel ERROR\n"
                       "SetEnv PATH=" +
                       program_dir() + ":/usr/bin:/bin SHLVL=1 SHELL=/bin/bash HOME=" + d +
                       " HISTFILE=/dev/null\n");
        // IdentitiesOnly and IdentityAgent none limit each alias to the key named here. Otherwise
        // a key from the user's agent could log in where a refusal is expected.
        std::string client;
        for (const auto &[alias, key] : {std::pair<std::string, std::string>{"dvtest", "key"},
                                         {"dvbare", "bare_key"},
                                         {"dvwrong", "wrong_key"}})
            client += "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
                      "\n  User " + login + "\n  IdentityFile " + d + "/" + key +
                      "\n  IdentitiesOnly yes\n  IdentityAgent none\n  UserKnownHostsFile " + d +
                      "/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
                      "  StrictHostKeyChecking yes\n  LogLevel ERROR\n";
        write_file(d + "/ssh_config", client);
        // The client checks host keys strictly and would refuse an unknown host, so the key is put
        // in place beforehand. A port other than 22 is looked up as [host]:port, hence the
        // brackets.
        write_file(d + "/known_hosts",
                   "[127.0.0.1]:" + std::to_string(port_) + " " + read_file(d + "/host_key.pub"));
    }

    // -D keeps sshd in the foreground, so the pid returned is that of sshd itself and can be
    // signalled and waited for. -e sends its log to stderr, which the child has pointed at
    // sshd.err. If execl fails, _exit leaves without running the exit handlers copied from the
    // test process. A failed fork returns -1, which start() treats as one more failed attempt.
    pid_t spawn() {
        const std::string d = dir();
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string err = d + "/sshd.err";
            freopen(err.c_str(), "w", stderr);
            execl(kSshd, kSshd, "-D", "-e", "-f", (d + "/sshd_config").c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // waitpid with WNOHANG returns the pid only if sshd has already ended, and then no login is
    // tried. Otherwise a full login that runs "true" shows that the port, the keys and both
    // configurations work together, which an open port alone would not. BatchMode makes ssh fail
    // instead of asking a question.
    bool answers() const {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) return false;
        return run_program({"/usr/bin/ssh", "-F", dir() + "/ssh_config", "-T", "-o",
                            "BatchMode=yes", "dvtest", "true"},
                           {}, std::chrono::seconds(10))
                   .status == 0;
    }

    TempDir dir_;
    std::string skip_reason_;
    // Above 0 only while there is an sshd to stop; the retry loop and the destructor both go by
    // it.
    pid_t pid_ = -1;
    int port_ = -1;
};

// Set from SetUpTestSuite to TearDownTestSuite, so the tests share one sshd and must not change
// its files in a way that others would notice.
SshHost *g_host = nullptr;

class SshRemote : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { g_host = new SshHost(); }
    static void TearDownTestSuite() {
        delete g_host;
        g_host = nullptr;
    }

    // daemon_ is assigned only after the checks pass. It stays empty when the test is skipped or
    // fails here, and TearDown, which runs in those cases too, then has no server to kill.
    void SetUp() override {
        if (!g_host->skip_reason().empty()) {
            const char *required = getenv("DVMUX_REQUIRE_SSHD");
            if (required != nullptr && strcmp(required, "1") == 0)
                FAIL() << "sshd is required here (DVMUX_REQUIRE_SSHD=1) but: "
                       << g_host->skip_reason();
            GTEST_SKIP() << "SKIPPED: sshd cannot start: " << g_host->skip_reason();
        }
        // The pid separates runs going on at the same time and the test name separates tests, so
        // no test meets the server or the sessions of another.
        daemon_ = "ssh-test-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void TearDown() override {
        // The status is ignored, because a test may have killed its server already.
        if (!daemon_.empty()) run_dvmux({"kill-server", "--daemon", url()}, env());
    }

    std::string url(const std::string &alias = "dvtest") const {
        return "ssh://" + alias + "/" + daemon_;
    }

    EnvList env() const { return {{"DVMUX_SSH", g_host->ssh()}, {"SSH_AUTH_SOCK", ""}}; }

    // The command and the address go in front of the caller's arguments, so a "--" among those
    // still separates the words of the command to run. An empty address stands for the test's own
    // server.
    RunResult remote(const std::string &cmd, std::vector<std::string> args,
                     const std::string &address = "") const {
        args.insert(args.begin(), {cmd, "--daemon", address.empty() ? url() : address});
        return run_dvmux(args, env());
    }

    std::string daemon_;
};

TEST_F(SshRemote, CommandsDriveASessionOnTheOtherMachine) {
    // No step starts a server on the other side: this is the first command to name it, and it has
    // to succeed all the same.
    RunResult r = remote("new-session", {"--session", "work"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = remote("list-sessions", {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("work"), std::string::npos) << r.out;
    r = remote("wait-for", {"--session", "work", "--text", "inner$", "--timeout-ms", "10000"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The shell works out the sum, so "remote-42" appears only in the output. Waiting for text
    // that was typed as it stands could match the echoed command line before it ran.
    r = remote("send-keys", {"--session", "work", "--keys", "\"echo remote-$((6*7))\" Enter"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = remote("wait-for", {"--session", "work", "--text", "remote-42", "--timeout-ms", "10000"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = remote("capture-pane", {"--session", "work"});
    EXPECT_NE(r.out.find("remote-42"), std::string::npos) << r.out;
    // The output and the status 3 belong to the command on the far side; both have to come back
    // through ssh unchanged.
    r = remote("run", {"--session", "work", "--", "echo ran; (exit 3)"});
    EXPECT_EQ(r.out, "ran\n") << r.err;
    EXPECT_EQ(r.status, 3) << r.err;
    // The environment names the server as the option does.
    r = run_dvmux({"has-session", "--session", "work"},
                  {{"DVMUX_SSH", g_host->ssh()}, {"DVMUX_DAEMON", url()}});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SshRemote, ASubscriptionRunsThroughTheBridge) {
    ASSERT_EQ(remote("new-session", {"--session", "sub"}).status, 0);
    ASSERT_EQ(remote("wait-for", {"--session", "sub", "--text", "inner$"}).status, 0);
    // subscribe holds the main thread until the session ends, so the typing and the kill happen
    // here. The session is killed only after the wait for the marker, and that kill is what lets
    // subscribe return.
    std::thread killer([&] {
        wait_until([&] { return remote("list-sessions", {}).status == 0; });
        remote("send-keys", {"--session", "sub", "--keys", "\"echo seen-$((1+1))\" Enter"});
        remote("wait-for", {"--session", "sub", "--text", "seen-2", "--timeout-ms", "10000"});
        remote("kill-session", {"--session", "sub"});
    });
    const RunResult r = remote("subscribe", {"--session", "sub"});
    killer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"status\":\"ok\",\"rc\":0}\n", 0), 0u) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find("seen-2"), std::string::npos);
    EXPECT_NE(r.out.find("{\"event\":\"end\",\"reason\":\"session ended\"}"), std::string::npos);
}

TEST_F(SshRemote, FailuresSayWhatWentWrongAndExit3) {
    struct Case {
        const char *name;
        std::string address;
        const char *says;
    } cases[] = {
        {"no dvmux on the PATH", url("dvbare"), "dvmux was not found on dvbare"},
        {"a key the host refuses", url("dvwrong"), "authentication refused by dvwrong"},
        {"nothing listening", "ssh://127.0.0.1:" + std::to_string(free_port()) + "/x",
         "127.0.0.1 is unreachable"},
    };
    for (const Case &c : cases) {
        const RunResult r = remote("list-sessions", {}, c.address);
        EXPECT_EQ(r.status, 3) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        // None of these failures is cured by starting a serve on this machine, so the messages
        // must not mention it.
        EXPECT_EQ(r.err.find("dvmux serve"), std::string::npos) << c.name << ": " << r.err;
    }
    // ssh would read a host that begins with a dash as an option. The address is rejected as a
    // usage error, status 2, and not as an unreachable server, status 3.
    const RunResult bad = remote("ping", {}, "ssh://-oProxyCommand=x/y");
    EXPECT_EQ(bad.status, 2) << bad.err;
}

// run exits 125 for a failure of dvmux's own (3 and 4 are codes a command may give).
TEST_F(SshRemote, AServerKilledMidRunEndsTheCommandWithExit125) {
    // The server is this test's child only by way of ssh; it is killed below.
    ASSERT_EQ(remote("new-session", {"--session", "long"}).status, 0);
    // Written by the waiter thread and read only after the join.
    RunResult r;
    std::thread waiter([&] { r = remote("run", {"--session", "long", "--", "sleep 60"}); });
    // The command line on the screen shows that the run has reached the remote shell, so the kill
    // below hits a run in progress.
    wait_until([&] {
        return remote("capture-pane", {"--session", "long"}).out.find("sleep 60") !=
               std::string::npos;
    });
    // Killed outright, the server answers nothing more: the bridge closes the connection.
    const RunResult info = remote("server-info", {});
    const size_t at = info.out.find("\"pid\":");
    ASSERT_NE(at, std::string::npos) << info.out << info.err;
    // The 6 skips the characters of "pid": with its quotes and colon, and atoi stops at the first
    // character that is no digit. The pid is valid here because the "remote" server runs on this
    // same machine.
    EXPECT_EQ(kill(atoi(info.out.c_str() + at + 6), SIGKILL), 0);
    waiter.join();
    EXPECT_EQ(r.status, 125) << r.out << r.err;
    EXPECT_NE(r.err.find("closed the connection"), std::string::npos) << r.err;
}

TEST_F(SshRemote, RunOnManyHostsPrintsEachAndATable) {
    const std::string hosts_file = g_host->dir() + "/hosts-" + daemon_;
    write_file(hosts_file, "# the build boxes\ndvtest\n\ndvbare\n");
    // With several hosts, --daemon takes the bare server name and each host completes it to an
    // address. Hosts given by option come before those in the file, and the comment and the blank
    // line in the file are skipped. dvtest is named in both and runs twice, so the table has three
    // rows.
    RunResult r = run_dvmux({"run", "--daemon", daemon_, "--hosts", "dvtest", "--hosts-file",
                             hosts_file, "--", "echo on-$((1+1))"},
                            env());
    // One failing host makes the whole run exit 1; that host's own code, 3, is in its block and in
    // the table.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("=== dvtest (exit 0)\non-2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("=== dvbare (exit 3)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dvmux was not found on dvbare"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HOST    EXIT\ndvtest  0\ndvtest  0\ndvbare  3\n"), std::string::npos)
        << r.out;
    r = run_dvmux({"run", "--daemon", daemon_, "--hosts", "dvtest,dvtest", "--", "true"}, env());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Each host's output comes as its run ends: the slow host's command waits
// for a file the test makes only once the fast host's block was printed.
TEST_F(SshRemote, RunOnManyHostsPrintsEachHostAsItEnds) {
    const std::string d = g_host->dir();
    const std::string flag = d + "/flag-" + daemon_;
    const std::string out = d + "/out-" + daemon_;
    // The output goes to a file, so that the test can read it while the command is still running.
    // The single quotes keep the loop from the local shell and pass it on as one argument.
    std::string line = std::string(dvmux_program()) + " run --daemon " + daemon_ +
                       " --hosts dvtest,dvbare -- 'while [ ! -e " + flag +
                       " ]; do sleep 0.05; done; echo slow-done' > " + out;
    RunResult r;
    std::thread runner([&] {
        r = run_program({"/bin/sh", "-c", line}, env(), std::chrono::seconds(60));
    });
    // The result is kept for later and not asserted at once: returning here would leave the slow
    // host waiting for its file and would destroy a thread that was never joined, which ends the
    // process.
    const bool fast_first =
        wait_until([&] { return read_file(out).find("=== dvbare (exit 3)") != std::string::npos; },
                   std::chrono::seconds(30));
    write_file(flag, "");
    runner.join();
    EXPECT_TRUE(fast_first) << read_file(out);
    const std::string text = read_file(out);
    // dvtest comes first in --hosts but its block is printed second, since it ended last. The
    // table checked next keeps the order in which the hosts were given.
    EXPECT_LT(text.find("=== dvbare"), text.find("=== dvtest (exit 0)\nslow-done\n")) << text;
    EXPECT_NE(text.find("HOST    EXIT\ndvtest  0\ndvbare  3\n"), std::string::npos) << text;

    // With --json each host is one JSON line: the run's own reply, or null and why.
    r = run_dvmux({"run", "--daemon", daemon_, "--json", "--hosts", "dvtest,dvbare", "--",
                   "echo js-$((4+4))"},
                  env());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("{\"host\":\"dvtest\",\"exit\":0,\"reply\":{\"status\":\"ok\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"output\":\"js-8\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"host\":\"dvbare\",\"exit\":3,\"reply\":null,\"stderr\":\"dvmux: "
                         "dvmux was not found on dvbare"),
              std::string::npos)
        << r.out;
    // The table would not be JSON, so it must be absent from this output.
    EXPECT_EQ(r.out.find("HOST"), std::string::npos) << r.out;
}

// The screen of a session of the library in this process: the terminal attach runs in.
std::string local_screen(const char *session) {
    dv_server *server = dv_server_instance();
    // The server lock is held from the lookup until the text is captured, so the session and its
    // pane cannot go away in between. The terminal's own lock is taken inside it and released
    // first.
    dv_server_lock(server);
    dv_pane *pane = dv_window_active_pane(dv_session_active_window(dv_session_find(session)));
    dv_vt *vt = pane != nullptr ? pane->vt : nullptr;
    dv_vt_lock(vt);
    char *text = vt != nullptr ? dv_vt_capture_text(vt, 1, 0, 0) : nullptr;
    dv_vt_unlock(vt);
    dv_server_unlock(server);
    // The captured text is the caller's to free, so it is copied into a string first. A missing
    // pane or text gives an empty string, which the callers' waits treat as not shown yet.
    std::string copy = text != nullptr ? text : "";
    free(text);
    return copy;
}

// Takes the length from the string and holds the server lock over both the lookup and the write. A
// line needs "\r" at its end, as the Enter key would send.
void local_type(const char *session, const std::string &bytes) {
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_session_write(dv_session_find(session), bytes.data(), static_cast<int>(bytes.size()));
    dv_server_unlock(server);
}

TEST_F(SshRemote, AttachShowsTheRemoteSessionAndTypesIntoIt) {
    const char *outer = "ssh-attach-outer";
    ScopedEnv ssh("DVMUX_SSH", g_host->ssh().c_str());
    ScopedEnv shell("SHELL", "/bin/sh");
    // An interactive sh reads the file named by ENV, which gives the outer shell its own prompt.
    // The variables and the file must be in place before the session is created, because its shell
    // takes them over as it starts.
    ScopedEnv rc("ENV", (g_host->dir() + "/outer.rc").c_str());
    write_file(g_host->dir() + "/outer.rc", "PS1='outer$ '\n");
    ASSERT_NE(dv_session_create(outer, g_host->dir().c_str(), 80, 24), nullptr);
    const auto shows = [&](const std::string &text) {
        return wait_until([&] { return local_screen(outer).find(text) != std::string::npos; },
                          std::chrono::seconds(20));
    };
    ASSERT_TRUE(shows("outer$"));
    // Nothing created the session "far" before, so attach has to make it. The echo typed behind
    // attach runs once attach returns and shows its exit status; the typed line holds "$?", so
    // "attach-exit=0" can match only the result.
    local_type(outer, std::string(dvmux_program()) + " attach --daemon " + url() +
                          " --session far; echo attach-exit=$?\r");
    EXPECT_TRUE(shows("inner$")) << local_screen(outer);
    local_type(outer, "echo over-ssh-$((6*7))\r");
    // The line breaks around the text demand a row of its own, which is the output and not the
    // command line.
    EXPECT_TRUE(shows("\nover-ssh-42\n")) << local_screen(outer);
    local_type(outer, "\x1c");  // the detach key
    EXPECT_TRUE(shows("attach-exit=0")) << local_screen(outer);
    EXPECT_TRUE(shows("[detached from session far]")) << local_screen(outer);
    // Detaching ends only the client: the session is still there on the server.
    EXPECT_EQ(remote("has-session", {"--session", "far"}).status, 0);
    dv_session_kill(outer);
}

TEST_F(SshRemote, PythonConnectsThroughTheBridge) {
    // PYTHON_PACKAGE_DIR is a string literal that the compiler joins with its neighbours, so the
    // script imports the package from that directory. It reports the dvbare failure as a caught
    // exception and still ends with status 0.
    const std::string script = "import sys; sys.path.insert(0, '" PYTHON_PACKAGE_DIR
                               "')\n"
                               "import dvmux\n"
                               "c = dvmux.connect('" +
                               url() +
                               "')\n"
                               "s = c.new_session('py')\n"
                               "print(s.run('echo py-$((2+3))').output)\n"
                               "print(sorted(x.name for x in c.sessions()))\n"
                               "try:\n"
                               "    dvmux.connect('" +
                               url("dvbare") +
                               "').sessions()\n"
                               "except dvmux.Error as e:\n"
                               "    print('error:', e)\n";
    write_file(g_host->dir() + "/py-" + daemon_ + ".py", script);
    const RunResult r =
        run_program({"/usr/bin/python3", g_host->dir() + "/py-" + daemon_ + ".py"}, env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("py-5\n['py']\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("error: dvmux was not found on dvbare"), std::string::npos) << r.out;
    // The example runs one command on several hosts from threads.
    const RunResult multi =
        run_program({"/usr/bin/python3", MULTI_HOST_EXAMPLE, "dvtest/" + daemon_, "dvbare", "--",
                     "echo $((3*5))"},
                    {{"DVMUX_SSH", g_host->ssh()}, {"PYTHONPATH", PYTHON_PACKAGE_DIR}});
    // dvbare has no dvmux to run, so the example exits 1 although dvtest succeeded and its output,
    // 15, is printed.
    EXPECT_EQ(multi.status, 1) << multi.out << multi.err;
    EXPECT_NE(multi.out.find("=== dvtest/" + daemon_ + " (exit 0)\n15\n"), std::string::npos)
        << multi.out << multi.err;
    EXPECT_NE(multi.out.find("dvmux was not found on dvbare"), std::string::npos) << multi.out;
}

}  // namespace
}  // namespace dvmux::test
