/*
 * Draws an SVG as PNG bytes by running an external rasterizer as a filter, and encodes bytes as
 * base64. svg_to_png starts the child through spawn_filter, and pump then writes the SVG to its
 * stdin while reading the PNG from its stdout, watching the deadline and the cancel descriptor in
 * the same poll loop. The child is reaped whatever pump returns, and its exit status and output
 * decide the result. pump closes the stdin pipe on each of its paths; svg_to_png closes the stdout
 * pipe.
 */
#include "mcp/raster.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace dvmux::cli::mcp {
namespace {

long long now_ms() {
    timespec ts{};
    // The monotonic clock keeps a deadline in place when the wall clock is set.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The child's stdin and stdout as pipes (its stderr goes nowhere, so nothing
// but the protocol reaches our stdout); -1 when it cannot be started.
pid_t spawn_filter(const char *const argv[], int *to_child, int *from_child) {
    int in[2], out[2];
    // Close-on-exec keeps our write end out of the child, which would otherwise hold its own stdin
    // open and never see its end. The copies dup2 makes on 0 and 1 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The calling thread blocks signals; the child starts with none blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char **>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // While we held this end too, reading the output would never reach its end, even after the
    // child exits.
    close(out[1]);
    if (rc != 0) {
        close(in[1]), close(out[0]);
        return -1;
    }
    // Only our write end stops blocking; the child's read end is a separate open file description
    // and blocks as a filter expects.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    *to_child = in[1];
    *from_child = out[0];
    return pid;
}

// Feeds input and collects output until the child closes its stdout; false
// on a timeout or a cancellation.
bool pump(int to_child, int from_child, const std::string &input, std::string *output,
          int cancel_fd, long long deadline) {
    size_t sent = 0;
    char buf[65536];
    for (;;) {
        // Closing the pipe tells the filter that its input is complete; an empty input closes it
        // in the first round. poll skips the -1 left here, as it does a cancel_fd of -1.
        if (sent == input.size() && to_child >= 0) close(to_child), to_child = -1;
        pollfd fds[3] = {{from_child, POLLIN, 0}, {to_child, POLLOUT, 0}, {cancel_fd, POLLIN, 0}};
        const long long left = deadline - now_ms();
        if (left <= 0) break;
        const int n = poll(fds, 3, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || fds[2].revents != 0) break;
        // Writing and reading in one loop keeps both sides from blocking on full pipes. After a
        // lasting write error the rest counts as sent, so the next round closes the pipe while the
        // output is still read to its end.
        if (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
            const ssize_t w = write(to_child, input.data() + sent, input.size() - sent);
            if (w > 0)
                sent += static_cast<size_t>(w);
            else if (errno != EAGAIN && errno != EINTR)
                sent = input.size();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t r = read(from_child, buf, sizeof buf);
            if (r == 0) {
                if (to_child >= 0) close(to_child);
                return true;
            }
            if (r > 0) output->append(buf, static_cast<size_t>(r));
        }
    }
    if (to_child >= 0) close(to_child);
    return false;
}

}  // namespace

bool svg_to_png(const std::string &svg, std::string *png, std::string *why, int cancel_fd,
                int timeout_ms) {
    const char *const argv[] = {kRasterizer, "--format=png", nullptr};
    int to_child = -1, from_child = -1;
    const pid_t pid = spawn_filter(argv, &to_child, &from_child);
    if (pid < 0) {
        *why = std::string("No rasterizer for a PNG: ") + kRasterizer +
               " (Debian package librsvg2-bin) is not installed; the SVG is given";
        return false;
    }
    const bool done = pump(to_child, from_child, svg, png, cancel_fd, now_ms() + timeout_ms);
    close(from_child);
    // A child that pump gave up on may still be running, and waitpid would then block past the
    // deadline.
    if (!done) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done && exited && !png->empty()) return true;
    // 127 is how a child that did start reports that the program could not be executed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        *why = std::string("No rasterizer for a PNG: ") + kRasterizer + " could not be run";
    else
        *why = std::string(kRasterizer) + (done ? " failed to draw the SVG" : " took too long");
    png->clear();
    return false;
}

std::string base64(const std::string &bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the unsigned casts a byte above 127 could turn negative and spill into its
        // neighbours' bits.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        // One or two bytes remain, with zero bits in place of the missing ones: "M" gives "TQ=="
        // and "Ma" gives "TWE=".
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], two ? kDigits[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

}  // namespace dvmux::cli::mcp
