// The session list falls back to the default daemon only when this process
// cannot build its own list, that is when allocation fails. This program
// replaces malloc so that chosen calls fail, in the library as well.
#include <errno.h>
#include <gtest/gtest.h>
#include <stddef.h>

#include <atomic>
#include <string>

#include "host_process.h"
#include "ipc_test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DVMUX_SANITIZER_OWNS_MALLOC 1
#else
static std::atomic<int> s_failing_mallocs{0};

extern "C" void *__libc_malloc(size_t size);

// The C library's own calls (strdup in the list) come here as well.
extern "C" void *malloc(size_t size) {
    if (s_failing_mallocs.load(std::memory_order_relaxed) > 0 &&
        s_failing_mallocs.fetch_sub(1) > 0) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
#endif

namespace dvmux::test {
namespace {

// The local list first tries its buffer, then its "[]" copy.
std::string list_with_failed_allocations() {
#ifndef DVMUX_SANITIZER_OWNS_MALLOC
    s_failing_mallocs = 2;
#endif
    std::string list = dvmux_session_list_json();
#ifndef DVMUX_SANITIZER_OWNS_MALLOC
    s_failing_mallocs = 0;
#endif
    return list;
}

class IpcListFallback : public IpcTest {};

TEST_F(IpcListFallback, ListComesFromTheDefaultDaemonWhenTheLocalOneFails) {
#ifdef DVMUX_SANITIZER_OWNS_MALLOC
    GTEST_SKIP() << "the sanitizer owns malloc, so allocations cannot be made to fail here";
#endif
    HostProcess host({"remote1", "remote2"});
    ASSERT_TRUE(host.ready());
    EXPECT_STREQ(dvmux_session_list_json(), "[]") << "this process holds no sessions";
    EXPECT_EQ(without_pids_and_times(list_with_failed_allocations()),
              "[{\"name\":\"remote1\",\"windows\":1,\"panes\":1,\"created\":0,\"active_window\":0,"
              "\"attached\":0},{\"name\":\"remote2\",\"windows\":1,\"panes\":1,\"created\":0,"
              "\"active_window\":0,\"attached\":0}]");
    EXPECT_EQ(host.finish(), 0);
    // No daemon to ask: the list is empty.
    EXPECT_EQ(list_with_failed_allocations(), "[]");
}

}  // namespace
}  // namespace dvmux::test
