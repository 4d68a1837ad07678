// A request as the service holds it: SIoReceiveRequest decodes the client's record into
// this object in the service's own memory, the service reads the request and writes its
// answer here, and SIoCompleteRequest copies the answer back into the client's pool.
//
// Why a copy: the client's pools stay writable by the client while the service works, so
// the service reads only what was checked and copied when the request was taken, and it
// writes into the pools only at completion, under the attachment's lock, while the request
// is still pending and its open still attached. A late completion of a request the caller
// gave up, or of an open that was closed, therefore never lands in another call.
//
// Record states (the client's record, the service's copy):
//   free          the record is on the client's free list (magic 0x46524545)
//   filled        the client owns it: magic 0x50495250, status 0x103, pending bit clear
//   taken         SIoReceiveRequest checked and copied it: pending bit set; the service
//                 holds this object (on its lists by ListEntry while it waits)
//   completed     SIoCompleteRequest wrote the answer and cleared the pending bit; the
//                 service no longer touches it and the client may collect or reclaim it
//                 (inside a dispatch, SIoBeginDispatch .. SIoEndDispatch, the write-back
//                 happens when the dispatch ends)
//   abandoned     (client side) the caller cancelled; the record returns to the free list
//                 once the pending bit is clear
// The object of an index is reused when the client sends that index again; a request is
// never taken twice while pending.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

#include "devshim/shim_lists.h"
#include "devshim/shim_records.h"
#include "plat/types.h"

// The shim's own types behind a record (not exported).
namespace devshim {
struct ServerAttachment;
struct ServerAccess;
}  // namespace devshim

KV_EXPORTS_BEGIN
extern "C" {

typedef struct _SHIM_SERVER_RECORD SHIM_SERVER_RECORD, *PSHIM_SERVER_RECORD;
typedef void (*PSHIM_CANCEL_ROUTINE)(PSHIM_SERVER_RECORD record);

// The record whose ListEntry is `entry` (for the service's own lists of pended requests).
KV_EXPORT PSHIM_SERVER_RECORD ShimRecordFromListEntry(PLIST_ENTRY entry);

struct _SHIM_SERVER_RECORD {
  // ---- Free for the service ----
  // A link for the service's own lists of pended requests.
  LIST_ENTRY ListEntry;
  // Whatever the service wants to remember with the request (its open context, ...).
  PVOID ServiceContext = nullptr;

  // ---- The answer, set by the service before it completes ----
  DWORD Status = SHIM_STATUS_PENDING;
  DWORD Information = 0;

  // ---- The request, as taken ----
  DWORD OpenId() const { return openId_; }
  // The process of the open (the caller).
  DWORD ProcessId() const { return processId_; }
  DWORD Index() const { return index_; }
  DWORD Sequence() const { return sequence_; }
  // The decoded stack location (its Flags show the pending bit).
  const SHIM_STACK_LOCATION& Stack() const { return stack_; }
  BYTE MajorFunction() const { return stack_.MajorFunction; }
  DWORD IoControlCode() const { return stack_.IoControlCode; }
  // Device control: the input length and the output length (the caller's capacity).
  DWORD InputLength() const { return stack_.InputLength; }
  DWORD OutputLength() const { return stack_.Length; }
  // Read and write: the transfer length.
  DWORD Length() const { return stack_.Length; }
  // The system buffer: a whole slot (40960 bytes) with the input at its start, the place
  // of the answer; NULL when the call moves no data (then every length above reads 0).
  // Input() is its first InputLength() (write: Length()) bytes, Output() its first
  // OutputLength() (read: Length()) bytes, which go back to the caller on success.
  // Through SystemBuffer() a service may write anywhere in the slot (a fixed-size answer
  // whatever the caller's length), and the whole slot is cleared when the request is over;
  // a service that only reads the request (the const SystemBuffer(), Input()) and writes
  // its answer only through Output() leaves the rest of the slot as it was (zeros), and
  // only the input and the output are cleared.
  BYTE* SystemBuffer() {
    wholeSlot_ = true;
    return size_ ? buffer_ : nullptr;
  }
  const BYTE* SystemBuffer() const { return size_ ? buffer_ : nullptr; }
  DWORD SystemBufferSize() const { return size_; }
  std::span<const BYTE> Input() const { return {buffer_, inputBytes_}; }
  std::span<BYTE> Output() { return {buffer_, outputBytes_}; }
  const WCHAR* EventName() const { return eventName_; }

  // TRUE while taken and not yet completed.
  BOOL IsPending() const {
    return pending_.load(std::memory_order_acquire) && !completed_.load(std::memory_order_acquire) ? TRUE : FALSE;
  }
  // TRUE once the caller cancelled the request or its open was closed.
  BOOL IsCancelled() const { return cancelled_.load(std::memory_order_acquire) ? TRUE : FALSE; }
  // Sets the pending flag of the stack location (taking the request already did).
  void MarkPending() { stack_.Flags |= SHIM_SL_PENDING; }

 private:
  friend struct devshim::ServerAccess;
  devshim::ServerAttachment* owner_ = nullptr;
  DWORD openId_ = 0;
  DWORD processId_ = 0;
  DWORD index_ = 0;
  DWORD sequence_ = 0;
  SHIM_STACK_LOCATION stack_{};
  WCHAR eventName_[SHIM_EVENT_NAME_UNITS] = {};
  BYTE* buffer_ = nullptr;    // the slot's private copy while the request is taken (shared pool)
  DWORD size_ = 0;
  DWORD inputBytes_ = 0;
  DWORD outputBytes_ = 0;
  DWORD slot_ = 0;            // the slot's reference, 0 for none
  SHIM_IRP taken_{};          // the client's record as checked and marked taken
  bool markLater_ = false;    // taken within a dispatch: the mark is written when it ends
  bool lost_ = false;         // the mark could not be written: the client forgot the request
  bool wholeSlot_ = false;    // SystemBuffer() was handed out: the whole slot may have been written
  std::atomic<bool> pending_{false};    // taken and not yet given back to the client
  std::atomic<bool> completed_{false};  // completed (published once the dispatch ends)
  bool dispatching_ = false;            // inside SIoBeginDispatch .. SIoEndDispatch
  std::atomic<bool> cancelled_{false};
  std::atomic<PSHIM_CANCEL_ROUTINE> cancelRoutine_{nullptr};
};

// The dispatch of a request on the thread that took it, for services whose handlers may
// complete a request early and still change its status, information or answer before the
// entry returns (the caller reads its record only after its device call returned, so it
// sees the final state). Between SIoBeginDispatch and SIoEndDispatch a completion, from
// any thread, only marks the record completed; SIoEndDispatch then writes it back as one
// completion with the record's status, information and answer as they are at that moment.
// A record still pending when the dispatch ends is written back by its later completion.
KV_EXPORT void SIoBeginDispatch(PSHIM_SERVER_RECORD record);
KV_EXPORT void SIoEndDispatch(PSHIM_SERVER_RECORD record);

// SIoBeginDispatch for the lifetime of the object.
class ShimDispatchScope {
 public:
  explicit ShimDispatchScope(PSHIM_SERVER_RECORD record) : record_(record) { SIoBeginDispatch(record_); }
  ~ShimDispatchScope() { SIoEndDispatch(record_); }
  ShimDispatchScope(const ShimDispatchScope&) = delete;
  ShimDispatchScope& operator=(const ShimDispatchScope&) = delete;

 private:
  PSHIM_SERVER_RECORD record_;
};

}  // extern "C"
KV_EXPORTS_END
