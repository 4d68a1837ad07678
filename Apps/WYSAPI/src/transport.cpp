#include "transport.h"

#include <mutex>
#include <new>
#include <utility>

#include "devshim/devshim.h"
#include "library_state.h"
#include "plat/byteorder.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/time.h"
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

// The events of the calls. Each call waits on a manual-reset event of its own, named
// "IOCTLAPI%08X%08X" after the process and a call number, so that no two calls in flight on
// the device share one (the service sets only events that carry the caller's process id).
// Creating a named event costs a look-up in the device's name table, so an event whose call
// is over goes back to a small stack of idle events, and the next call takes it with its
// name. Only an event whose call can no longer be completed goes back: a call whose
// completion was collected, or that no service took. A call that was given up may still be
// completed late, and its completion sets the event of that name: such an event is closed,
// never used again, and the next call makes a new one under a new number. The stack lives in
// the module's own storage and holds no heap memory; the library's unload closes it.
// An answer the service gives within the device call is collected at once and sets no
// event (SHIM_CALL_COLLECT_AT_ONCE), so such a call gives its event back as it took it; an
// event that a completion set is reset on its way back. An idle event someone else set
// costs a later call that waits one extra look at its record, nothing more.
class CallEvent {
 public:
  CallEvent() = default;
  CallEvent(const CallEvent&) = delete;
  CallEvent& operator=(const CallEvent&) = delete;

  // Makes a new event under the next call number; false when it cannot be made.
  bool Create() {
    // "IOCTLAPI%08X%08X" with the process id and the call number.
    static constexpr char16_t kPrefix[] = u"IOCTLAPI";
    for (int i = 0; i < 8; ++i) name_[i] = kPrefix[i];
    PutHex8(name_ + 8, GetCurrentProcessId());
    PutHex8(name_ + 16, NextCallNumber());
    name_[24] = 0;
    handle_ = CreateEventW(nullptr, TRUE, FALSE, name_);
    if (!handle_) return false;
    // A new event starts reset; one that someone else held already may have been set.
    if (GetLastError() == ERROR_ALREADY_EXISTS && !ResetEvent(handle_)) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    DWORD saved = GetLastError();
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    SetLastError(saved);
  }

  HANDLE handle() const { return handle_; }
  void Swap(CallEvent& other) {
    std::swap(handle_, other.handle_);
    std::swap(name_, other.name_);
  }
  // The overlapped record of the call: the event and its name.
  void Describe(SHIM_OVERLAPPED* ov) const {
    *ov = SHIM_OVERLAPPED{};
    ov->hEvent = HandleToUlong(handle_);
    for (DWORD i = 0; i + 1 < SHIM_EVENT_NAME_UNITS && name_[i]; ++i) ov->EventName[i] = name_[i];
  }

 private:
  WCHAR name_[SHIM_EVENT_NAME_UNITS] = {};
  HANDLE handle_ = nullptr;
};

// Idle events, each reset. Beyond kIdleEvents (more calls at once than that), a finished
// call's event is closed.
constexpr int kIdleEvents = 16;
struct IdleEvents {
  std::mutex lock;
  int count = 0;
  CallEvent events[kIdleEvents];
};

IdleEvents& Idle() {
  alignas(IdleEvents) static unsigned char storage[sizeof(IdleEvents)];
  static IdleEvents* const idle = new (storage) IdleEvents;
  return *idle;
}

// The event of one call: an idle one, or a new one.
class CallEventLease {
 public:
  CallEventLease() {
    IdleEvents& idle = Idle();
    {
      std::lock_guard<std::mutex> g(idle.lock);
      if (idle.count > 0) {
        swap(idle.events[--idle.count]);
        return;
      }
    }
    event_.Create();
  }
  // An event that was not given back is closed: its call may still be completed.
  ~CallEventLease() { event_.Close(); }
  CallEventLease(const CallEventLease&) = delete;
  CallEventLease& operator=(const CallEventLease&) = delete;

  const CallEvent& event() const { return event_; }
  HANDLE handle() const { return event_.handle(); }

  // The call is over and no completion of it can come any more: the event goes back to the
  // idle ones; `wasSet`: a completion set it, and it goes back reset.
  void GiveBack(bool wasSet) {
    if (!event_.handle() || (wasSet && !ResetEvent(event_.handle()))) return;
    DWORD saved = GetLastError();
    IdleEvents& idle = Idle();
    std::lock_guard<std::mutex> g(idle.lock);
    if (idle.count < kIdleEvents) swap(idle.events[idle.count++]);
    SetLastError(saved);
  }

 private:
  void swap(CallEvent& other) { event_.Swap(other); }
  CallEvent event_;
};

// Collects a request the service took: at once when it has answered, else after waiting on
// the call's event for at most WYSAPI_CALL_WAIT_MS on the device clock. The event alone does
// not say that this call was answered (another process may have set it), so a wake-up that
// finds the request unanswered resets the event, looks again and waits for the rest of the
// time. WAIT_TIMEOUT when the time ran out; the request is then still the caller's to give up.
BOOL Collect(HANDLE device, SHIM_OVERLAPPED* ov, HANDLE event, DWORD* bytes) {
  if (CEGetOverlappedResult(device, ov, bytes, FALSE)) return TRUE;
  if (GetLastError() != WAIT_TIMEOUT) return FALSE;
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent < WYSAPI_CALL_WAIT_MS) WaitForSingleObject(event, WYSAPI_CALL_WAIT_MS - spent);
    if (CEGetOverlappedResult(device, ov, bytes, FALSE)) return TRUE;
    if (GetLastError() != WAIT_TIMEOUT || GetTickCount() - start >= WYSAPI_CALL_WAIT_MS) return FALSE;
    ResetEvent(event);
    if (CEGetOverlappedResult(device, ov, bytes, FALSE)) return TRUE;
    if (GetLastError() != WAIT_TIMEOUT) return FALSE;
  }
}

// One request through the shim; *bytes receives the byte count the service reported
// (information word), also when the request failed. An answer given within the device call
// is taken at once; only a request the service keeps is waited for.
BOOL Transport(DWORD code, void* in, DWORD inLength, void* out, DWORD outLength, DWORD* bytes) {
  *bytes = 0;
  CallEventLease event;
  if (!event.handle()) return Fail(WYS_ERROR_EVENT);

  std::shared_ptr<DeviceOpen> device = BorrowDevice();
  if (!device) return Fail(WYS_ERROR_SERVICE_OPEN);

  SHIM_OVERLAPPED ov;
  event.event().Describe(&ov);
  if (CEDeviceIoControlEx(device->handle, code, in, inLength, out, outLength, bytes, &ov, SHIM_CALL_COLLECT_AT_ONCE)) {
    event.GiveBack(false);
    return TRUE;
  }
  DWORD error = GetLastError();
  if (error == ERROR_DEV_NOT_EXIST) {
    // The open went with its device host, and no service took the request: once "WYS1:" can
    // be opened again the request goes through the new open; while it cannot, the service is
    // absent.
    device = ReopenGoneDevice(device);
    if (!device) {
      event.GiveBack(false);
      return Fail(WYS_ERROR_SERVICE_OPEN);
    }
    event.event().Describe(&ov);
    if (CEDeviceIoControlEx(device->handle, code, in, inLength, out, outLength, bytes, &ov,
                            SHIM_CALL_COLLECT_AT_ONCE)) {
      event.GiveBack(false);
      return TRUE;
    }
    error = GetLastError();
    if (error == ERROR_DEV_NOT_EXIST) {
      event.GiveBack(false);
      return Fail(WYS_ERROR_SERVICE_OPEN);
    }
  }
  if (error != ERROR_IO_PENDING) {
    // Failed at once or never taken: nothing of the request is left to complete, and no
    // event was set for it.
    event.GiveBack(false);
    return Fail(error);
  }
  if (Collect(device->handle, &ov, event.handle(), bytes)) {
    event.GiveBack(true);
    return TRUE;
  }
  error = GetLastError();
  if (error == WAIT_TIMEOUT) {
    // The service did not answer in time: give the request up so that its record comes
    // back to the handle when the service drops or completes it. Its event is not used
    // again (the lease closes it), so a late completion sets no later call's event.
    CECancelIo(device->handle, &ov);
    device->givenUp.fetch_add(1);
  } else {
    event.GiveBack(true);
  }
  return Fail(error);
}

}  // namespace

void CloseIdleCallEvents() {
  IdleEvents& idle = Idle();
  std::lock_guard<std::mutex> g(idle.lock);
  while (idle.count > 0) idle.events[--idle.count].Close();
}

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
