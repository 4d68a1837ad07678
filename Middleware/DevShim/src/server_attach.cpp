// The service side's attachment to a client's pools: IoAttachWDM, IoCloseWDM, and the
// pools, opened by name (never created) on the first request of the open, accepted only
// when the open's own process created them, and mapped once for the open's copies.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/mapping.h"
#include "guarded_copy.h"
#include "server.h"

namespace devshim {
namespace {

std::atomic<DWORD> g_attachments{0};
std::atomic<DWORD> g_mappedPools{0};
std::atomic<DWORD> g_heldRecords{0};
std::atomic<DWORD> g_refused{0};
std::atomic<DWORD> g_slotCopies{0};

DWORD openPool(const WCHAR* name, DWORD size, DWORD processId, HANDLE* mapping) {
  if (*mapping) return 0;
  HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!h) return ERROR_FILE_NOT_FOUND;
  // Anyone may create an object under a pool's name; only the open's process may have made
  // the pools its requests travel in.
  DWORD creator = 0;
  BYTE last = 0;
  DWORD error = 0;
  if (!GetFileMappingCreator(h, &creator) || creator == 0 || creator != processId)
    error = ERROR_ACCESS_DENIED;
  else if (!ReadFileMappingBytes(h, size - 1, &last, 1) && GetLastError() == ERROR_INVALID_PARAMETER)
    error = ERROR_FILE_NOT_FOUND;  // a mapping smaller than the pool (a store its client shrank
                                   // fails the requests that meet it instead)
  if (error) {
    CloseHandle(h);
    return error;
  }
  *mapping = h;
  ++g_mappedPools;
  return 0;
}

void closePool(HANDLE* mapping) {
  if (*mapping) {
    CloseHandle(*mapping);
    --g_mappedPools;
  }
  *mapping = nullptr;
}

void unmapPool(BYTE** view) {
  if (*view) UnmapViewOfFile(*view);
  *view = nullptr;
}

// Maps a pool for copies through the view (CopyViewBytes: a store the client shrinks
// fails the copies that meet it, never the host). Null when it cannot be mapped or
// guarded: the copies then go through the store file. `probe`: read the first byte to
// see that the copies are guarded (the record pool, one page); the slot pool is mapped
// only with the record pool and is not read here, so none of its pages is mapped before
// a request needs it.
BYTE* mapPool(HANDLE mapping, DWORD size, bool probe) {
  auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
  BYTE first = 0;
  if (view && probe && !CopyViewBytes(&first, view, 1)) {
    UnmapViewOfFile(view);
    view = nullptr;
  }
  return view;
}

size_t pageSize() {
  static const size_t size = [] {
    long n = ::sysconf(_SC_PAGESIZE);
    return n >= 4096 ? size_t(n) : size_t(4096);
  }();
  return size;
}

// Maps the pages of [offset, offset + length) of the slot pool's view that the service has
// not touched yet, each by a write that changes nothing. False when one cannot be written.
bool touchSlotPages(PSHIM_CONTEXT c, DWORD offset, DWORD length) {
  if (length == 0) return true;
  uint64_t* mapped = c->Server->bufPagesMapped;
  const size_t page = pageSize();
  for (size_t p = offset / page, last = (size_t(offset) + length - 1) / page; p <= last; ++p) {
    uint64_t& word = mapped[p / 64];
    const uint64_t bit = uint64_t(1) << (p % 64);
    if (word & bit) continue;
    if (!GuardedTouchForWrite(c->BufView + p * page)) return false;
    word |= bit;
  }
  return true;
}

// Notes the pages of a range the service wrote through the slot pool's view: a write maps
// only the pages it writes.
void noteSlotPages(PSHIM_CONTEXT c, DWORD offset, DWORD length) {
  if (length == 0) return;
  uint64_t* mapped = c->Server->bufPagesMapped;
  const size_t page = pageSize();
  for (size_t p = offset / page, last = (size_t(offset) + length - 1) / page; p <= last; ++p)
    mapped[p / 64] |= uint64_t(1) << (p % 64);
}

// Idle slot copies (see TakeSlotCopy).
constexpr int kIdleSlotCopies = 8;
struct SlotCopies {
  std::mutex lock;
  int count = 0;
  BYTE* idle[kIdleSlotCopies] = {};
};
SlotCopies& slotCopies() {
  static SlotCopies* const copies = new SlotCopies;  // lives as long as the process
  return *copies;
}

}  // namespace

void CountServer(int attachments, int mappedPools, int heldRecords, int refused) {
  // Only the counts that change: each is a locked add on a line every request shares.
  if (attachments) g_attachments += DWORD(attachments);
  if (mappedPools) g_mappedPools += DWORD(mappedPools);
  if (heldRecords) g_heldRecords += DWORD(heldRecords);
  if (refused) g_refused += DWORD(refused);
}

DWORD OpenPools(PSHIM_CONTEXT c, ULONGLONG tag) {
  if (c->IrpMapping && c->BufMapping) return tag == c->PoolTag ? 0 : DWORD(ERROR_ACCESS_DENIED);
  c->PoolTag = tag;
  FormatPoolName(SHIM_IRP_POOL_FORMAT, c->Key, tag, c->IrpPoolName);
  FormatPoolName(SHIM_BUFFER_POOL_FORMAT, c->Key, tag, c->BufPoolName);
  const DWORD processId = c->Server->processId;
  if (DWORD error = openPool(c->IrpPoolName, SHIM_IRP_POOL_SIZE, processId, &c->IrpMapping)) return error;
  if (DWORD error = openPool(c->BufPoolName, SHIM_BUFFER_POOL_SIZE, processId, &c->BufMapping)) {
    closePool(&c->IrpMapping);
    return error;
  }
  // Both views or neither: every copy of the open goes the same way.
  c->IrpView = mapPool(c->IrpMapping, SHIM_IRP_POOL_SIZE, true);
  c->BufView = c->IrpView ? mapPool(c->BufMapping, SHIM_BUFFER_POOL_SIZE, false) : nullptr;
  if (!c->BufView) unmapPool(&c->IrpView);
  return 0;
}

bool ReadPool(PSHIM_CONTEXT c, bool irps, DWORD offset, void* to, DWORD length) {
  if (irps && c->IrpView) return CopyViewBytes(to, c->IrpView + offset, length);
  if (!irps && c->BufView) return touchSlotPages(c, offset, length) && CopyViewBytes(to, c->BufView + offset, length);
  return ReadFileMappingBytes(irps ? c->IrpMapping : c->BufMapping, offset, to, length);
}

bool WritePool(PSHIM_CONTEXT c, bool irps, DWORD offset, const void* from, DWORD length) {
  if (irps && c->IrpView) return CopyViewBytes(c->IrpView + offset, from, length);
  if (!irps && c->BufView) {
    if (!CopyViewBytes(c->BufView + offset, from, length)) return false;
    noteSlotPages(c, offset, length);
    return true;
  }
  return WriteFileMappingBytes(irps ? c->IrpMapping : c->BufMapping, offset, from, length);
}

BYTE* TakeSlotCopy() {
  SlotCopies& copies = slotCopies();
  {
    std::lock_guard<std::mutex> g(copies.lock);
    if (copies.count > 0) return copies.idle[--copies.count];
  }
  // Zero pages that the system provides only as they are written.
  void* p = ::mmap(nullptr, SHIM_BUFFER_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  ++g_slotCopies;
  return static_cast<BYTE*>(p);
}

void GiveBackSlotCopy(BYTE* copy, size_t used) {
  if (!copy) return;
  WipeBytes(copy, std::min(used, size_t(SHIM_BUFFER_SIZE)));
  SlotCopies& copies = slotCopies();
  {
    std::lock_guard<std::mutex> g(copies.lock);
    if (copies.count < kIdleSlotCopies) {
      copies.idle[copies.count++] = copy;
      return;
    }
  }
  ::munmap(copy, SHIM_BUFFER_SIZE);
  --g_slotCopies;
}

void ReleaseAttachment(ServerAttachment* a) {
  PSHIM_CONTEXT c = a->context;
  {
    std::lock_guard<std::mutex> g(a->lock);
    if (--a->refs > 0) return;
  }
  ServerAccess::wipe(a);
  unmapPool(&c->BufView);
  unmapPool(&c->IrpView);
  closePool(&c->BufMapping);
  closePool(&c->IrpMapping);
  DeleteCriticalSection(&c->BufLock);
  DeleteCriticalSection(&c->IrpLock);
  c->Magic = 0;
  delete a;
  delete c;
  --g_attachments;
}

}  // namespace devshim

using namespace devshim;

KV_EXPORT PSHIM_CONTEXT IoAttachWDM(DWORD key) {
  if (key == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SHIM_INVALID_CONTEXT;
  }
  auto* c = new (std::nothrow) SHIM_CONTEXT;
  auto* a = c ? new (std::nothrow) ServerAttachment : nullptr;
  if (!a) {
    delete c;
    SetLastError(ERROR_OUTOFMEMORY);
    return SHIM_INVALID_CONTEXT;
  }
  c->Key = key;
  c->Role = Role::Server;
  c->Server = a;
  InitializeCriticalSection(&c->IrpLock);
  InitializeCriticalSection(&c->BufLock);
  // The pool names are known with the first request, which carries the pool tag.
  a->context = c;
  // Inside the driver's Open entry this is the process that opens.
  if (plat::devices::CurrentOpenId() == key) a->processId = plat::devices::CurrentCallerProcessId();
  ServerAccess::init(a);
  ++g_attachments;
  return c;
}

KV_EXPORT BOOL IoCloseWDM(PSHIM_CONTEXT context) {
  PSHIM_CONTEXT c = CheckedContext(context, Role::Server);
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ServerAccess::close(c);
  return TRUE;
}

KV_EXPORT void ShimGetServerCounts(PSHIM_SERVER_COUNTS counts) {
  if (!counts) return;
  counts->Attachments = g_attachments.load();
  counts->MappedPools = g_mappedPools.load();
  counts->HeldRecords = g_heldRecords.load();
  counts->Refused = g_refused.load();
  counts->SlotCopies = g_slotCopies.load();
}
