// The identity of the caller of the entry that runs on the current thread (see
// plat/devices.h) and the thread's last error as the entry sees it, set by the host around
// every entry call. Driver modules share the platform's libraries with their host, so both
// see one caller identity and one last error per thread.
#pragma once

#include <sys/types.h>

#include "plat/visibility.h"
#include "plat/types.h"

namespace plat::devices {

struct CallerIdentity {
  DWORD pid = 0;
  DWORD uid = 0;
  DWORD openId = 0;
  bool fromHost = false;
};

// The identity of the host process itself, for the calls the host makes on its own.
CallerIdentity HostIdentity();

// Around one entry call: sets the caller identity and the last error the entry starts
// with, and afterwards tells the last error the entry left. Restores the previous identity
// when it ends.
class KV_EXPORT EntryScope {  // exported for the dispatcher fuzz target, which plays a host call
 public:
  EntryScope(const CallerIdentity& id, DWORD lastError);
  ~EntryScope();
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;

  // The last error the entry left on this thread.
  DWORD LastError() const;
  // Sets the last error again before a further entry call in the same scope.
  void SetError(DWORD error);

 private:
  CallerIdentity saved_;
};

}  // namespace plat::devices
