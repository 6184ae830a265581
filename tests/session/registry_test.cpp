// The registry: creating, finding, listing and killing sessions, windows and
// the life of a pane's child and reader thread.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dvmux.h"
#include "support/session_fixture.h"

using dvmux::test::wait_until;

namespace {

// Runs the session registry through its C calls with real child processes: tests create sessions
// and windows, then check the returned structs, the JSON list, the screen text and what the kernel
// says of descriptors and children. The static helpers read shared registry state under the server
// lock and hand the result back after unlocking. Several tests compare the absolute session count,
// so each needs an empty registry at its start. Pane pointers are used outside the lock, which
// holds only while the session they belong to has not been killed.
class Registry : public dvmux::test::SessionTest {
  protected:
    // Runs fn with the registry lock held.
    template <class Fn>
    static auto locked(Fn fn) {
        dv_server *server = dv_server_instance();
        dv_server_lock(server);
        // Plain auto drops references, so the value is copied while the lock is held. A pointer
        // returned this way is no longer guarded once the lock is released.
        auto result = fn(server);
        dv_server_unlock(server);
        return result;
    }

    static int session_count() {
        return locked([](dv_server *s) { return s->session_count; });
    }

    static std::string slot_name(int slot) {
        // The characters are copied into a std::string under the lock, since a kill can move
        // another session into this slot.
        return locked([slot](dv_server *s) { return std::string(s->sessions[slot]->name); });
    }

    static dv_pane *first_pane(const char *name, int window = 0) {
        return locked([&](dv_server *) {
            // The lookup runs with the lock already held, as in the lookup test below. An unknown
            // name gives null, but the window index is not checked, so callers pass only windows
            // they have created.
            dv_session *s = dv_session_find(name);
            return s != nullptr ? s->windows[window]->panes[0] : nullptr;
        });
    }

    static std::string capture_all(dv_pane *pane) {
        // Negative line numbers reach into the history, so this range runs from the oldest line
        // that can be kept to the bottom row of the screen. The returned text is the caller's to
        // free.
        char *text = dv_vt_capture_text(pane->vt, 1, -DV_SCROLLBACK_MAX, pane->height - 1);
        std::string out = text;
        free(text);
        return out;
    }

    static bool reader_ended(dv_pane *pane) {
        // The reader thread changes this flag, so it is loaded atomically; acquire order keeps the
        // reads that follow a true result from being moved ahead of it.
        return __atomic_load_n(&pane->reader_running, __ATOMIC_ACQUIRE) == 0;
    }
};

std::set<int> open_fds(const std::string &pid) {
    std::set<int> fds;
    const std::string dir = "/proc/" + pid + "/fd";
    // A process that has gone, or whose directory cannot be opened, yields an empty set. For
    // "self" the set also holds the descriptor opendir itself uses, which cancels out when two
    // such counts are compared.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
        closedir(d);
    }
    return fds;
}

std::string exe_of(pid_t pid) {
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminating NUL, so the string is built from the returned length. A failure
    // gives an empty string, which lets callers poll.
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, n) : "";
}

}  // namespace

TEST_F(Registry, CreateRefusesMissingNames) {
    EXPECT_EQ(dv_session_create(nullptr, nullptr, 80, 24), nullptr);
    EXPECT_EQ(dv_session_create("", nullptr, 80, 24), nullptr);
    EXPECT_EQ(session_count(), 0);
}

TEST_F(Registry, CreatingALiveNameReturnsThatSessionUnchanged) {
    dv_session *first = dv_session_create("work", nullptr, 100, 30);
    ASSERT_NE(first, nullptr);
    // The second call's directory and its 40 by 10 size are ignored: the same pointer comes back
    // and the size stays 100 by 30.
    EXPECT_EQ(dv_session_create("work", "/tmp", 40, 10), first);
    EXPECT_EQ(session_count(), 1);
    EXPECT_EQ(first->cols, 100);
    EXPECT_EQ(first->rows, 30);
}

TEST_F(Registry, NewSessionHoldsOneWindowWithOnePane) {
    // Taken before the create so that the whole-second creation time can be bracketed from both
    // sides.
    const time_t before = time(nullptr);
    // Sizes of zero or below fall back to the default, so 0 and -3 become 80 columns and 24 rows,
    // and these must reach the window, the layout leaf, the pane and its terminal alike.
    dv_session *s = dv_session_create("shape", nullptr, 0, -3);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "shape");
    EXPECT_GE(s->created, before);
    EXPECT_LE(s->created, time(nullptr));
    EXPECT_EQ(s->cols, 80);
    EXPECT_EQ(s->rows, 24);
    EXPECT_EQ(s->window_count, 1);
    EXPECT_EQ(s->active_window, 0);
    EXPECT_EQ(s->attached, 0);
    dv_window *w = s->windows[0];
    EXPECT_EQ(w->index, 0);
    EXPECT_STREQ(w->name, "main");
    EXPECT_EQ(w->cols, 80);
    EXPECT_EQ(w->rows, 24);
    EXPECT_EQ(w->pane_count, 1);
    // Id 0 went to the first pane, so the next one to hand out is 1.
    EXPECT_EQ(w->next_pane_id, 1);
    EXPECT_EQ(w->active_pane, 0);
    EXPECT_EQ(w->zoomed_pane, -1);
    EXPECT_STREQ(w->layout_name, "even-vertical");
    EXPECT_FALSE(w->sync_panes);
    ASSERT_NE(w->layout, nullptr);
    EXPECT_EQ(w->layout->kind, DV_LAYOUT_LEAF);
    EXPECT_EQ(w->layout->pane_id, 0);
    EXPECT_EQ(w->layout->width, 80);
    EXPECT_EQ(w->layout->height, 24);
    dv_pane *p = w->panes[0];
    EXPECT_EQ(p->id, 0);
    EXPECT_EQ(p->window_index, 0);
    EXPECT_EQ(p->x, 0);
    EXPECT_EQ(p->y, 0);
    EXPECT_EQ(p->width, 80);
    EXPECT_EQ(p->height, 24);
    EXPECT_STREQ(p->command, "");
    EXPECT_GT(p->pty.pid, 0);
    ASSERT_NE(p->vt, nullptr);
    EXPECT_EQ(p->vt->cols, 80);
    EXPECT_EQ(p->vt->rows, 24);
    EXPECT_EQ(p->vt->sb_capacity, DV_SCROLLBACK_MAX);
}

TEST_F(Registry, HoldsAtMost64Sessions) {
    for (int i = 0; i < DV_MAX_SESSIONS; ++i)
        ASSERT_NE(dv_session_create(("s" + std::to_string(i)).c_str(), nullptr, 20, 5), nullptr);
    EXPECT_EQ(dv_session_create("one-too-many", nullptr, 20, 5), nullptr);
    // Killing one session frees a place, so the name refused just before is now accepted and the
    // count is back at the limit.
    EXPECT_EQ(dv_session_kill("s10"), 0);
    EXPECT_NE(dv_session_create("one-too-many", nullptr, 20, 5), nullptr);
    EXPECT_EQ(session_count(), DV_MAX_SESSIONS);
}

TEST_F(Registry, KillClosesTheGapKeepingTheOrder) {
    for (const char *n : {"a", "b", "c"}) ASSERT_NE(dv_session_create(n, nullptr, 20, 5), nullptr);
    EXPECT_EQ(dv_session_kill("b"), 0);
    ASSERT_EQ(session_count(), 2);
    EXPECT_EQ(slot_name(0), "a");
    // "c" moves from slot 2 down to slot 1, so slots stay contiguous and in creation order.
    EXPECT_EQ(slot_name(1), "c");
    EXPECT_EQ(dv_session_kill("b"), -1);
    EXPECT_EQ(dv_session_kill(nullptr), -1);
    EXPECT_EQ(dv_session_exists("b"), 0);
    EXPECT_EQ(dv_session_exists("c"), 1);
    EXPECT_EQ(dv_session_exists(nullptr), 0);
}

TEST_F(Registry, WindowsAreNamedByIndexAndTheNewOneIsActive) {
    dv_session *s = dv_session_create("win", nullptr, 30, 8);
    ASSERT_NE(s, nullptr);
    // A null and an empty name are treated alike: both take "win" plus the index. Creation already
    // made window 0, so the first new one is 1.
    EXPECT_EQ(dv_session_new_window(s, nullptr, nullptr), 1);
    EXPECT_EQ(dv_session_new_window(s, "", nullptr), 2);
    EXPECT_EQ(dv_session_new_window(s, "logs", "exec sleep 60"), 3);
    EXPECT_STREQ(s->windows[1]->name, "win1");
    EXPECT_STREQ(s->windows[2]->name, "win2");
    EXPECT_STREQ(s->windows[3]->name, "logs");
    EXPECT_STREQ(s->windows[3]->panes[0]->command, "exec sleep 60");
    EXPECT_EQ(s->windows[3]->cols, 30);
    EXPECT_EQ(s->active_window, 3);
    EXPECT_EQ(dv_session_select_window(s, -1), -1);
    // Four windows give indexes 0 to 3, so 4 is the first one out of range. A refused selection
    // leaves the active window as it was.
    EXPECT_EQ(dv_session_select_window(s, 4), -1);
    EXPECT_EQ(s->active_window, 3);
    EXPECT_EQ(dv_session_select_window(s, 1), 0);
    EXPECT_EQ(s->active_window, 1);
    EXPECT_EQ(dv_session_new_window(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(dv_session_select_window(nullptr, 0), -1);
}

TEST_F(Registry, The33rdWindowIsRefused) {
    dv_session *s = dv_session_create("many", nullptr, 20, 5);
    ASSERT_NE(s, nullptr);
    // Starts at 1 because the session already has window 0; the last index accepted is
    // DV_MAX_WINDOWS - 1.
    for (int i = 1; i < DV_MAX_WINDOWS; ++i)
        ASSERT_EQ(dv_session_new_window(s, nullptr, "exec sleep 60"), i);
    EXPECT_EQ(dv_session_new_window(s, nullptr, "exec sleep 60"), -1);
    EXPECT_EQ(s->window_count, DV_MAX_WINDOWS);
    EXPECT_EQ(s->active_window, DV_MAX_WINDOWS - 1);
}

TEST_F(Registry, LookupsReturnNullForWhatIsMissing) {
    dv_session *s = dv_session_create("look", nullptr, 20, 5);
    ASSERT_NE(s, nullptr);
    dv_server_lock(dv_server_instance());
    EXPECT_EQ(dv_session_find("look"), s);
    EXPECT_EQ(dv_session_find("Look"), nullptr);
    EXPECT_EQ(dv_session_find(nullptr), nullptr);
    dv_window *w = dv_session_active_window(s);
    EXPECT_EQ(w, s->windows[0]);
    EXPECT_EQ(dv_window_active_pane(w), w->panes[0]);
    EXPECT_EQ(dv_window_find_pane(w, 1), nullptr);
    EXPECT_EQ(dv_window_find_pane(nullptr, 0), nullptr);
    EXPECT_EQ(dv_window_active_pane(nullptr), nullptr);
    EXPECT_EQ(dv_session_active_window(nullptr), nullptr);
    // An index past the window count is planted to show that the lookup checks its range. It is
    // put back before unlocking, so no other user of the session meets it.
    s->active_window = 7;
    EXPECT_EQ(dv_session_active_window(s), nullptr);
    s->active_window = 0;
    dv_server_unlock(dv_server_instance());
    // Locking and unlocking a null server must simply return.
    dv_server_lock(nullptr);
    dv_server_unlock(nullptr);
}

TEST_F(Registry, LongNamesAreMatchedByTheirStoredCut) {
    const std::string long_name(70, 'a');
    const std::string cut(63, 'a');
    // Differs from the 70-letter name only after the 63rd character, so both are stored as the
    // same 63 letters and name the same session.
    const std::string other = cut + "zzzz";
    dv_session *s = dv_session_create(long_name.c_str(), nullptr, 20, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->name), cut);
    EXPECT_EQ(dv_session_create(other.c_str(), nullptr, 20, 5), s);
    EXPECT_EQ(dv_session_create(cut.c_str(), nullptr, 20, 5), s);
    EXPECT_EQ(session_count(), 1);
    EXPECT_EQ(dv_session_exists(long_name.c_str()), 1);
    // One letter shorter than the stored name: the whole cut name must match, not just a prefix of
    // it.
    EXPECT_EQ(dv_session_exists(std::string(62, 'a').c_str()), 0);
    EXPECT_EQ(dv_session_kill(other.c_str()), 0);
    EXPECT_EQ(session_count(), 0);
}

TEST_F(Registry, ListIsEmptyWithoutSessions) {
    char *text = dv_session_list_json();
    EXPECT_STREQ(text, "[]");
    free(text);
}

TEST_F(Registry, ListDescribesEachSession) {
    dv_session *s = dv_session_create("work", nullptr, 20, 5);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dv_session_new_window(s, nullptr, "exec sleep 60"), 1);
    char *text = dv_session_list_json();
    // The panes field counts across all windows, here one in each of two. The comparison is exact,
    // so field order and spacing are part of what is checked.
    const std::string expected =
        "[{\"name\":\"work\",\"windows\":2,\"panes\":2,\"created\":" + std::to_string(s->created) +
        ",\"active_window\":1,\"attached\":0}]";
    EXPECT_EQ(std::string(text), expected);
    free(text);
}

TEST_F(Registry, ListEscapesNamesAndGrowsPastItsFirstBuffer) {
    ASSERT_NE(dv_session_create("say \"hi\"\\\n", nullptr, 20, 5), nullptr);
    for (int i = 0; i < 40; ++i) {
        // At most 57 characters, below the 63 that are kept, so the number at the end survives and
        // the 40 names stay distinct.
        const std::string name = std::string(55, 'n') + std::to_string(i);
        ASSERT_NE(dv_session_create(name.c_str(), nullptr, 20, 5), nullptr);
    }
    char *text = dv_session_list_json();
    const std::string list = text;
    free(text);
    EXPECT_GT(list.size(), 4096u);
    // rfind from position 0 can match only at the start, which makes it a prefix test. The quotes,
    // the backslash and the newline must each appear escaped.
    EXPECT_EQ(list.rfind("[{\"name\":\"say \\\"hi\\\"\\\\\\n\",", 0), 0u) << list.substr(0, 80);
    EXPECT_EQ(list.back(), ']');
    // No name contains a brace, so each one opens an object: 40 numbered sessions and the first.
    EXPECT_EQ(std::count(list.begin(), list.end(), '{'), 41);
    EXPECT_NE(list.find(std::string(55, 'n') + "39\""), std::string::npos);
}

TEST_F(Registry, PaneOfAnExitedChildStaysWithItsLastScreen) {
    dv_session *s = dv_session_create("short", nullptr, 40, 6);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dv_session_new_window(s, nullptr, "echo bye-bye; exit 3"), 1);
    dv_pane *pane = first_pane("short", 1);
    // Once the reader has ended, no more output is fed to the screen, so the capture below is
    // final.
    ASSERT_TRUE(wait_until([&] { return reader_ended(pane); }));
    // The reader collects the child as soon as it ends.
    EXPECT_TRUE(wait_until([&] { return pane->pty.exit_status == 3; }));
    EXPECT_NE(capture_all(pane).find("bye-bye"), std::string::npos);
    EXPECT_EQ(s->windows[1]->pane_count, 1);
    EXPECT_EQ(dv_session_kill("short"), 0);
}

TEST_F(Registry, AllOutputOfAnExitingChildReachesTheScreen) {
    dv_session *s = dv_session_create("burst", nullptr, 80, 24);
    ASSERT_NE(s, nullptr);
    // The 65536 characters come without a newline and wrap at 80 columns into 820 rows, so most
    // must be found in the history. A chunk lost when the child exits would lower the count.
    ASSERT_EQ(dv_session_new_window(s, nullptr, "head -c 65536 /dev/zero | tr '\\000' x"), 1);
    dv_pane *pane = first_pane("burst", 1);
    ASSERT_TRUE(wait_until([&] { return reader_ended(pane); }));
    const std::string all = capture_all(pane);
    EXPECT_EQ(std::count(all.begin(), all.end(), 'x'), 65536);
}

TEST_F(Registry, LinesOfAnExitingChildArriveComplete) {
    dv_session *s = dv_session_create("lines", nullptr, 80, 24);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dv_session_new_window(s, nullptr, "seq 1 20000"), 1);
    dv_pane *pane = first_pane("lines", 1);
    ASSERT_TRUE(wait_until([&] { return reader_ended(pane); }));
    std::string expected;
    for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\n";
    std::string all = capture_all(pane);
    // Blank lines ahead of the first number are removed so that the text starts at "1". If nothing
    // but blank lines arrived, everything is erased and the comparison fails.
    all.erase(0, all.find_first_not_of('\n'));
    // Only the expected length is compared, which leaves out blank rows below the last number.
    EXPECT_EQ(all.substr(0, expected.size()), expected);
}

TEST_F(Registry, ChildSeesNoOtherDescriptor) {
    // This session and the second one's first window hold terminals of their own, whose
    // descriptors a careless start of the next child would pass on.
    ASSERT_NE(dv_session_create("first", nullptr, 20, 5), nullptr);
    dv_session *s = dv_session_create("second", nullptr, 20, 5);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dv_session_new_window(s, nullptr, "exec sleep 60"), 1);
    const pid_t pid = first_pane("second", 1)->pty.pid;
    // exec keeps the pid, so the executable's name tells when the shell has become sleep. Looking
    // earlier would list descriptors of the process before that.
    ASSERT_TRUE(wait_until([&] { return exe_of(pid).find("sleep") != std::string::npos; }));
    // sleep may hold a locale file open for a moment while it starts; an
    // inherited descriptor would stay.
    const std::set<int> terminal_only{0, 1, 2};
    EXPECT_TRUE(wait_until([&] { return open_fds(std::to_string(pid)) == terminal_only; }))
        << open_fds(std::to_string(pid)).size() << " descriptors open";
}

TEST_F(Registry, WorksWithMoreThan1024DescriptorsOpen) {
    std::vector<int> filler;
    for (int i = 0; i < 1100; ++i) {
        // Close-on-exec keeps these fillers out of the children; they only use up the low numbers
        // in this process.
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        filler.push_back(fd);
    }
    if (filler.size() < 1100) GTEST_SKIP() << "descriptor limit too low";
    dv_session *s = dv_session_create("high", nullptr, 40, 5);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(dv_session_new_window(s, nullptr, "echo above-1024; exec sleep 60"), 1);
    dv_pane *pane = first_pane("high", 1);
    // Confirms the setup worked: the terminal's descriptor lies beyond the 1024 that a standard
    // fd_set can hold, so a reader relying on select could not watch it.
    EXPECT_GE(pane->pty.master_fd, 1024);
    EXPECT_TRUE(
        wait_until([&] { return capture_all(pane).find("above-1024") != std::string::npos; }));
    EXPECT_EQ(dv_session_kill("high"), 0);
    for (int fd : filler) close(fd);
}

TEST_F(Registry, NoChildIsLeftAfterKillingSessions) {
    for (int i = 0; i < 100; ++i) {
        const std::string name = "z" + std::to_string(i);
        dv_session *s = dv_session_create(name.c_str(), nullptr, 20, 5);
        ASSERT_NE(s, nullptr);
        // One pane still running, one whose child ended on its own.
        ASSERT_EQ(dv_session_new_window(s, nullptr, i % 2 ? "exec sleep 60" : "true"), 1);
        ASSERT_EQ(dv_session_kill(name.c_str()), 0);
    }
    int status;
    // With WNOHANG, 0 would mean a child is still running and a pid would mean one was left
    // uncollected. Only -1 with ECHILD says there are none, and since nothing is waited for here,
    // each kill must have collected its children before returning.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Registry, CreateAndKillCyclesLeaveTheDescriptorCount) {
    // Even one descriptor lost per cycle would show as 200 extra at the end.
    const size_t before = open_fds("self").size();
    for (int i = 0; i < 200; ++i) {
        ASSERT_NE(dv_session_create("cycle", nullptr, 20, 5), nullptr);
        ASSERT_EQ(dv_session_kill("cycle"), 0);
    }
    EXPECT_EQ(open_fds("self").size(), before);
}

TEST_F(Registry, ThreadsCreateListAndKillAtOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                // Names are unique per thread and round, so no thread can kill a session another
                // is checking, and at most four of these sessions live at once.
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                dv_session *s = dv_session_create(name.c_str(), nullptr, 20, 5);
                EXPECT_NE(s, nullptr);
                // The text is not checked, because other threads change the registry meanwhile;
                // the call is there to walk the list while sessions come and go.
                free(dv_session_list_json());
                EXPECT_EQ(dv_session_exists(name.c_str()), 1);
                EXPECT_EQ(dv_session_kill(name.c_str()), 0);
            }
        });
    }
    // All threads must finish before the count is read, or their live sessions would be included.
    for (auto &th : threads) th.join();
    EXPECT_EQ(session_count(), 0);
}
