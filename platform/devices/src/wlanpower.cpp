// The WLAN power device "WLP1:": a built-in stream driver of the device host that holds the
// power state of the WLAN adapter. The power manager sets and reads it with
// IOCTL_POWER_SET / IOCTL_POWER_GET (a CEDEVICE_POWER_STATE in the output buffer); every
// change is handed to the handler that the NDIS wrapper installs, which attaches or removes
// the radio card. Its registry entry's DWORD "InitialState" (0..4) is the state it starts
// in (D0 when absent).
#include <atomic>
#include <cstring>
#include <mutex>

#include "plat/errors.h"
#include "plat/power.h"
#include "plat/registry.h"
#include "wlanpower.h"

namespace plat::power {
namespace {

std::mutex g_handlerLock;  // guards g_handler; taken while the handler runs, so that a
                           // change of handler waits for a running notification
WlanPowerHandler g_handler;
std::atomic<int> g_state{D4};

struct WlpContext {
  std::mutex lock;  // serialises state changes
};

DWORD_PTR WLP_Init(DWORD_PTR registryPath) {
  DWORD initial = D0;
  HKEY key = nullptr;
  auto path = reinterpret_cast<const char16_t*>(registryPath);
  if (path && RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, u"InitialState", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && value <= D4)
      initial = value;
    RegCloseKey(key);
  }
  g_state = int(initial);
  return reinterpret_cast<DWORD_PTR>(new WlpContext);
}

BOOL WLP_Deinit(DWORD_PTR context) {
  delete reinterpret_cast<WlpContext*>(context);
  g_state = D4;
  return TRUE;
}

DWORD_PTR WLP_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL WLP_Close(DWORD_PTR) { return TRUE; }

BOOL WLP_IOControl(DWORD_PTR context, DWORD code, PBYTE, DWORD, PBYTE out, DWORD outLen, PDWORD actual) {
  auto* wlp = reinterpret_cast<WlpContext*>(context);
  if (code != IOCTL_POWER_CAPABILITIES && code != IOCTL_POWER_GET && code != IOCTL_POWER_SET) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!out || outLen < sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD value = 0;
  if (code == IOCTL_POWER_CAPABILITIES) {
    value = 0x1Fu;  // D0..D4, one bit per state
  } else if (code == IOCTL_POWER_GET) {
    value = DWORD(g_state.load());
  } else {
    std::memcpy(&value, out, sizeof value);
    if (value > D4) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::lock_guard<std::mutex> g(wlp->lock);
    auto old = CEDEVICE_POWER_STATE(g_state.exchange(int(value)));
    if (old != CEDEVICE_POWER_STATE(value)) {
      std::lock_guard<std::mutex> h(g_handlerLock);
      if (g_handler) g_handler(old, CEDEVICE_POWER_STATE(value));
    }
  }
  std::memcpy(out, &value, sizeof value);
  if (actual) *actual = sizeof value;
  return TRUE;
}

}  // namespace

void SetWlanPowerHandler(WlanPowerHandler handler) {
  std::lock_guard<std::mutex> g(g_handlerLock);
  g_handler = std::move(handler);
}

CEDEVICE_POWER_STATE WlanPowerState() { return CEDEVICE_POWER_STATE(g_state.load()); }

StreamDriverEntries WlanPowerEntries() {
  StreamDriverEntries e;
  e.Init = WLP_Init;
  e.Deinit = WLP_Deinit;
  e.Open = WLP_Open;
  e.Close = WLP_Close;
  e.IOControl = WLP_IOControl;
  return e;
}

}  // namespace plat::power
