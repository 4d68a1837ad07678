// The caller of the entry that runs on this thread.
#include "caller.h"

#include <unistd.h>

#include "plat/devices.h"
#include "plat/errors.h"

namespace plat::devices {
namespace {

// Holds one caller identity per thread, which an EntryScope replaces during an entry call and the
// Current functions read; outside any scope they give zeros and FALSE.
thread_local CallerIdentity t_caller;

}  // namespace

CallerIdentity HostIdentity() {
  CallerIdentity id;
  id.pid = DWORD(::getpid());
  id.uid = DWORD(::geteuid());
  id.openId = 0;
  id.fromHost = true;
  return id;
}

// saved_ copies the old identity before the body overwrites it, so scopes can nest, provided they
// end in reverse order on their own thread.
EntryScope::EntryScope(const CallerIdentity& id, DWORD lastError) : saved_(t_caller) {
  t_caller = id;
  SetError(lastError);
}

// Only the identity goes back; the last error the entry left stays on the thread.
EntryScope::~EntryScope() { t_caller = saved_; }

void EntryScope::SetError(DWORD error) { ::SetLastError(error); }

DWORD EntryScope::LastError() const { return ::GetLastError(); }

DWORD CurrentCallerProcessId() { return t_caller.pid; }
DWORD CurrentCallerUserId() { return t_caller.uid; }
DWORD CurrentOpenId() { return t_caller.openId; }
BOOL CurrentCallIsFromHost() { return t_caller.fromHost ? TRUE : FALSE; }

}  // namespace plat::devices

