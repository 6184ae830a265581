// News of the registry for whoever follows sessions without polling: every
// eventfd registered here is written when a thread lets go of its outermost
// hold of the registry lock, since windows, panes, focus and sizes change
// only under that lock. A follower checks what it cares about itself.
#pragma once

namespace dvmux::session {

// Registers or forgets an eventfd; add is false when memory runs out.
bool add_registry_waiter(int fd) noexcept;
void remove_registry_waiter(int fd) noexcept;

// Holds the registry lock for a scope without waking the waiters when it is
// let go: a follower's own reads must not wake the others (nor itself).
class QuietRegistryLock {
  public:
    QuietRegistryLock();
    ~QuietRegistryLock();
    QuietRegistryLock(const QuietRegistryLock &) = delete;
    QuietRegistryLock &operator=(const QuietRegistryLock &) = delete;

  private:
    bool outer_quiet_;
};

// The holds this thread has of the registry lock.
int registry_depth();

// Called by dv_server_lock and dv_server_unlock.
void note_registry_locked();
// True when this release ends the thread's outermost hold and is to wake the
// waiters once the lock is free.
bool note_registry_unlocked();
void wake_registry_waiters();
// A child of fork() follows none of the parent's sessions, and its forking
// thread's hold of the lock is gone with the lock made anew.
void forget_registry_waiters_in_child();

}  // namespace dvmux::session
