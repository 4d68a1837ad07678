// Point-to-point message queues. A queue is a MsgQueue object of the region (counts,
// head, readers and writers kept there) whose messages live in a ring of fixed-size slots
// in a backing file <root>/run/kobj/q<uid>, mapped by every handle. Messages are copied in
// and out under the table lock; a blocked reader or writer waits on the queue's read or
// write facet through the common wait engine. Messages may carry secrets (passwords handed
// from one program to another): a slot is cleared as its message is read, and the ring file
// is emptied when the queue goes, so neither it nor a second link to it keeps a message.
#include "plat/msgqueue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "khandle.h"
#include "plat/errors.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "thread_hooks.h"

namespace plat::kernel {
namespace {

constexpr uint32_t kSlotHeader = 8;  // u32 size, u32 flags, then the message
constexpr uint32_t kUnlimitedMin = 16;
constexpr uint32_t kUnlimitedMax = 4096;

class QueueHandle : public KHandle {
 public:
  QueueHandle(Region* r, const Opened& op, bool reader, DWORD flags, uint8_t* ring, size_t ringLen)
      : KHandle(r, op.obj, op.gen, op.ref, plat::HandleKind::MsgQueue, reader ? kFacetRead : kFacetWrite),
        reader(reader),
        flags(flags),
        ring(ring),
        ringLen(ringLen),
        slotSize(op.state.queue.slotSize),
        capacity(op.state.queue.capacity) {}
  ~QueueHandle() override { ::munmap(ring, ringLen); }
  bool allowBroken() const { return (flags & MSGQUEUE_ALLOW_BROKEN) != 0; }
  uint8_t* slotAt(uint32_t i) const { return ring + static_cast<size_t>(i) * slotSize; }

  const bool reader;
  const DWORD flags;
  uint8_t* const ring;
  const size_t ringLen;
  const uint32_t slotSize;
  const uint32_t capacity;
};

bool validOptions(const MSGQUEUEOPTIONS* o) {
  return o && o->dwSize == sizeof(MSGQUEUEOPTIONS) && !(o->dwFlags & ~(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN));
}

uint8_t access(bool reader) { return reader ? kAccessRead : kAccessWrite; }

// Maps the ring of the queue just referenced and enters the handle; on failure the Ref is
// dropped.
HANDLE publishQueue(Region* r, const Opened& op, bool reader, DWORD flags) {
  size_t len = static_cast<size_t>(op.state.queue.capacity) * op.state.queue.slotSize;
  void* ring = MAP_FAILED;
  // Only the ring file the queue was made with, never a FIFO or link put in its place.
  int fd = r->openObjectFile('q', op.state.queue.uid, true, len, op.state.queue.ino);
  if (fd >= 0) {
    ring = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (ring == MAP_FAILED) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (ring == MAP_FAILED) {
    Guard g(*r);
    r->dropRef(op.ref, g);
    return nullptr;
  }
  return Publish(std::make_shared<QueueHandle>(r, op, reader, flags, static_cast<uint8_t*>(ring), len));
}

std::shared_ptr<QueueHandle> lookupQueue(HANDLE h) {
  auto q = plat::LookupHandleAs<QueueHandle>(h);
  if (!q) SetLastError(ERROR_INVALID_HANDLE);
  return q;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Waits (releasing g) until the queue may allow the operation; false on time-out.
bool blockOn(Region& r, Guard& g, const QueueHandle& q, uint32_t slot, uint8_t facet, uint64_t deadline) {
  WaitItem it{q.obj, q.gen, facet, q.ref};
  return r.waitLocked(g, slot, &it, 1, deadline) != WAIT_TIMEOUT;
}

}  // namespace
}  // namespace plat::kernel

using namespace plat::kernel;

HANDLE CreateMsgQueue(LPCWSTR lpszName, LPMSGQUEUEOPTIONS lpOptions) {
  if (!validOptions(lpOptions) || lpOptions->cbMaxMessage == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string_view name;
  if (!CheckName(lpszName, &name)) return nullptr;
  uint64_t slotSize = (static_cast<uint64_t>(lpOptions->cbMaxMessage) + kSlotHeader + 7) & ~7ull;
  uint64_t capacity = lpOptions->dwMaxMessages;
  if (capacity == 0) capacity = std::clamp<uint64_t>(MSGQUEUE_UNLIMITED_MAX_BYTES / slotSize, kUnlimitedMin, kUnlimitedMax);
  if (capacity * slotSize > MSGQUEUE_MAX_BYTES) {
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  Region* r = CurrentRegion();
  if (!r) return nullptr;
  uint64_t uid = r->newUid();
  std::string path = r->objectFile('q', uid).string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  struct stat st{};
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(capacity * slotSize)) != 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  ::close(fd);
  bool reader = lpOptions->bReadAccess != FALSE;
  Opened op;
  bool ok = CreateOrOpen(
      *r, ObjType::MsgQueue, Ns::Queue, name,
      [&](Object& o) {
        auto& q = o.u.queue;
        q.uid = uid;
        q.ino = st.st_ino;
        q.capacity = static_cast<uint32_t>(capacity);
        q.cbMax = lpOptions->cbMaxMessage;
        q.slotSize = static_cast<uint32_t>(slotSize);
        q.maxMessages = lpOptions->dwMaxMessages;
        q.flags = lpOptions->dwFlags;
      },
      access(reader), static_cast<uint8_t>(lpOptions->dwFlags), &op,
      // The two ends of a queue agree on its sizes: a queue of this name with others was
      // made by someone else, and opening it would fail every message of ours.
      [&](const Object& o) {
        if (o.u.queue.cbMax == lpOptions->cbMaxMessage && o.u.queue.maxMessages == lpOptions->dwMaxMessages)
          return true;
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
      });
  if (!ok || op.existed) ::unlink(path.c_str());
  if (!ok) return nullptr;
  HANDLE h = publishQueue(r, op, reader, lpOptions->dwFlags);
  if (h) SetLastError(op.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenMsgQueue(HANDLE hSrcProc, HANDLE hMsgQ, LPMSGQUEUEOPTIONS lpOptions) {
  if (!validOptions(lpOptions)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int32_t pid;
  if (!ProcessIdOfHandle(hSrcProc, &pid)) return nullptr;
  bool reader = lpOptions->bReadAccess != FALSE;
  Region* r = nullptr;
  uint32_t obj = kNone, gen = 0;
  if (pid == ::getpid()) {
    auto src = lookupQueue(hMsgQ);
    if (!src) return nullptr;
    r = src->region;
    obj = src->obj;
    gen = src->gen;
  } else {
    // Another process's handle value, found through the Refs of that process.
    if (!(r = CurrentRegion())) return nullptr;
    Guard g(*r);
    uint32_t p = r->procOfPid(pid);
    uint32_t ref = p == kNone ? kNone : r->findHandleRef(p, HandleToUlong(hMsgQ));
    if (ref != kNone && r->obj(r->s().refs[ref].obj).type == static_cast<uint32_t>(ObjType::MsgQueue)) {
      obj = r->s().refs[ref].obj;
      gen = r->obj(obj).gen;
    }
  }
  Opened op;
  if (obj == kNone) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!AddHandleRef(*r, obj, gen, ObjType::MsgQueue, access(reader), static_cast<uint8_t>(lpOptions->dwFlags), &op))
    return nullptr;
  return publishQueue(r, op, reader, lpOptions->dwFlags);
}

BOOL WriteMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbDataSize, DWORD dwTimeout, DWORD dwFlags) {
  auto q = lookupQueue(hMsgQ);
  if (!q) return FALSE;
  if (q->reader) return fail(ERROR_ACCESS_DENIED);
  if (!lpBuffer || cbDataSize == 0 || (dwFlags & ~MSGQUEUE_MSGALERT)) return fail(ERROR_INVALID_PARAMETER);
  if (cbDataSize > q->slotSize - kSlotHeader) return fail(ERROR_INSUFFICIENT_BUFFER);
  Region& r = *q->region;
  ThreadCheckpoint();
  uint64_t deadline = dwTimeout == INFINITE ? kInfinite : r.nowMs() + dwTimeout;
  uint32_t slot = kNone;
  for (;;) {
    Guard g(r);
    if (!r.isLive(q->obj, q->gen, ObjType::MsgQueue)) {
      g.unlock();
      return fail(ERROR_INVALID_HANDLE);
    }
    // Whether a reader is left matters: let no ended process count as one.
    if (!q->allowBroken()) r.sweepHolders(q->obj, g);
    auto& Q = r.obj(q->obj).u.queue;
    if (cbDataSize > Q.cbMax) {
      g.unlock();
      return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (Q.readers == 0 && !q->allowBroken()) {
      g.unlock();
      return fail(ERROR_PIPE_NOT_CONNECTED);
    }
    if (Q.count < Q.capacity) {
      uint8_t* s = q->slotAt((Q.head + Q.count) % Q.capacity);
      uint32_t hdr[2] = {cbDataSize, dwFlags};
      std::memcpy(s, hdr, sizeof hdr);
      std::memcpy(s + kSlotHeader, lpBuffer, cbDataSize);
      Q.count++;
      Q.peak = std::max(Q.peak, Q.count);
      r.wakeUp(q->obj, g);
      return TRUE;
    }
    if (deadline != kInfinite && r.nowMs() >= deadline) {
      g.unlock();
      return fail(ERROR_TIMEOUT);
    }
    if (slot == kNone) {
      g.unlock();
      if ((slot = r.mySlot()) == kNone) return FALSE;
      NoteWaitSlot(&r, slot);
      continue;
    }
    if (!blockOn(r, g, *q, slot, q->allowBroken() ? kFacetWrite : kFacetWriteOrBroken, deadline))
      return fail(ERROR_TIMEOUT);
  }
}

BOOL ReadMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbBufferSize, LPDWORD lpNumberOfBytesRead, DWORD dwTimeout,
                  DWORD* pdwFlags) {
  auto q = lookupQueue(hMsgQ);
  if (!q) return FALSE;
  if (!q->reader) return fail(ERROR_ACCESS_DENIED);
  if (!lpBuffer && cbBufferSize != 0) return fail(ERROR_INVALID_PARAMETER);
  Region& r = *q->region;
  ThreadCheckpoint();
  uint64_t deadline = dwTimeout == INFINITE ? kInfinite : r.nowMs() + dwTimeout;
  uint32_t slot = kNone;
  for (;;) {
    Guard g(r);
    if (!r.isLive(q->obj, q->gen, ObjType::MsgQueue)) {
      g.unlock();
      return fail(ERROR_INVALID_HANDLE);
    }
    auto& Q = r.obj(q->obj).u.queue;
    if (Q.count > 0) {
      uint8_t* s = q->slotAt(Q.head);
      uint32_t hdr[2];
      std::memcpy(hdr, s, sizeof hdr);
      uint32_t size = std::min(hdr[0], Q.cbMax);
      bool fits = size <= cbBufferSize;
      if (fits) std::memcpy(lpBuffer, s + kSlotHeader, size);
      // Read (or dropped) messages leave nothing behind in the ring file.
      std::memset(s, 0, kSlotHeader + size);
      // A message too large for the buffer is dropped, as on the original platform.
      Q.head = (Q.head + 1) % Q.capacity;
      Q.count--;
      r.wakeUp(q->obj, g);
      g.unlock();
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = size;
      if (pdwFlags) *pdwFlags = hdr[1];
      return fits ? TRUE : fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (!q->allowBroken()) r.sweepHolders(q->obj, g);
    if (Q.writers == 0 && !q->allowBroken()) {
      g.unlock();
      return fail(ERROR_PIPE_NOT_CONNECTED);
    }
    if (deadline != kInfinite && r.nowMs() >= deadline) {
      g.unlock();
      return fail(ERROR_TIMEOUT);
    }
    if (slot == kNone) {
      g.unlock();
      if ((slot = r.mySlot()) == kNone) return FALSE;
      NoteWaitSlot(&r, slot);
      continue;
    }
    if (!blockOn(r, g, *q, slot, q->allowBroken() ? kFacetRead : kFacetReadOrBroken, deadline))
      return fail(ERROR_TIMEOUT);
  }
}

BOOL GetMsgQueueInfo(HANDLE hMsgQ, LPMSGQUEUEINFO lpInfo) {
  auto q = lookupQueue(hMsgQ);
  if (!q) return FALSE;
  if (!lpInfo || lpInfo->dwSize != sizeof(MSGQUEUEINFO)) return fail(ERROR_INVALID_PARAMETER);
  Region& r = *q->region;
  Guard g(r);
  if (!r.isLive(q->obj, q->gen, ObjType::MsgQueue)) {
    g.unlock();
    return fail(ERROR_INVALID_HANDLE);
  }
  r.sweepHolders(q->obj, g);
  const auto& Q = r.obj(q->obj).u.queue;
  lpInfo->dwFlags = Q.flags;
  lpInfo->dwMaxMessages = Q.maxMessages;
  lpInfo->cbMaxMessage = Q.cbMax;
  lpInfo->dwCurrentMessages = Q.count;
  lpInfo->dwMaxQueueMessages = Q.peak;
  lpInfo->wNumReaders = static_cast<WORD>(Q.readers);
  lpInfo->wNumWriters = static_cast<WORD>(Q.writers);
  return TRUE;
}

BOOL CloseMsgQueue(HANDLE hMsgQ) {
  if (!lookupQueue(hMsgQ)) return FALSE;
  return CloseHandle(hMsgQ);
}
