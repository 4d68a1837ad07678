// Events, mutexes, semaphores and the waits over every waitable handle.
#include "plat/sync.h"

#include "khandle.h"
#include "plat/errors.h"
#include "thread_hooks.h"
#include "waits.h"

namespace plat::kernel {
namespace {

// Runs f(region, object, guard) on the object a looked-up handle names when it is of the
// given type, else fails with ERROR_INVALID_HANDLE.
template <class F>
BOOL withHandle(const std::shared_ptr<KHandle>& k, ObjType type, F f) {
  // The region comes from the handle, not from CurrentRegion, so the call acts on the device the
  // handle belongs to.
  Region& r = *k->region;
  Guard g(r);
  // A slot's gen is bumped each time it is freed, so comparing gen as well as index and type keeps
  // a stale handle from reaching a new object in a reused slot.
  if (!r.isLive(k->obj, k->gen, type)) {
    g.unlock();
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // f runs with the table lock held and receives the guard because wakeUp needs it; its result
  // becomes the caller's result.
  return f(r, r.obj(k->obj), k->obj, g);
}

// The kernel object behind h, or null with ERROR_INVALID_HANDLE set.
std::shared_ptr<KHandle> lookUp(HANDLE h) {
  auto k = plat::LookupHandleAs<KHandle>(h);
  if (!k) SetLastError(ERROR_INVALID_HANDLE);
  return k;
}

// The same on the object behind h.
template <class F>
BOOL withObject(HANDLE h, ObjType type, F f) {
  auto k = lookUp(h);
  return k ? withHandle(k, type, f) : FALSE;
}

// Checks the name, creates or opens the object in the region, then wraps the resulting reference
// in a KHandle and publishes it. A null r means the current region; CreateMutexW passes its own
// because its init refers to a thread slot of that region.
HANDLE createNamed(ObjType type, plat::HandleKind kind, LPCWSTR name, const std::function<void(Object&)>& init,
                   Region* r = nullptr) {
  std::u16string_view nm;
  if (!CheckName(name, &nm)) return nullptr;
  if (!r && !(r = CurrentRegion())) return nullptr;
  Opened op;
  if (!CreateOrOpen(*r, type, Ns::Sync, nm, init, 0, 0, &op)) return nullptr;
  HANDLE h = Publish(std::make_shared<KHandle>(r, op.obj, op.gen, op.ref, kind));
  // A valid handle comes back in both cases, so the last error is what tells a caller that the
  // object was already there. It is set to ERROR_SUCCESS otherwise, so an older error cannot be
  // misread.
  if (h) SetLastError(op.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE openNamed(ObjType type, plat::HandleKind kind, LPCWSTR name) {
  Region* r = CurrentRegion();
  if (!r) return nullptr;
  Opened op;
  if (!OpenNamed(*r, type, Ns::Sync, name, 0, 0, &op)) return nullptr;
  return Publish(std::make_shared<KHandle>(r, op.obj, op.gen, op.ref, kind));
}

BOOL modifyEvent(HANDLE h, DWORD func) {
  return withObject(h, ObjType::Event, [func](Region& r, Object& o, uint32_t idx, Guard& g) {
    switch (func) {
      case EVENT_SET:
        o.u.event.signalled = 1;
        r.wakeUp(idx, g);
        break;
      case EVENT_RESET:
        o.u.event.signalled = 0;
        break;
      case EVENT_PULSE:
        // Hand it to the waiters there are now, then leave it reset.
        o.u.event.signalled = 1;
        r.wakeUp(idx, g);
        // A pulse ends reset even if the event was signalled before it or nobody was waiting.
        o.u.event.signalled = 0;
        break;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
  });
}

}  // namespace

// Resolves the handles to slot and gen pairs without the table lock, then takes the lock, checks
// the pairs again and hands the guard to waitLocked. With nCount 0 there is no object to wait for,
// only the deadline in the current region.
DWORD WaitHandles(DWORD nCount, const HANDLE* handles, bool absolute, uint64_t value) {
  if (nCount > kMaxWait || (nCount > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Comes before any handle is looked up or the table lock is taken, so a thread held suspended
  // here keeps neither from this call.
  ThreadCheckpoint();
  // These references keep the KHandle objects alive until the wait returns, even if another thread
  // closes a handle meanwhile.
  std::shared_ptr<KHandle> keep[kMaxWait];
  WaitItem items[kMaxWait];
  Region* r = nullptr;
  for (DWORD i = 0; i < nCount; ++i) {
    auto k = plat::LookupHandleAs<KHandle>(handles[i]);
    if (!k || !k->waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (r && k->region != r) {
      // Handles of two devices cannot be waited on together.
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    r = k->region;
    items[i] = {k->obj, k->gen, k->facet, k->ref};
    k->beforeWait();
    keep[i] = std::move(k);
  }
  if (!r && !(r = CurrentRegion())) return WAIT_FAILED;
  // Deadlines are in device milliseconds: a relative 250 at nowMs 5000 becomes 5250. INFINITE
  // needs its own case, since adding it to the clock would give a finite deadline. An absolute
  // value is used as it stands.
  uint64_t deadline;
  if (absolute)
    deadline = value;
  else
    deadline = value == INFINITE ? kInfinite : r->nowMs() + value;
  uint32_t slot = r->mySlot();
  if (slot == kNone) return WAIT_FAILED;
  // Must precede the wait: TerminateThread reads this region and slot to kick the thread, and
  // without them it could sleep on.
  NoteWaitSlot(r, slot);
  Guard g(*r);
  // The handles were resolved before the lock was taken, so an object may have been freed since
  // then. No particular type is required, as one wait can mix types.
  for (DWORD i = 0; i < nCount; ++i) {
    if (!r->isLive(items[i].obj, items[i].gen, ObjType::Free)) {
      g.unlock();
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  r->checkOwners(items, nCount, g);
  return r->waitLocked(g, slot, items, nCount, deadline);
}

}  // namespace plat::kernel

using namespace plat::kernel;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return createNamed(ObjType::Event, plat::HandleKind::Event, lpName, [&](Object& o) {
    o.u.event.manualReset = bManualReset ? 1 : 0;
    o.u.event.signalled = bInitialState ? 1 : 0;
  });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) { return openNamed(ObjType::Event, plat::HandleKind::Event, lpName); }

BOOL SetEvent(HANDLE hEvent) { return modifyEvent(hEvent, EVENT_SET); }

BOOL SetNamedEvent(LPCWSTR lpName) {
  std::u16string_view name;
  if (!CheckName(lpName, &name)) return FALSE;
  // An unnamed object cannot be found through the name index, so an empty name is refused before
  // the lookup.
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Region* r = CurrentRegion();
  if (!r) return FALSE;
  Guard g(*r);
  const uint32_t o = r->findName(Ns::Sync, name);
  // Events share their namespace with mutexes, semaphores and mappings, so the name may belong to
  // another type. That gives ERROR_INVALID_HANDLE, while an unused name gives
  // ERROR_FILE_NOT_FOUND.
  const DWORD error = o == kNone                                                 ? DWORD(ERROR_FILE_NOT_FOUND)
                      : r->obj(o).type != static_cast<uint32_t>(ObjType::Event) ? DWORD(ERROR_INVALID_HANDLE)
                                                                                 : 0;
  if (error) {
    g.unlock();
    SetLastError(error);
    return FALSE;
  }
  r->obj(o).u.event.signalled = 1;
  r->wakeUp(o, g);
  return TRUE;
}
BOOL ResetEvent(HANDLE hEvent) { return modifyEvent(hEvent, EVENT_RESET); }
BOOL PulseEvent(HANDLE hEvent) { return modifyEvent(hEvent, EVENT_PULSE); }

BOOL EventModify(HANDLE hEvent, DWORD func) {
  // Checked before the handle, so a bad func is reported as ERROR_INVALID_PARAMETER even when the
  // handle is bad too.
  if (func != EVENT_SET && func != EVENT_RESET && func != EVENT_PULSE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return modifyEvent(hEvent, func);
}

BOOL SetEventData(HANDLE hEvent, DWORD dwData) {
  return withObject(hEvent, ObjType::Event, [dwData](Region&, Object& o, uint32_t, Guard&) {
    o.u.event.data = dwData;
    return TRUE;
  });
}

DWORD GetEventData(HANDLE hEvent) {
  DWORD data = 0;
  if (!withObject(hEvent, ObjType::Event, [&data](Region&, Object& o, uint32_t, Guard&) {
        data = o.u.event.data;
        return TRUE;
      }))
    return 0;
  // Zero is also valid data, so clearing the last error lets a caller tell it from the 0 returned
  // on failure.
  SetLastError(ERROR_SUCCESS);
  return data;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  Region* r = CurrentRegion();
  if (!r) return nullptr;
  uint32_t slot = kNone;
  // The slot is obtained before the mutex is created, so failing to get one leaves no mutex
  // behind.
  if (bInitialOwner && (slot = r->mySlot()) == kNone) return nullptr;
  return createNamed(
      ObjType::Mutex, plat::HandleKind::Mutex, lpName,
      [&](Object& o) {
        // Slot 0 is a real thread slot, so "no owner" has to be kNone rather than zero.
        o.u.mutex.owner = kNone;
        if (slot != kNone) {
          ThreadSlot& t = r->thread(slot);
          o.u.mutex.owner = slot;
          o.u.mutex.ownerGen = t.gen;
          o.u.mutex.recursion = 1;
          // Counts the mutexes this thread owns; ReleaseMutex takes it back when recursion reaches
          // 0.
          t.owned++;
        }
      },
      r);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) { return openNamed(ObjType::Mutex, plat::HandleKind::Mutex, lpName); }

BOOL ReleaseMutex(HANDLE hMutex) {
  auto k = lookUp(hMutex);
  if (!k) return FALSE;
  uint32_t slot = k->region->mySlot();
  return withHandle(k, ObjType::Mutex, [slot](Region& r, Object& o, uint32_t idx, Guard& g) {
    auto& m = o.u.mutex;
    // Comparing ownerGen too stops a thread that later gets the same slot number from passing as
    // the owner.
    if (slot == kNone || m.owner != slot || m.ownerGen != r.thread(slot).gen) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    // With recursion 2, the first release leaves 1 and the mutex stays owned; the second reaches
    // 0, clears the owner and wakes waiters.
    if (--m.recursion == 0) {
      m.owner = kNone;
      r.thread(slot).owned--;
      r.wakeUp(idx, g);
    }
    return TRUE;
  });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return createNamed(ObjType::Semaphore, plat::HandleKind::Semaphore, lpName, [&](Object& o) {
    o.u.sem.count = lInitialCount;
    o.u.sem.max = lMaximumCount;
  });
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR lpName) {
  return openNamed(ObjType::Semaphore, plat::HandleKind::Semaphore, lpName);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
  return withObject(hSemaphore, ObjType::Semaphore, [&](Region& r, Object& o, uint32_t idx, Guard& g) {
    auto& s = o.u.sem;
    if (lReleaseCount <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The sum is taken in 64 bits because two large LONGs could overflow. With count 3 and max 5,
    // releasing 3 gives 6 and fails as a whole: the count stays 3 and lpPreviousCount is not
    // written.
    if (static_cast<int64_t>(s.count) + lReleaseCount > s.max) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (lpPreviousCount) *lpPreviousCount = s.count;
    s.count += lReleaseCount;
    r.wakeUp(idx, g);
    return TRUE;
  });
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitHandles(1, &hHandle, false, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  // Only waiting for any one of the objects is supported. A count of 0 is refused here although
  // WaitHandles itself accepts it.
  if (bWaitAll || nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return WaitHandles(nCount, lpHandles, false, dwMilliseconds);
}
