// LogonBroker's service frame: entries, context, control codes, installation values and
// the version record.
#include <new>

#include "logonbroker/pwd_service.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/msgqueue.h"
#include "plat/service.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/wformat.h"
#include "serviceframe/service_frame.h"
#include "wys/login_message.h"

HMODULE g_PwdModule = nullptr;

namespace {

constexpr svcframe::InstallValues kEntry = {u"LogonBroker", u"PWD", 0, DWORD(PWD_CONTEXT_INSTALLED), u"LogonBroker",
                                            nullptr};

PWD_Context* ContextOf(DWORD_PTR handle) { return svcframe::CheckedContext<PWD_Context>(handle, PWD_CONTEXT_TAG); }

// The login service's part of the control codes: the context's lock guards the state.
class PwdControl final : public svcframe::ServiceControl {
 public:
  explicit PwdControl(PWD_Context* context) : context_(context) {}
  DWORD Lock() override {
    EnterCriticalSection(&context_->csLock);
    return 0;
  }
  void Unlock() override { LeaveCriticalSection(&context_->csLock); }
  DWORD State() const override {
    EnterCriticalSection(&context_->csLock);
    const DWORD state = context_->dwState;
    LeaveCriticalSection(&context_->csLock);
    return state;
  }
  void SetState(DWORD state) override { context_->dwState = state; }
  HMODULE Module() const override { return g_PwdModule; }
  const svcframe::InstallValues& Entry() const override { return kEntry; }

 private:
  PWD_Context* context_;
};

// Waits for a service thread to end and closes its handle.
void Join(HANDLE* thread) {
  if (*thread == nullptr) return;
  WaitForSingleObject(*thread, INFINITE);
  CloseHandle(*thread);
  *thread = nullptr;
}

}  // namespace

HANDLE PWD_OpenLoginQueue(bool tellFailure) {
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES,
                          DWORD(WYS_LOGIN_MESSAGE_SIZE), TRUE};
  HANDLE queue = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &options);
  const DWORD error = GetLastError();
  if (queue == nullptr && tellFailure) {
    WCHAR line[160];
    if (error == ERROR_ALREADY_EXISTS)
      swprintf(line, 160,
               u"PWD: the login queue \"%s\" is held by a queue of other sizes; it is opened once that is gone\r\n",
               WYS_LOGIN_QUEUE_NAME);
    else
      swprintf(line, 160, u"PWD: the login queue \"%s\" could not be opened (error %u); it is tried again\r\n",
               WYS_LOGIN_QUEUE_NAME, error);
    OutputDebugStringW(line);
  }
  SetLastError(error);
  return queue;
}

DWORD PWD_InstallService() { return svcframe::InstallService(g_PwdModule, kEntry); }

DWORD PWD_UninstallService() { return svcframe::UninstallService(kEntry.name); }

void PWD_WriteVersion() { svcframe::WriteVersion(g_PwdModule, PWD_VERSIONS_KEY); }

extern "C" KV_EXPORT DWORD_PTR PWD_Init(DWORD_PTR dwContext) {
  auto* context = new (std::nothrow) PWD_Context{};
  if (context != nullptr) {
    context->dwSize = PWD_CONTEXT_TAG;
    context->dwState = SERVICE_STATE_UNKNOWN;
    InitializeCriticalSection(&context->csLock);
    if (dwContext == PWD_CONTEXT_BOOT) {
      context->dwState = SERVICE_STATE_ON;
      // Without the queue now the queue thread goes on trying.
      context->hLoginQueue = PWD_OpenLoginQueue(true);
      context->hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      context->hQueueThread = CreateThread(nullptr, 0, PWD_QueueThread, context, 0, &context->dwQueueThreadId);
      context->hPowerThread = CreateThread(nullptr, 0, PWD_PowerThread, context, 0, &context->dwPowerThreadId);
      if (context->hQueueThread == nullptr || context->hPowerThread == nullptr)
        OutputDebugStringW(u"PWD_Init: a service thread did not start\r\n");
    } else if (dwContext == PWD_CONTEXT_INSTALLED) {
      context->dwState = SERVICE_STATE_OFF;
    }
  }
  PWD_WriteVersion();
  return reinterpret_cast<DWORD_PTR>(context);
}

extern "C" KV_EXPORT BOOL PWD_Deinit(DWORD_PTR hDeviceContext) {
  PWD_Context* context = ContextOf(hDeviceContext);
  if (context == nullptr) return TRUE;
  // Both threads work on the context and the queue: they end before anything is freed. The
  // power thread first, so that a dialog it suspended is running again when the queue
  // thread closes it.
  if (context->hStop != nullptr) SetEvent(context->hStop);
  Join(&context->hPowerThread);
  Join(&context->hQueueThread);
  if (context->hLoginQueue != nullptr) CloseMsgQueue(context->hLoginQueue);
  if (context->hStop != nullptr) CloseHandle(context->hStop);
  DeleteCriticalSection(&context->csLock);
  context->dwSize = 0;
  delete context;
  return TRUE;
}

extern "C" KV_EXPORT BOOL PWD_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE, DWORD, PBYTE pBufOut,
                                        DWORD dwLenOut, PDWORD pdwActualOut) {
  PWD_Context* context = ContextOf(hOpenContext);
  if (context == nullptr) return svcframe::Answer(ERROR_INVALID_HANDLE);
  PwdControl control(context);
  DWORD answer = 0;
  if (svcframe::ServiceCode(control, dwCode, pBufOut, dwLenOut, pdwActualOut, &answer))
    return svcframe::Answer(answer);
  // No other code is served; the last error stays as it was.
  return FALSE;
}

extern "C" KV_EXPORT void PWD_PowerUp(DWORD_PTR) {}
extern "C" KV_EXPORT void PWD_PowerDown(DWORD_PTR) {}
