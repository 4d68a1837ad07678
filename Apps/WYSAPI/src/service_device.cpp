#include "service_device.h"

#include <mutex>
#include <new>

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

// Lives as long as the module (see State() in library_state.cpp): never destroyed, so the
// detach at process exit still finds it; the detach lets the open go, after which it holds
// nothing on the heap.
DeviceState& Device() {
  alignas(DeviceState) static unsigned char storage[sizeof(DeviceState)];
  static DeviceState* const state = new (storage) DeviceState;
  return *state;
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

std::shared_ptr<DeviceOpen> ReopenGoneDevice(const std::shared_ptr<DeviceOpen>& gone) {
  DeviceState& d = Device();
  std::shared_ptr<DeviceOpen> stale;  // closed after the lock is released
  std::lock_guard<std::mutex> g(d.lock);
  if (!d.current) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return nullptr;
  }
  if (d.current != gone) return d.current;
  HANDLE h = OpenServiceDevice();
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  std::shared_ptr<DeviceOpen> fresh;
  try {
    fresh = Adopt(h);
  } catch (...) {
    CECloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  OutputDebugStringW(u"WYSAPI: WYS1: opened anew, its device host had gone");
  stale = std::move(d.current);
  d.current = fresh;
  return fresh;
}

}  // namespace wysapi
