// The service's attachment to the pools of one open of its device.
#pragma once

#include <cstdint>
#include <mutex>

#include "context.h"

namespace devshim {

// The service maps a client's pools once per open and copies through the views only with
// CopyViewBytes (no system call), so a client that shrinks its own pools makes its
// requests fail instead of faulting the host. Where a pool cannot be mapped so, the copies
// go through its store file (ReadFileMappingBytes, WriteFileMappingBytes).
struct ServerAttachment {
  PSHIM_CONTEXT context = nullptr;
  DWORD processId = 0;  // the open's process, learned at attach (or at the first request)

  // Guards everything below and every record's state; never held while a cancel routine
  // runs.
  std::mutex lock;
  int refs = 1;          // the open itself, plus one per pending record
  bool closed = false;   // IoCloseWDM ran: nothing reaches the pools any more
  // Pages of the slot pool's view that the service has touched (bit i: page i), so that it
  // maps each page by a write first: a read of an unmapped page of a shared view maps its
  // neighbours too (the kernel's fault-around), and an idle client would keep most of its
  // pool resident in the host after a single small call.
  uint64_t bufPagesMapped[(SHIM_BUFFER_POOL_SIZE / 4096 + 63) / 64] = {};
  SHIM_SERVER_RECORD records[SHIM_IRP_COUNT];
};

// The only code that touches a record's private fields.
struct ServerAccess {
  // Writes a completed record back into the client's pool (when still attached) and sets
  // the caller's event; the record is the client's again. Caller holds the lock.
  // `inEntry`: the caller's device call is still in the service's entry (the end of a
  // dispatch), so the client reads nothing of the record before it is all written.
  static void publishLocked(PSHIM_SERVER_RECORD r, bool inEntry);
  static void init(ServerAttachment* a);
  // `forDispatch`: the dispatch begins at once and the taken mark waits for its end.
  static PSHIM_SERVER_RECORD receive(PSHIM_CONTEXT c, BYTE major, DWORD code, const SHIM_WIRE_REF& ref,
                                     bool forDispatch);
  static void complete(PSHIM_SERVER_RECORD r);
  static void beginDispatch(PSHIM_SERVER_RECORD r);
  static void endDispatch(PSHIM_SERVER_RECORD r);
  static BOOL cancel(PSHIM_CONTEXT c, const SHIM_WIRE_REF& ref);
  static PSHIM_CANCEL_ROUTINE setCancelRoutine(PSHIM_SERVER_RECORD r, PSHIM_CANCEL_ROUTINE routine);
  static void close(PSHIM_CONTEXT c);
  // Clears the service's copies of every record's data (the attachment is going).
  static void wipe(ServerAttachment* a);
};

// The service's private copies of request slots (SHIM_BUFFER_SIZE bytes each, zero-filled):
// taken when a request that moves data is received and given back, cleared as far as
// `used`, when it is over. They are shared by every open, so the service's memory follows
// the requests in flight rather than the opens; a few idle ones are kept for the next
// requests, the rest go back to the system. Null when memory runs out.
BYTE* TakeSlotCopy();
void GiveBackSlotCopy(BYTE* copy, size_t used);

// Process-wide counts of the service side (ShimGetServerCounts).
void CountServer(int attachments, int mappedPools, int heldRecords, int refused);

// Drops one reference of an attachment; the last one closes the pools and frees it.
void ReleaseAttachment(ServerAttachment* a);

// Opens the client's pools by the names the open id and `tag` (from the request's
// reference) make, when not open yet; once open, only that tag is accepted. Caller holds
// the lock. 0, or ERROR_FILE_NOT_FOUND (a pool missing or smaller than its size), or
// ERROR_ACCESS_DENIED (a pool that the open's process did not create, or a tag other than
// the one the pools were opened with).
DWORD OpenPools(PSHIM_CONTEXT c, ULONGLONG tag);

// Guarded copies of `length` bytes at `offset` of the record pool (`irps`) or the slot
// pool of an open whose pools are open. False when the pool no longer holds the bytes.
bool ReadPool(PSHIM_CONTEXT c, bool irps, DWORD offset, void* to, DWORD length);
bool WritePool(PSHIM_CONTEXT c, bool irps, DWORD offset, const void* from, DWORD length);

// The pool tag a reference carries.
inline ULONGLONG PoolTagOf(const SHIM_WIRE_REF& ref) { return ULONGLONG(ref.PoolTagHigh) << 32 | ref.PoolTagLow; }

}  // namespace devshim
