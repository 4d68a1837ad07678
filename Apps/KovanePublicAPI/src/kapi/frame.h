// The frame of the public API: the session contexts, the process-wide lock, the binding of
// the services API (WYSAPI) and what a handler receives.
//
// Lock order: KAPI_SESSION_LOCK (held for the whole of every open, close and command,
// handlers included), then KAPI_LOG_SAVE_LOCK, then named objects of other components.
#pragma once

#include <cstddef>

#include "KovanePublicAPI.h"
#include "plat/threads.h"
#include "plat/types.h"
#include "wys/api_request.h"
#include "wysapi/wysapi.h"

namespace kapi {

// ---- Session contexts ---------------------------------------------------------------------

inline constexpr DWORD kContextRecordVersion = 1;
inline constexpr DWORD kContextRecordType = 1;
inline constexpr WCHAR kContextName[] = u"Used to Store the Context Of the API Operation";
inline constexpr WCHAR kSessionRecordName[] = u"Used to Open or Close a Kovane API Context";
inline constexpr DWORD kDatabaseStampSize = 80;

// One open session. The first 208 bytes are the service's session record (structure header,
// session handle, process id, access type, caller name of 30 units, not terminated when all
// 30 are used), so the record sent to open or close the session is a copy of them.
struct KAPI_Context {
  WYS_SessionOpen Session;
  DWORD dwLastError;                       // last-error index; 0 after every successful command
  BYTE DatabaseStamp[kDatabaseStampSize];  // from the last profile enumeration
  DWORD dwAdapterCount;                    // from the last adapter buffer-size query
  DWORD dwProfileCount;                    // from the last profile buffer-size query
  DWORD dwVersionCount;                    // from the last version buffer-size query
  KAPI_Context* Next;                      // the context list, newest first
  KAPI_Context* Prev;
};
static_assert(offsetof(KAPI_Context, Session) == 0);
static_assert(offsetof(KAPI_Context, dwLastError) == 208);
static_assert(offsetof(KAPI_Context, DatabaseStamp) == 212);
static_assert(offsetof(KAPI_Context, dwAdapterCount) == 292);
static_assert(offsetof(KAPI_Context, dwProfileCount) == 296);
static_assert(offsetof(KAPI_Context, dwVersionCount) == 300);

// Where contexts come from: the C heap by default. Allocate returns zeroed memory or NULL;
// Release gets back what Allocate gave (the context is wiped before).
struct ContextAllocator {
  void* (*Allocate)(size_t size);
  void (*Release)(void* block);
};
// Installs an allocator (NULL: the default) and returns the previous one.
const ContextAllocator* SetContextAllocator(const ContextAllocator* allocator);

// ---- The services API --------------------------------------------------------------------

// The 16 entry points of WYSAPI that the library binds, in the order they are looked up.
struct KAPI_WysApiTable {
  DWORD dwVersion;  // 1
  DWORD dwType;     // 1
  WCHAR szName[KAPI_MAX_FNAME_SIZE];
  PFN_WYS_InitAPI InitAPI;
  PFN_WYS_PropOID PropOID;
  PFN_WYS_DHCPRenew DHCPRenew;  // bound, never called
  PFN_WYS_GetSignalQuality GetSignalQuality;
  PFN_WYS_GetAdapterInfo GetAdapterInfo;
  PFN_WYS_GetRSSI GetRSSI;
  PFN_WYS_NdisOid NdisOid;
  PFN_WYS_GetOptions GetOptions;
  PFN_WYS_SetOptions SetOptions;
  PFN_WYS_DeleteProfile DeleteProfile;
  PFN_WYS_ChangeProfile ChangeProfile;
  PFN_WYS_SetProfile SetProfile;
  PFN_WYS_InitProfile InitProfile;
  PFN_WYS_GetCurrentProfile GetCurrentProfile;
  PFN_WYS_GetNetworkStatus GetNetworkStatus;
  PFN_WYS_IsKovaneDisabled IsKovaneDisabled;
};
inline constexpr WCHAR kWysApiTableName[] = u"Used to Hold the Exported Functions of WYSAPI";
inline constexpr DWORD kWysApiEntryCount = 16;
// The names of the 16 entry points, in the order of the table.
extern const char* const kWysApiEntryNames[kWysApiEntryCount];

// The bound services API. Valid while the caller holds the session lock and a session is
// open (WYSAPI stays bound from the first successful open until the library is unloaded).
const KAPI_WysApiTable& WysApi();

// The manual-reset event that is never set (KAPI_WAIT_EVENT); handlers wait on it with a
// time-out to pause. Made with the first open, so it exists whenever a session does.
HANDLE WaitEvent();

// KAPI_LOG_SAVE_LOCK: serialises the writers of the diagnostic report; taken while the
// session lock is held.
CRITICAL_SECTION* LogSaveLock();

// ---- Commands ----------------------------------------------------------------------------

// What a handler gets: its session and the buffers after the common checks. in and out are
// the caller's buffers (in is the converted record for identifiers whose input is converted
// first); bytesReturned may be NULL.
struct KapiCall {
  KAPI_Context* ctx;
  DWORD id;
  void* in;
  DWORD inLength;
  void* out;
  DWORD outLength;
  DWORD* bytesReturned;
};

// A handler returns 0 on success or a last-error index; the frame stores the index in the
// session and answers KAPI_FAILURE for anything but 0.
using KapiHandler = DWORD (*)(KapiCall& call);

// ---- The frame's exports, for the library's own use ---------------------------------------

// The number of successful opens since the library was loaded (never decreased by a close).
DWORD OpenCount();

// Unload: forgets every session without a word to the service, releases the wait event and,
// when release is set, WYSAPI. Sends nothing and waits for nothing (it runs in the library's
// detach hook); the service drops the sessions when the services API closes its device.
void ForgetAllSessions(bool releaseWysApi);

}  // namespace kapi
