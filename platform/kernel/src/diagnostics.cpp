// Read-only views of the device's kernel table.
#include "plat/kernel_diag.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "khandle.h"

namespace plat::kernel {

int WaitersOf(HANDLE h) {
  auto k = plat::LookupHandleAs<KHandle>(h);
  if (!k) return -1;
  Region& r = *k->region;
  Guard g(r);
  if (!r.isLive(k->obj, k->gen, ObjType::Free)) return -1;
  int n = 0;
  for (uint32_t l = r.obj(k->obj).waitHead; l != kNone; l = r.thread(l / kMaxWait).links[l % kMaxWait].next) ++n;
  return n;
}

int WaitingThreads() {
  Region* r = Region::current();
  if (!r) return -1;
  Guard g(*r);
  int n = 0;
  for (uint32_t i = 0; i < r->s().h.threadHigh; ++i)
    if (r->thread(i).state == kSlotInUse && r->thread(i).waiting) ++n;
  return n;
}

int LiveObjects() {
  Region* r = Region::current();
  if (!r) return -1;
  Guard g(*r);
  return static_cast<int>(r->s().h.liveObjects);
}

ULONGLONG NextRestingSleepEnd() {
  Region* r = Region::current();
  if (!r) return 0;
  const int32_t self = static_cast<int32_t>(::gettid());
  Guard g(*r);
  uint64_t earliest = kInfinite;
  bool earliestSleeps = false;
  for (uint32_t i = 0; i < r->s().h.threadHigh; ++i) {
    const ThreadSlot& t = r->thread(i);
    if (t.state != kSlotInUse || t.tid == self) continue;
    if (!t.waiting) return 0;  // a thread at work
    if (t.deadline < earliest || (t.deadline == earliest && t.count != 0)) {
      earliest = t.deadline;
      earliestSleeps = t.count == 0;
    }
  }
  return earliest != kInfinite && earliestSleeps ? earliest : 0;
}

namespace {

// One per thread that ever waited for a peer; a mark of an ended thread is taken again by
// the next thread that needs one.
struct PeerMark {
  std::atomic<DWORD> tid{0};
  std::atomic<int> depth{0};
};

struct PeerMarks {
  std::mutex lock;
  std::vector<PeerMark*> all;
};

PeerMarks& peerMarks() {
  static auto* marks = new PeerMarks;  // outlives the threads that end after the statics
  return *marks;
}

struct PeerMarkHolder {
  PeerMark* mark = nullptr;
  ~PeerMarkHolder() {
    if (!mark) return;
    mark->depth.store(0, std::memory_order_relaxed);
    mark->tid.store(0, std::memory_order_release);
  }
};

thread_local PeerMarkHolder t_peerMark;

PeerMark& myPeerMark() {
  if (!t_peerMark.mark) {
    const DWORD me = static_cast<DWORD>(::gettid());
    PeerMarks& m = peerMarks();
    std::lock_guard<std::mutex> g(m.lock);
    for (PeerMark* p : m.all) {
      DWORD free = 0;
      if (p->tid.compare_exchange_strong(free, me)) {
        t_peerMark.mark = p;
        break;
      }
    }
    if (!t_peerMark.mark) {
      auto* p = new PeerMark;
      p->tid.store(me, std::memory_order_relaxed);
      m.all.push_back(p);
      t_peerMark.mark = p;
    }
  }
  return *t_peerMark.mark;
}

}  // namespace

PeerWaitScope::PeerWaitScope() { myPeerMark().depth.fetch_add(1, std::memory_order_release); }
PeerWaitScope::~PeerWaitScope() { myPeerMark().depth.fetch_sub(1, std::memory_order_release); }

bool ThreadWaits(DWORD threadId) {
  {
    PeerMarks& m = peerMarks();
    std::lock_guard<std::mutex> g(m.lock);
    for (PeerMark* p : m.all)
      if (p->tid.load(std::memory_order_acquire) == threadId && p->depth.load(std::memory_order_acquire) > 0)
        return true;
  }
  Region* r = Region::current();
  if (!r) return false;
  Guard g(*r);
  for (uint32_t i = 0; i < r->s().h.threadHigh; ++i) {
    const ThreadSlot& t = r->thread(i);
    if (t.state == kSlotInUse && static_cast<DWORD>(t.tid) == threadId) return t.waiting != 0;
  }
  return false;
}

bool DeviceAtRest() {
  Region* r = Region::current();
  return !r || r->atRest();
}

ULONGLONG NextWaitDeadline() {
  Region* r = Region::current();
  return r ? r->nextWaitDeadline() : kInfinite;
}

}  // namespace plat::kernel
