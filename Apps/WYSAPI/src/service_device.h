// The one open of "WYS1:" the process holds, through the request shim.
//
// The library opens it when it is loaded and closes it when it is unloaded. Each transported
// request borrows the open for the length of the call. A request the service did not answer
// within the wait is given up (CECancelIo); its shim record comes back to the handle once the
// service has dropped or completed it. A service that never lets go of such requests would
// hold every record of the handle after eight of them, so when eight requests have been given
// up on one handle the next request first opens the device anew: later requests go through
// the new open, and the old one is closed (which makes the service drop what it still holds)
// once no call uses it any more.
//
// When the device host stops, every open made with it is gone: a request on such an open fails
// in the shim with ERROR_DEV_NOT_EXIST before any service takes it. The call that finds its
// open gone opens "WYS1:" anew (one open for all the threads that find it so) and sends its
// request again through the new open, so that a process keeps working once the device is back
// without loading the library again.
#pragma once

#include <atomic>
#include <memory>

#include "plat/types.h"

namespace wysapi {

// One open of the device; closed with CECloseHandle when the last borrower lets it go.
struct DeviceOpen {
  explicit DeviceOpen(HANDLE h) : handle(h) {}
  ~DeviceOpen();
  DeviceOpen(const DeviceOpen&) = delete;
  DeviceOpen& operator=(const DeviceOpen&) = delete;

  const HANDLE handle;
  // Requests given up on this open whose records the service may still hold.
  std::atomic<DWORD> givenUp{0};
};

// Opens "WYS1:" through the request shim with the device's open-gate code. Returns the
// handle, or INVALID_HANDLE_VALUE with the last error of the open.
HANDLE OpenServiceDevice();

// Opens the process's device (library load). FALSE with the last error when it cannot.
BOOL OpenProcessDevice();
// Lets the process's device go (library unload): it is closed at once, or when the last
// call in flight returns.
void CloseProcessDevice();

// The open a request goes through (opening a fresh one first when the current open has
// given up on as many requests as it has records, see above), or null once the library
// was unloaded.
std::shared_ptr<DeviceOpen> BorrowDevice();

// For a call whose request found `gone` gone with its device host: the open to send it through
// again. When `gone` is still the process's open, "WYS1:" is opened anew and becomes the
// process's open (the old one is closed once no call uses it); when another call replaced it
// meanwhile, that open. Null, with the last error of the open, while "WYS1:" cannot be opened
// (the host has not come back) or once the library was unloaded.
std::shared_ptr<DeviceOpen> ReopenGoneDevice(const std::shared_ptr<DeviceOpen>& gone);

}  // namespace wysapi
