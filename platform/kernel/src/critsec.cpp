// Critical sections: recursive locks of one process on a private futex.
//
// LockWord: 0 free, 1 held, 2 held and maybe contended (the releaser then wakes one).
#include <unistd.h>

#include <atomic>

#include "futex.h"
#include "plat/threads.h"

namespace {

std::atomic<uint32_t>* word(LPCRITICAL_SECTION cs) {
  static_assert(sizeof(LONG) == sizeof(std::atomic<uint32_t>));
  return reinterpret_cast<std::atomic<uint32_t>*>(const_cast<LONG*>(&cs->LockWord));
}

DWORD owner(LPCRITICAL_SECTION cs) { return __atomic_load_n(&cs->OwnerThread, __ATOMIC_RELAXED); }
void setOwner(LPCRITICAL_SECTION cs, DWORD tid) { __atomic_store_n(&cs->OwnerThread, tid, __ATOMIC_RELAXED); }

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  *cs = CRITICAL_SECTION{};
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  *cs = CRITICAL_SECTION{};
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  DWORD me = GetCurrentThreadId();
  if (owner(cs) == me) {
    cs->RecursionCount++;
    return;
  }
  std::atomic<uint32_t>* w = word(cs);
  uint32_t c = 0;
  if (!w->compare_exchange_strong(c, 1, std::memory_order_acquire)) {
    if (c != 2) c = w->exchange(2, std::memory_order_acquire);
    while (c != 0) {
      plat::kernel::FutexWait(w, 2, ~0ull, false);
      c = w->exchange(2, std::memory_order_acquire);
    }
  }
  setOwner(cs, me);
  cs->RecursionCount = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  DWORD me = GetCurrentThreadId();
  if (owner(cs) == me) {
    cs->RecursionCount++;
    return TRUE;
  }
  uint32_t c = 0;
  if (!word(cs)->compare_exchange_strong(c, 1, std::memory_order_acquire)) return FALSE;
  setOwner(cs, me);
  cs->RecursionCount = 1;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // Leaving a section the caller does not own is a fault of the caller: ignored.
  if (owner(cs) != GetCurrentThreadId() || cs->RecursionCount == 0) return;
  if (--cs->RecursionCount != 0) return;
  setOwner(cs, 0);
  if (word(cs)->exchange(0, std::memory_order_release) == 2) plat::kernel::FutexWake(word(cs), 1, false);
}
