// RadioSense's load and unload, K57DriverInit and the gates of K57DriverExtension.
#include <cstdarg>
#include <cstring>

#include "plat/device.h"
#include "plat/errors.h"
#include "plat/memprobe.h"
#include "plat/modules.h"
#include "plat/wformat.h"
#include "radiosense.h"
#include "wysapi/access_codes.h"

namespace radiosense {

// Loads the services API once, keeps its entry points in a shared binding and checks each client
// call before it reaches the command table. K57DriverInit fills the binding under a lock and then
// sets the initialised flag; K57DriverExtension refuses commands until that flag is set, then
// packs its arguments into a Call for Dispatch. The handlers use the binding without the lock,
// which relies on it not changing between a successful init and the unload. DllMain creates the
// lock before the exports can run and frees the library at the end.
Binding g_binding;

namespace {

// Guards g_initialised and the making of g_binding; it is not held while a command runs.
CRITICAL_SECTION g_lock;
// Set after g_binding is filled and read under the same lock, so a caller that sees 1 also sees
// the complete binding.
DWORD g_initialised = 0;

// The window manager's API set.
constexpr DWORD kWindowManagerApi = 17;

// The commands that need an output buffer.
constexpr DWORD kNeedOutput[] = {K57_GET_ESSID,
                                 K57_GET_MAC_ADDRESS,
                                 K57_GET_ASSOCIATED_AP_BSS_ID,
                                 K57_GET_ASSOCIATION_STATUS,
                                 K57_GET_DEVICE_MANUFACTURING_INFO,
                                 K57_GET_MEDIA_CONFIGURATION,
                                 K57_GET_CHANNEL_QUALITY,
                                 K57_GET_ADAPTER_INFO,
                                 K57_GET_LINK_SPEED,
                                 K57_GET_AP_BSS_ID,
                                 K57_GET_VERSION_INFO,
                                 K57_QUERY_CONSTANT,
                                 K57_GET_HARDWARE_TYPE};

// Stores the pointer even when it is null and reports that as false. The type comes from the slot,
// so the slot's declaration must match the export's real signature.
template <typename T>
bool bind(HMODULE module, T& slot, const char* name) {
  slot = reinterpret_cast<T>(GetProcAddress(module, name));
  return slot != nullptr;
}

// Stops at the first missing name, leaving the later slots unset; the caller must then drop the
// whole binding.
bool bindAll(Binding& b) {
  return bind(b.module, b.InitAPI, "WYS_InitAPI") && bind(b.module, b.GetAdapterInfo, "WYS_GetAdapterInfo") &&
         bind(b.module, b.GetSignalQuality, "WYS_GetSignalQuality") && bind(b.module, b.Oid80211, "WYS_80211Oid") &&
         bind(b.module, b.NdisOid, "WYS_NdisOid") && bind(b.module, b.GetStatistics, "WYS_GetStatistics") &&
         bind(b.module, b.GetRSSI, "WYS_GetRSSI") && bind(b.module, b.GetAPAddress, "WYS_GetAPAddress") &&
         bind(b.module, b.GetNetworkStatus, "WYS_GetNetworkStatus") &&
         bind(b.module, b.GetAPIVersion, "WYS_GetAPIVersion") && bind(b.module, b.SetVoiceMode, "WYS_SetVoiceMode") &&
         bind(b.module, b.GetRadioCaps, "WYS_GetRadioCaps");
}

// Undoes a binding that did not complete.
void release(Binding& b) {
  if (b.module) FreeLibrary(b.module);
  // Clears the entry points too, since they point into a library that may now be unloaded.
  b = Binding{};
}

// Must run with g_lock held. It works on a local binding and touches g_binding only after the last
// step succeeds, so a failed attempt leaves the module ready for another.
BOOL init() {
  // A binding made by an earlier call stays in use.
  if (g_binding.module) return FALSE;
  if (!IsAPIReady(kWindowManagerApi)) {
    SetLastError(5);
    return FALSE;
  }
  Binding b;
  b.module = LoadLibraryW(WYSAPI_MODULE_NAME);
  if (!b.module) return FALSE;
  if (!bindAll(b)) {
    release(b);
    return FALSE;
  }
  const std::u16string code = wysapi::ClientAccessCode();
  // The access code is presented before the first request to the API, the adapter query below.
  if (b.InitAPI(code.c_str()) != 0) {
    release(b);
    return FALSE;
  }
  WYS_AdapterInfo info;
  if (b.GetAdapterInfo(0, &info) != 0) {
    release(b);
    // Set after release, because FreeLibrary can change the last error.
    SetLastError(5);
    return FALSE;
  }
  // Ownership of the library handle passes to g_binding; from here DllMain frees it at unload.
  g_binding = b;
  g_initialised = 1;
  return TRUE;
}

}  // namespace

// Folds services-API codes into the client's status words: 5206 gives 5016, 5207 gives 5018, and
// any other nonzero code gives 5014. Nonzero input never maps to success.
DWORD MapStatus(DWORD wysStatus) {
  switch (wysStatus) {
    case 0:
      return K57_STATUS_SUCCESS;
    case 5206:
      return K57_STATUS_SERVICE_DISABLED;
    case 5207:
      return K57_STATUS_NO_ADAPTER;
    default:
      return K57_STATUS_BAD_BUFFER;
  }
}

void Trace(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::u16string line = plat::VFormatW(format, args);
  va_end(args);
  OutputDebugStringW(line.c_str());
}

}  // namespace radiosense

using namespace radiosense;

// The lock is created first on attach and deleted last on detach, because the flag is cleared
// under it.
extern "C" KV_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      InitializeCriticalSection(&g_lock);
      g_initialised = 0;
      g_binding = Binding{};
      return TRUE;
    case DLL_PROCESS_DETACH:
      if (g_binding.module) FreeLibrary(g_binding.module);
      g_binding = Binding{};
      EnterCriticalSection(&g_lock);
      g_initialised = 0;
      LeaveCriticalSection(&g_lock);
      DeleteCriticalSection(&g_lock);
      return TRUE;
    default:
      return TRUE;
  }
}

extern "C" KV_EXPORT BOOL K57DriverInit() {
  // One caller at a time binds, so two first calls never load twice.
  EnterCriticalSection(&g_lock);
  const BOOL ok = init();
  LeaveCriticalSection(&g_lock);
  return ok;
}

extern "C" KV_EXPORT BOOL K57DriverExtension(DWORD, DWORD dwCommand, DWORD, DWORD, DWORD, void* pInput,
                                             DWORD dwInputLength, void* pOutput, DWORD dwOutputLength,
                                             DWORD* pdwReturned, DWORD* pdwStatus) {
  // With no writable status word there is nowhere to put a reason, so FALSE is the whole answer.
  // This check comes first because the later ones report through that word.
  if (!pdwStatus || IsBadWritePtr(pdwStatus, sizeof(DWORD))) return FALSE;
  if (!pdwReturned || IsBadWritePtr(pdwReturned, sizeof(DWORD))) {
    *pdwStatus = K57_STATUS_BAD_RETURNED;
    return FALSE;
  }
  // The lock covers only this read, so a slow command does not hold up other callers.
  EnterCriticalSection(&g_lock);
  const DWORD initialised = g_initialised;
  LeaveCriticalSection(&g_lock);
  if (!initialised) {
    *pdwStatus = K57_STATUS_NOT_INITIALIZED;
    return FALSE;
  }
  // Gives a null buffer its own status before Dispatch would call it too small. An unknown code
  // passes through and gets K57_STATUS_NOT_SUPPORTED there.
  if (!pOutput)
    for (DWORD code : kNeedOutput)
      if (code == dwCommand) {
        *pdwStatus = K57_STATUS_NO_OUTPUT;
        return FALSE;
      }
  // A null pointer gets length 0 whatever the client passed, so the length checks further on also
  // cover null buffers.
  const Call call{dwCommand,
                  static_cast<const BYTE*>(pInput),
                  pInput ? dwInputLength : 0,
                  static_cast<BYTE*>(pOutput),
                  pOutput ? dwOutputLength : 0,
                  pdwReturned,
                  pdwStatus};
  return Dispatch(call);
}
