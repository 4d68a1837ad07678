// The wait engine: the operations each object type plugs in, and the waiting, handing-off
// and waking written once over them (see object_table.h).
#include <sched.h>

#include <algorithm>
#include <bit>
#include <ctime>

#include "futex.h"
#include "object_table.h"
#include "plat/sync.h"
#include "thread_hooks.h"

namespace plat::kernel {
namespace {

// How often a wait that depends on another process looks for its death.
constexpr uint64_t kDeathPollMs = 50;
// How often any wait looks at its word again: a waker killed between handing the object
// over and waking the waiter leaves the waiter satisfied but asleep.
constexpr uint64_t kSafetyPollMs = 1000;
// How long a wait watches its word before sleeping, when this process may run on more
// than one processor and watching has paid lately (SpinHistory): a peer running elsewhere
// often answers within that time, which spares both sides a sleep and a wake-up. Nothing
// spins on a single processor.
constexpr int64_t kSpinNs = 5000;

int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool mayRunInParallel() {
  static const bool parallel = [] {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return parallel;
}

// Watches the word for a short while, while that has paid lately; true when it changed.
bool spinOn(const std::atomic<uint32_t>& word) {
  if (!mayRunInParallel()) return false;
  thread_local SpinHistory history;
  if (!history.ShouldSpin()) return false;
  int64_t end = monotonicNs() + kSpinNs;
  for (int i = 1;; ++i) {
    if (word.load(std::memory_order_relaxed) != kWordWaiting) {
      history.Spun(true);
      return true;
    }
    CpuRelax();
    if ((i & 15) == 0 && monotonicNs() >= end) {
      history.Spun(false);
      return false;
    }
  }
}

// The operations of one object type, all called with the table lock held.
struct TypeOps {
  // Would the object satisfy a wait of thread slot `slot` for this facet now?
  bool (*signalled)(Region& r, const Object& o, uint8_t facet, uint32_t slot);
  // Consumes the object for that waiter (after signalled answered true). Returns true when
  // the waiter gets an abandoned mutex.
  bool (*satisfy)(Region& r, Object& o, uint8_t facet, uint32_t slot);
};

bool never(Region&, const Object&, uint8_t, uint32_t) { return false; }
bool nothing(Region&, Object&, uint8_t, uint32_t) { return false; }

bool eventSignalled(Region&, const Object& o, uint8_t, uint32_t) { return o.u.event.signalled != 0; }
bool eventSatisfy(Region&, Object& o, uint8_t, uint32_t) {
  if (!o.u.event.manualReset) o.u.event.signalled = 0;
  return false;
}

bool mutexSignalled(Region& r, const Object& o, uint8_t, uint32_t slot) {
  return o.u.mutex.owner == kNone || (o.u.mutex.owner == slot && o.u.mutex.ownerGen == r.thread(slot).gen);
}
bool mutexSatisfy(Region& r, Object& o, uint8_t, uint32_t slot) {
  if (o.u.mutex.owner != kNone) {
    o.u.mutex.recursion++;
    return false;
  }
  ThreadSlot& t = r.thread(slot);
  o.u.mutex.owner = slot;
  o.u.mutex.ownerGen = t.gen;
  o.u.mutex.recursion = 1;
  t.owned++;
  bool abandoned = o.u.mutex.abandoned != 0;
  o.u.mutex.abandoned = 0;
  return abandoned;
}

bool semSignalled(Region&, const Object& o, uint8_t, uint32_t) { return o.u.sem.count > 0; }
bool semSatisfy(Region&, Object& o, uint8_t, uint32_t) {
  o.u.sem.count--;
  return false;
}

bool exitSignalled(Region&, const Object& o, uint8_t, uint32_t) { return o.u.exit.signalled != 0; }

// Queues are level-triggered: a satisfied wait consumes nothing, the caller then reads or
// writes under the lock.
bool queueSignalled(Region&, const Object& o, uint8_t facet, uint32_t) {
  const auto& q = o.u.queue;
  switch (facet) {
    case kFacetRead: return q.count > 0;
    case kFacetWrite: return q.count < q.capacity;
    case kFacetReadOrBroken: return q.count > 0 || q.writers == 0;
    case kFacetWriteOrBroken: return q.count < q.capacity || q.readers == 0;
    default: return false;
  }
}

constexpr TypeOps kOps[static_cast<size_t>(ObjType::Count)] = {
    {never, nothing},                // Free
    {eventSignalled, eventSatisfy},  // Event
    {mutexSignalled, mutexSatisfy},  // Mutex
    {semSignalled, semSatisfy},      // Semaphore
    {exitSignalled, nothing},        // Thread
    {exitSignalled, nothing},        // Process
    {never, nothing},                // Mapping
    {queueSignalled, nothing},       // MsgQueue
};

const TypeOps& opsOf(const Object& o) { return kOps[o.type < static_cast<uint32_t>(ObjType::Count) ? o.type : 0]; }

}  // namespace

int Region::trySatisfy(uint32_t slot, Guard&) {
  ThreadSlot& t = s_->threads[slot];
  for (uint32_t i = 0; i < t.count; ++i) {
    Object& o = s_->objs[t.objs[i]];
    const TypeOps& ops = opsOf(o);
    if (ops.signalled(*this, o, t.facets[i], slot))
      return static_cast<int>((ops.satisfy(*this, o, t.facets[i], slot) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
  }
  return -1;
}

void Region::wakeUp(uint32_t o, Guard& g) {
  Object& ob = s_->objs[o];
  uint32_t link = ob.waitHead;
  while (link != kNone) {
    uint32_t slot = link / kMaxWait;
    ThreadSlot& t = s_->threads[slot];
    if (!threadAlive(slot)) {
      // Never hand an object to a dead thread; its slot goes, and the list is walked again.
      reapThread(slot, g);
      link = ob.waitHead;
      continue;
    }
    int res = trySatisfy(slot, g);
    if (res >= 0) {
      t.result = static_cast<uint32_t>(res);
      unlinkWaiter(slot, g);
      t.word.store(kWordSatisfied, std::memory_order_release);
      g.wake(slot);
      link = ob.waitHead;
      continue;
    }
    link = t.links[link % kMaxWait].next;
  }
}

void Region::unlinkWaiter(uint32_t slot, Guard& g) {
  ThreadSlot& t = s_->threads[slot];
  if (!t.waiting) return;
  t.waiting = 0;
  t.roused = s_->h.rouseEpoch;
  for (uint32_t i = 0; i < t.count; ++i) {
    Object& o = s_->objs[t.objs[i]];
    Link& l = t.links[i];
    if (l.prev == kNone)
      o.waitHead = l.next;
    else
      s_->threads[l.prev / kMaxWait].links[l.prev % kMaxWait].next = l.next;
    if (l.next == kNone)
      o.waitTail = l.prev;
    else
      s_->threads[l.next / kMaxWait].links[l.next % kMaxWait].prev = l.prev;
  }
  // Links to objects its process held no reference of counted against it.
  chargeRefs(t.proc, -std::popcount(t.chargedLinks));
  t.chargedLinks = 0;
  // Objects that lost their last handle while this thread waited on them go now.
  for (uint32_t i = 0; i < t.count; ++i) maybeDestroy(t.objs[i], g);
}

DWORD Region::waitLocked(Guard& g, uint32_t slot, const WaitItem* items, uint32_t n, uint64_t deadline) {
  ThreadSlot& t = s_->threads[slot];
  t.count = n;
  for (uint32_t i = 0; i < n; ++i) {
    t.objs[i] = items[i].obj;
    t.facets[i] = items[i].facet;
  }
  int res = trySatisfy(slot, g);
  if (res >= 0) {
    g.unlock();
    return static_cast<DWORD>(res);
  }
  if (deadline != kInfinite && nowMs() >= deadline) {
    g.unlock();
    return WAIT_TIMEOUT;
  }
  t.deadline = deadline;
  t.word.store(kWordWaiting, std::memory_order_relaxed);
  t.waiting = 1;
  t.roused = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Object& o = s_->objs[items[i].obj];
    uint32_t id = slot * kMaxWait + i;
    Link& l = t.links[i];
    l.prev = o.waitTail;
    l.next = kNone;
    if (o.waitTail == kNone)
      o.waitHead = id;
    else
      s_->threads[o.waitTail / kMaxWait].links[o.waitTail % kMaxWait].next = id;
    o.waitTail = id;
  }
  // A handle it was named by that another thread closed meanwhile: this wait may be what
  // keeps the object alive, and counts against this process (see dropRef).
  t.chargedLinks = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t ref = items[i].ref;
    const bool named = ref < s_->h.refHigh && s_->refs[ref].obj == items[i].obj && s_->refs[ref].proc == t.proc;
    if (!named && !holdsRef(t.proc, items[i].obj)) {
      t.chargedLinks |= 1ull << i;
      chargeRefs(t.proc, 1);
    }
  }
  g.unlock();
  return sleep(slot, items, n);
}

DWORD Region::sleep(uint32_t slot, const WaitItem* items, uint32_t n) {
  ThreadSlot& t = s_->threads[slot];
  // Waits on mutexes and on queue ends depend on other threads' lives: look at them now
  // and then. Object types cannot change while this thread is linked to them.
  bool pollOwners = false;
  bool pollProcesses = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (s_->objs[items[i].obj].type == static_cast<uint32_t>(ObjType::Mutex)) pollOwners = true;
    if (items[i].facet == kFacetReadOrBroken || items[i].facet == kFacetWriteOrBroken) pollProcesses = true;
  }
  bool pollDeaths = pollOwners || pollProcesses;
  if (n > 0) spinOn(t.word);
  uint64_t nextPoll = HostMonotonicMs() + (pollDeaths ? kDeathPollMs : kSafetyPollMs);
  for (;;) {
    uint32_t w = t.word.load(std::memory_order_acquire);
    if (w == kWordSatisfied) return t.result;
    if (w == kWordTimedOut) return WAIT_TIMEOUT;
    if (w == kWordKick) {
      t.word.compare_exchange_strong(w, kWordWaiting, std::memory_order_acq_rel);
      continue;
    }
    if (TerminationPending()) {
      {
        Guard g(*this);
        if (t.word.load() != kWordSatisfied) unlinkWaiter(slot, g);
      }
      TerminateNow();
    }
    if (t.deadline != kInfinite && nowMs() >= t.deadline) {
      Guard g(*this);
      uint32_t cur = t.word.load();
      if (cur == kWordWaiting || cur == kWordKick) {
        unlinkWaiter(slot, g);
        t.word.store(kWordTimedOut, std::memory_order_release);
      }
      continue;
    }
    uint64_t wakeAt = kInfinite;
    if (t.deadline != kInfinite) wakeAt = hostMsFor(t.deadline);
    wakeAt = std::min(wakeAt, nextPoll);
    FutexWait(&t.word, kWordWaiting, wakeAt);
    if (HostMonotonicMs() >= nextPoll) {
      nextPoll = HostMonotonicMs() + (pollDeaths ? kDeathPollMs : kSafetyPollMs);
      if (pollOwners) {
        Guard g(*this);
        checkOwners(items, n, g);
      }
      if (pollProcesses) sweep();
    }
  }
}

void Region::kick(uint32_t slot, Guard& g) {
  ThreadSlot& t = s_->threads[slot];
  if (t.state != kSlotInUse || !t.waiting) return;
  uint32_t expected = kWordWaiting;
  if (t.word.compare_exchange_strong(expected, kWordKick)) g.wake(slot);
}

void Region::kickAll(Guard& g) {
  for (uint32_t i = 0; i < s_->h.threadHigh; ++i) kick(i, g);
}

}  // namespace plat::kernel
