// Helpers shared by the tests: waiting for a condition with a deadline and
// scratch directories. Tests never sleep for a fixed time; they poll.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace dvmux::test {

// The thread sanitizer runs the heaviest tests 5 to 15 times slower; they
// take a smaller size there, as the races it looks for show at either size.
template <typename T>
constexpr T heavy_size(T full, T under_thread_sanitizer) {
#ifdef __SANITIZE_THREAD__
    (void)full;
    return under_thread_sanitizer;
#else
    (void)under_thread_sanitizer;
    return full;
#endif
}

// Polls pred every millisecond until it holds or timeout passes; returns its last value.
bool wait_until(const std::function<bool()> &pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// The whole content of a file, or an empty text when it cannot be read.
std::string read_file(const std::string &path);

// Writes bytes to a file, replacing it.
void write_file(const std::string &path, const std::string &bytes);

// Runs a Python script with input on its standard input; its standard output
// and error, followed by "(python3 failed)" when it did not exit with 0.
std::string run_python(const std::string &script, const std::string &input);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value);  // value null: unset
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    std::string old_;
    bool had_old_;
};

}  // namespace dvmux::test
