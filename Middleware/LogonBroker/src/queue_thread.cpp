// The queue thread: reads the login queue "WYS_TO_PWD" one message at a time, checks it, waits
// for the shell and hands it to the login manager.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kvcrypto/wipe.h"
#include "logonbroker/login_manager.h"
#include "logonbroker/pwd_service.h"
#include "plat/device.h"
#include "plat/iphlp.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/sysinfo.h"
#include "plat/text.h"
#include "plat/time.h"
#include "plat/wformat.h"
#include "wys/credentials.h"
#include "wys/login_message.h"

namespace {

// The OS version as major x 256 + minor.
DWORD OsVersion() {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExW(&v) ? v.dwMajorVersion * 256 + v.dwMinorVersion : 0;
}

// The platform type from the system's platform-type text, upper-cased.
DWORD PlatformType() {
  WCHAR text[128] = {};
  if (!SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof text, text, 0)) return PWD_PLATFORM_UNKNOWN;
  std::u16string upper(text);
  for (auto& c : upper)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  if (upper.find(u"WINCE") != std::u16string::npos) return PWD_PLATFORM_WINCE;
  if (upper.find(u"POCKETPC") != std::u16string::npos) return PWD_PLATFORM_POCKETPC;
  return PWD_PLATFORM_UNKNOWN;
}

bool Terminated(const WCHAR* text, size_t units) {
  for (size_t i = 0; i < units; ++i)
    if (text[i] == 0) return true;
  return false;
}

// Only whole messages of the login queue's size, whose texts end within their fields.
bool Acceptable(const WYS_LoginMessage& m, DWORD read) {
  return read == WYS_LOGIN_MESSAGE_SIZE && m.dwSize == WYS_LOGIN_MESSAGE_SIZE &&
         Terminated(m.szText, WYS_LOGIN_TEXT_UNITS) && Terminated(m.szKey, WYS_LOGIN_KEY_UNITS);
}

// Waits until the shell's API set is ready, asking every PWD_SHELL_POLL_MS; false when the
// service stops meanwhile.
bool WaitForShell(HANDLE stop) {
  while (!IsAPIReady(PWD_SHELL_API_SET))
    if (WaitForSingleObject(stop, PWD_SHELL_POLL_MS) != WAIT_TIMEOUT) return false;
  return true;
}

// The service shows no dialog as it starts. The credential cache is told (an otherwise empty
// record, WYS_CRED_NO_DIALOG), so that a prompt it holds open is written again: a services
// host that ended with the dialog up took the dialog with it. Told before the first read, so
// the prompt comes after whatever waits in the queue.
void TellNoDialog() {
  WYS_Credentials record{};
  record.dwAction = WYS_CRED_NO_DIALOG;
  if (const DWORD status = PwdSendRecord(record); status != 0) {
    WCHAR line[96];
    swprintf(line, 96, u"PWD: the core service was not told that no dialog is shown (%u)\r\n", status);
    OutputDebugStringW(line);
  }
}

// The login queue could not be had at the service's start: its name may be held by a queue
// of other sizes that some other process made, which goes with that process. Tries again
// every PWD_QUEUE_RETRY_MS until it has the queue (true) or the service stops (false).
bool WaitForLoginQueue(PWD_Context* context) {
  while (context->hLoginQueue == nullptr) {
    if (WaitForSingleObject(context->hStop, PWD_QUEUE_RETRY_MS) != WAIT_TIMEOUT) return false;
    context->hLoginQueue = PWD_OpenLoginQueue(false);
    if (context->hLoginQueue != nullptr) {
      WCHAR line[96];
      swprintf(line, 96, u"PWD: the login queue \"%s\" is open\r\n", WYS_LOGIN_QUEUE_NAME);
      OutputDebugStringW(line);
    }
  }
  return true;
}

}  // namespace

DWORD WINAPI PWD_QueueThread(LPVOID parameter) {
  auto* context = static_cast<PWD_Context*>(parameter);
  if (context == nullptr || context->hStop == nullptr) return 1;

  std::unique_ptr<CLoginManager> manager(new (std::nothrow) CLoginManager(g_PwdModule));
  if (manager) {
    manager->SetPlatform(OsVersion(), PlatformType());
    manager->LoadShell();
    PwdPublishManager(manager.get());
    TellNoDialog();
  } else {
    // Messages are still read (the writer never waits on a full queue) and dropped.
    OutputDebugStringW(u"PWD: no login manager; login messages are dropped\r\n");
  }
  HANDLE addressChange = nullptr;
  if (NotifyAddrChange(&addressChange, nullptr) != NO_ERROR) addressChange = nullptr;

  // Without the queue yet, the thread waits for it (or for the stop) first.
  const bool haveQueue = WaitForLoginQueue(context);
  while (haveQueue) {
    HANDLE waits[3] = {context->hStop, context->hLoginQueue, addressChange};
    const DWORD n = addressChange != nullptr ? 3 : 2;
    const DWORD w = WaitForMultipleObjects(n, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + 1) {
      WYS_LoginMessage message{};
      DWORD read = 0, flags = 0;
      if (!ReadMsgQueue(context->hLoginQueue, &message, sizeof message, &read, 0, &flags)) {
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER)
          OutputDebugStringW(u"PWD: a login message larger than 412 bytes was dropped\r\n");
        continue;
      }
      if (!Acceptable(message, read)) {
        OutputDebugStringW(u"PWD: a malformed login message was dropped\r\n");
      } else if (manager) {
        if (!WaitForShell(context->hStop)) break;
        manager->Dispatch(message);
      }
      kvcrypto::SecureWipe(&message, sizeof message);
      continue;
    }
    if (w == WAIT_OBJECT_0 + 2) continue;  // an address change: nothing to do
    break;                                 // stopped, or the wait failed
  }
  // The manager closes the dialog on its own thread before it is freed.
  PwdPublishManager(nullptr);
  manager.reset();
  if (addressChange != nullptr) CloseHandle(addressChange);
  return 0;
}
