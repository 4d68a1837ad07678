// The client calls: open, device control, read, write, collect, cancel, close.
//
// A record's life on the client side (ClientRecord::State, changed under IrpLock):
//   Free -> Busy        taken for a call (SIoAllocIrp)
//   Busy -> Free        the call failed, the service never took it, or a read or write
//                       finished at once
//   Busy -> Handed      reported to the caller through SHIM_OVERLAPPED (error 997)
//   Handed -> Busy      while CEGetOverlappedResult collects it (back to Handed on 258)
//   Handed -> Abandoned CECancelIo: the caller gave up
//   Abandoned -> Free   once the record's pending bit is clear, i.e. the service has
//                       completed it (or dropped it) and will never write into it again;
//                       checked by CECancelIo and before every new record is taken
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "context.h"
#include "guarded_copy.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/memprobe.h"
#include "plat/sync.h"

namespace devshim {
namespace {

using State = ClientRecord::State;

// How long a collect watches the pending bit once the completion has written the status:
// the completion sets the event and clears the bit right after.
constexpr auto kCompletionTail = std::chrono::seconds(2);

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool pendingBit(PSHIM_IRP irp) {
  return (std::atomic_ref<BYTE>(irp->Stack.Flags).load(std::memory_order_acquire) & SHIM_SL_PENDING) != 0;
}
DWORD loadWord(DWORD& word) { return std::atomic_ref<DWORD>(word).load(std::memory_order_relaxed); }

// Units of an event name before its terminator, or SHIM_EVENT_NAME_UNITS when it has none
// within the field.
DWORD nameLength(const WCHAR* name) {
  DWORD n = 0;
  while (n < SHIM_EVENT_NAME_UNITS && name[n]) ++n;
  return n;
}

bool validOverlapped(const SHIM_OVERLAPPED* ov) {
  if (!ov || ov->hEvent == 0) return false;
  DWORD n = nameLength(ov->EventName);
  return n >= 1 && n <= SHIM_EVENT_NAME_MAX_LENGTH;
}

void copyName(WCHAR* to, const WCHAR* from) {
  DWORD n = nameLength(from);
  std::memcpy(to, from, n * sizeof(WCHAR));
  std::memset(to + n, 0, (SHIM_EVENT_NAME_UNITS - n) * sizeof(WCHAR));
}

bool sameName(const WCHAR* a, const WCHAR* b) {
  DWORD n = nameLength(a);
  return n == nameLength(b) && std::memcmp(a, b, n * sizeof(WCHAR)) == 0;
}

// Returns a record and its slot to the pools, both to the heads of their free lists: the
// next call takes them again. Caller holds IrpLock or owns the record.
void freeRecord(PSHIM_CONTEXT c, DWORD index) {
  EnterCriticalSection(&c->IrpLock);
  if (c->Client[index].slot) GiveBackSlot(c, c->Client[index].slot, c->Client[index].slotUsed, true);
  GiveBackIrp(c, index, true);
  LeaveCriticalSection(&c->IrpLock);
}

// Frees every abandoned record whose service is done with it.
void reclaimAbandoned(PSHIM_CONTEXT c) {
  EnterCriticalSection(&c->IrpLock);
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i)
    if (c->Client[i].state == State::Abandoned && !pendingBit(IrpAt(c, i))) freeRecord(c, i);
  LeaveCriticalSection(&c->IrpLock);
}

// Takes a record (and a slot when the call moves data) and fills what every call shares.
// Returns the record's index, or SHIM_IRP_COUNT when none is free.
// `slotUsed`: how far the input and the answer reach in the slot.
DWORD beginCall(PSHIM_CONTEXT c, BYTE major, const SHIM_OVERLAPPED* ov, bool withSlot, DWORD slotUsed,
                BYTE callFlags = 0) {
  // Abandoned records are looked at while there are any, and whenever none seems free.
  if (c->Abandoned.load(std::memory_order_relaxed) != 0) reclaimAbandoned(c);
  PSHIM_IRP irp = SIoAllocIrp(c);
  if (!irp) {
    reclaimAbandoned(c);
    irp = SIoAllocIrp(c);
  }
  if (!irp) return SHIM_IRP_COUNT;
  DWORD index = IndexOfIrp(c, irp);
  ClientRecord& rec = c->Client[index];
  ++rec.sequence;
  rec.major = major;
  rec.callerBuffer = nullptr;
  rec.copyLength = 0;
  rec.slot = nullptr;
  rec.slotUsed = 0;
  copyName(rec.eventName, ov->EventName);
  copyName(irp->EventName, ov->EventName);
  if (withSlot) {
    // Every record holds at most one slot, so a free record always finds one.
    rec.slot = TakeSlot(c);
    rec.slotUsed = slotUsed;
    irp->SystemBuffer = SlotRefOf(c, rec.slot);
  }
  irp->CallFlags = callFlags;
  irp->Stack.MajorFunction = major;
  // "Not taken yet": the service replaces it when it takes the record.
  irp->Status = SHIM_STATUS_PENDING;
  return index;
}

enum class Outcome { Pending, Finished, NotTaken };

// Makes the real device call with the record's reference and tells what became of the
// record. *error receives the real call's last error for a record the service never took.
Outcome issue(PSHIM_CONTEXT c, HANDLE h, DWORD index, DWORD code, DWORD* error) {
  ClientRecord& rec = c->Client[index];
  PSHIM_IRP irp = IrpAt(c, index);
  SHIM_WIRE_REF ref{SHIM_WIRE_MAGIC, c->Key, index, rec.sequence, DWORD(c->PoolTag), DWORD(c->PoolTag >> 32)};
  DWORD n = 0;
  SetLastError(0);
  BOOL ok = FALSE;
  switch (rec.major) {
    case SHIM_MJ_READ:
      ok = ReadFile(h, &ref, sizeof ref, &n, nullptr);
      break;
    case SHIM_MJ_WRITE:
      ok = WriteFile(h, &ref, sizeof ref, &n, nullptr);
      break;
    default:
      ok = DeviceIoControl(h, code, &ref, sizeof ref, nullptr, 0, &n, nullptr);
      break;
  }
  DWORD lastError = GetLastError();
  if (pendingBit(irp)) return Outcome::Pending;
  if (loadWord(irp->Status) != SHIM_STATUS_PENDING) return Outcome::Finished;
  (void)ok;
  *error = lastError ? lastError : DWORD(ERROR_GEN_FAILURE);
  return Outcome::NotTaken;
}

// Hands a record to the caller: pending (or finished with success at once).
void handOver(PSHIM_CONTEXT c, DWORD index, PSHIM_OVERLAPPED ov, bool pending) {
  PSHIM_IRP irp = IrpAt(c, index);
  if (pending) irp->PendingReturned = 1;
  EnterCriticalSection(&c->IrpLock);
  c->Client[index].state = State::Handed;
  LeaveCriticalSection(&c->IrpLock);
  ov->Irp = ShimIrpRef(index);
}

// The record a SHIM_OVERLAPPED names, when it is one the caller was handed: its index,
// else SHIM_IRP_COUNT. On success the record's state becomes `next`.
DWORD claimHanded(PSHIM_CONTEXT c, const SHIM_OVERLAPPED* ov, State next) {
  if (!validOverlapped(ov)) return SHIM_IRP_COUNT;
  int i = ShimIrpIndexOfRef(ov->Irp);
  if (i < 0) return SHIM_IRP_COUNT;
  DWORD index = DWORD(i);
  EnterCriticalSection(&c->IrpLock);
  ClientRecord& rec = c->Client[index];
  bool ok = rec.state == State::Handed && IrpAt(c, index)->Magic == SHIM_IRP_MAGIC_IN_USE &&
            sameName(rec.eventName, ov->EventName);
  if (ok) rec.state = next;
  if (ok && next == State::Abandoned) c->Abandoned.fetch_add(1, std::memory_order_relaxed);
  LeaveCriticalSection(&c->IrpLock);
  return ok ? index : SHIM_IRP_COUNT;
}

// Waits until the service has completed the record: true when it has. The caller's event
// alone does not say so: any process may set it. The completion writes the record's
// status, then sets the event, then clears the pending bit; so an event found set while
// the status still reads "pending" was set by someone else, and the wait resets it and
// sleeps again (a completion that begins after the reset sets it anew).
bool waitCompleted(PSHIM_IRP irp, const SHIM_OVERLAPPED* ov, BOOL wait) {
  HANDLE event = UlongToHandle(ov->hEvent);
  for (;;) {
    if (!pendingBit(irp)) return true;
    if (loadWord(irp->Status) != SHIM_STATUS_PENDING) {
      // The completion is under way: the pending bit is its next write.
      auto end = std::chrono::steady_clock::now() + kCompletionTail;
      while (pendingBit(irp) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      if (!pendingBit(irp)) return true;
      if (!wait) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    DWORD r = WaitForSingleObject(event, wait ? INFINITE : 0);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) return !pendingBit(irp);
    if (!pendingBit(irp) || loadWord(irp->Status) != SHIM_STATUS_PENDING) continue;
    if (!wait) return false;
    ResetEvent(event);
  }
}

// Compares the caller's open key with the open-gate code over its 40 units.
bool openKeyMatches(LPCWSTR key) {
  if (!key || IsBadReadPtr(key, SHIM_OPEN_KEY_UNITS * sizeof(WCHAR))) return false;
  WCHAR code[SHIM_OPEN_KEY_UNITS];
  if (!ShimGetOpenGateCode(code)) return false;
  return std::memcmp(key, code, sizeof code) == 0;
}

}  // namespace
}  // namespace devshim

using namespace devshim;

KV_EXPORT HANDLE CECreateFile(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                              DWORD dwFlagsAndAttributes, HANDLE hTemplateFile, LPCWSTR lpOpenKey) {
  DWORD saved = GetLastError();
  if (!openKeyMatches(lpOpenKey)) {
    SetLastError(saved);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(saved);
  HANDLE h = CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                         dwFlagsAndAttributes, hTemplateFile);
  if (!h || h == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  // The device has just given this value to a new open, so a context still kept under it
  // belongs to a handle whose device has gone (closed without CECloseHandle, or its host
  // ended): it is stale.
  RemoveClientContext(h);
  // Names another process took are no reason to fail: the context draws a new pool tag.
  PSHIM_CONTEXT c = CreateClientContext(HandleToUlong(h));
  if (c && RegisterClientContext(c)) return h;
  DWORD error = c ? DWORD(ERROR_NOT_ENOUGH_MEMORY) : GetLastError();
  CloseHandle(h);
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

KV_EXPORT BOOL ShimGetPoolNames(HANDLE hDevice, WCHAR* irpPoolName, WCHAR* bufPoolName, ULONGLONG* poolTag) {
  auto c = FindClientContext(hDevice);
  if (!c) return fail(SHIM_STATUS_INVALID_PARAMETER);
  if (irpPoolName) std::memcpy(irpPoolName, c->IrpPoolName, sizeof c->IrpPoolName);
  if (bufPoolName) std::memcpy(bufPoolName, c->BufPoolName, sizeof c->BufPoolName);
  if (poolTag) *poolTag = c->PoolTag;
  return TRUE;
}

namespace {

// Copies a finished call's answer into the caller's buffer (the full output or read length,
// whatever the information word says) and frees its record. TRUE, or FALSE with the
// service's status, or with 0xC000000D when the caller's buffer cannot take the answer (the
// call fails as it would have failed before it was sent).
BOOL collectFinished(PSHIM_CONTEXT c, DWORD index) {
  ClientRecord& rec = c->Client[index];
  DWORD status = loadWord(IrpAt(c, index)->Status);
  BOOL result = TRUE;
  if (status != SHIM_STATUS_SUCCESS) {
    SetLastError(status);
    result = FALSE;
  } else if (rec.callerBuffer && rec.copyLength && !GuardedCopy(rec.callerBuffer, rec.slot, rec.copyLength)) {
    SetLastError(SHIM_STATUS_INVALID_PARAMETER);
    result = FALSE;
  }
  freeRecord(c, index);
  return result;
}

BOOL deviceControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                   DWORD nOutBufferSize, LPDWORD lpBytesReturned, PSHIM_OVERLAPPED lpOverlapped, DWORD flags) {
  auto c = FindClientContext(hDevice);
  if (!c) return fail(SHIM_STATUS_INVALID_PARAMETER);
  if (!validOverlapped(lpOverlapped)) return fail(ERROR_INVALID_FUNCTION);
  if ((lpOutBuffer && nOutBufferSize > SHIM_MAX_TRANSFER) || (lpInBuffer && nInBufferSize > SHIM_MAX_TRANSFER) ||
      (flags & ~DWORD(SHIM_CALL_COLLECT_AT_ONCE)))
    return fail(SHIM_STATUS_INVALID_PARAMETER);
  const bool copyIn = lpInBuffer && nInBufferSize;

  DWORD index = beginCall(c.get(), SHIM_MJ_DEVICE_CONTROL, lpOverlapped, lpInBuffer || lpOutBuffer,
                          std::max(nInBufferSize, nOutBufferSize), BYTE(flags));
  if (index == SHIM_IRP_COUNT) return fail(SHIM_STATUS_INSUFFICIENT_RESOURCES);
  ClientRecord& rec = c->Client[index];
  PSHIM_IRP irp = IrpAt(c.get(), index);
  // The input is checked by its copy into the slot: input that cannot be read fails the
  // call. The output buffer is checked the same way where the answer is copied into it
  // (CEGetOverlappedResult).
  if (copyIn && !GuardedCopy(rec.slot, lpInBuffer, nInBufferSize)) {
    freeRecord(c.get(), index);
    return fail(SHIM_STATUS_INVALID_PARAMETER);
  }
  if (lpOutBuffer) {
    rec.callerBuffer = lpOutBuffer;
    rec.copyLength = nOutBufferSize;
  }
  irp->Stack.Length = nOutBufferSize;
  irp->Stack.InputLength = nInBufferSize;
  irp->Stack.IoControlCode = dwIoControlCode;

  DWORD error = 0;
  Outcome outcome = issue(c.get(), hDevice, index, dwIoControlCode, &error);
  if (outcome == Outcome::NotTaken) {
    freeRecord(c.get(), index);
    return fail(error);
  }
  bool pending = outcome == Outcome::Pending;
  if (lpBytesReturned) *lpBytesReturned = pending ? 0 : loadWord(irp->Information);
  // Answered within the call and taken at once: the service set no event for it.
  if (!pending && (flags & SHIM_CALL_COLLECT_AT_ONCE)) return collectFinished(c.get(), index);
  DWORD status = loadWord(irp->Status);
  if (!pending && status != SHIM_STATUS_SUCCESS) {
    freeRecord(c.get(), index);
    return fail(status);
  }
  handOver(c.get(), index, lpOverlapped, pending);
  return fail(ERROR_IO_PENDING);
}

// Read and write share everything but the direction of the data.
BOOL readOrWrite(BYTE major, HANDLE h, void* buffer, DWORD length, LPDWORD count, PSHIM_OVERLAPPED ov) {
  auto c = FindClientContext(h);
  if (!c || length > SHIM_MAX_TRANSFER) return fail(SHIM_STATUS_INVALID_PARAMETER);
  // A write's buffer is checked as it is copied into the slot.
  const bool bad = major == SHIM_MJ_READ ? IsBadWritePtr(buffer, length) : (!buffer && length);
  if (bad || !validOverlapped(ov)) return fail(SHIM_STATUS_INVALID_PARAMETER);

  DWORD index = beginCall(c.get(), major, ov, true, length);
  if (index == SHIM_IRP_COUNT) return fail(SHIM_STATUS_INSUFFICIENT_RESOURCES);
  ClientRecord& rec = c->Client[index];
  PSHIM_IRP irp = IrpAt(c.get(), index);
  if (major == SHIM_MJ_READ) {
    rec.callerBuffer = buffer;
    rec.copyLength = length;
  } else if (length && !GuardedCopy(rec.slot, buffer, length)) {
    freeRecord(c.get(), index);
    return fail(SHIM_STATUS_INVALID_PARAMETER);
  }
  irp->Stack.Length = length;

  DWORD error = 0;
  Outcome outcome = issue(c.get(), h, index, 0, &error);
  if (count) *count = 0;
  if (outcome == Outcome::NotTaken) {
    freeRecord(c.get(), index);
    return fail(error);
  }
  if (outcome == Outcome::Pending) {
    handOver(c.get(), index, ov, true);
    return fail(ERROR_IO_PENDING);
  }
  DWORD status = loadWord(irp->Status);
  BOOL result = TRUE;
  if (status != SHIM_STATUS_SUCCESS) {
    SetLastError(status);
    result = FALSE;
  } else {
    if (count) *count = loadWord(irp->Information);
    if (rec.callerBuffer && rec.copyLength && !GuardedCopy(rec.callerBuffer, rec.slot, rec.copyLength)) {
      SetLastError(SHIM_STATUS_INVALID_PARAMETER);
      result = FALSE;
    }
  }
  freeRecord(c.get(), index);
  return result;
}

}  // namespace

KV_EXPORT BOOL CEDeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                 LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                 PSHIM_OVERLAPPED lpOverlapped) {
  return deviceControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                       lpBytesReturned, lpOverlapped, 0);
}

KV_EXPORT BOOL CEDeviceIoControlEx(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                   LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                   PSHIM_OVERLAPPED lpOverlapped, DWORD dwFlags) {
  return deviceControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                       lpBytesReturned, lpOverlapped, dwFlags);
}

KV_EXPORT BOOL CEReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                          PSHIM_OVERLAPPED lpOverlapped) {
  return readOrWrite(SHIM_MJ_READ, hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

KV_EXPORT BOOL CEWriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                           LPDWORD lpNumberOfBytesWritten, PSHIM_OVERLAPPED lpOverlapped) {
  return readOrWrite(SHIM_MJ_WRITE, hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite,
                     lpNumberOfBytesWritten, lpOverlapped);
}

KV_EXPORT BOOL CEGetOverlappedResult(HANDLE hDevice, PSHIM_OVERLAPPED lpOverlapped, LPDWORD lpBytes, BOOL bWait) {
  auto c = FindClientContext(hDevice);
  if (!c) return fail(SHIM_STATUS_INVALID_PARAMETER);
  DWORD index = claimHanded(c.get(), lpOverlapped, State::Busy);
  if (index == SHIM_IRP_COUNT) return fail(SHIM_STATUS_INVALID_PARAMETER);
  ClientRecord& rec = c->Client[index];
  PSHIM_IRP irp = IrpAt(c.get(), index);
  if (lpBytes) *lpBytes = 0;

  if (!waitCompleted(irp, lpOverlapped, bWait)) {
    EnterCriticalSection(&c->IrpLock);
    rec.state = State::Handed;
    LeaveCriticalSection(&c->IrpLock);
    return fail(WAIT_TIMEOUT);
  }
  if (lpBytes) *lpBytes = loadWord(irp->Information);
  BOOL result = collectFinished(c.get(), index);
  lpOverlapped->Irp = 0;
  return result;
}

KV_EXPORT BOOL CECancelIo(HANDLE hDevice, PSHIM_OVERLAPPED lpOverlapped) {
  auto c = FindClientContext(hDevice);
  if (!c) return fail(SHIM_STATUS_INVALID_PARAMETER);
  DWORD index = claimHanded(c.get(), lpOverlapped, State::Abandoned);
  if (index == SHIM_IRP_COUNT) return fail(SHIM_STATUS_INVALID_PARAMETER);
  lpOverlapped->Irp = 0;
  if (pendingBit(IrpAt(c.get(), index))) {
    // Ask the service to drop it; whatever it answers, the record comes back only once its
    // pending bit is clear.
    SHIM_WIRE_REF ref{SHIM_WIRE_MAGIC, c->Key, index, c->Client[index].sequence, DWORD(c->PoolTag),
                      DWORD(c->PoolTag >> 32)};
    DWORD n = 0;
    DWORD saved = GetLastError();
    DeviceIoControl(hDevice, IOCTL_SHIM_CANCEL, &ref, sizeof ref, nullptr, 0, &n, nullptr);
    SetLastError(saved);
  }
  reclaimAbandoned(c.get());
  return TRUE;
}

KV_EXPORT BOOL CECloseHandle(HANDLE hDevice) {
  auto c = FindClientContext(hDevice);
  if (!c) return fail(SHIM_STATUS_INVALID_PARAMETER);
  // The device first: it returns once the service has closed the open, after which the
  // service writes nothing more into the pools. The handle is gone afterwards even when the
  // close reports a failure (the driver's Close entry failed, or the handle no longer
  // existed), so the pools go with it in every case; calls still in flight keep the context
  // until they return.
  const BOOL closed = CloseHandle(hDevice);
  const DWORD error = GetLastError();
  RemoveClientContext(hDevice);
  return closed ? TRUE : fail(error);
}
