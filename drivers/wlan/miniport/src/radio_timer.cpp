// RadioTimer over the NDIS miniport timer. Periodic timers re-arm themselves from the firing
// (before the callback runs), so every firing the wrapper owes is counted and release can
// wait for it rather than guess with a sleep.
#include "talvex/radio_timer.h"

namespace {

VOID updateIdle(RadioTimer* t) {
  if (t->Outstanding == 0 && t->Running == 0)
    NdisSetEvent(&t->Idle);
  else
    NdisResetEvent(&t->Idle);
}

// Caller holds the lock.
VOID setLocked(RadioTimer* t, UINT ms) {
  ++t->Outstanding;
  t->Armed = TRUE;
  updateIdle(t);
  NdisMSetTimer(&t->Timer, ms);
}

// Caller holds the lock.
BOOLEAN cancelLocked(RadioTimer* t) {
  BOOLEAN cancelled = FALSE;
  NdisMCancelTimer(&t->Timer, &cancelled);
  if (cancelled) --t->Outstanding;
  t->Armed = FALSE;
  t->PeriodMs = 0;
  updateIdle(t);
  return cancelled;
}

VOID radioTimerFired(PVOID, PVOID context, PVOID, PVOID) {
  auto* t = static_cast<RadioTimer*>(context);
  NdisAcquireSpinLock(&t->Lock);
  --t->Outstanding;
  if (t->Released || !t->Armed) {
    updateIdle(t);
    NdisReleaseSpinLock(&t->Lock);
    return;
  }
  if (t->PeriodMs != 0)
    setLocked(t, t->PeriodMs);
  else
    t->Armed = FALSE;
  ++t->Running;
  updateIdle(t);
  RADIO_TIMER_FUNCTION callback = t->Callback;
  PVOID callbackContext = t->Context;
  NdisReleaseSpinLock(&t->Lock);

  callback(callbackContext);

  NdisAcquireSpinLock(&t->Lock);
  --t->Running;
  updateIdle(t);
  NdisReleaseSpinLock(&t->Lock);
}

}  // namespace

VOID RadioTimerInitialize(RadioTimer* t, NDIS_HANDLE adapterHandle, RADIO_TIMER_FUNCTION callback, PVOID context) {
  NdisZeroMemory(t, sizeof *t);
  NdisAllocateSpinLock(&t->Lock);
  NdisInitializeEvent(&t->Idle);
  NdisSetEvent(&t->Idle);
  t->Callback = callback;
  t->Context = context;
  NdisMInitializeTimer(&t->Timer, adapterHandle, radioTimerFired, t);
  t->Initialised = TRUE;
}

VOID RadioTimerArm(RadioTimer* t, UINT ms, UINT periodMs) {
  NdisAcquireSpinLock(&t->Lock);
  if (!t->Released) {
    cancelLocked(t);
    t->PeriodMs = periodMs;
    setLocked(t, ms);
  }
  NdisReleaseSpinLock(&t->Lock);
}

BOOLEAN RadioTimerCancel(RadioTimer* t) {
  NdisAcquireSpinLock(&t->Lock);
  BOOLEAN cancelled = cancelLocked(t);
  NdisReleaseSpinLock(&t->Lock);
  return cancelled;
}

BOOLEAN RadioTimerArmed(RadioTimer* t) {
  NdisAcquireSpinLock(&t->Lock);
  BOOLEAN armed = t->Armed;
  NdisReleaseSpinLock(&t->Lock);
  return armed;
}

VOID RadioTimerRelease(RadioTimer* t) {
  if (!t->Initialised) return;
  NdisAcquireSpinLock(&t->Lock);
  t->Released = TRUE;
  cancelLocked(t);
  NdisReleaseSpinLock(&t->Lock);
  // A firing the wrapper took before the cancel still arrives (and returns at once); a
  // callback that runs finishes. Neither needs the device clock to move.
  NdisWaitEvent(&t->Idle, 0);
  // The firing that set the event still holds the lock until it returns: taking the lock
  // once more waits for it to let go before the lock and the event are freed.
  NdisAcquireSpinLock(&t->Lock);
  NdisReleaseSpinLock(&t->Lock);
  NdisFreeEvent(&t->Idle);
  NdisFreeSpinLock(&t->Lock);
  t->Initialised = FALSE;
}
