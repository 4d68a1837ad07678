// The cradle watcher: on a Pocket PC 5.1 device it unbinds the service's protocol from the
// radio adapter while the device sits in its cradle (where USB networking takes over) and
// binds it again when the device leaves it. It learns of the cradle through the shell's
// registry notifications on "System\State\Hardware" value "Cradled".
#include <cstring>

#include "plat/device.h"
#include "plat/files.h"
#include "plat/modules.h"
#include "plat/msgqueue.h"
#include "plat/regext.h"
#include "plat/sync.h"
#include "plat/text.h"
#include "plat/time.h"
#include "plat/wformat.h"
#include "wysrv/cradle.h"
#include "wysrv/service_context.h"
#include "wysrv/service_settings.h"
#include "wysrv/worker_threads.h"

namespace {

// RegistryNotifyMsgQueueThread runs as a worker: it waits for the shell, stores the platform and
// the adapter's name in the service context, has changes of the registry value sent to a message
// queue, and turns each well-formed notification into one BindServiceProtocol call.
// BindServiceProtocol relies on those context fields, which the thread fills in before it begins
// to watch. The stop event ends the watch, and WatchState then gives back what was acquired.
constexpr DWORD kShellApiSet = 21;
constexpr DWORD kCradleUserData = 1;
// Both the queue's largest message and the read buffer take this size, so a message the queue
// accepts fits the buffer.
constexpr DWORD kNotifyMessageBytes = 4112;
constexpr const char16_t kStateKey[] = u"System\\State\\Hardware";
constexpr const char16_t kCradledValue[] = u"Cradled";
// The name is what joins the two ends: the queue is created under it, and the shell is given the
// name rather than the handle.
constexpr const char16_t kQueueName[] = u"MyMsgQueue";

using RegistryNotifyMsgQueueFn = HRESULT (*)(HKEY, LPCWSTR, LPCWSTR, LPCWSTR, DWORD, NOTIFICATIONCONDITION*,
                                             HREGNOTIFY*);
using RegistryCloseNotificationFn = HRESULT (*)(HREGNOTIFY);
using RegistryGetDWORDFn = HRESULT (*)(HKEY, LPCWSTR, LPCWSTR, DWORD*);

// Everything the watcher holds while it watches, released in one place however it ends.
struct WatchState {
  HMODULE shell = nullptr;
  HANDLE queue = nullptr;
  HREGNOTIFY notify = nullptr;
  RegistryCloseNotificationFn closeNotification = nullptr;

  // The order matters: the notification goes first, while the queue it writes to and the library
  // holding closeNotification are still there, and the library goes last. Members still null are
  // skipped, so an early return at any stage is covered.
  ~WatchState() {
    if (notify && closeNotification) closeNotification(notify);
    if (queue) CloseMsgQueue(queue);
    if (shell) FreeLibrary(shell);
  }
};

}  // namespace

BOOL BindServiceProtocol(WYS_ServiceContext* ctx, BOOL bind) {
  if (ctx->PlatformType != WYS_PLATFORM_POCKETPC || ctx->OsVersion != 0x501 || ctx->DesktopPassThrough) return FALSE;
  HANDLE nds = CreateFileW(u"NDS0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (nds == INVALID_HANDLE_VALUE || !nds) {
    OutputDebugStringW(u"NDS0 Error \r\n");
    return FALSE;
  }
  // Adapter name, NUL, protocol name: the length covers the name, its NUL and the five
  // characters of the protocol.
  WCHAR buffer[256] = {};
  // The zeroed buffer supplies the NUL between the two names. For "ZEPHRAD1", 8 characters, the
  // protocol starts at index 9 and the length is (8 + 1 + 5) * 2 = 28 bytes.
  size_t nameChars = wcsnlen(ctx->CradleAdapterName, WYS_NAME_CHARS - 1);
  std::memcpy(buffer, ctx->CradleAdapterName, nameChars * sizeof(WCHAR));
  std::memcpy(buffer + nameChars + 1, u"WYSRV", 5 * sizeof(WCHAR));
  DWORD length = DWORD((nameChars + 1 + 5) * sizeof(WCHAR));
  DWORD code = bind ? IOCTL_NDIS_BIND_PROTOCOL : IOCTL_NDIS_UNBIND_PROTOCOL;
  BOOL ok = DeviceIoControl(nds, code, buffer, length, nullptr, 0, nullptr, nullptr);
  CloseHandle(nds);
  return ok;
}

DWORD RegistryNotifyMsgQueueThread(LPVOID context) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  if (!WorkerPause(ctx, 5000)) return 0;
  while (!IsAPIReady(kShellApiSet))
    if (!WorkerPause(ctx, 1000)) return 0;

  DWORD osVersion = 0, platform = 0;
  DetectPlatform(&osVersion, &platform);
  // Stored before the check below, so the context has the detected values even on a device where
  // the thread ends here.
  ctx->OsVersion = osVersion;
  ctx->PlatformType = platform;
  if (platform != WYS_PLATFORM_POCKETPC || osVersion != 0x501) return 0;

  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  WatchState state;
  while (!(state.shell = LoadLibraryW(u"AYGSHELL.DLL"))) {
    OutputDebugStringW(u"AYGSHELL.DLL not found in Aygshell\r\n");
    if (!WorkerPause(ctx, 2000)) return 0;
  }
  auto notifyMsgQueue =
      reinterpret_cast<RegistryNotifyMsgQueueFn>(GetProcAddress(state.shell, "RegistryNotifyMsgQueue"));
  // Kept in the state rather than in a local because the destructor needs it to end the
  // notification.
  state.closeNotification =
      reinterpret_cast<RegistryCloseNotificationFn>(GetProcAddress(state.shell, "RegistryCloseNotification"));
  auto getDword = reinterpret_cast<RegistryGetDWORDFn>(GetProcAddress(state.shell, "RegistryGetDWORD"));

  {
    // The default name follows the radio type, and a configured one replaces it. This comes before
    // the check of the shell's functions, so the name is set even when the thread then gives up.
    WysServiceLockGuard guard(ctx);
    lstrcpynW(ctx->CradleAdapterName, ctx->RadioType == WYS_RADIO_TYPE_MORAVEL ? u"ZEPHRAD1" : u"PCCARD\\TALVEX1",
              WYS_NAME_CHARS);
    WCHAR bindTo[WYS_NAME_CHARS] = {};
    if (ReadBindTo(bindTo, WYS_NAME_CHARS)) {
      lstrcpynW(ctx->CradleAdapterName, bindTo, WYS_NAME_CHARS);
      WCHAR line[128];
      swprintf(line, sizeof(line) / sizeof(WCHAR), u"Bind to %s\r\n", bindTo);
      OutputDebugStringW(line);
    }
  }
  if (!notifyMsgQueue || !state.closeNotification || !getDword) {
    OutputDebugStringW(u"RegistryNotifyMsgQueue not found in Aygshell\r\n");
    return 0;
  }

  MSGQUEUEOPTIONS options = {};
  options.dwSize = sizeof(options);
  // Lets the queue exist while no writer has it open, as is the case until the shell is asked for
  // notifications below.
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = 0;
  options.cbMaxMessage = kNotifyMessageBytes;
  options.bReadAccess = TRUE;
  state.queue = CreateMsgQueue(kQueueName, &options);
  if (!state.queue) return 0;
  if (notifyMsgQueue(HKEY_LOCAL_MACHINE, kStateKey, kCradledValue, kQueueName, kCradleUserData, nullptr,
                     &state.notify) != S_OK)
    return 0;
  DWORD current = 0;
  getDword(HKEY_LOCAL_MACHINE, kStateKey, kCradledValue, &current);
  OutputDebugStringW(u"WYSRV: watching the cradle\r\n");

  HANDLE waits[2] = {ctx->StopEvent, state.queue};
  for (;;) {
    // Index 0 is the stop event. A failed wait ends the thread as well, so it cannot spin on a bad
    // handle.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
    BYTE message[kNotifyMessageBytes];
    DWORD got = 0, flags = 0;
    // The zero timeout keeps the read from blocking, which would leave the stop event unheeded.
    if (!ReadMsgQueue(state.queue, message, sizeof(message), &got, 0, &flags)) continue;
    DWORD userData = 0;
    if (got >= NOTIFYMSGQUEUEPACKET_HEADER) std::memcpy(&userData, message + 4, sizeof(userData));
    if (got < NOTIFYMSGQUEUEPACKET_HEADER || userData != kCradleUserData) {
      OutputDebugStringW(u"Unknown Message in RegistryNotifyMsgQueueThread\r\n");
      continue;
    }
    DWORD cb = 0;
    std::memcpy(&cb, message + 8, sizeof(cb));
    DWORD value = 0;
    // The size the packet states and the bytes received must both cover a DWORD. Otherwise the
    // value stays 0 and counts as out of the cradle.
    if (cb >= sizeof(value) && got >= NOTIFYMSGQUEUEPACKET_HEADER + sizeof(value))
      std::memcpy(&value, message + NOTIFYMSGQUEUEPACKET_HEADER, sizeof(value));
    // Just the value 1 unbinds; 0 or 2, say, binds.
    BindServiceProtocol(ctx, value == 1 ? FALSE : TRUE);
    current = value;
  }
}
