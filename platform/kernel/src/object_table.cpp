// The device's kernel objects: names, references, thread slots and the reaping of dead
// threads and processes. The design is described in object_table.h.
#include "object_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plat/errors.h"

namespace plat::kernel {
namespace {

// The namespace goes into the starting value, so one name gives different 32-bit hashes in two
// namespaces, but the modulo can still put both in one bucket. findName therefore compares the
// namespace too. newObject, findName and maybeDestroy must all get the same bucket for a name.
uint32_t hashName(Ns ns, std::u16string_view name) {
  uint32_t h = 2166136261u ^ static_cast<uint32_t>(ns);
  for (char16_t c : name) {
    h ^= c;
    h *= 16777619u;
  }
  return h % kHashBuckets;
}

// A robust mutex found unlocked or owner-dead is left unlocked and consistent.
void settleLife(pthread_mutex_t* m) {
  // Trylock never blocks here. EBUSY means a live holder, and the mutex is left alone. An
  // owner-dead mutex must be made consistent before the unlock, or it becomes unusable for good.
  int rc = pthread_mutex_trylock(m);
  if (rc == EOWNERDEAD) pthread_mutex_consistent(m);
  if (rc == EOWNERDEAD || rc == 0) pthread_mutex_unlock(m);
}

// The calling thread's slots, one per region it waited in.
struct ThreadSlots {
  Region* lastRegion = nullptr;
  uint32_t lastSlot = kNone;
  std::vector<std::pair<Region*, uint32_t>> all;
  ~ThreadSlots() { ReleaseThreadSlots(); }
};
// Its destructor runs when the thread ends and gives the thread's slots back through
// ReleaseThreadSlots.
thread_local ThreadSlots t_slots;

}  // namespace

// ---- Objects and names ----

uint32_t Region::findName(Ns ns, std::u16string_view name) {
  for (uint32_t i = s_->h.hash[hashName(ns, name)]; i != kNone; i = s_->objs[i].hashNext) {
    Object& o = s_->objs[i];
    if (o.ns == static_cast<uint32_t>(ns) && o.nameLen == name.size() &&
        std::memcmp(o.name, name.data(), name.size() * sizeof(char16_t)) == 0)
      return i;
  }
  return kNone;
}

// Returns an object with no references yet. Freed slots are reused before objHigh grows, so every
// index at or above objHigh has never been used.
uint32_t Region::newObject(ObjType type, Ns ns, std::u16string_view name) {
  Header& h = s_->h;
  uint32_t i;
  if (h.objFree != kNone) {
    i = h.objFree;
    h.objFree = s_->objs[i].nextFree;
  } else if (h.objHigh < kMaxObjects) {
    i = h.objHigh++;
  } else {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kNone;
  }
  Object& o = s_->objs[i];
  // The generation must outlive the wipe: destroy raised it so that an old (index, generation)
  // pair no longer matches. Starting again from zero could bring a stale handle back to life.
  uint32_t gen = o.gen;
  // The wipe stops at the name, where characters of an earlier object may remain, so a name has to
  // be read by its nameLen.
  std::memset(static_cast<void*>(&o), 0, offsetof(Object, name));
  o.gen = gen;
  o.type = static_cast<uint32_t>(type);
  // Zero is a valid slot index, so the zero fill does not make empty lists; each link has to be
  // set to kNone.
  o.refHead = o.waitHead = o.waitTail = o.hashNext = o.nextFree = kNone;
  o.creatorPid = pid_;
  o.creatorStart = startTime_;
  if (!name.empty()) {
    o.ns = static_cast<uint32_t>(ns);
    o.nameLen = static_cast<uint32_t>(name.size());
    std::memcpy(o.name, name.data(), name.size() * sizeof(char16_t));
    uint32_t b = hashName(ns, name);
    o.hashNext = h.hash[b];
    h.hash[b] = i;
  }
  h.liveObjects++;
  return i;
}

// ObjType::Free as the wanted type matches a live object of any type. A handle taken at generation
// 4 fails here once the object is destroyed, because the slot then carries generation 5.
bool Region::isLive(uint32_t o, uint32_t gen, ObjType type) {
  if (o >= s_->h.objHigh) return false;
  Object& ob = s_->objs[o];
  return ob.gen == gen && ob.type != static_cast<uint32_t>(ObjType::Free) &&
         (type == ObjType::Free || ob.type == static_cast<uint32_t>(type));
}

// ---- Shares ----

namespace {

// What a process holding `used` takes from the pool: beyond its first needs, up to its share.
uint32_t poolPart(uint32_t used, uint32_t first, uint32_t share) {
  // With first 10 and share 50, a use of 8 takes 0, 30 takes 20 and 70 takes 40. Use can pass the
  // share because chargeLinks charges without asking admitCharge. The share must not be below
  // first, or the unsigned subtraction wraps.
  return used <= first ? 0 : std::min(used, share) - first;
}

}  // namespace

DWORD Region::admitCharge() const {
  const ProcSlot& ps = s_->procs[proc_];
  if (ps.refs < kFirstRefs) return 0;  // kept in its process slot
  const bool host = ps.host != 0;
  if (ps.refs >= (host ? kHostRefQuota : kProcRefQuota)) return ERROR_NOT_ENOUGH_QUOTA;
  // Other processes stop at kRefPool, while a host may go on into the reserve above it.
  if (s_->h.refPool >= kRefPool + (host ? kHostRefReserve : 0)) return ERROR_NOT_ENOUGH_MEMORY;
  return 0;
}

void Region::chargeRefs(uint32_t p, int32_t delta) {
  if (p >= kMaxProcs) return;
  ProcSlot& ps = s_->procs[p];
  const uint32_t share = ps.host ? kHostRefQuota : kProcRefQuota;
  // Must be computed before the count moves, since n below is a reference to the same field. The
  // pool changes only by the difference: going from kFirstRefs - 1 to kFirstRefs leaves it alone,
  // and one more adds 1.
  const uint32_t before = poolPart(ps.refs, kFirstRefs, share);
  uint32_t& n = ps.refs;
  if (delta >= 0)
    n += static_cast<uint32_t>(delta);
  else
    n -= std::min(n, static_cast<uint32_t>(-delta));
  s_->h.refPool = s_->h.refPool - before + poolPart(n, kFirstRefs, share);
}

void Region::setThreads(uint32_t p, uint32_t n) {
  if (p >= kMaxProcs) return;
  ProcSlot& ps = s_->procs[p];
  const uint32_t share = ps.host ? kHostThreadQuota : kProcThreadQuota;
  s_->h.threadPool = s_->h.threadPool - poolPart(ps.threads, kFirstThreads, share) + poolPart(n, kFirstThreads, share);
  // Stored last, because the line above still needs the old count to take its part out of the
  // pool.
  ps.threads = n;
}

bool Region::holdsRef(uint32_t p, uint32_t o) const {
  for (uint32_t r = s_->objs[o].refHead; r != kNone; r = s_->refs[r].next)
    if (s_->refs[r].proc == p) return true;
  return false;
}

void Region::chargeLinks(uint32_t p, uint32_t o, bool charge) {
  // A link index packs thread and position as thread * kMaxWait + position. If kMaxWait were 64,
  // link 130 would be position 2 of thread 2.
  for (uint32_t l = s_->objs[o].waitHead; l != kNone; l = s_->threads[l / kMaxWait].links[l % kMaxWait].next) {
    ThreadSlot& t = s_->threads[l / kMaxWait];
    if (t.proc != p) continue;
    const uint64_t bit = 1ull << (l % kMaxWait);
    // The bit records whether this link is charged already, so repeated calls neither charge nor
    // release it twice.
    if (charge == ((t.chargedLinks & bit) != 0)) continue;
    t.chargedLinks ^= bit;
    chargeRefs(p, charge ? 1 : -1);
  }
}

void Region::becomeHost() {
  ProcSlot& ps = s_->procs[proc_];
  if (ps.host) return;
  // Its counts move to the hosts' shares.
  const uint32_t refs = ps.refs, threads = ps.threads;
  // The counts are taken out while the old share still applies, and put back after the flag
  // changes. Setting host first would subtract a pool part computed with a different share from
  // the one it was added with.
  chargeRefs(proc_, -static_cast<int32_t>(refs));
  setThreads(proc_, 0);
  ps.host = 1;
  chargeRefs(proc_, static_cast<int32_t>(refs));
  setThreads(proc_, threads);
}

uint32_t Region::addRef(uint32_t o, RefKind kind, uint8_t access, uint8_t flags) {
  Header& h = s_->h;
  // Asked before a slot is taken, so a refusal leaves the table unchanged.
  if (DWORD refused = admitCharge()) {
    SetLastError(refused);
    return kNone;
  }
  uint32_t r;
  if (h.refFree != kNone) {
    r = h.refFree;
    h.refFree = s_->refs[r].next;
  } else if (h.refHigh < kMaxRefs) {
    r = h.refHigh++;
  } else {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kNone;
  }
  Object& ob = s_->objs[o];
  // Links of this process's waits on it were charged while it held no reference of it.
  if (ob.waitHead != kNone) chargeLinks(proc_, o, false);
  chargeRefs(proc_, 1);
  Ref& ref = s_->refs[r];
  ref.obj = o;
  ref.proc = proc_;
  ref.kind = kind;
  ref.access = access;
  ref.flags = flags;
  // findHandleRef searches by this value, so a recycled slot must not keep the one of its former
  // reference.
  ref.handle.store(0, std::memory_order_relaxed);
  ref.next = ob.refHead;
  ob.refHead = r;
  ob.refs++;
  if (ob.type == static_cast<uint32_t>(ObjType::MsgQueue) && kind == kRefHandle) {
    if (access & kAccessRead) ob.u.queue.readers++;
    if (access & kAccessWrite) ob.u.queue.writers++;
  }
  return r;
}

void Region::dropRef(uint32_t r, Guard& g) {
  if (r >= s_->h.refHigh) return;
  Ref& ref = s_->refs[r];
  uint32_t o = ref.obj;
  // A freed reference has no object, so dropping it again before the slot is reused does nothing.
  if (o == kNone) return;
  Object& ob = s_->objs[o];
  // p points at the link itself, first the object's head and then each next field, so the head and
  // a middle entry are unlinked the same way.
  for (uint32_t* p = &ob.refHead; *p != kNone; p = &s_->refs[*p].next) {
    if (*p == r) {
      *p = ref.next;
      break;
    }
  }
  ob.refs--;
  // Charged back to the reference's own process, which is not the caller when reapProcess drops
  // the references of a dead one.
  chargeRefs(ref.proc, -1);
  // Its own threads still waiting on an object it no longer holds keep it alive: each such
  // link counts against its process until the wait ends (unlinkWaiter), never against
  // another process.
  if (ob.waitHead != kNone && !holdsRef(ref.proc, o)) chargeLinks(ref.proc, o, true);
  bool queue = ob.type == static_cast<uint32_t>(ObjType::MsgQueue) && ref.kind == kRefHandle;
  if (queue) {
    if (ref.access & kAccessRead) ob.u.queue.readers--;
    if (ref.access & kAccessWrite) ob.u.queue.writers--;
  }
  ref.obj = kNone;
  ref.next = s_->h.refFree;
  s_->h.refFree = r;
  // A queue that lost its last reader or writer is broken: waits that care must end.
  if (queue) wakeUp(o, g);
  // Comes last because it may free the object; ob must not be used after it.
  maybeDestroy(o, g);
}

void Region::maybeDestroy(uint32_t o, Guard& g) {
  Object& ob = s_->objs[o];
  if (ob.type == static_cast<uint32_t>(ObjType::Free) || ob.refs != 0) return;
  if (ob.ns != static_cast<uint32_t>(Ns::None)) {
    // Out of the namespace at once: a create of the same name makes a fresh object.
    uint32_t b = hashName(static_cast<Ns>(ob.ns), std::u16string_view(ob.name, ob.nameLen));
    for (uint32_t* p = &s_->h.hash[b]; *p != kNone; p = &s_->objs[*p].hashNext) {
      if (*p == o) {
        *p = ob.hashNext;
        break;
      }
    }
    // Marks the name as gone, so a later call for an object kept alive by its waiters does not
    // search the hash chain again.
    ob.ns = static_cast<uint32_t>(Ns::None);
    ob.hashNext = kNone;
  }
  if (ob.waitHead == kNone) destroy(o, g);
}

void Region::destroy(uint32_t o, Guard& g) {
  Object& ob = s_->objs[o];
  switch (static_cast<ObjType>(ob.type)) {
    case ObjType::Mapping:
      g.removeFile('m', ob.u.map.uid);
      break;
    case ObjType::MsgQueue:
      g.removeFile('q', ob.u.queue.uid, ob.u.queue.ino);
      break;
    case ObjType::Mutex:
      if (ob.u.mutex.owner != kNone) {
        ThreadSlot& t = s_->threads[ob.u.mutex.owner];
        // The owner's slot may have passed to another thread since. The generation check keeps
        // that thread's count from being lowered.
        if (t.gen == ob.u.mutex.ownerGen && t.owned > 0) t.owned--;
      }
      break;
    default:
      break;
  }
  ob.type = static_cast<uint32_t>(ObjType::Free);
  ob.gen++;
  ob.nextFree = s_->h.objFree;
  s_->h.objFree = o;
  s_->h.liveObjects--;
}

uint32_t Region::findHandleRef(uint32_t proc, uint32_t handle) {
  for (uint32_t r = 0; r < s_->h.refHigh; ++r) {
    Ref& ref = s_->refs[r];
    if (ref.obj != kNone && ref.proc == proc && ref.kind == kRefHandle &&
        ref.handle.load(std::memory_order_relaxed) == handle)
      return r;
  }
  return kNone;
}

uint32_t Region::procOfPid(int32_t pid) {
  // A reaped process slot keeps its old pid, so the state has to be checked as well.
  for (uint32_t p = 0; p < s_->h.procHigh; ++p)
    if (s_->procs[p].state.load() == kSlotInUse && s_->procs[p].pid == pid) return p;
  return kNone;
}

// ---- Thread slots ----

uint32_t Region::mySlot() {
  ThreadSlots& ts = t_slots;
  if (ts.lastRegion == this) return ts.lastSlot;
  for (auto& [r, slot] : ts.all) {
    if (r == this) {
      ts.lastRegion = this;
      ts.lastSlot = slot;
      return slot;
    }
  }
  // The second attempt follows a sweep, which may free the slots of dead processes. The guard's
  // block ends first because sweep takes the table lock itself.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      Guard g(*this);
      Header& h = s_->h;
      const ProcSlot& ps = s_->procs[proc_];
      bool room = true;
      if (ps.threads >= kFirstThreads) {
        // Beyond its first needs: up to its share, while the pool has room for it.
        const bool host = ps.host != 0;
        // Returns at once instead of sweeping, since reaping other processes cannot lower this
        // one's own count.
        if (ps.threads >= (host ? kHostThreadQuota : kProcThreadQuota)) {
          SetLastError(ERROR_NOT_ENOUGH_QUOTA);
          return kNone;
        }
        room = h.threadPool < kThreadPool + (host ? kHostThreadReserve : 0);
      }
      while (room) {
        uint32_t i;
        if (h.threadFree != kNone) {
          i = h.threadFree;
          h.threadFree = s_->threads[i].nextFree;
        } else if (h.threadHigh < kMaxThreads) {
          i = h.threadHigh++;
        } else {
          break;
        }
        ThreadSlot& t = s_->threads[i];
        if (!t.lifeReady) {
          InitRobustMutex(&t.life);
          t.lifeReady = 1;
        }
        // On success the lock is kept for as long as the thread owns the slot. That is what makes
        // threadAlive see EBUSY from elsewhere.
        int rc = pthread_mutex_trylock(&t.life);
        if (rc == EOWNERDEAD) {
          pthread_mutex_consistent(&t.life);
          rc = 0;
        }
        if (rc != 0) {
          // Still held by a thread the kernel never reported dead: never use it again.
          t.state = kSlotLeaked;
          continue;
        }
        t.state = kSlotInUse;
        // A mutex that still records the slot's former user by ownerGen no longer matches it.
        t.gen++;
        t.proc = proc_;
        setThreads(proc_, s_->procs[proc_].threads + 1);
        t.tid = static_cast<int32_t>(::gettid());
        t.owned = 0;
        t.waiting = 0;
        t.roused = 0;
        t.chargedLinks = 0;
        t.count = 0;
        t.nextFree = kNone;
        t.deadline = kInfinite;
        t.word.store(kWordWaiting, std::memory_order_relaxed);
        ts.all.emplace_back(this, i);
        ts.lastRegion = this;
        ts.lastSlot = i;
        return i;
      }
    }
    sweep();
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return kNone;
}

bool Region::threadAlive(uint32_t slot) {
  ThreadSlot& t = s_->threads[slot];
  if (t.state != kSlotInUse) return false;
  int rc = pthread_mutex_trylock(&t.life);
  if (rc == EBUSY) return true;
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&t.life);
  if (rc == EOWNERDEAD || rc == 0) pthread_mutex_unlock(&t.life);
  // Dead is not yet free: the slot keeps its wait links and mutexes until reapThread clears them.
  t.state = kSlotDead;
  return false;
}

void Region::abandonMutexesOf(uint32_t slot, Guard& g) {
  ThreadSlot& t = s_->threads[slot];
  // The scan ends as soon as the last owned mutex is found, and a thread that owns none costs
  // nothing.
  for (uint32_t o = 0; o < s_->h.objHigh && t.owned > 0; ++o) {
    Object& ob = s_->objs[o];
    if (ob.type == static_cast<uint32_t>(ObjType::Mutex) && ob.u.mutex.owner == slot) {
      ob.u.mutex.owner = kNone;
      ob.u.mutex.recursion = 0;
      ob.u.mutex.abandoned = 1;
      t.owned--;
      wakeUp(o, g);
    }
  }
  t.owned = 0;
}

void Region::releaseThreadSlot(uint32_t slot, Guard& g) {
  ThreadSlot& t = s_->threads[slot];
  t.state = kSlotDead;  // never chosen as a waiter or owner from here on
  unlinkWaiter(slot, g);
  abandonMutexesOf(slot, g);
}

void Region::reapThread(uint32_t slot, Guard& g) {
  ThreadSlot& t = s_->threads[slot];
  // A free slot is already on the free list, and adding it twice would give it to two threads. A
  // leaked one must never return there.
  if (t.state == kSlotFree || t.state == kSlotLeaked) return;
  releaseThreadSlot(slot, g);
  freeThreadSlot(slot);
}

void Region::freeThreadSlot(uint32_t slot) {
  ThreadSlot& t = s_->threads[slot];
  if (t.proc < kMaxProcs && s_->procs[t.proc].threads > 0) setThreads(t.proc, s_->procs[t.proc].threads - 1);
  t.state = kSlotFree;
  t.nextFree = s_->h.threadFree;
  s_->h.threadFree = slot;
}

void Region::checkOwners(const WaitItem* items, uint32_t n, Guard& g) {
  for (uint32_t i = 0; i < n; ++i) {
    Object& ob = s_->objs[items[i].obj];
    if (ob.type != static_cast<uint32_t>(ObjType::Mutex)) continue;
    uint32_t owner = ob.u.mutex.owner;
    if (owner != kNone && !threadAlive(owner)) reapThread(owner, g);
  }
}

void ReleaseThreadSlots() {
  ThreadSlots& ts = t_slots;
  for (auto& [r, slot] : ts.all) {
    ThreadSlot& t = r->s_->threads[slot];
    {
      Guard g(*r);
      if (t.state != kSlotInUse || t.proc != r->proc_) continue;
      r->releaseThreadSlot(slot, g);
    }
    // Released outside the table lock; the slot goes back to the free list only after.
    pthread_mutex_unlock(&t.life);
    // Had the slot been freed before the unlock, mySlot could pick it, find its life mutex busy
    // and mark it leaked.
    Guard g(*r);
    r->freeThreadSlot(slot);
  }
  ts.all.clear();
  ts.lastRegion = nullptr;
  ts.lastSlot = kNone;
}

// ---- Dead processes ----

void Region::reapProcess(uint32_t p, Guard& g) {
  // Threads go before references, so the waits are already unlinked when dropRef runs and an
  // object losing its last reference can be destroyed at once.
  for (uint32_t t = 0; t < s_->h.threadHigh; ++t) {
    ThreadSlot& ts = s_->threads[t];
    if (ts.proc != p || ts.state == kSlotFree || ts.state == kSlotLeaked) continue;
    if (threadAlive(t)) {
      // The kernel did not mark the thread dead: keep the slot out of use for good.
      releaseThreadSlot(t, g);
      ts.state = kSlotLeaked;
      continue;
    }
    reapThread(t, g);
  }
  for (uint32_t r = 0; r < s_->h.refHigh; ++r)
    if (s_->refs[r].obj != kNone && s_->refs[r].proc == p) dropRef(r, g);
  ProcSlot& ps = s_->procs[p];
  settleLife(&ps.life);
  // Clears whatever charge is left while ps.host still selects the share it was counted with.
  chargeRefs(p, -static_cast<int32_t>(ps.refs));
  setThreads(p, 0);
  ps.host = 0;
  ps.state.store(kSlotFree);
  s_->h.procsInUse--;
  ps.gen++;
  ps.nextFree = s_->h.procFree;
  s_->h.procFree = p;
}

bool Region::procAlive(uint32_t p) {
  ProcSlot& ps = s_->procs[p];
  if (ps.state.load() != kSlotInUse) return false;
  if (p == proc_) return true;
  int rc = pthread_mutex_trylock(&ps.life);
  if (rc == EBUSY) return true;
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&ps.life);
  if (rc == EOWNERDEAD || rc == 0) pthread_mutex_unlock(&ps.life);
  // The slot stays in use until reapProcess. Further calls before then find the mutex unlocked and
  // report the process dead again.
  return false;
}

void Region::sweepLocked(Guard& g) {
  for (uint32_t p = 0; p < s_->h.procHigh; ++p)
    if (s_->procs[p].state.load() == kSlotInUse && !procAlive(p)) reapProcess(p, g);
}

void Region::sweep() {
  Guard g(*this);
  sweepLocked(g);
}

void Region::sweepHolders(uint32_t o, Guard& g) {
  for (;;) {
    uint32_t dead = kNone;
    for (uint32_t r = s_->objs[o].refHead; r != kNone; r = s_->refs[r].next) {
      uint32_t p = s_->refs[r].proc;
      if (p != proc_ && !procAlive(p)) {
        dead = p;
        break;
      }
    }
    if (dead == kNone) return;
    // Drops all that the process held, not just its references to o. This changes the list being
    // walked, so the search starts over from the head; each round removes one dead holder, so the
    // loop ends.
    reapProcess(dead, g);
  }
}

}  // namespace plat::kernel
