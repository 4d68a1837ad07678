// The process-wide state of the services API (one copy per process that loaded it): the
// module handle, the access level with the initialised flag, the per-call numbering and
// the radio-capabilities cache. The device handle lives in service_device.h.
//
// Locks, in the order they are taken: the capabilities lock (held while the capabilities
// are fetched, which makes a service call), then the call lock (only around the call
// counter) and the device lock of service_device.h (only around the handle swap).
#pragma once

#include "plat/types.h"
#include "wys/radio_records.h"

namespace wysapi {

// Gates of the exports.
enum class Gate {
  kNone,    // no check
  kInit,    // WYS_InitAPI has been called (any level)
  kLevel3,  // access level at least 3
  kLevel4,  // access level at least 4
};

// Resets every item to its initial value (level 0, not initialised, counter 0, cache not
// fetched) and keeps the module handle. Called when the library is loaded.
void ResetLibraryState(HMODULE module);
// Releases what ResetLibraryState set up. Called when the library is unloaded.
void ReleaseLibraryState();

HMODULE LibraryModule();

// The access level 0..4 and the initialised flag; WYS_InitAPI sets both.
void SetAccessLevel(DWORD level);
DWORD AccessLevel();
bool IsInitialised();

// 0 when the caller passes the gate, else WYS_ERROR_ACCESS.
DWORD CheckGate(Gate gate);

// The number of the next transported request (0, 1, 2, ...), taken under the call lock.
DWORD NextCallNumber();

// The two sizes the cached radio capabilities give: G (the extra data of the channel,
// mandatory-access-point and voice-mode requests) and S (the statistics answer). The first
// call of either fetches the capabilities through WYS_GetRadioCaps with the caller's
// session; the fetch happens once per process whatever the service answers, so a failed fetch
// leaves both at 0 for the life of the process. A fetch that found the service absent
// (WYS_ERROR_SERVICE_OPEN) does not count: the next caller fetches again.
DWORD CachedExtraDataBytes(DWORD session);
DWORD CachedStatisticsSize(DWORD session);

}  // namespace wysapi
