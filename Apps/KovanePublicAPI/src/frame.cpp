// OpenKovaneAPI, CloseKovaneAPI and CommandKovaneAPI: the session contexts, the process-wide
// lock and the binding of the services API.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kapi/errors.h"
#include "kapi/frame.h"
#include "kapi/identifiers.h"
#include "kvcrypto/wipe.h"
#include "plat/handles.h"
#include "plat/modules.h"
#include "plat/sync.h"
#include "wysapi/access_codes.h"

namespace kapi {

namespace {

// ---- Process-wide state ----------------------------------------------------------------------
// Zero-initialised, so it is ready before the library's attach hook runs.

CRITICAL_SECTION g_SessionLock;  // KAPI_SESSION_LOCK
// The report writer takes this while its command already holds the session lock. Code holding this
// one must therefore not wait for the session lock, or the two could deadlock.
CRITICAL_SECTION g_LogSaveLock;  // KAPI_LOG_SAVE_LOCK
// Head of a doubly linked list, newest session first; read and changed under g_SessionLock.
KAPI_Context* g_Contexts = nullptr;
// Zero tells the next open that it has to bind WYSAPI first.
DWORD g_OpenCount = 0;
HMODULE g_WysApiModule = nullptr;
KAPI_WysApiTable g_WysApi = {};
HANDLE g_WaitEvent = nullptr;  // KAPI_WAIT_EVENT, made with the first open

void* AllocateZeroed(size_t size) { return std::calloc(1, size); }
void ReleaseBlock(void* block) { std::free(block); }
constexpr ContextAllocator kHeapAllocator = {AllocateZeroed, ReleaseBlock};
// Replaced through SetContextAllocator; contexts are both made and released through it.
const ContextAllocator* g_Allocator = &kHeapAllocator;

// Scoped lock, so that the many early returns of the exported functions all release it.
class SessionLock {
 public:
  SessionLock() { EnterCriticalSection(&g_SessionLock); }
  ~SessionLock() { LeaveCriticalSection(&g_SessionLock); }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;
};

// Fills the whole array: "ab" into four units gives a, b, 0, 0, and a null source gives all zeros.
// A source of N units or more is cut and leaves no terminator, so readers must bound their scan by
// the array size.
template <size_t N>
void CopyName(WCHAR (&dst)[N], const WCHAR* src) {
  size_t i = 0;
  for (; src && i < N && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < N; ++i) dst[i] = 0;
}

// ---- Binding WYSAPI ----------------------------------------------------------------------

void FreeWysApi() {
  if (g_WysApiModule) FreeLibrary(g_WysApiModule);
  g_WysApiModule = nullptr;
  // Clears the entry points together with the module, since they would point into unloaded code.
  g_WysApi = {};
}

// Loads WYSAPI by name, binds the 16 entry points (all required) and presents the client
// access code. False, with nothing bound, when any step fails.
bool LoadWysApi() {
  HMODULE module = LoadLibraryW(WYSAPI_MODULE_NAME);
  if (!module) return false;
  // Everything is collected in a local table and published only at the end, so a failed load
  // leaves the globals as they were.
  KAPI_WysApiTable table = {};
  table.dwVersion = 1;
  table.dwType = 1;
  CopyName(table.szName, kWysApiTableName);
  // The function pointers from InitAPI on are filled as one array. The assertion below proves that
  // exactly kWysApiEntryCount pointers follow the header fields, without padding or extra members.
  FARPROC* slots = reinterpret_cast<FARPROC*>(&table.InitAPI);
  static_assert(sizeof(KAPI_WysApiTable) == offsetof(KAPI_WysApiTable, InitAPI) + kWysApiEntryCount * sizeof(FARPROC));
  for (DWORD i = 0; i < kWysApiEntryCount; ++i) {
    // Slot i gets name i, so the order of kWysApiEntryNames must be the order of the table's
    // members.
    slots[i] = GetProcAddress(module, kWysApiEntryNames[i]);
    if (!slots[i]) {
      FreeLibrary(module);
      return false;
    }
  }
  std::u16string code = wysapi::ClientAccessCode();
  if (table.InitAPI(code.c_str()) != 0) {
    FreeLibrary(module);
    return false;
  }
  g_WysApiModule = module;
  g_WysApi = table;
  return true;
}

// ---- Contexts ------------------------------------------------------------------------------

KAPI_Context* FindContext(DWORD handle) {
  for (KAPI_Context* c = g_Contexts; c; c = c->Next) {
    if (c->Session.dwSession == handle) return c;
  }
  return nullptr;
}

// Closes the gap in the list but leaves ctx's own links as they are; the callers free it right
// after.
void Unlink(KAPI_Context* ctx) {
  if (ctx->Prev)
    ctx->Prev->Next = ctx->Next;
  else
    g_Contexts = ctx->Next;
  if (ctx->Next) ctx->Next->Prev = ctx->Prev;
}

void FreeContext(KAPI_Context* ctx) {
  kvcrypto::SecureWipe(ctx, sizeof *ctx);
  g_Allocator->Release(ctx);
}

// The service's session record: structure header, handle, process id, access type, name.
WYS_SessionOpen SessionRecord(DWORD handle, DWORD processId, DWORD accessType, const WCHAR* friendlyName) {
  WYS_SessionOpen record;
  std::memset(&record, 0, sizeof record);
  record.dwVersion = kContextRecordVersion;
  record.dwType = kContextRecordType;
  CopyName(record.szName, kSessionRecordName);
  record.dwSession = handle;
  record.dwProcessId = processId;
  record.dwMode = accessType;
  CopyName(record.szFriendlyName, friendlyName);
  return record;
}

// Returns the service's raw status, not an index. The record name is restored on a copy because an
// open context carries kContextName there, and the context must stay unchanged in case the close
// fails.
DWORD CloseServiceSession(const WYS_SessionOpen& session) {
  WYS_SessionOpen record = session;
  CopyName(record.szName, kSessionRecordName);
  return g_WysApi.PropOID(session.dwSession, WYS_API_CLOSE_SESSION, &record, sizeof record, nullptr, 0);
}

// ---- Checks of CommandKovaneAPI ----------------------------------------------------------

DWORD InputMinimum(const KapiIdentifier& row, const void* in, DWORD inLength, bool* tooShort) {
  *tooShort = false;
  if (row.input != InputKind::Versioned) {
    *tooShort = inLength < row.minInput;
    return row.minInput;
  }
  // The version is the first field, so four bytes must be there before it can be read.
  if (inLength < sizeof(DWORD)) {
    *tooShort = true;
    return sizeof(DWORD);
  }
  DWORD version;
  // Copied bytewise because the caller's buffer need not be aligned.
  std::memcpy(&version, in, sizeof version);
  for (const VersionLength& v : row.versions) {
    if (v.version == version) {
      *tooShort = inLength < v.minInput;
      return v.minInput;
    }
  }
  return 0;  // a version without a minimum passes; the conversion refuses it
}

// Runs the checks in a fixed order and returns the index of the first that fails, so the order
// decides which error a caller with several mistakes sees. The handler runs only when all have
// passed, and its result is an index as well.
DWORD RunCommand(const KapiIdentifier& row, KapiCall& call) {
  const bool inputNeeded = row.input != InputKind::None;
  if (row.commandOnly && call.ctx->Session.dwMode == STAT_MODE) return kErrCommandModeOnly;
  if (inputNeeded) {
    if (!call.in) return kErrInvalidInputBuffer;
    bool tooShort = false;
    InputMinimum(row, call.in, call.inLength, &tooShort);
    if (tooShort) return kErrInputTooShort;
  }
  // For these rows a bad header is reported ahead of a bad output buffer; for the others the
  // output checks come first.
  if (row.structBeforeOutput && row.structType) {
    if (DWORD e = CheckStructHeader(call.in, row.structType)) return e;
  }
  if (row.outputNeeded) {
    if (!call.out) return kErrInvalidOutputBuffer;
    if (call.outLength < row.minOutput) return kErrOutputTooShort;
  }
  std::vector<BYTE> converted;
  if (row.input == InputKind::Versioned) {
    if (row.convert) {
      // The largest record any versioned input converts into.
      converted.assign(sizeof(KAPI_PROFILE_6), 0);
      DWORD length = 0;
      if (DWORD e = row.convert(call, converted.data(), DWORD(converted.size()), &length)) return e;
      // From here on the handler sees the converted record instead of the caller's buffer. It
      // lives in a local vector, so the pointer is valid only until this function returns.
      call.in = converted.data();
      call.inLength = length;
      if (DWORD e = CheckStructHeader(call.in, row.structType)) return e;
    }
  } else if (row.structType && !row.structBeforeOutput) {
    if (DWORD e = CheckStructHeader(call.in, row.structType)) return e;
  }
  if (row.input == InputKind::Adapter) {
    DWORD adapter;
    std::memcpy(&adapter, call.in, sizeof adapter);
    // Adapter 1 is the only one accepted; 0 or 2 ends with kErrAdapterNotFound.
    if (adapter != 1) return kErrAdapterNotFound;
  }
  DWORD result = row.handler(call);
  if (!converted.empty()) kvcrypto::SecureWipe(converted.data(), converted.size());
  return result;
}

}  // namespace

// In the order of the members of KAPI_WysApiTable, starting with InitAPI.
const char* const kWysApiEntryNames[kWysApiEntryCount] = {
    "WYS_InitAPI",        "WYS_PropOID",           "WYS_DHCPRenew",        "WYS_GetSignalQuality",
    "WYS_GetAdapterInfo", "WYS_GetRSSI",           "WYS_NdisOid",          "WYS_GetOptions",
    "WYS_SetOptions",     "WYS_DeleteProfile",     "WYS_ChangeProfile",    "WYS_SetProfile",
    "WYS_InitProfile",    "WYS_GetCurrentProfile", "WYS_GetNetworkStatus", "WYS_IsKovaneDisabled",
};

// Null restores the heap allocator. Existing contexts do not remember who made them and would be
// released through the new allocator, so switch only while none exist.
const ContextAllocator* SetContextAllocator(const ContextAllocator* allocator) {
  SessionLock lock;
  const ContextAllocator* previous = g_Allocator;
  g_Allocator = allocator ? allocator : &kHeapAllocator;
  return previous;
}

// Takes no lock; handlers may use the table because their command holds the session lock.
const KAPI_WysApiTable& WysApi() { return g_WysApi; }
HANDLE WaitEvent() { return g_WaitEvent; }
CRITICAL_SECTION* LogSaveLock() { return &g_LogSaveLock; }

DWORD OpenCount() {
  SessionLock lock;
  return g_OpenCount;
}

void ForgetAllSessions(bool releaseWysApi) {
  // A thread still inside a command keeps its session: the library is going away anyway,
  // and the unload must not wait for it.
  if (!TryEnterCriticalSection(&g_SessionLock)) return;
  // Frees the contexts locally, without closing their sessions at the service.
  while (g_Contexts) {
    KAPI_Context* ctx = g_Contexts;
    Unlink(ctx);
    FreeContext(ctx);
  }
  if (g_WaitEvent) CloseHandle(g_WaitEvent);
  g_WaitEvent = nullptr;
  // Without releaseWysApi the module is not unloaded; the lines below merely forget it.
  if (releaseWysApi && g_OpenCount != 0) FreeWysApi();
  g_WysApiModule = nullptr;
  g_WysApi = {};
  g_OpenCount = 0;
  LeaveCriticalSection(&g_SessionLock);
}

}  // namespace kapi

using namespace kapi;

extern "C" KV_EXPORT DWORD OpenKovaneAPI(PDWORD phKovaneAPI, KAPI_ACCESS_TYPE dwAccessType, LPCWSTR pszFriendlyName) {
  const DWORD processId = GetCurrentProcessId();
  if (dwAccessType != COMMAND_MODE && dwAccessType != STAT_MODE) return KAPI_ERROR_INVALID_ACCESS_TYPE;
  if (!phKovaneAPI) return KAPI_FAILURE;

  SessionLock lock;
  // Decided once under the lock, as it governs both the binding here and its release in fail.
  const bool firstOpen = g_OpenCount == 0;
  if (firstOpen && !LoadWysApi()) return KAPI_FAILURE;
  // Until a session is open the binding is released again on every failure.
  auto fail = [firstOpen](DWORD result) {
    if (firstOpen) FreeWysApi();
    return result;
  };

  DWORD disabled = 0;
  if (g_WysApi.IsKovaneDisabled(0, &disabled) != 0) return fail(KAPI_ERROR_MEMORY_ALLOCATION);
  if (disabled == 1) return fail(KAPI_ERROR_DISABLED);

  if (!g_WaitEvent) {
    // Manual-reset and initially unsignalled. It survives a later failure of this open, and the
    // next open reuses it.
    g_WaitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_WaitEvent) return fail(KAPI_ERROR_MEMORY_ALLOCATION);
  }

  WYS_SessionOpen open = SessionRecord(0, processId, dwAccessType, pszFriendlyName);
  DWORD handle = 0;
  DWORD status = g_WysApi.PropOID(0, WYS_API_OPEN_SESSION, &open, sizeof open, &handle, sizeof handle);
  if (status != 0) {
    DWORD index = MapServiceStatus(status);
    // A failed open must never return 0, even if the mapping did.
    return fail(index != kErrSuccess ? index : DWORD(KAPI_FAILURE));
  }
  // Set before the allocation, because closing the session again after a failed allocation needs
  // the handle.
  open.dwSession = handle;

  auto* ctx = static_cast<KAPI_Context*>(g_Allocator->Allocate(sizeof(KAPI_Context)));
  if (!ctx) {
    // The service counts the session against its limits: close it there again.
    CloseServiceSession(open);
    return fail(KAPI_ERROR_MEMORY_ALLOCATION);
  }
  ctx->Session = open;
  // The service's record becomes the context's own, with its header fields and name set anew.
  ctx->Session.dwVersion = kContextRecordVersion;
  ctx->Session.dwType = kContextRecordType;
  CopyName(ctx->Session.szName, kContextName);
  ctx->dwLastError = kErrSuccess;
  ctx->Prev = nullptr;
  ctx->Next = g_Contexts;
  if (g_Contexts) g_Contexts->Prev = ctx;
  g_Contexts = ctx;
  *phKovaneAPI = handle;
  ++g_OpenCount;
  return KAPI_SUCCESS;
}

extern "C" KV_EXPORT DWORD CloseKovaneAPI(DWORD hKovaneAPI) {
  SessionLock lock;
  KAPI_Context* ctx = FindContext(hKovaneAPI);
  if (!ctx || !g_WysApiModule) return KAPI_ERROR_KOVANE_API_HANDLE_INVALID;
  // The service closes first. If it refuses, the context stays listed, so the caller can read the
  // last error or try again.
  DWORD status = CloseServiceSession(ctx->Session);
  if (status != 0) {
    DWORD index = MapServiceStatus(status);
    ctx->dwLastError = index != kErrSuccess ? index : DWORD(kErrFailure);
    return KAPI_FAILURE;
  }
  Unlink(ctx);
  FreeContext(ctx);
  return KAPI_SUCCESS;
}

// The lock is held for the whole operation, so commands of all sessions in this process run one
// after another.
extern "C" KV_EXPORT DWORD CommandKovaneAPI(DWORD hKovaneAPI, DWORD dwAPIID, void* pInBuffer, DWORD dwInBufferLength,
                                            void* pOutBuffer, DWORD dwOutBufferLength, PDWORD pdwBytesReturned) {
  SessionLock lock;
  KAPI_Context* ctx = FindContext(hKovaneAPI);
  if (!ctx || !g_WysApiModule) return KAPI_ERROR_KOVANE_API_HANDLE_INVALID;

  DWORD disabled = 0;
  if (g_WysApi.IsKovaneDisabled(0, &disabled) != 0) {
    ctx->dwLastError = kErrMemoryAllocation;
    return KAPI_ERROR_MEMORY_ALLOCATION;
  }
  // This return leaves the session's last error untouched.
  if (disabled == 1) return KAPI_ERROR_DISABLED;

  const KapiIdentifier* row = FindIdentifier(dwAPIID);
  if (!row) {
    ctx->dwLastError = kErrInvalidTaskId;
    return KAPI_FAILURE;
  }
  KapiCall call{ctx, dwAPIID, pInBuffer, dwInBufferLength, pOutBuffer, dwOutBufferLength, pdwBytesReturned};
  DWORD index = RunCommand(*row, call);
  // Stored on success too, replacing an older error. It happens after the handler has run, so a
  // command that reads the last error still finds the previous command's.
  ctx->dwLastError = index;
  return index == kErrSuccess ? KAPI_SUCCESS : KAPI_FAILURE;
}
