// The service side of one request: taking it (every check before use), completing it,
// and dropping it when its caller cancels or its open closes.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/mapping.h"
#include "plat/sync.h"
#include "server.h"

namespace devshim {
namespace {

PSHIM_SERVER_RECORD failWith(DWORD error) {
  CountServer(0, 0, 0, 1);
  SetLastError(error);
  return nullptr;
}

// Reads a reference that arrived as the data of a device call, and checks that it names a
// record of the calling open. 0 or the error.
DWORD readReference(PSHIM_CONTEXT c, const void* data, DWORD length, SHIM_WIRE_REF* ref) {
  if (!data || length != sizeof(SHIM_WIRE_REF)) return ERROR_INVALID_PARAMETER;
  std::memcpy(ref, data, sizeof *ref);
  if (ref->Magic != SHIM_WIRE_MAGIC) return ERROR_INVALID_PARAMETER;
  // The reference must name the open this call arrived on, and that must be the open the
  // attachment belongs to.
  if (ref->OpenId != c->Key || plat::devices::CurrentOpenId() != c->Key) return ERROR_ACCESS_DENIED;
  if (ref->Index >= SHIM_IRP_COUNT) return ERROR_INVALID_PARAMETER;
  return 0;
}

// Checks a snapshot of the client's record for a request of the given kind. 0 or the error.
DWORD checkRecord(const SHIM_IRP& irp, DWORD index, BYTE major, DWORD code, DWORD processId) {
  const SHIM_STACK_LOCATION& s = irp.Stack;
  if (irp.Magic != SHIM_IRP_MAGIC_IN_USE || irp.StackLocation != ShimStackRef(index)) return ERROR_INVALID_PARAMETER;
  if (s.MajorFunction != major || s.MinorFunction != 0) return ERROR_INVALID_PARAMETER;
  if (s.Length > SHIM_MAX_TRANSFER) return ERROR_INVALID_PARAMETER;
  if (major == SHIM_MJ_DEVICE_CONTROL && (s.IoControlCode != code || s.InputLength > SHIM_MAX_TRANSFER))
    return ERROR_INVALID_PARAMETER;
  if (irp.SystemBuffer != 0 && ShimSlotIndexOfRef(irp.SystemBuffer) < 0) return ERROR_INVALID_PARAMETER;
  // Reads and writes always move their data through a slot.
  if (major != SHIM_MJ_DEVICE_CONTROL && s.Length != 0 && irp.SystemBuffer == 0) return ERROR_INVALID_PARAMETER;
  if (!ShimEventNameCarriesProcess(irp.EventName, processId)) return ERROR_ACCESS_DENIED;
  return 0;
}

// Where the fields the service writes lie in the record pool.
constexpr DWORD kStatusAt = offsetof(SHIM_IRP, Status);  // Status, then Information
constexpr DWORD kEventHandleAt = offsetof(SHIM_IRP, EventHandle);
constexpr DWORD kFlagsAt = offsetof(SHIM_IRP, Stack) + offsetof(SHIM_STACK_LOCATION, Flags);
static_assert(offsetof(SHIM_IRP, Information) == kStatusAt + 4);
static_assert(kStatusAt < kEventHandleAt && kEventHandleAt < kFlagsAt);

DWORD recordAt(DWORD index) { return index * SHIM_IRP_SIZE; }

// Writes bytes [from, to) of a record from the service's copy in one guarded copy. The
// bytes between the fields the service sets are those it read when it took the record:
// the client leaves a record alone while its request is taken.
bool writeRecord(PSHIM_CONTEXT c, DWORD index, const SHIM_IRP& irp, DWORD from, DWORD to) {
  return WritePool(c, true, recordAt(index) + from, reinterpret_cast<const BYTE*>(&irp) + from, to - from);
}

}  // namespace

void ServerAccess::init(ServerAttachment* a) {
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i) {
    SHIM_SERVER_RECORD& r = a->records[i];
    r.owner_ = a;
    r.index_ = i;
    r.openId_ = a->context->Key;
    InitializeListHead(&r.ListEntry);
  }
}

PSHIM_SERVER_RECORD ServerAccess::receive(PSHIM_CONTEXT c, BYTE major, DWORD code, const SHIM_WIRE_REF& ref,
                                          bool forDispatch) {
  ServerAttachment* a = c->Server;
  const DWORD processId = plat::devices::CurrentCallerProcessId();
  std::lock_guard<std::mutex> g(a->lock);
  if (a->closed) return failWith(ERROR_INVALID_HANDLE);
  if (a->processId == 0) a->processId = processId;
  if (processId != a->processId) return failWith(ERROR_ACCESS_DENIED);
  if (DWORD error = OpenPools(c, PoolTagOf(ref))) return failWith(error);
  SHIM_SERVER_RECORD& r = a->records[ref.Index];
  if (r.pending_.load()) return failWith(ERROR_BUSY);

  // One read of the client's record; everything below looks only at this copy. A record
  // the client's pool no longer holds (it shrank it) cannot be read.
  SHIM_IRP irp;
  if (!ReadPool(c, true, recordAt(ref.Index), &irp, sizeof irp))
    return failWith(ERROR_INVALID_PARAMETER);
  if (DWORD error = checkRecord(irp, ref.Index, major, code, processId)) return failWith(error);

  SHIM_STACK_LOCATION stack = irp.Stack;
  DWORD in = 0, out = 0;
  if (irp.SystemBuffer != 0) {
    in = major == SHIM_MJ_DEVICE_CONTROL ? stack.InputLength : major == SHIM_MJ_WRITE ? stack.Length : 0;
    out = major == SHIM_MJ_WRITE ? 0 : stack.Length;
  } else {
    // Lengths without a buffer describe nothing the service could read or write.
    stack.Length = 0;
    stack.InputLength = 0;
  }
  // A whole slot, as the client's own: a handler may write a fixed-size answer into the
  // system buffer whatever the caller's length, and the copy back stays within the slot.
  // The copy is the request's only while it is taken.
  const DWORD size = irp.SystemBuffer != 0 ? SHIM_BUFFER_SIZE : 0;
  BYTE* buffer = size ? TakeSlotCopy() : nullptr;
  if (size && !buffer) return failWith(ERROR_OUTOFMEMORY);
  if (in && !ReadPool(c, false, SHIM_REF_OFFSET(irp.SystemBuffer), buffer, in)) {
    GiveBackSlotCopy(buffer, in);
    return failWith(ERROR_INVALID_PARAMETER);
  }
  // The rest of the slot is zero already: a copy is cleared whenever a request is over or
  // refused, so nothing else needs clearing here.
  // Taken: the client sees the pending bit once its call returns. The status, information
  // and pending bit go in one copy. A record that cannot be marked so is refused (the
  // client reads "never taken").
  SHIM_IRP taken = irp;
  taken.Status = SHIM_STATUS_PENDING;
  taken.Information = 0;
  taken.Stack.Flags = BYTE(irp.Stack.Flags | SHIM_SL_PENDING);
  if (!forDispatch && !writeRecord(c, ref.Index, taken, kStatusAt, kFlagsAt + 1)) {
    GiveBackSlotCopy(buffer, in);
    return failWith(ERROR_INVALID_PARAMETER);
  }

  stack.Flags = SHIM_SL_PENDING;
  r.processId_ = processId;
  r.sequence_ = ref.Sequence;
  r.stack_ = stack;
  std::memcpy(r.eventName_, irp.EventName, sizeof r.eventName_);
  r.eventName_[SHIM_EVENT_NAME_UNITS - 1] = 0;
  r.buffer_ = buffer;
  r.size_ = size;
  r.inputBytes_ = in;
  r.outputBytes_ = out;
  r.slot_ = irp.SystemBuffer;
  r.taken_ = taken;
  r.markLater_ = forDispatch;
  r.lost_ = false;
  r.wholeSlot_ = false;
  r.Status = SHIM_STATUS_PENDING;
  r.Information = 0;
  r.ServiceContext = nullptr;
  InitializeListHead(&r.ListEntry);
  r.cancelled_.store(false);
  r.cancelRoutine_.store(nullptr);
  r.completed_.store(false);
  r.dispatching_ = forDispatch;
  r.pending_.store(true, std::memory_order_release);
  ++a->refs;
  CountServer(0, 0, 1, 0);
  return &r;
}

void ServerAccess::publishLocked(PSHIM_SERVER_RECORD r, bool inEntry) {
  ServerAttachment* a = r->owner_;
  PSHIM_CONTEXT c = a->context;
  // 0x103 would read as "never taken" on the client side.
  DWORD status = r->Status == SHIM_STATUS_PENDING ? SHIM_STATUS_UNSUCCESSFUL : r->Status;
  if (!a->closed && c->IrpMapping && !r->lost_) {
    // Every write is a guarded copy: a client that shrank its pools loses its answer, and
    // the service goes on.
    if (status == SHIM_STATUS_SUCCESS && r->slot_ && r->outputBytes_ &&
        !WritePool(c, false, SHIM_REF_OFFSET(r->slot_), r->buffer_, r->outputBytes_))
      status = SHIM_STATUS_UNSUCCESSFUL;
    SHIM_IRP& irp = r->taken_;
    irp.Status = status;
    irp.Information = r->Information;
    // The caller's event is set by its name, without a handle of the service's.
    irp.EventHandle = 0;
    // Pending bit clear: from then on the record is the client's again.
    irp.Stack.Flags = BYTE(irp.Stack.Flags & ~SHIM_SL_PENDING);
    if (inEntry) {
      // The caller is still in its device call and reads the record only once it returns:
      // the whole answer goes in one copy. A caller that collects such an answer at once
      // (SHIM_CALL_COLLECT_AT_ONCE) never looks at its event for it, so it is not set.
      writeRecord(c, r->index_, irp, kStatusAt, kFlagsAt + 1);
      if (!(irp.CallFlags & SHIM_CALL_COLLECT_AT_ONCE)) SetNamedEvent(r->eventName_);
    } else {
      // The caller may be watching: the status first, then the event, then the pending
      // bit last.
      writeRecord(c, r->index_, irp, kStatusAt, kStatusAt + 8);
      std::atomic_thread_fence(std::memory_order_release);
      SetNamedEvent(r->eventName_);
      std::atomic_thread_fence(std::memory_order_release);
      writeRecord(c, r->index_, irp, kEventHandleAt, kFlagsAt + 1);
    }
  }
  // The request is over: nothing of its data stays in the service's memory, and the copy
  // goes back for other requests. What the service wrote lies within the output, unless it
  // took the whole slot.
  const size_t written = r->wholeSlot_ ? r->size_ : std::max(r->inputBytes_, r->outputBytes_);
  GiveBackSlotCopy(r->buffer_, written);
  r->buffer_ = nullptr;
  r->size_ = r->inputBytes_ = r->outputBytes_ = 0;
  r->pending_.store(false, std::memory_order_release);
}

void ServerAccess::wipe(ServerAttachment* a) {
  // Every request of the attachment is over by now; a copy still held goes back cleared.
  for (auto& r : a->records) {
    GiveBackSlotCopy(r.buffer_, r.size_);
    r.buffer_ = nullptr;
    r.size_ = 0;
  }
}

void ServerAccess::complete(PSHIM_SERVER_RECORD r) {
  ServerAttachment* a = r->owner_;
  {
    std::lock_guard<std::mutex> g(a->lock);
    if (!r->pending_.load() || r->completed_.load()) return;
    r->completed_.store(true, std::memory_order_release);
    r->stack_.Flags &= BYTE(~SHIM_SL_PENDING);
    r->cancelRoutine_.store(nullptr);
    if (r->dispatching_) return;  // written back when the dispatch ends
    publishLocked(r, false);
  }
  CountServer(0, 0, -1, 0);
  ReleaseAttachment(a);
}

void ServerAccess::beginDispatch(PSHIM_SERVER_RECORD r) {
  std::lock_guard<std::mutex> g(r->owner_->lock);
  if (r->pending_.load() && !r->completed_.load()) r->dispatching_ = true;
}

void ServerAccess::endDispatch(PSHIM_SERVER_RECORD r) {
  ServerAttachment* a = r->owner_;
  {
    std::lock_guard<std::mutex> g(a->lock);
    if (!r->dispatching_) return;
    r->dispatching_ = false;
    if (r->pending_.load() && !r->completed_.load() && r->markLater_) {
      // Still pending as the call returns: now the client must see it taken. When that
      // cannot be written (the client shrank its pool), the client reads "never taken" and
      // forgets the request; its completion then writes nothing, and until then the index
      // stays held, so no answer of it lands in a later call.
      r->markLater_ = false;
      PSHIM_CONTEXT c = a->context;
      if (a->closed || !c->IrpMapping || !writeRecord(c, r->index_, r->taken_, kStatusAt, kFlagsAt + 1))
        r->lost_ = true;
    }
    if (!r->pending_.load() || !r->completed_.load()) return;
    publishLocked(r, true);
  }
  CountServer(0, 0, -1, 0);
  ReleaseAttachment(a);
}

BOOL ServerAccess::cancel(PSHIM_CONTEXT c, const SHIM_WIRE_REF& ref) {
  ServerAttachment* a = c->Server;
  PSHIM_CANCEL_ROUTINE routine = nullptr;
  SHIM_SERVER_RECORD& r = a->records[ref.Index];
  {
    std::lock_guard<std::mutex> g(a->lock);
    if (c->IrpMapping && PoolTagOf(ref) != c->PoolTag) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!r.pending_.load() || r.completed_.load() || r.sequence_ != ref.Sequence) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    r.cancelled_.store(true, std::memory_order_release);
    routine = r.cancelRoutine_.exchange(nullptr);
  }
  if (routine) routine(&r);
  return TRUE;
}

PSHIM_CANCEL_ROUTINE ServerAccess::setCancelRoutine(PSHIM_SERVER_RECORD r, PSHIM_CANCEL_ROUTINE routine) {
  std::lock_guard<std::mutex> g(r->owner_->lock);
  if (!r->pending_.load() || r->completed_.load()) return nullptr;
  return r->cancelRoutine_.exchange(routine);
}

void ServerAccess::close(PSHIM_CONTEXT c) {
  ServerAttachment* a = c->Server;
  std::vector<std::pair<PSHIM_SERVER_RECORD, PSHIM_CANCEL_ROUTINE>> drops;
  {
    std::lock_guard<std::mutex> g(a->lock);
    if (a->closed) return;
    a->closed = true;
    c->Magic = 0;  // no further calls on this context
    for (auto& r : a->records) {
      if (!r.pending_.load() || r.completed_.load()) continue;
      r.cancelled_.store(true, std::memory_order_release);
      if (PSHIM_CANCEL_ROUTINE routine = r.cancelRoutine_.exchange(nullptr)) drops.emplace_back(&r, routine);
    }
  }
  for (auto& [r, routine] : drops) routine(r);
  ReleaseAttachment(a);
}

}  // namespace devshim

using namespace devshim;

namespace {

PSHIM_SERVER_RECORD receiveFrom(PSHIM_CONTEXT context, BYTE majorFunction, DWORD ioControlCode, const void* reference,
                                DWORD referenceLength, bool forDispatch) {
  PSHIM_CONTEXT c = CheckedContext(context, Role::Server);
  if (!c) return failWith(ERROR_INVALID_HANDLE);
  if (majorFunction != SHIM_MJ_READ && majorFunction != SHIM_MJ_WRITE && majorFunction != SHIM_MJ_DEVICE_CONTROL)
    return failWith(ERROR_INVALID_PARAMETER);
  SHIM_WIRE_REF ref;
  if (DWORD error = readReference(c, reference, referenceLength, &ref)) return failWith(error);
  return ServerAccess::receive(c, majorFunction, ioControlCode, ref, forDispatch);
}

}  // namespace

KV_EXPORT PSHIM_SERVER_RECORD SIoReceiveRequest(PSHIM_CONTEXT context, BYTE majorFunction, DWORD ioControlCode,
                                                const void* reference, DWORD referenceLength) {
  return receiveFrom(context, majorFunction, ioControlCode, reference, referenceLength, false);
}

KV_EXPORT PSHIM_SERVER_RECORD SIoReceiveRequestForDispatch(PSHIM_CONTEXT context, BYTE majorFunction,
                                                           DWORD ioControlCode, const void* reference,
                                                           DWORD referenceLength) {
  return receiveFrom(context, majorFunction, ioControlCode, reference, referenceLength, true);
}

KV_EXPORT void SIoCompleteRequest(PSHIM_SERVER_RECORD record) {
  if (record) ServerAccess::complete(record);
}

KV_EXPORT void SIoBeginDispatch(PSHIM_SERVER_RECORD record) {
  if (record) ServerAccess::beginDispatch(record);
}

KV_EXPORT void SIoEndDispatch(PSHIM_SERVER_RECORD record) {
  if (record) ServerAccess::endDispatch(record);
}

KV_EXPORT BOOL SIoCancelRequest(PSHIM_CONTEXT context, const void* reference, DWORD referenceLength) {
  PSHIM_CONTEXT c = CheckedContext(context, Role::Server);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SHIM_WIRE_REF ref;
  if (DWORD error = readReference(c, reference, referenceLength, &ref)) {
    SetLastError(error);
    return FALSE;
  }
  return ServerAccess::cancel(c, ref);
}

KV_EXPORT PSHIM_CANCEL_ROUTINE SIoSetCancelRoutine(PSHIM_SERVER_RECORD record, PSHIM_CANCEL_ROUTINE routine) {
  return record ? ServerAccess::setCancelRoutine(record, routine) : nullptr;
}

KV_EXPORT PSHIM_SERVER_RECORD ShimRecordFromListEntry(PLIST_ENTRY entry) {
  if (!entry) return nullptr;
  static const ptrdiff_t offset = [] {
    static SHIM_SERVER_RECORD probe;
    return reinterpret_cast<const BYTE*>(&probe.ListEntry) - reinterpret_cast<const BYTE*>(&probe);
  }();
  return reinterpret_cast<PSHIM_SERVER_RECORD>(reinterpret_cast<BYTE*>(entry) - offset);
}

KV_EXPORT void IoVersion(LPDWORD major, LPDWORD minor) {
  if (major) *major = SHIM_VERSION_MAJOR;
  if (minor) *minor = SHIM_VERSION_MINOR;
}
