/*
 * Polls conditions, keeps scratch directories and environment changes for the life of an object,
 * and runs Python scripts. run_python builds on the other helpers: it writes the script and its
 * input into a TempDir, then collects the child's output through a pipe before the directory goes
 * away.
 */
#include "support/test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace dvmux::test {

bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // The last call counts a condition that came true just before the deadline.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "dvmux-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ then holds the real name; on failure path_ stays
    // empty.
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // With an error code, a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_old_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv.
    if (had_old_) old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_old_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void write_file(const std::string &path, const std::string &bytes) {
    // The temporary stream is closed when this statement ends, so run_python's child finds
    // complete files.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string run_python(const std::string &script, const std::string &input) {
    TempDir dir;
    write_file(dir.path() + "/script.py", script);
    write_file(dir.path() + "/input", input);
    const std::string command =
        "python3 " + dir.path() + "/script.py < " + dir.path() + "/input 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "(python3 did not start)";
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = pclose(pipe);
    // A child ended by a signal counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "(python3 failed)";
    return out;
}

}  // namespace dvmux::test
