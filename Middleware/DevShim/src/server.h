// The service's attachment to the pools of one open of its device.
#pragma once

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
