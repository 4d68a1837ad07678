// The power thread: suspends the login dialog's threads while the device suspends and
// resumes them afterwards.
#include <cstring>

#include "logonbroker/login_manager.h"
#include "logonbroker/pwd_service.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/msgqueue.h"
#include "plat/power.h"
#include "plat/sync.h"
#include "plat/threads.h"

DWORD WINAPI PWD_PowerThread(LPVOID parameter) {
  auto* context = static_cast<PWD_Context*>(parameter);
  if (context == nullptr) return 1;
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, PWD_POWER_QUEUE_MESSAGES, PWD_POWER_MESSAGE_SIZE, TRUE};
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  if (queue == nullptr) return 1;
  HANDLE notifications = RequestPowerNotifications(queue, PBT_TRANSITION | PBT_RESUME);
  if (notifications == nullptr) {
    CloseMsgQueue(queue);
    return 1;
  }
  // The outside component's event must exist already; the stopping event must be new.
  HANDLE darkness = CreateEventW(nullptr, FALSE, FALSE, PWD_DARKNESS_EVENT);
  const bool darknessExisted = darkness != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
  HANDLE stopUsage = nullptr;
  bool stopUsageNew = false;
  if (darknessExisted) {
    stopUsage = CreateEventW(nullptr, FALSE, FALSE, PWD_STOP_USAGE_EVENT);
    stopUsageNew = stopUsage != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
  }
  if (darknessExisted && stopUsageNew) {
    CeSetThreadPriority(GetCurrentThread(), PWD_POWER_THREAD_PRIORITY);
    OutputDebugStringW(u"PWD: power thread watching\r\n");
    bool suspended = false;
    for (;;) {
      HANDLE waits[4] = {queue, darkness, stopUsage, context->hStop};
      const DWORD w = WaitForMultipleObjects(context->hStop ? 4 : 3, waits, FALSE, INFINITE);
      if (w == WAIT_OBJECT_0) {
        BYTE record[PWD_POWER_MESSAGE_SIZE] = {};
        DWORD read = 0, flags = 0;
        if (!ReadMsgQueue(queue, record, sizeof record, &read, 0, &flags) || read < sizeof(POWER_BROADCAST)) continue;
        POWER_BROADCAST b;
        std::memcpy(&b, record, sizeof b);
        if (b.Message == PBT_TRANSITION && (b.Flags & 0xFFFF0000u) == POWER_STATE_SUSPEND) {
          suspended = PwdSuspendDialog(0) || suspended;
        } else if (b.Message == PBT_RESUME) {
          PwdSuspendDialog(1);
          suspended = false;
        }
        continue;
      }
      if (w == WAIT_OBJECT_0 + 1) continue;  // "INTO THE DARKNESS": nothing to do
      // "STOPUSAGEMONITOR", the service's stop, or a failed wait.
      break;
    }
    // What this thread suspended runs again before it ends.
    if (suspended) PwdSuspendDialog(1);
    OutputDebugStringW(u"PWD: power thread ended\r\n");
  }
  if (stopUsage != nullptr) CloseHandle(stopUsage);
  if (darkness != nullptr) CloseHandle(darkness);
  StopPowerNotifications(notifications);
  CloseMsgQueue(queue);
  return 0;
}
