// The loop-back channel over the request shim's client calls.
#include "wys/shim_loopback.h"

#include <cstdio>
#include <cstring>

#include "devshim/devshim.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "wys/service_codes.h"

namespace wys {
namespace {

// Numbers the loop-back calls of the process; the first call uses 1.
std::atomic<DWORD> g_callCounter{0};

// ERROR_IO_PENDING: the shim accepted the call.
constexpr DWORD kIoPending = 997;

}  // namespace

// Both numbers are padded to eight hex digits, so the name is always 12 + 8 + 8 = 28 characters
// and fits the buffer with its terminator. Process 0x1A4 and call 3 give
// WYS_IOCTLEVT000001A400000003.
std::u16string LoopbackEventName(DWORD processId, DWORD number) {
  char text[32];
  std::snprintf(text, sizeof(text), "WYS_IOCTLEVT%08X%08X", unsigned(processId), unsigned(number));
  return std::u16string(text, text + std::strlen(text));
}

// Any earlier handle is closed first, and handle_ is set only after every step has succeeded, so a
// failed Open leaves the channel closed.
BOOL ShimLoopbackChannel::Open(const WCHAR* deviceName, const WCHAR* driverKey) {
  Close();
  HKEY key = nullptr;
  // The key is opened only to prove that the driver's entry exists, and is closed again unread.
  // Any failure here is reported as ERROR_FILE_NOT_FOUND.
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, driverKey, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  RegCloseKey(key);
  WCHAR code[SHIM_OPEN_KEY_UNITS];
  if (!ShimGetOpenGateCode(code)) return FALSE;
  HANDLE h = CECreateFile(deviceName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr, code);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    // Makes sure that a failed open does not leave a last error of 0, which would read as success.
    if (GetLastError() == 0) SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  handle_ = h;
  return TRUE;
}

// Resetting the handle makes a second Close harmless, which Open relies on.
void ShimLoopbackChannel::Close() {
  if (handle_ != INVALID_HANDLE_VALUE) CECloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

// A null buffer forces the length to 0, so the call can't claim room that isn't there.
DWORD ShimLoopbackChannel::Query(DWORD oid, void* buffer, DWORD length, DWORD* done) {
  return Call(oid, nullptr, 0, buffer, buffer ? length : 0, done);
}

DWORD ShimLoopbackChannel::Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) {
  return Call(oid, const_cast<void*>(buffer), buffer ? length : 0, nullptr, 0, done);
}

// Runs one request to its end and returns 0 or an error code. The byte count is 0 unless the
// overlapped result supplied one.
DWORD ShimLoopbackChannel::Call(DWORD oid, void* in, DWORD inLength, void* out, DWORD outLength, DWORD* done) {
  if (done) *done = 0;
  if (!IsOpen()) return WYS_STATUS_FAILURE;

  // The atomic increment gives concurrent calls different numbers, and so different event names.
  const std::u16string name = LoopbackEventName(GetCurrentProcessId(), ++g_callCounter);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (!event) return GetLastError() ? GetLastError() : WYS_STATUS_FAILURE;

  SHIM_OVERLAPPED overlapped{};
  overlapped.hEvent = HandleToUlong(event);
  static_assert(12 + 8 + 8 <= SHIM_EVENT_NAME_MAX_LENGTH, "prefix, process id and call number fit");
  std::memcpy(overlapped.EventName, name.data(), name.size() * sizeof(WCHAR));

  DWORD status = WYS_STATUS_FAILURE;
  DWORD bytes = 0;
  if (CEDeviceIoControl(handle_, oid, in, inLength, out, outLength, nullptr, &overlapped)) {
    // Finished at once: success without a byte count.
    status = 0;
  } else {
    const DWORD error = GetLastError();
    if (error == kIoPending || error == 0) {
      // TRUE waits for completion, because the overlapped record lives on this stack frame and the
      // event is closed below.
      if (CEGetOverlappedResult(handle_, &overlapped, &bytes, TRUE)) {
        status = 0;
      } else {
        status = GetLastError() ? GetLastError() : WYS_STATUS_FAILURE;
        bytes = 0;
      }
    } else {
      status = error;
    }
  }
  CloseHandle(event);
  if (done) *done = bytes;
  return status;
}

}  // namespace wys
