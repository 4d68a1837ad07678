// The client's two pools: creating and mapping them, and taking and returning records and
// buffer slots through their free lists.
//
// The free lists are threaded through the pools by pool-relative references (a record's
// ListLink at offset 92, a free slot's first 8 bytes); the list heads live in the context,
// and a link that points at the head holds SHIM_REF(pool size). The context also knows
// which records and slots are in use, so a free list that someone else scribbled on is
// rebuilt from that knowledge instead of being followed out of the pool.
#include <errno.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "context.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/mapping.h"
#include "plat/wformat.h"

namespace devshim {
namespace {

// A free list threaded through one pool.
class PoolList {
 public:
  PoolList(BYTE* base, DWORD elemSize, DWORD count, DWORD linkOffset, SHIM_LIST_LINK* head)
      : base_(base), elemSize_(elemSize), count_(count), linkOffset_(linkOffset), head_(head) {}

  DWORD headRef() const { return SHIM_REF(elemSize_ * count_); }
  DWORD refOf(DWORD index) const { return SHIM_REF(index * elemSize_); }

  // The element index a reference names, or count_ when it names none.
  DWORD indexOf(DWORD ref) const {
    if (!SHIM_IS_REF(ref)) return count_;
    DWORD off = SHIM_REF_OFFSET(ref);
    if (off % elemSize_ != 0 || off / elemSize_ >= count_) return count_;
    return off / elemSize_;
  }

  void clear() { head_->Flink = head_->Blink = headRef(); }

  void insertTail(DWORD index) {
    DWORD ref = refOf(index);
    SHIM_LIST_LINK* e = linkOf(index);
    DWORD tailRef = head_->Blink;
    SHIM_LIST_LINK* tail = linkAt(tailRef);
    if (!tail) {
      // A broken tail link: start the list afresh rather than follow it.
      tail = head_;
      tailRef = headRef();
    }
    e->Flink = headRef();
    e->Blink = tailRef;
    tail->Flink = ref;
    head_->Blink = ref;
  }

  void insertHead(DWORD index) {
    DWORD ref = refOf(index);
    SHIM_LIST_LINK* e = linkOf(index);
    DWORD firstRef = head_->Flink;
    SHIM_LIST_LINK* first = linkAt(firstRef);
    if (!first) {
      // A broken head link: start the list afresh rather than follow it.
      first = head_;
      firstRef = headRef();
    }
    e->Flink = firstRef;
    e->Blink = headRef();
    first->Blink = ref;
    head_->Flink = ref;
  }

  // Unlinks the first element. Returns its index, count_ for an empty list, or -1 when the
  // links do not describe a list of this pool.
  int removeHead() {
    if (head_->Flink == headRef()) return int(count_);
    DWORD index = indexOf(head_->Flink);
    if (index == count_) return -1;
    SHIM_LIST_LINK* e = linkOf(index);
    SHIM_LIST_LINK* next = linkAt(e->Flink);
    if (!next) return -1;
    head_->Flink = e->Flink;
    next->Blink = headRef();
    e->Flink = e->Blink = 0;
    return int(index);
  }

 private:
  SHIM_LIST_LINK* linkOf(DWORD index) {
    return reinterpret_cast<SHIM_LIST_LINK*>(base_ + index * elemSize_ + linkOffset_);
  }
  SHIM_LIST_LINK* linkAt(DWORD ref) {
    if (ref == headRef()) return head_;
    DWORD index = indexOf(ref);
    return index == count_ ? nullptr : linkOf(index);
  }

  BYTE* base_;
  DWORD elemSize_;
  DWORD count_;
  DWORD linkOffset_;
  SHIM_LIST_LINK* head_;
};

PoolList irpList(PSHIM_CONTEXT c) {
  return PoolList(c->IrpView, SHIM_IRP_SIZE, SHIM_IRP_COUNT, offsetof(SHIM_IRP, ListLink), &c->FreeIrps);
}
PoolList slotList(PSHIM_CONTEXT c) {
  return PoolList(c->BufView, SHIM_BUFFER_SIZE, SHIM_BUFFER_COUNT, 0, &c->FreeBufs);
}

// Rebuilds the free record list from the records' own states. Caller holds IrpLock.
void rebuildIrpList(PSHIM_CONTEXT c) {
  PoolList list = irpList(c);
  list.clear();
  c->FreeIrpCount = 0;
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i) {
    if (c->Client[i].state != ClientRecord::State::Free) continue;
    list.insertTail(i);
    ++c->FreeIrpCount;
  }
}

// Rebuilds the free slot list from the slots in use. Caller holds BufLock.
void rebuildSlotList(PSHIM_CONTEXT c) {
  PoolList list = slotList(c);
  list.clear();
  c->FreeBufCount = 0;
  for (DWORD i = 0; i < SHIM_BUFFER_COUNT; ++i) {
    if (c->SlotsInUse & (1u << i)) continue;
    list.insertTail(i);
    ++c->FreeBufCount;
  }
}

// A pool tag from the system's random source: no other process can guess the names of a
// handle's pools before they exist.
ULONGLONG newPoolTag() {
  ULONGLONG tag = 0;
  while (tag == 0) {
    if (::getrandom(&tag, sizeof tag, 0) != ssize_t(sizeof tag)) {
      tag = 0;
      if (errno != EINTR && errno != EAGAIN) {
        // No random source (a kernel without getrandom): a value from the clock. Such names
        // can be guessed, but a taken one still only makes the caller draw again.
        tag = ULONGLONG(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull ^
              ULONGLONG(::getpid());
      }
    }
  }
  return tag;
}

// How many tags CreateClientContext draws before it gives up: only a broken random source
// or a kernel that answers "exists" for every name gets there.
constexpr int kTagDraws = 64;

bool createPool(const WCHAR* format, DWORD key, ULONGLONG tag, DWORD size, WCHAR* name, HANDLE* mapping,
                BYTE** view) {
  FormatPoolName(format, key, tag, name);
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, size, name);
  if (!h) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Someone holds the name already: the pools would not be ours alone.
    CloseHandle(h);
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  void* v = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (!v) {
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return false;
  }
  *mapping = h;
  *view = static_cast<BYTE*>(v);
  return true;
}

void closePool(HANDLE* mapping, BYTE** view, DWORD size) {
  // Other processes may keep the pool open by name after this handle is gone.
  if (*view) WipeBytes(*view, size);
  if (*view) UnmapViewOfFile(*view);
  if (*mapping) CloseHandle(*mapping);
  *view = nullptr;
  *mapping = nullptr;
}

}  // namespace

void FormatPoolName(const WCHAR* format, DWORD key, ULONGLONG tag, WCHAR* out) {
  WCHAR text[1024];
  int n = wsprintfW(text, format, key);
  if (n < 0) n = 0;
  int t = wsprintfW(text + n, SHIM_POOL_TAG_FORMAT, DWORD(tag >> 32), DWORD(tag));
  if (t > 0) n += t;
  if (n >= int(SHIM_POOL_NAME_UNITS)) n = SHIM_POOL_NAME_UNITS - 1;
  std::memcpy(out, text, size_t(n) * sizeof(WCHAR));
  out[n] = 0;
}

PSHIM_CONTEXT CreateClientContext(DWORD key) {
  auto* c = new (std::nothrow) SHIM_CONTEXT;
  if (!c) {
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  c->Key = key;
  c->Role = Role::Client;
  InitializeCriticalSection(&c->IrpLock);
  InitializeCriticalSection(&c->BufLock);
  for (int draw = 1;; ++draw) {
    c->PoolTag = newPoolTag();
    if (createPool(SHIM_IRP_POOL_FORMAT, key, c->PoolTag, SHIM_IRP_POOL_SIZE, c->IrpPoolName, &c->IrpMapping,
                   &c->IrpView) &&
        createPool(SHIM_BUFFER_POOL_FORMAT, key, c->PoolTag, SHIM_BUFFER_POOL_SIZE, c->BufPoolName, &c->BufMapping,
                   &c->BufView))
      break;
    DWORD error = GetLastError();
    // Someone holds a name made with this tag (or the kernel refused): nothing of this
    // attempt stays.
    closePool(&c->BufMapping, &c->BufView, SHIM_BUFFER_POOL_SIZE);
    closePool(&c->IrpMapping, &c->IrpView, SHIM_IRP_POOL_SIZE);
    if (error != ERROR_ALREADY_EXISTS || draw == kTagDraws) {
      DestroyClientContext(c);
      SetLastError(error);
      return nullptr;
    }
  }
  IoInitializeHeap(c);
  return c;
}

void DestroyClientContext(PSHIM_CONTEXT c) {
  if (!c) return;
  closePool(&c->BufMapping, &c->BufView, SHIM_BUFFER_POOL_SIZE);
  closePool(&c->IrpMapping, &c->IrpView, SHIM_IRP_POOL_SIZE);
  DeleteCriticalSection(&c->BufLock);
  DeleteCriticalSection(&c->IrpLock);
  c->Magic = 0;
  delete c;
}

PSHIM_IRP IrpAt(PSHIM_CONTEXT c, DWORD index) {
  if (index >= SHIM_IRP_COUNT) return nullptr;
  return reinterpret_cast<PSHIM_IRP>(c->IrpView + index * SHIM_IRP_SIZE);
}

DWORD IndexOfIrp(PSHIM_CONTEXT c, PSHIM_IRP irp) {
  auto p = reinterpret_cast<const BYTE*>(irp);
  if (!irp || p < c->IrpView || p >= c->IrpView + SHIM_IRP_POOL_SIZE) return SHIM_IRP_COUNT;
  size_t off = size_t(p - c->IrpView);
  return off % SHIM_IRP_SIZE ? SHIM_IRP_COUNT : DWORD(off / SHIM_IRP_SIZE);
}

DWORD SlotRefOf(PSHIM_CONTEXT c, const void* slot) {
  auto p = static_cast<const BYTE*>(slot);
  if (!slot || p < c->BufView || p >= c->BufView + SHIM_BUFFER_POOL_SIZE) return 0;
  size_t off = size_t(p - c->BufView);
  return off % SHIM_BUFFER_SIZE ? 0 : SHIM_REF(DWORD(off));
}

}  // namespace devshim

using namespace devshim;

KV_EXPORT void IoInitializeHeap(PSHIM_CONTEXT context) {
  PSHIM_CONTEXT c = CheckedContext(context, Role::Client);
  if (!c) return;
  EnterCriticalSection(&c->IrpLock);
  EnterCriticalSection(&c->BufLock);
  std::memset(c->IrpView, 0, SHIM_IRP_POOL_SIZE);
  std::memset(c->BufView, 0, SHIM_BUFFER_POOL_SIZE);
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i) {
    IrpAt(c, i)->Magic = SHIM_IRP_MAGIC_FREE;
    c->Client[i] = ClientRecord{};
  }
  c->SlotsInUse = 0;
  c->Abandoned.store(0, std::memory_order_relaxed);
  rebuildIrpList(c);
  rebuildSlotList(c);
  LeaveCriticalSection(&c->BufLock);
  LeaveCriticalSection(&c->IrpLock);
}

KV_EXPORT PSHIM_IRP SIoAllocIrp(PSHIM_CONTEXT context) {
  PSHIM_CONTEXT c = CheckedContext(context, Role::Client);
  if (!c) return nullptr;
  EnterCriticalSection(&c->IrpLock);
  PoolList list = irpList(c);
  int index = list.removeHead();
  if (index < 0 || (index == int(SHIM_IRP_COUNT) ? c->FreeIrpCount != 0
                                                 : c->Client[index].state != ClientRecord::State::Free)) {
    rebuildIrpList(c);
    index = list.removeHead();
  }
  PSHIM_IRP irp = nullptr;
  if (index >= 0 && index < int(SHIM_IRP_COUNT)) {
    irp = IrpAt(c, DWORD(index));
    std::memset(irp, 0, SHIM_IRP_SIZE);
    irp->Magic = SHIM_IRP_MAGIC_IN_USE;
    irp->StackLocation = ShimStackRef(DWORD(index));
    c->Client[index].state = ClientRecord::State::Busy;
    --c->FreeIrpCount;
  }
  LeaveCriticalSection(&c->IrpLock);
  return irp;
}

KV_EXPORT void SIoFreeIrp(PSHIM_CONTEXT context, PSHIM_IRP irp) {
  PSHIM_CONTEXT c = CheckedContext(context, Role::Client);
  if (!c || !irp) return;
  DWORD index = IndexOfIrp(c, irp);
  if (index == SHIM_IRP_COUNT) return;
  GiveBackIrp(c, index, false);
}

namespace devshim {

void GiveBackIrp(PSHIM_CONTEXT c, DWORD index, bool first) {
  EnterCriticalSection(&c->IrpLock);
  if (c->Client[index].state != ClientRecord::State::Free) {
    if (c->Client[index].state == ClientRecord::State::Abandoned) c->Abandoned.fetch_sub(1, std::memory_order_relaxed);
    // Nothing of the call stays in the shared record.
    PSHIM_IRP irp = IrpAt(c, index);
    WipeBytes(irp, SHIM_IRP_SIZE);
    irp->Magic = SHIM_IRP_MAGIC_FREE;
    DWORD sequence = c->Client[index].sequence;
    c->Client[index] = ClientRecord{};
    c->Client[index].sequence = sequence;
    if (first)
      irpList(c).insertHead(index);
    else
      irpList(c).insertTail(index);
    ++c->FreeIrpCount;
  }
  LeaveCriticalSection(&c->IrpLock);
}

BYTE* TakeSlot(PSHIM_CONTEXT c) {
  EnterCriticalSection(&c->BufLock);
  PoolList list = slotList(c);
  int index = list.removeHead();
  if (index < 0 || (index == int(SHIM_BUFFER_COUNT) ? c->FreeBufCount != 0 : (c->SlotsInUse & (1u << index)) != 0)) {
    rebuildSlotList(c);
    index = list.removeHead();
  }
  BYTE* slot = nullptr;
  if (index >= 0 && index < int(SHIM_BUFFER_COUNT)) {
    slot = c->BufView + DWORD(index) * SHIM_BUFFER_SIZE;
    c->SlotsInUse |= 1u << index;
    --c->FreeBufCount;
  }
  LeaveCriticalSection(&c->BufLock);
  return slot;
}

void GiveBackSlot(PSHIM_CONTEXT c, void* slot, DWORD used, bool first) {
  DWORD ref = SlotRefOf(c, slot);
  if (!ref) return;
  DWORD index = SHIM_REF_OFFSET(ref) / SHIM_BUFFER_SIZE;
  EnterCriticalSection(&c->BufLock);
  if (c->SlotsInUse & (1u << index)) {
    // The slot may have carried a secret in or out: nothing of it stays in the shared pool.
    WipeBytes(c->BufView + index * SHIM_BUFFER_SIZE, std::min<DWORD>(used, SHIM_BUFFER_SIZE));
    c->SlotsInUse &= ~(1u << index);
    if (first)
      slotList(c).insertHead(index);
    else
      slotList(c).insertTail(index);
    ++c->FreeBufCount;
  }
  LeaveCriticalSection(&c->BufLock);
}

}  // namespace devshim

KV_EXPORT PVOID IoAllocBuffer(PSHIM_CONTEXT context) {
  PSHIM_CONTEXT c = CheckedContext(context, Role::Client);
  if (!c) return nullptr;
  BYTE* slot = TakeSlot(c);
  if (slot) std::memset(slot, 0, SHIM_BUFFER_SIZE);
  return slot;
}

KV_EXPORT void IoFreeBuffer(PSHIM_CONTEXT context, PVOID slot) {
  PSHIM_CONTEXT c = CheckedContext(context, Role::Client);
  if (!c || !slot) return;
  GiveBackSlot(c, slot, SHIM_BUFFER_SIZE, false);
}
