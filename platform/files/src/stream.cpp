// The stream interface that file handles and device opens share, the functions that
// dispatch through it, and the device opener.
#include <mutex>

#include "internal.h"

namespace plat {
namespace {

// Returns FALSE so that a default StreamObject method can fail in one expression. All the defaults
// below end here, so a stream kind overrides just the operations it supports and the rest report
// ERROR_INVALID_FUNCTION.
BOOL invalidFunction() {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

// The lock guards opener: registration writes it and OpenDevice copies it, possibly on different
// threads.
struct OpenerSlot {
  std::mutex lock;
  DeviceOpener opener;
};

// The local static is built on first use, once even if several threads arrive together, so
// registration does not depend on the order of static initialisation.
OpenerSlot& openerSlot() {
  static OpenerSlot* slot = new OpenerSlot;  // never destroyed: opens may run during exit
  return *slot;
}

}  // namespace

BOOL StreamObject::Read(void*, DWORD, DWORD*) { return invalidFunction(); }
BOOL StreamObject::Write(const void*, DWORD, DWORD*) { return invalidFunction(); }
BOOL StreamObject::Seek(LONGLONG, DWORD, ULONGLONG*) { return invalidFunction(); }
BOOL StreamObject::Size(ULONGLONG*) { return invalidFunction(); }
BOOL StreamObject::SetEnd() { return invalidFunction(); }
BOOL StreamObject::Flush() { return invalidFunction(); }
BOOL StreamObject::IoControl(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) { return invalidFunction(); }

// Replaces the opener set before. An open that has already copied the earlier one carries on with
// it.
void RegisterDeviceOpener(DeviceOpener opener) {
  auto& slot = openerSlot();
  std::lock_guard<std::mutex> g(slot.lock);
  slot.opener = std::move(opener);
}

// Accepts exactly three ASCII letters, a digit and a colon: "COM1:" passes, "COM10:" fails at
// name[4]. The && chain stops at the first mismatch, so a short name is never read past its
// terminator.
bool IsDeviceName(LPCWSTR name) {
  if (!name) return false;
  auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  return letter(name[0]) && letter(name[1]) && letter(name[2]) && name[3] >= u'0' && name[3] <= u'9' &&
         name[4] == u':' && name[5] == 0;
}

namespace fsi {

HANDLE OpenDevice(LPCWSTR name, DWORD access, DWORD share, DWORD flags) {
  DeviceOpener opener;
  {
    // The copy is taken in its own scope so that the lock is free again before the opener runs. A
    // slow open then holds up no other, and an opener may itself register or open a device without
    // deadlocking.
    auto& slot = openerSlot();
    std::lock_guard<std::mutex> g(slot.lock);
    opener = slot.opener;
  }
  if (!opener) {
    // The original platform answers this way for a device that is not loaded.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = opener(name, access, share, flags);
  // Callers test for INVALID_HANDLE_VALUE, so a null handle from the opener is turned into it.
  return h ? h : INVALID_HANDLE_VALUE;
}

}  // namespace fsi
}  // namespace plat

using plat::StreamObject;

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  // Cleared before the handle lookup, so a bad handle or bad argument also reports 0 bytes.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto s = plat::LookupHandleAs<StreamObject>(hFile);
  if (!s) return FALSE;
  // A null buffer is accepted only together with a count of 0.
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The stream gets a local counter and so never sees a null pointer. The count is passed on even
  // when Read fails, which keeps a partial transfer visible.
  DWORD done = 0;
  BOOL ok = s->Read(lpBuffer, nNumberOfBytesToRead, &done);
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return ok;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto s = plat::LookupHandleAs<StreamObject>(hFile);
  if (!s) return FALSE;
  // The same argument rules and count handling as in ReadFile.
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  BOOL ok = s->Write(lpBuffer, nNumberOfBytesToWrite, &done);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return ok;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto s = plat::LookupHandleAs<StreamObject>(hFile);
  if (!s) return INVALID_SET_FILE_POINTER;
  if (dwMoveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  LONGLONG distance = lDistanceToMove;
  // With a high part the two halves form one signed 64-bit distance: high -2 and low 0xC0000000
  // give -0x140000000. The casts to DWORD stop a negative low half from spreading its sign over
  // the high half. Without a high part the 32-bit distance keeps its own sign.
  if (lpDistanceToMoveHigh)
    distance = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                     static_cast<DWORD>(lDistanceToMove));
  ULONGLONG before = 0;
  // Whether the result fits 32 bits is known only after the move, so the old position is saved
  // first for the way back.
  if (!lpDistanceToMoveHigh && !s->Seek(0, FILE_CURRENT, &before)) return INVALID_SET_FILE_POINTER;
  ULONGLONG position = 0;
  if (!s->Seek(distance, dwMoveMethod, &position)) return INVALID_SET_FILE_POINTER;
  if (!lpDistanceToMoveHigh && position > 0xFFFFFFFFull) {
    // The result cannot be told in 32 bits: stay where we were.
    ULONGLONG ignored = 0;
    s->Seek(static_cast<LONGLONG>(before), FILE_BEGIN, &ignored);
    // Set after the restoring seek, which could otherwise overwrite it.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  const DWORD low = static_cast<DWORD>(position);
  // Position 0xFFFFFFFF is valid but equals the failure value; NO_ERROR is how the caller tells
  // them apart.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return low;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto s = plat::LookupHandleAs<StreamObject>(hFile);
  if (!s) return INVALID_FILE_SIZE;
  ULONGLONG size = 0;
  if (!s->Size(&size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  const DWORD low = static_cast<DWORD>(size);
  // A size whose low half is 0xFFFFFFFF needs the same distinction as in SetFilePointer.
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto s = plat::LookupHandleAs<StreamObject>(hFile);
  return s ? s->SetEnd() : FALSE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto s = plat::LookupHandleAs<StreamObject>(hFile);
  return s ? s->Flush() : FALSE;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED) {
  auto s = plat::LookupHandleAs<StreamObject>(hDevice);
  if (!s) return FALSE;
  // Cleared after the lookup, so a bad handle leaves the caller's count untouched. The pointer
  // goes on as it came, so an IoControl override must cope with null.
  if (lpBytesReturned) *lpBytesReturned = 0;
  return s->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, lpBytesReturned);
}
