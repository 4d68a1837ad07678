// RadioTimer: an NDIS miniport timer with its armed state under its own spin lock. Arming
// cancels the previous arming first; a one-shot timer clears its armed flag when it fires;
// a periodic timer runs every period until it is cancelled. Releasing a timer waits for a
// firing that is already on its way and for a callback that runs, so the memory that holds
// the timer (and what its callback touches) can be freed afterwards.
#pragma once

#include "plat/ndis.h"

typedef VOID (*RADIO_TIMER_FUNCTION)(PVOID context);

struct RadioTimer {
  NDIS_MINIPORT_TIMER Timer;
  NDIS_SPIN_LOCK Lock;  // guards the fields below
  RADIO_TIMER_FUNCTION Callback;
  PVOID Context;
  UINT PeriodMs;  // 0: one-shot
  BOOLEAN Initialised;
  BOOLEAN Armed;
  BOOLEAN Released;  // no arming after release
  LONG Outstanding;  // firings the wrapper still owes the timer
  LONG Running;      // callbacks running now
  NDIS_EVENT Idle;   // set while nothing is outstanding or running
};

// Prepares the timer of an adapter; it is not armed.
VOID RadioTimerInitialize(RadioTimer* timer, NDIS_HANDLE adapterHandle, RADIO_TIMER_FUNCTION callback, PVOID context);
// Arms the timer for ms (periodMs 0: once; otherwise ms first and then every periodMs),
// cancelling a previous arming first. Ignored after release.
VOID RadioTimerArm(RadioTimer* timer, UINT ms, UINT periodMs = 0);
// Disarms the timer; TRUE when an arming was pending and will not fire.
BOOLEAN RadioTimerCancel(RadioTimer* timer);
BOOLEAN RadioTimerArmed(RadioTimer* timer);
// Cancels the timer for good, waits until no firing is on its way and no callback runs,
// and frees the lock. Never call it from the timer's own callback.
VOID RadioTimerRelease(RadioTimer* timer);
