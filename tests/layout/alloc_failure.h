// Fails chosen calloc calls of the code linked into a test program and counts
// the blocks it hands out that are not freed. The program is linked with
// --wrap=calloc and --wrap=free, which reroutes the calls of the static
// libraries it contains (not those of the C++ runtime).
#pragma once

namespace dvmux::test {

class AllocWatch {
  public:
    // Counts calls from now on; the call numbered fail_at (from 0) returns
    // null. A negative fail_at fails nothing.
    explicit AllocWatch(int fail_at = -1);
    ~AllocWatch();
    AllocWatch(const AllocWatch &) = delete;
    AllocWatch &operator=(const AllocWatch &) = delete;

    int calls() const;
    // Blocks handed out while watching and not freed yet.
    int live() const;
};

}  // namespace dvmux::test
