// Starting a child on a new pseudo-terminal. Everything the child needs is
// prepared before the fork, so that between fork and exec the child makes only
// async-signal-safe calls: a host with many threads cannot deadlock in it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dvmux.h"
#include "pty/pidfd.h"
#include "pty/pty_internal.h"

extern char **environ;

using dvmux::pty::pidfd_open_child;

namespace {

bool starts_with_any(const char *entry, const std::vector<std::string> &prefixes) {
    for (const std::string &p : prefixes)
        if (strncmp(entry, p.c_str(), p.size()) == 0) return true;
    return false;
}

// "NAME=" of each NAME=value entry.
std::vector<std::string> name_prefixes(const std::vector<std::string> &entries) {
    std::vector<std::string> names;
    for (const std::string &e : entries) names.push_back(e.substr(0, e.find('=') + 1));
    return names;
}

// The program, its arguments and its environment, built in the parent.
struct ChildPlan {
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char *> argv;
    std::vector<char *> envp;
    std::string start_dir;
    int max_fd = 1024;

    ChildPlan(const char *command, const char *dir, const dvmux::pty::shell_start *extra = nullptr,
              const dvmux::pty::program_start *program = nullptr,
              const std::string &resolved = {}) {
        if (program != nullptr) {
            path = resolved;
            args = program->argv;
        } else if (command != nullptr && command[0] != '\0') {
            path = "/bin/sh";
            args = {"sh", "-c", command};
        } else {
            // The shell's name is its full path, so it does not start as a login shell.
            path = dvmux::pty::user_shell_path();
            args = {path};
            if (extra != nullptr) args.insert(args.end(), extra->args.begin(), extra->args.end());
        }
        const std::vector<std::string> *added = program != nullptr ? &program->env
                                                : extra != nullptr ? &extra->env
                                                                   : nullptr;
        const std::vector<std::string> names =
            added != nullptr ? name_prefixes(*added) : std::vector<std::string>{};
        std::vector<std::string> replaced = names;
        replaced.insert(replaced.end(), {"TERM=", "COLORTERM="});
        for (char **e = environ; e != nullptr && *e != nullptr; ++e)
            if (!starts_with_any(*e, replaced)) env.emplace_back(*e);
        // An added entry of the same name takes the place of these two.
        for (const char *fixed : {"TERM=xterm-256color", "COLORTERM=truecolor"})
            if (!starts_with_any(fixed, names)) env.emplace_back(fixed);
        if (added != nullptr) env.insert(env.end(), added->begin(), added->end());
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (dir != nullptr) start_dir = dir;
        struct rlimit lim;
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
            max_fd = lim.rlim_cur > 65536 ? 65536 : static_cast<int>(lim.rlim_cur);
    }
};

// The terminal attributes every child starts with; all other flags stay off.
struct termios child_termios() {
    struct termios t;
    memset(&t, 0, sizeof t);
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    t.c_line = 0;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = 0x1C;
    t.c_cc[VERASE] = 0x7F;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VEOF] = 0x04;
    t.c_cc[VSUSP] = 0x1A;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

// Closes every descriptor from 3 up; the child must not inherit another
// pane's terminal or a control socket that the host left open.
void close_from_3(int max_fd) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
    for (int fd = 3; fd < max_fd; ++fd) close(fd);
}

[[noreturn]] void exec_child(const ChildPlan &plan, int slave) {
    // Start from default signal handling and an empty mask, whatever the host set.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close_from_3(plan.max_fd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!plan.start_dir.empty() && chdir(plan.start_dir.c_str()) != 0) {
        // The program starts in the inherited directory instead.
    }
    execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    _exit(127);
}

// Opens a master and its slave, both close-on-exec, the slave set up with the
// child's attributes and size. Returns the master, or -1 with errno set.
int open_terminal(int cols, int rows, int *slave_out) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    int slave = -1;
    if (grantpt(master) == 0 && unlockpt(master) == 0) {
        slave = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            char name[128];
            if (ptsname_r(master, name, sizeof name) == 0)
                slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
    }
    if (slave < 0) {
        int saved = errno;
        close(master);
        errno = saved;
        return -1;
    }
    struct termios attrs = child_termios();
    tcsetattr(slave, TCSANOW, &attrs);
    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master, TIOCSWINSZ, &ws);
    *slave_out = slave;
    return master;
}

// Starts the child without copying the host: posix_spawn shares the host's
// memory until the exec (as vfork does), so its cost does not grow with the
// host's threads, mappings and panes. The child leads a new session, and
// opening the terminal by name there makes it the controlling terminal.
// -1 when anything fails, the directory and the exec included: fork_child
// then gives those their usual outcome (directory ignored, exit status 127).
pid_t spawn_child(const ChildPlan &plan, int master) {
    char slave_name[128];
    if (ptsname_r(master, slave_name, sizeof slave_name) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    const bool ready = posix_spawnattr_setflags(&attr, flags) == 0 &&
                       posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
                       posix_spawnattr_setsigmask(&attr, &none) == 0 &&
                       (plan.start_dir.empty() || posix_spawn_file_actions_addchdir_np(
                                                      &actions, plan.start_dir.c_str()) == 0) &&
                       posix_spawn_file_actions_addopen(&actions, 0, slave_name, O_RDWR, 0) == 0 &&
                       posix_spawn_file_actions_adddup2(&actions, 0, 1) == 0 &&
                       posix_spawn_file_actions_adddup2(&actions, 0, 2) == 0 &&
                       posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    pid_t pid = -1;
    if (ready && posix_spawn(&pid, plan.path.c_str(), &actions, &attr, plan.argv.data(),
                             plan.envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t fork_child(const ChildPlan &plan, int slave) {
    // Block signals so that no host handler runs in the child before exec.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) exec_child(plan, slave);
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return pid;
}

int spawn(dv_pty *pty, const ChildPlan &plan) {
    int slave = -1;
    int master = open_terminal(pty->cols, pty->rows, &slave);
    if (master < 0) {
        perror("forkpty");
        return -1;
    }
    pid_t pid = spawn_child(plan, master);
    if (pid < 0) pid = fork_child(plan, slave);
    int saved = errno;
    close(slave);
    if (pid < 0) {
        close(master);
        errno = saved;
        perror("forkpty");
        return -1;
    }
    // Until the descriptor is open the child can only have been collected by
    // a host that waits for any child, and its id cannot have come round again.
    const int pidfd = pidfd_open_child(pid);
    if (pidfd < 0) {
        saved = errno;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(master);
        errno = saved;
        perror("pidfd_open");
        return -1;
    }
    pty->pid = pid;
    pty->pidfd = pidfd;
    pty->master_fd = master;
    pty->exit_status = -1;
    __atomic_store_n(&pty->running, 1, __ATOMIC_RELEASE);
    int flags = fcntl(master, F_GETFL);
    if (flags >= 0) fcntl(master, F_SETFL, flags | O_NONBLOCK);
    return 0;
}

bool prepare(dv_pty *pty, int cols, int rows) {
    if (pty == nullptr) return false;
    memset(pty, 0, sizeof *pty);
    pty->master_fd = -1;
    pty->pidfd = -1;
    if (cols > DV_MAX_COLS || rows > DV_MAX_ROWS) return false;
    pty->cols = cols >= 1 ? cols : DV_DEFAULT_COLS;
    pty->rows = rows >= 1 ? rows : DV_DEFAULT_ROWS;
    return true;
}

// The value of NAME in the entries (the last one), else in the host's environment.
std::string env_value(const std::vector<std::string> &entries, const char *name) {
    const std::string prefix = std::string(name) + "=";
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        if (e->compare(0, prefix.size(), prefix) == 0) return e->substr(prefix.size());
    const char *host = getenv(name);
    return host != nullptr ? host : "/usr/local/bin:/usr/bin:/bin";
}

// 0 when path can run, else the errno that says why not.
int why_not_runnable(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EACCES;
    return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

int open_planned(dv_pty *pty, const char *command, const char *start_dir, int cols, int rows,
                 const dvmux::pty::shell_start *extra) {
    if (!prepare(pty, cols, rows)) return -1;
    try {
        ChildPlan plan(command, start_dir, extra);
        return spawn(pty, plan);
    } catch (...) {
        return -1;
    }
}

}  // namespace

namespace dvmux::pty {

std::string user_shell_path() {
    const char *shell = getenv("SHELL");
    return shell != nullptr && shell[0] != '\0' ? shell : "/bin/bash";
}

int open_shell(dv_pty *pty, const shell_start &start, const char *start_dir, int cols, int rows) {
    return open_planned(pty, nullptr, start_dir, cols, rows, &start);
}

// As execvp looks: the first runnable one in the PATH; the reason told is
// that of a file found but not runnable, else "No such file or directory".
std::string resolve_program(const program_start &start, std::string *error) {
    if (start.argv.empty() || start.argv[0].empty()) {
        *error = "No program to run";
        return {};
    }
    const std::string &name = start.argv[0];
    int why = ENOENT;
    if (name.find('/') != std::string::npos) {
        why = why_not_runnable(name);
        if (why == 0) return name;
    } else {
        const std::string path = env_value(start.env, "PATH");
        for (size_t from = 0; from <= path.size();) {
            size_t to = path.find(':', from);
            if (to == std::string::npos) to = path.size();
            const std::string dir = to > from ? path.substr(from, to - from) : ".";
            const std::string candidate = dir + "/" + name;
            const int reason = why_not_runnable(candidate);
            if (reason == 0) return candidate;
            if (reason != ENOENT && reason != ENOTDIR) why = reason;
            from = to + 1;
        }
    }
    *error = "Cannot run '" + name + "': " + strerror(why);
    return {};
}

int open_program(dv_pty *pty, const program_start &start, const char *start_dir, int cols, int rows,
                 std::string *error) {
    try {
        const std::string path = resolve_program(start, error);
        if (path.empty()) return -1;
        if (!prepare(pty, cols, rows)) {
            *error = "Size out of range";
            return -1;
        }
        ChildPlan plan(nullptr, start_dir, nullptr, &start, path);
        if (spawn(pty, plan) == 0) return 0;
        *error = "Cannot start '" + start.argv[0] + "': " + strerror(errno);
    } catch (...) {
        *error = "Out of memory";
    }
    return -1;
}

}  // namespace dvmux::pty

extern "C" int dv_pty_init_subsystem(void) { return 1; }

extern "C" int dv_pty_open(dv_pty *pty, const char *command, const char *start_dir, int cols,
                           int rows) {
    return open_planned(pty, command, start_dir, cols, rows, nullptr);
}
