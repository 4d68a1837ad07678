// The service frame of "PSS1:": entries, context, service states, installation values, the
// version record and the store-loading thread.
#include <new>
#include <optional>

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
#include "serviceframe/service_frame.h"

HMODULE g_PssModule = nullptr;

namespace {

using svcframe::Answer;

PSS_Context* ContextOf(DWORD_PTR handle) { return svcframe::CheckedContext<PSS_Context>(handle, PSS_CONTEXT_TAG); }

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

constexpr svcframe::InstallValues kEntry = {
    u"PacVault", u"PSS",
    // Index 1: the store's device is "PSS1:" for every client, however it was registered.
    1, DWORD(PSS_CONTEXT_INSTALLED), u"PacVault", u"PAC Store Manager"};

// The store's part of the service control codes: "PSS_MUTEX" as the lock; a start waits for
// a load in progress and loads a store that did not load.
class PssControl final : public svcframe::ServiceControl {
 public:
  explicit PssControl(PSS_Context* context) : context_(context) {}
  DWORD Lock() override {
    hold_.emplace(context_->hMutex);
    const DWORD failure = hold_->failure();
    if (failure != 0) hold_.reset();
    return failure;
  }
  void Unlock() override { hold_.reset(); }
  DWORD State() const override { return context_->dwState; }
  void SetState(DWORD state) override { context_->dwState = state; }
  void BeforeStart() override { JoinLoadingThread(context_); }
  DWORD Starting() override {
    if (PssStoreLoading() && !PSS_InitializePACstore()) {
      const DWORD e = GetLastError();
      return e != 0 ? e : ERROR_GEN_FAILURE;
    }
    return 0;
  }
  HMODULE Module() const override { return g_PssModule; }
  const svcframe::InstallValues& Entry() const override { return kEntry; }

 private:
  PSS_Context* context_;
  std::optional<MutexHold> hold_;
};

}  // namespace

DWORD PSS_InstallService() { return svcframe::InstallService(g_PssModule, kEntry); }

DWORD PSS_UninstallService() { return svcframe::UninstallService(kEntry.name); }

void PSS_WriteVersion() { svcframe::WriteVersion(g_PssModule, PSS_VERSIONS_KEY); }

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
  PssControl control(context);
  if (DWORD answer = 0; svcframe::ServiceCode(control, dwCode, pBufOut, dwLenOut, pdwActualOut, &answer))
    return Answer(answer);
  switch (dwCode) {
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
