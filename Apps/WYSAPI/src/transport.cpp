#include "transport.h"

#include "devshim/devshim.h"
#include "library_state.h"
#include "plat/byteorder.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "service_device.h"
#include "wys/api_request.h"
#include "wysapi/wysapi.h"

namespace wysapi {
namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Writes `value` as eight upper-case hex digits (as "%08X" would).
void PutHex8(WCHAR* to, DWORD value) {
  for (int i = 7; i >= 0; --i, value >>= 4) to[i] = u"0123456789ABCDEF"[value & 0xF];
}

// The per-call event: manual reset, named after the process and the call number, so that
// no two calls of the device share one (the service sets only events that carry the
// caller's process id).
class CallEvent {
 public:
  CallEvent() {
    // "IOCTLAPI%08X%08X" with the process id and the call number.
    static constexpr char16_t kPrefix[] = u"IOCTLAPI";
    for (int i = 0; i < 8; ++i) name_[i] = kPrefix[i];
    PutHex8(name_ + 8, GetCurrentProcessId());
    PutHex8(name_ + 16, NextCallNumber());
    name_[24] = 0;
    handle_ = CreateEventW(nullptr, TRUE, FALSE, name_);
    existed_ = handle_ && GetLastError() == ERROR_ALREADY_EXISTS;
  }
  ~CallEvent() {
    DWORD saved = GetLastError();
    if (handle_) CloseHandle(handle_);
    SetLastError(saved);
  }
  CallEvent(const CallEvent&) = delete;
  CallEvent& operator=(const CallEvent&) = delete;

  HANDLE handle() const { return handle_; }
  // Whether someone else held an event of this name already (it may be set).
  bool existed() const { return existed_; }
  // The overlapped record of the call: the event and its name.
  void Describe(SHIM_OVERLAPPED* ov) const {
    *ov = SHIM_OVERLAPPED{};
    ov->hEvent = HandleToUlong(handle_);
    for (DWORD i = 0; i + 1 < SHIM_EVENT_NAME_UNITS && name_[i]; ++i) ov->EventName[i] = name_[i];
  }

 private:
  WCHAR name_[SHIM_EVENT_NAME_UNITS * 2] = {};
  HANDLE handle_ = nullptr;
  bool existed_ = false;
};

// One request through the shim; *bytes receives the byte count the service reported
// (information word), also when the request failed.
BOOL Transport(DWORD code, void* in, DWORD inLength, void* out, DWORD outLength, DWORD* bytes) {
  *bytes = 0;
  CallEvent event;
  if (!event.handle()) return Fail(WYS_ERROR_EVENT);
  // A new event starts reset; one that existed already may have been set.
  if (event.existed() && !ResetEvent(event.handle())) return FALSE;

  std::shared_ptr<DeviceOpen> device = BorrowDevice();
  if (!device) return Fail(WYS_ERROR_SERVICE_OPEN);

  SHIM_OVERLAPPED ov;
  event.Describe(&ov);
  CEDeviceIoControl(device->handle, code, in, inLength, out, outLength, bytes, &ov);
  DWORD error = GetLastError();
  if (error == ERROR_DEV_NOT_EXIST) {
    // The open went with its device host, and no service took the request: once "WYS1:" can
    // be opened again the request goes through the new open; while it cannot, the service is
    // absent.
    device = ReopenGoneDevice(device);
    if (!device) return Fail(WYS_ERROR_SERVICE_OPEN);
    event.Describe(&ov);
    CEDeviceIoControl(device->handle, code, in, inLength, out, outLength, bytes, &ov);
    error = GetLastError();
    if (error == ERROR_DEV_NOT_EXIST) return Fail(WYS_ERROR_SERVICE_OPEN);
  }
  if (error != ERROR_IO_PENDING) return Fail(error);

  // A request the service answered within the device call is collected at once; only one
  // it has not answered yet waits for its event.
  if (CEGetOverlappedResult(device->handle, &ov, bytes, FALSE)) return TRUE;
  error = GetLastError();
  if (error != WAIT_TIMEOUT) return Fail(error);
  WaitForSingleObject(event.handle(), WYSAPI_CALL_WAIT_MS);
  if (CEGetOverlappedResult(device->handle, &ov, bytes, FALSE)) return TRUE;
  error = GetLastError();
  if (error == WAIT_TIMEOUT) {
    // The service did not answer in time: give the request up so that its record comes
    // back to the handle when the service drops or completes it.
    CECancelIo(device->handle, &ov);
    device->givenUp.fetch_add(1);
  }
  return Fail(error);
}

}  // namespace

BOOL OidTransport(BYTE* record, DWORD recordLength, BOOL set) {
  DWORD bytes = 0;
  return Transport(set ? IOCTL_WYS_SET_OID : IOCTL_WYS_QUERY_OID, record, recordLength, record, recordLength,
                   &bytes);
}

BOOL ApiTransport(BYTE* request, BYTE* answer) {
  const DWORD inLength = plat::LoadLe32(request + WYS_API_DATA_LENGTH_OFFSET) + WYS_API_REQUEST_OVERHEAD;
  const DWORD outLength = plat::LoadLe32(answer + WYS_API_DATA_LENGTH_OFFSET) + WYS_API_REQUEST_OVERHEAD;
  DWORD bytes = 0;
  BOOL ok = Transport(IOCTL_WYS_API_CALL, request, inLength, answer, outLength, &bytes);
  DWORD error = GetLastError();
  plat::StoreLe32(answer + WYS_API_TOTAL_LENGTH_OFFSET, bytes);
  SetLastError(error);
  return ok;
}

}  // namespace wysapi
