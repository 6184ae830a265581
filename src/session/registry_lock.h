// Holds the registry lock for a scope.
#pragma once

#include "dvmux.h"

namespace dvmux::session {

class RegistryLock {
  public:
    RegistryLock() : server_(dv_server_instance()) { dv_server_lock(server_); }
    ~RegistryLock() { dv_server_unlock(server_); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;

  private:
    dv_server *server_;
};

}  // namespace dvmux::session
