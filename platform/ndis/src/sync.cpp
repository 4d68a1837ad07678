// Spin locks and NDIS events.
//
// A spin lock is a futex word in the low 32 bits of the caller's KSPIN_LOCK: 0 free, 1
// held, 2 held with waiters. A contended acquire spins briefly, then sleeps in the kernel,
// so a driver thread that holds a lock for long does not burn the other cores.
#include "plat/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "internal.h"

namespace {

int* lockWord(PNDIS_SPIN_LOCK lock) { return reinterpret_cast<int*>(&lock->SpinLock); }

void futexWait(int* word, int value) { syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0); }
void futexWake(int* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

void acquire(PNDIS_SPIN_LOCK lock) {
  int* word = lockWord(lock);
  for (int spin = 0; spin < 100; ++spin) {
    int expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  int c = __atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE);
  while (c != 0) {
    futexWait(word, 2);
    c = __atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE);
  }
}

void release(PNDIS_SPIN_LOCK lock) {
  int* word = lockWord(lock);
  if (__atomic_exchange_n(word, 0, __ATOMIC_RELEASE) == 2) futexWake(word);
}

}  // namespace

using namespace plat::ndis::detail;

VOID NdisAllocateSpinLock(PNDIS_SPIN_LOCK SpinLock) {
  if (SpinLock == nullptr) return;
  SpinLock->SpinLock = 0;
  SpinLock->OldIrql = 0;
}

VOID NdisFreeSpinLock(PNDIS_SPIN_LOCK SpinLock) {
  if (SpinLock && __atomic_load_n(lockWord(SpinLock), __ATOMIC_SEQ_CST) != 0)
    Diag("NdisFreeSpinLock: the lock is still held");
}

VOID NdisAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock) {
  if (SpinLock) acquire(SpinLock);
}

VOID NdisReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock) {
  if (SpinLock) release(SpinLock);
}

VOID NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock) { NdisAcquireSpinLock(SpinLock); }

VOID NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock) { NdisReleaseSpinLock(SpinLock); }

VOID NdisInitializeEvent(PNDIS_EVENT Event) {
  if (Event == nullptr) return;
  Event->Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (Event->Event == nullptr) Diag("NdisInitializeEvent: no event could be created");
}

VOID NdisSetEvent(PNDIS_EVENT Event) {
  if (Event && Event->Event) SetEvent(Event->Event);
}

VOID NdisResetEvent(PNDIS_EVENT Event) {
  if (Event && Event->Event) ResetEvent(Event->Event);
}

BOOLEAN NdisWaitEvent(PNDIS_EVENT Event, UINT MsToWait) {
  if (Event == nullptr || Event->Event == nullptr) return FALSE;
  DWORD r = WaitForSingleObject(Event->Event, MsToWait == 0 ? INFINITE : MsToWait);
  return r == WAIT_OBJECT_0 ? TRUE : FALSE;
}

VOID NdisFreeEvent(PNDIS_EVENT Event) {
  if (Event && Event->Event) {
    CloseHandle(Event->Event);
    Event->Event = nullptr;
  }
}
