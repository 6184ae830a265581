/*
 * Takes the place of calloc and free at link time and, while a watch exists, counts the calloc
 * calls, turns the chosen one into a null and keeps the other blocks in a table until they are
 * freed. The constructor resets the shared statics and the destructor only ends the watching, so
 * two watches must not overlap.
 */
#include "alloc_failure.h"

#include <stddef.h>

extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void __real_free(void *block);

namespace {

// Tests run single-threaded and the watch covers only layout calls, so plain
// statics do.
constexpr int kMaxTracked = 1024;
bool s_watching = false;
int s_fail_at = -1;
int s_calls = 0;
int s_tracked_count = 0;
void *s_tracked[kMaxTracked];

void track(void *block) {
    if (s_tracked_count < kMaxTracked) s_tracked[s_tracked_count++] = block;
}

void untrack(void *block) {
    for (int i = 0; i < s_tracked_count; ++i) {
        if (s_tracked[i] == block) {
            s_tracked[i] = s_tracked[--s_tracked_count];
            return;
        }
    }
}

}  // namespace

extern "C" void *__wrap_calloc(size_t count, size_t size) {
    if (!s_watching) return __real_calloc(count, size);
    // The refused call is counted too: with fail_at 1 the first call gets a block and the second
    // gets null.
    if (s_calls++ == s_fail_at) return nullptr;
    void *block = __real_calloc(count, size);
    if (block != nullptr) track(block);
    return block;
}

extern "C" void __wrap_free(void *block) {
    if (s_watching && block != nullptr) untrack(block);
    __real_free(block);
}

namespace dvmux::test {

AllocWatch::AllocWatch(int fail_at) {
    s_watching = true;
    s_fail_at = fail_at;
    s_calls = 0;
    s_tracked_count = 0;
}

AllocWatch::~AllocWatch() { s_watching = false; }

int AllocWatch::calls() const { return s_calls; }

int AllocWatch::live() const { return s_tracked_count; }

}  // namespace dvmux::test
