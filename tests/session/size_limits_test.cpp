// Sizes of sessions and panes: 1..DV_MAX_COLS columns and 1..DV_MAX_ROWS
// rows. A size beyond is refused before anything is allocated or any child's
// terminal is told a size that its 16-bit fields would wrap; a pane that
// cannot get its screen is not made at all.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/session_fixture.h"

namespace dvmux::test {
namespace {

constexpr const char *kName = "sizes";

int session_count() {
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    const int count = server->session_count;
    dv_server_unlock(server);
    return count;
}

// The size the child's terminal reports.
winsize terminal_size(const dv_pane *pane) {
    winsize ws{};
    ioctl(pane->pty.master_fd, TIOCGWINSZ, &ws);
    return ws;
}

template <typename F>
void with_pane(F f) {
    dv_server *server = dv_server_instance();
    dv_server_lock(server);
    dv_window *window = dv_session_active_window(dv_session_find(kName));
    ASSERT_NE(window, nullptr);
    f(window, window->panes[0]);
    dv_server_unlock(server);
}

using SessionSizes = SessionTest;

TEST_F(SessionSizes, CreateRefusesSizesBeyondTheLimits) {
    const int beyond[][2] = {
        {DV_MAX_COLS + 1, 24}, {80, DV_MAX_ROWS + 1}, {70000, 24}, {2200000, 0}, {100000, 100000}};
    for (const auto &size : beyond) {
        EXPECT_EQ(dv_session_create(kName, nullptr, size[0], size[1]), nullptr) << size[0];
        EXPECT_EQ(session_count(), 0);
    }
    ASSERT_NE(dv_session_create(kName, nullptr, DV_MAX_COLS, DV_MAX_ROWS), nullptr);
    with_pane([](dv_window *window, dv_pane *pane) {
        EXPECT_EQ(window->cols, DV_MAX_COLS);
        EXPECT_EQ(pane->vt->rows, DV_MAX_ROWS);
        EXPECT_EQ(terminal_size(pane).ws_col, DV_MAX_COLS);
        EXPECT_EQ(terminal_size(pane).ws_row, DV_MAX_ROWS);
    });
}

TEST_F(SessionSizes, ResizesBeyondTheLimitsChangeNothing) {
    ASSERT_NE(dv_session_create(kName, nullptr, 80, 24), nullptr);
    with_pane([](dv_window *window, dv_pane *pane) {
        dv_session *session = dv_session_find(kName);
        EXPECT_EQ(dv_session_set_size(session, 3000, 3000), -1);
        EXPECT_EQ(dv_session_set_size(session, 70000, 24), -1);
        EXPECT_EQ(dv_session_set_size(session, 80, DV_MAX_ROWS + 1), -1);
        EXPECT_EQ(dv_window_resize_pane(window, 0, 70000, 10), -1);
        EXPECT_EQ(dv_window_resize_pane(window, 0, 10, DV_MAX_ROWS + 1), -1);
        EXPECT_EQ(dv_pty_resize(&pane->pty, 70000, 10), -1);
        EXPECT_EQ(dv_pty_resize(&pane->pty, -5, 10), -1);
        EXPECT_EQ(session->cols, 80);
        EXPECT_EQ(window->cols, 80);
        EXPECT_EQ(pane->width, 80);
        EXPECT_EQ(pane->vt->cols, 80);
        EXPECT_EQ(terminal_size(pane).ws_col, 80);
        EXPECT_EQ(terminal_size(pane).ws_row, 24);
        // The limits themselves are sizes like any other.
        EXPECT_EQ(dv_window_resize_pane(window, 0, DV_MAX_COLS, 0), 0);
        EXPECT_EQ(terminal_size(pane).ws_col, DV_MAX_COLS);
    });
    // A screen its reader was feeding meanwhile takes the size once the
    // registry is let go.
    with_pane([](dv_window *, dv_pane *pane) { EXPECT_EQ(pane->vt->cols, DV_MAX_COLS); });
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child process whose address space has no room for a screen of the
// largest size: the session is not made, and no child was started for it.
// (The sanitizers reserve address space of their own, so they skip this.)
TEST_F(SessionSizes, PaneWithoutRoomForItsScreenIsNotMade) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long pages = 0;
        FILE *statm = fopen("/proc/self/statm", "r");
        if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) _exit(2);
        fclose(statm);
        // Room for small blocks, not for the two grids of 2000 x 1000 cells (80 MB).
        const rlim_t room = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (32 << 20);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        if (dv_session_create(kName, nullptr, DV_MAX_COLS, DV_MAX_ROWS) != nullptr) _exit(1);
        _exit(session_count() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace dvmux::test
