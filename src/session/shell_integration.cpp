#include "session/shell_integration.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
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

// A short stable name for the files' text, so builds whose files differ
// never share a folder (FNV-1a).
std::string text_hash() {
    uint64_t hash = 1469598103934665603ull;
    for (const init_file &f : init_files())
        for (const char c : f.name + std::string(1, '\0') + f.text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

bool holds_text(const std::string &path, const std::string &text) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_size != static_cast<off_t>(text.size()))
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::string held(text.size(), '\0');
    const ssize_t n = read(fd, held.data(), held.size());
    close(fd);
    return n == static_cast<ssize_t>(text.size()) && held == text;
}

// Puts the file in place whole: written under a name of this process, then
// renamed over, so a shell never reads half of it and processes filling the
// folder at once do no harm.
bool place_file(const std::string &dir, const init_file &f) {
    const std::string path = dir + "/" + f.name;
    if (holds_text(path, f.text)) return true;
    const std::string part = dir + "/.part-" + std::to_string(getpid()) + "-" + f.name;
    unlink(part.c_str());
    if (!write_new_file(part, f.text) || rename(part.c_str(), path.c_str()) != 0) {
        unlink(part.c_str());
        return false;
    }
    return true;
}

// The init files live in one private folder per user and build, shared by
// every process and never removed, so a process killed outright leaves
// nothing of its own behind. When that folder cannot be ours (someone else
// made it first), a folder of this process is made instead and removed when
// the process exits (a forked child leaves it alone).
class init_dir {
  public:
    ~init_dir() {
        if (own_.empty() || getpid() != owner_) return;
        for (const init_file &f : init_files()) unlink((own_ + "/" + f.name).c_str());
        rmdir(own_.c_str());
    }

    // The folder with every file in place, or "" when it cannot be made.
    std::string path() {
        std::lock_guard<std::mutex> hold(lock_);
        if (!dir_.empty() && intact()) return dir_;
        dir_.clear();
        const std::string shared =
            parent_dir() + "/dvmux-shell-" + std::to_string(geteuid()) + "-" + text_hash();
        if (mkdir(shared.c_str(), 0700) != 0 && errno != EEXIST) return private_dir();
        if (!is_private_dir(shared)) return private_dir();
        for (const init_file &f : init_files())
            if (!place_file(shared, f)) return private_dir();
        dir_ = shared;
        return dir_;
    }

  private:
    std::string private_dir() {
        if (!own_.empty() && getpid() == owner_) {
            dir_ = own_;
            if (intact()) return dir_;
        }
        dir_.clear();
        std::string templ = parent_dir() + "/dvmux-shell-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) return {};
        own_ = templ;
        owner_ = getpid();
        for (const init_file &f : init_files()) {
            if (!write_new_file(templ + "/" + f.name, f.text)) return {};
        }
        dir_ = templ;
        return dir_;
    }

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
    std::string dir_;  // the folder in use
    std::string own_;  // this process's own folder, when one was made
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
    if (user_zdotdir != nullptr)
        out->env.push_back(std::string("DVMUX_USER_ZDOTDIR=") + user_zdotdir);
    return true;
}

}  // namespace dvmux::session
