#include "service_device.h"

#include <mutex>

#include "devshim/devshim.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/wformat.h"

namespace wysapi {
namespace {

struct DeviceState {
  std::mutex lock;  // the current open; taken only around the swap
  std::shared_ptr<DeviceOpen> current;
};

// Destroyed only after the library's detach (at unload or at process exit), which lets the
// open go.
DeviceState& Device() {
  static DeviceState state;
  return state;
}

std::shared_ptr<DeviceOpen> Adopt(HANDLE h) { return std::make_shared<DeviceOpen>(h); }

}  // namespace

DeviceOpen::~DeviceOpen() {
  DWORD saved = GetLastError();
  CECloseHandle(handle);
  SetLastError(saved);
}

HANDLE OpenServiceDevice() {
  WCHAR code[SHIM_OPEN_KEY_UNITS];
  if (!ShimGetOpenGateCode(code)) return INVALID_HANDLE_VALUE;
  return CECreateFile(u"WYS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr, code);
}

BOOL OpenProcessDevice() {
  HANDLE h = OpenServiceDevice();
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  std::shared_ptr<DeviceOpen> open;
  try {
    open = Adopt(h);
  } catch (...) {
    CECloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  DeviceState& d = Device();
  std::lock_guard<std::mutex> g(d.lock);
  d.current = std::move(open);
  return TRUE;
}

void CloseProcessDevice() {
  std::shared_ptr<DeviceOpen> old;
  DeviceState& d = Device();
  {
    std::lock_guard<std::mutex> g(d.lock);
    old.swap(d.current);
  }
  // Closed here unless a call in flight still holds it.
}

std::shared_ptr<DeviceOpen> BorrowDevice() {
  DeviceState& d = Device();
  std::shared_ptr<DeviceOpen> stale;  // closed after the lock is released
  std::lock_guard<std::mutex> g(d.lock);
  if (d.current && d.current->givenUp.load() >= SHIM_IRP_COUNT) {
    HANDLE h = OpenServiceDevice();
    if (h != INVALID_HANDLE_VALUE) {
      try {
        auto fresh = Adopt(h);
        WCHAR line[96];
        wsprintfW(line, u"WYSAPI: WYS1: opened anew after %u requests were given up", d.current->givenUp.load());
        OutputDebugStringW(line);
        stale = std::move(d.current);
        d.current = std::move(fresh);
      } catch (...) {
        CECloseHandle(h);
      }
    }
    // When the device cannot be opened the old open stays; its call fails in the shim.
  }
  return d.current;
}

}  // namespace wysapi
