#include "session/shell_integration.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "session/shell_scripts.h"

namespace dvmux::session {
namespace {

struct init_file {
    const char *name;
    std::string text;
};

std::vector<init_file> init_files() {
    return {
        {"bashrc", k_bash_init},
        {".zshenv", std::string(k_zsh_enter) + "__dvmux_user_file .zshenv\n"},
        {".zprofile", "__dvmux_user_file .zprofile\n"},
        {".zshrc", std::string("__dvmux_user_file .zshrc\n") + k_zsh_hooks +
                       "if [[ ! -o login ]]; then __dvmux_leave; fi\n"},
        {".zlogin", "__dvmux_user_file .zlogin\n__dvmux_leave\n"},
    };
}

bool write_new_file(const std::string &path, const std::string &text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && ok;
}

// A directory of ours that nobody else can enter or change.
bool is_private_dir(const std::string &dir) {
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// Where the private directory goes: the user's runtime directory when it is
// private, else the temporary directory, under a name nobody can guess.
std::string parent_dir() {
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && is_private_dir(runtime)) return runtime;
    return "/tmp";
}

// The init files live in one private directory per process, made on first
// use and made again if it was removed; the process that made it removes it
// when it exits (a forked child leaves it alone).
class init_dir {
  public:
    ~init_dir() {
        if (dir_.empty() || getpid() != owner_) return;
        for (const init_file &f : init_files()) unlink((dir_ + "/" + f.name).c_str());
        rmdir(dir_.c_str());
    }

    // The directory with every file in place, or "" when it cannot be made.
    std::string path() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!dir_.empty() && getpid() == owner_ && intact()) return dir_;
        dir_.clear();
        std::string templ = parent_dir() + "/dvmux-shell-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) return {};
        for (const init_file &f : init_files()) {
            if (!write_new_file(templ + "/" + f.name, f.text)) return {};
        }
        dir_ = templ;
        owner_ = getpid();
        return dir_;
    }

  private:
    bool intact() const {
        if (!is_private_dir(dir_)) return false;
        for (const init_file &f : init_files()) {
            struct stat st;
            const std::string file = dir_ + "/" + f.name;
            if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
                return false;
        }
        return true;
    }

    std::mutex lock_;
    std::string dir_;
    pid_t owner_ = 0;
};

init_dir s_init_dir;

std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool shell_integration_start(const std::string &shell_path, pty::shell_start *out) {
    const std::string name = base_name(shell_path);
    if (name != "bash" && name != "zsh") return false;
    const std::string dir = s_init_dir.path();
    if (dir.empty()) return false;
    if (name == "bash") {
        out->args = {"--rcfile", dir + "/bashrc"};
        return true;
    }
    const char *user_zdotdir = getenv("ZDOTDIR");
    out->env = {"ZDOTDIR=" + dir};
    if (user_zdotdir != nullptr) out->env.push_back(std::string("DVMUX_USER_ZDOTDIR=") + user_zdotdir);
    return true;
}

}  // namespace dvmux::session
