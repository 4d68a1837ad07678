// The service frame of "PSS1:": entries, context, service states, installation values, the
// version record and the store-loading thread.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cm/pss_records.h"
#include "pacvault/pac_store.h"
#include "pacvault/pss_service.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/service.h"
#include "plat/sync.h"
#include "plat/text.h"
#include "plat/threads.h"
#include "plat/wformat.h"

HMODULE g_PssModule = nullptr;

namespace {

BOOL Answer(DWORD result) {
  SetLastError(result);
  return result == 0 ? TRUE : FALSE;
}

PSS_Context* ContextOf(DWORD_PTR handle) {
  auto* context = reinterpret_cast<PSS_Context*>(handle);
  return context != nullptr && context->dwSize == PSS_CONTEXT_TAG ? context : nullptr;
}

static_assert(PSS_ERROR_BUSY == ERROR_BUSY);

// Holds "PSS_MUTEX" for a scope, waiting for it at most PSS_MUTEX_WAIT_MS. failure() is 0
// when it is held, PSS_ERROR_BUSY when another kept it past the bound, 87 when the wait
// failed (no mutex).
class MutexHold {
 public:
  explicit MutexHold(HANDLE mutex) : mutex_(mutex) {
    const DWORD w = mutex ? WaitForSingleObject(mutex, PSS_MUTEX_WAIT_MS) : WAIT_FAILED;
    held_ = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
    if (w == WAIT_TIMEOUT) OutputDebugStringW(u"PSS: PSS_MUTEX held by another; request answered busy\r\n");
    failure_ = held_ ? 0 : w == WAIT_TIMEOUT ? PSS_ERROR_BUSY : ERROR_INVALID_PARAMETER;
  }
  ~MutexHold() {
    if (held_) ReleaseMutex(mutex_);
  }
  DWORD failure() const { return failure_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
  DWORD failure_ = 0;
};

// Loads the store; the service is on only once it is loaded.
DWORD WINAPI PSS_InitThread(LPVOID parameter) {
  auto* context = static_cast<PSS_Context*>(parameter);
  const BOOL loaded = PSS_InitializePACstore();
  context->dwState = loaded ? SERVICE_STATE_ON : SERVICE_STATE_OFF;
  return 0;
}

// Waits for the store-loading thread of context to end, when it runs.
void JoinLoadingThread(PSS_Context* context) {
  if (context->hThread != nullptr) {
    WaitForSingleObject(context->hThread, INFINITE);
    CloseHandle(context->hThread);
    context->hThread = nullptr;
  }
}

DWORD ServiceStart(PSS_Context* context) {
  MutexHold hold(context->hMutex);
  if (hold.failure() != 0) return hold.failure();
  // A load in progress ends first; a store that did not load is loaded now.
  JoinLoadingThread(context);
  const DWORD state = context->dwState;
  if (state != SERVICE_STATE_OFF && state != SERVICE_STATE_UNKNOWN) return ERROR_SERVICE_ALREADY_RUNNING;
  if (PssStoreLoading() && !PSS_InitializePACstore()) {
    const DWORD e = GetLastError();
    return e != 0 ? e : ERROR_GEN_FAILURE;
  }
  context->dwState = SERVICE_STATE_ON;
  return 0;
}

DWORD ServiceStop(PSS_Context* context) {
  MutexHold hold(context->hMutex);
  if (hold.failure() != 0) return hold.failure();
  if (context->dwState != SERVICE_STATE_ON) return ERROR_SERVICE_NOT_ACTIVE;
  context->dwState = SERVICE_STATE_SHUTTING_DOWN;
  return 0;
}

DWORD AnswerDword(DWORD value, BYTE* out, DWORD outLength, PDWORD returned) {
  if (out == nullptr || outLength < sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
  std::memcpy(out, &value, sizeof value);
  if (returned) *returned = sizeof value;
  return 0;
}

bool SetText(HKEY key, LPCWSTR name, const std::u16string& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        DWORD((text.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

bool SetDword(HKEY key, LPCWSTR name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

}  // namespace

DWORD PSS_InstallService() {
  HKEY services = nullptr, key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Services", 0, KEY_ALL_ACCESS, &services) != ERROR_SUCCESS) return 0xFFFFFFFFu;
  if (RegCreateKeyExW(services, u"PacVault", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    RegCloseKey(services);
    return 0xFFFFFFFFu;
  }
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(g_PssModule, path, MAX_PATH);
  std::u16string dll(path, n);
  const size_t slash = dll.find_last_of(u'\\');
  if (slash != std::u16string::npos) dll.erase(0, slash + 1);
  // Index 1: the store's device is "PSS1:" for every client, however it was registered.
  const bool ok = n > 0 && SetText(key, u"DLL", dll) && SetText(key, u"Prefix", u"PSS") && SetDword(key, u"Index", 1) &&
                  SetDword(key, u"Context", DWORD(PSS_CONTEXT_INSTALLED)) &&
                  SetText(key, u"DisplayName", u"PacVault") && SetText(key, u"Description", u"PAC Store Manager");
  RegCloseKey(key);
  RegCloseKey(services);
  return ok ? 0 : 0xFFFFFFFFu;
}

DWORD PSS_UninstallService() {
  HKEY services = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Services", 0, KEY_ALL_ACCESS, &services) != ERROR_SUCCESS) return 0xFFFFFFFFu;
  const LONG e = RegDeleteKeyW(services, u"PacVault");
  RegCloseKey(services);
  return e == ERROR_SUCCESS ? 0 : 0xFFFFFFFFu;
}

void PSS_WriteVersion() {
  WCHAR path[MAX_PATH] = {};
  if (!GetModuleFileNameW(g_PssModule, path, MAX_PATH)) return;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return;
  std::vector<BYTE> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoLength = 0;
  if (!GetFileVersionInfoW(path, 0, size, block.data()) ||
      !VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&info), &infoLength) || info == nullptr ||
      infoLength < sizeof(VS_FIXEDFILEINFO))
    return;
  WCHAR text[48];
  swprintf(text, u"%d.%d.%d.%d", int(HIWORD(info->dwFileVersionMS)), int(LOWORD(info->dwFileVersionMS)),
           int(HIWORD(info->dwFileVersionLS)), int(LOWORD(info->dwFileVersionLS)));
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, PSS_VERSIONS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 DWORD((lstrlenW(text) + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

extern "C" KV_EXPORT DWORD_PTR PSS_Init(DWORD_PTR dwContext) {
  auto* context = new (std::nothrow) PSS_Context{};
  if (context != nullptr) {
    context->dwSize = PSS_CONTEXT_TAG;
    context->dwState = SERVICE_STATE_UNKNOWN;
    context->hMutex = CreateMutexW(nullptr, FALSE, PSS_MUTEX_NAME);
    if (context->hMutex == nullptr) OutputDebugStringW(u"PSS_Init: CreateMutex PSS_MUTEX failed\r\n");
    if (dwContext == PSS_CONTEXT_BOOT) {
      // Off until the store is loaded; the thread turns the service on.
      context->dwState = SERVICE_STATE_OFF;
      context->hThread = CreateThread(nullptr, 0, PSS_InitThread, context, 0, &context->dwThreadId);
      if (context->hThread == nullptr) OutputDebugStringW(u"PSS_Init: the store-loading thread did not start\r\n");
    } else if (dwContext == PSS_CONTEXT_INSTALLED) {
      context->dwState = SERVICE_STATE_OFF;
    }
  }
  PSS_WriteVersion();
  return reinterpret_cast<DWORD_PTR>(context);
}

extern "C" KV_EXPORT BOOL PSS_Deinit(DWORD_PTR hDeviceContext) {
  PSS_Context* context = ContextOf(hDeviceContext);
  if (context != nullptr) {
    // The loading thread works on the context: it ends before anything is freed.
    JoinLoadingThread(context);
    if (context->hMutex != nullptr) CloseHandle(context->hMutex);
    context->dwSize = 0;
    delete context;
  }
  return TRUE;
}

extern "C" KV_EXPORT DWORD_PTR PSS_Open(DWORD_PTR hDeviceContext, DWORD, DWORD) {
  PSS_Context* context = ContextOf(hDeviceContext);
  if (context == nullptr) return 0;
  ++context->dwOpenCount;
  return hDeviceContext;
}

extern "C" KV_EXPORT BOOL PSS_Close(DWORD_PTR hOpenContext) {
  PSS_Context* context = ContextOf(hOpenContext);
  if (context == nullptr) return FALSE;
  LONG count = context->dwOpenCount;
  while (count > 0 && !context->dwOpenCount.compare_exchange_weak(count, count - 1)) {
  }
  return TRUE;
}

extern "C" KV_EXPORT BOOL PSS_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn,
                                        PBYTE pBufOut, DWORD dwLenOut, PDWORD pdwActualOut) {
  PSS_Context* context = ContextOf(hOpenContext);
  if (context == nullptr) return Answer(ERROR_INVALID_HANDLE);
  switch (dwCode) {
    case IOCTL_SERVICE_START:
      return Answer(ServiceStart(context));
    case IOCTL_SERVICE_STOP:
      return Answer(ServiceStop(context));
    case IOCTL_SERVICE_REFRESH:
      return Answer(ERROR_INVALID_PARAMETER);
    case IOCTL_SERVICE_INSTALL:
      return Answer(PSS_InstallService());
    case IOCTL_SERVICE_UNINSTALL:
      return Answer(PSS_UninstallService());
    case IOCTL_SERVICE_CONTROL:
      return Answer(0);
    case IOCTL_SERVICE_STATUS:
      return Answer(AnswerDword(context->dwState, pBufOut, dwLenOut, pdwActualOut));
    case IOCTL_SERVICE_QUERY_CAN_DEINIT:
      return Answer(AnswerDword(1, pBufOut, dwLenOut, pdwActualOut));
    case IOCTL_PSS_VERSION_REQUEST:
    case IOCTL_PSS_ADD_PAC:
    case IOCTL_PSS_READ_PAC:
    case IOCTL_PSS_DELETE_PAC:
    case IOCTL_PSS_PAC_DIRECTORY:
    case IOCTL_PSS_IMPORT_PAC: {
      MutexHold hold(context->hMutex);
      if (hold.failure() != 0) return Answer(hold.failure());
      // While the store loads (or did not load) every request is turned away at once.
      if (PssStoreLoading()) return Answer(PS_NOT_READY);
      return Answer(PssDeviceRequest(dwCode, pBufIn, dwLenIn, pBufOut, dwLenOut, pdwActualOut));
    }
    default:
      return Answer(ERROR_CALL_NOT_IMPLEMENTED);
  }
}

extern "C" KV_EXPORT void PSS_PowerUp(DWORD_PTR) {}
extern "C" KV_EXPORT void PSS_PowerDown(DWORD_PTR) {}
