// The radio's control: power-up, start and stop, reset and check, the interrupt test and the
// deferred work, the power-save handshake and the window onto radio memory.
#include <cstring>

#include "hostbus_util.h"

namespace {

// Marks the radio asleep when it took the sleep doorbell (it ignores one it did not ask for).
void PermitSleepLocked(HostBusTransport* t) {
  // The doorbell goes first and the status is read back after it, so Asleep records what the radio
  // did with the permission rather than assuming it was taken.
  HbWrite(t, REG_DOORBELL, DOORBELL_SLEEP_OK);
  t->Asleep = (HbRead(t, REG_CTRL_STATUS) & CTRL_STATUS_ASLEEP) ? 1 : 0;
}

// The copy of a memory access (transport lock held): fails while the radio sleeps.
NDIS_STATUS CopyWindowLocked(HostBusTransport* t, BOOLEAN read, void* buffer, ULONG address, ULONG length) {
  // Tests the live status, not t->Asleep: an immediate access wakes the radio by doorbell without
  // an interrupt having cleared that flag, and the copy must still go through.
  if (HbRead(t, REG_CTRL_STATUS) & CTRL_STATUS_ASLEEP) return NDIS_STATUS_FAILURE;
  // The window shows radio memory from the base written here, so the copy below always starts at
  // the window's first byte.
  HbWrite(t, REG_WINDOW_BASE, RADIO_MEMORY_BASE + address);
  if (read)
    std::memcpy(buffer, HbWindow(t), length);
  else
    std::memcpy(HbWindow(t), buffer, length);
  return NDIS_STATUS_SUCCESS;
}

// Finishes an access that HostBusMemoryAccess left waiting. AccessPending is 0 for none, 1 for a
// read and 2 for a write. If the radio is asleep again the copy fails and the access stays pending
// for the next wake-up.
void CompletePendingAccessLocked(HostBusTransport* t) {
  if (!t->AccessPending) return;
  if (CopyWindowLocked(t, t->AccessPending == 1, t->AccessData, t->AccessAddress, t->AccessLength) ==
      NDIS_STATUS_SUCCESS) {
    // A write reaches radio memory when the window moves or a doorbell is rung.
    if (t->AccessPending == 2) HbWrite(t, REG_WINDOW_BASE, RADIO_MEMORY_BASE);
    t->AccessPending = 0;
  }
}

}  // namespace

// Call this with no transport lock held, since the card's handler may call back into the
// transport. Before HostBusFillOps has set Ops, events are dropped.
void HbRaiseEvent(HostBusTransport* t, ULONG code) {
  if (t->Ops && t->Ops->Event) t->Ops->Event(t->Card, code);
}

// Leaves the enable register untouched while the radio is marked asleep and only counts the
// attempt. The transport lock must be held, because Asleep changes under it.
void HbDisableLocked(HostBusTransport* t) {
  if (t->Asleep)
    ++t->Counters.DisableWhileAsleep;
  else
    HbWrite(t, REG_INT_ENABLE, 0);
}

// ---- Power-up, reset, start, stop ----

NDIS_STATUS HostBusPowerUp(HostBusTransport* t, HostBusCompletion completion, void* context) {
  // A transport that is already running skips configuration and reset and just reports success.
  // The result always travels through the completion, which runs before this returns
  // NDIS_STATUS_PENDING.
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  if (!(t->State & HOSTBUS_STATE_RUNNING)) {
    t->Removed = 0;
    t->State |= HOSTBUS_STATE_RUNNING;
    // PCI configuration comes before the reset because it turns on bus mastering and sets up the
    // card the reset then talks to.
    status = HbConfigurePci(t);
    if (status == NDIS_STATUS_SUCCESS) HostBusReset(t, FALSE);
  }
  if (completion) completion(context, status);
  return NDIS_STATUS_PENDING;
}

// Pass sleep as TRUE only where the thread may block, since NdisMSleep needs passive level. The
// reset clears READY, so the receive rings are not refilled until the radio reports ready again.
void HostBusReset(HostBusTransport* t, BOOLEAN sleep) {
  NdisAcquireSpinLock(&t->Lock);
  ++t->Counters.Resets;
  HbDisableLocked(t);
  t->State &= ~(HOSTBUS_STATE_FIRMWARE | HOSTBUS_STATE_READY);
  // Once this is cleared, register writes are no longer held back. If the radio was marked asleep,
  // the disable above wrote nothing, and the one after the wait is what really masks interrupts.
  t->Asleep = 0;
  // Doorbells queued for the old session must not be rung at the restarted radio.
  t->OwedDoorbells = 0;
  HbWrite(t, REG_DOORBELL, DOORBELL_ABORT);
  HbStall(301, 50);
  // The three control bits are masked out of the value read, so the writes below pulse RESET
  // alone: low, high, low, with a microsecond between them.
  const ULONG v = HbRead(t, REG_CTRL_STATUS) & ~(CTRL_STATUS_RESET | CTRL_STATUS_BOOT | CTRL_STATUS_HOLD);
  HbWrite(t, REG_CTRL_STATUS, v);
  NdisStallExecution(1);
  HbWrite(t, REG_CTRL_STATUS, v | CTRL_STATUS_RESET);
  NdisStallExecution(1);
  HbWrite(t, REG_CTRL_STATUS, v);
  // The lock is dropped for the long wait; NdisMSleep may not be called with a spin lock held.
  NdisReleaseSpinLock(&t->Lock);
  if (sleep)
    NdisMSleep(50000);
  else
    HbStall(1000, 50);
  NdisAcquireSpinLock(&t->Lock);
  HbDisableLocked(t);
  // Acknowledges whatever identity bits are still set, so a cause from before the reset is not
  // taken for a new one once interrupts are enabled.
  HbWrite(t, REG_INT_ACK, HbRead(t, REG_INT_IDENT));
  NdisReleaseSpinLock(&t->Lock);
}

// Success is reported later by HostBusHandleInterrupt when the radio says it is ready. A timeout
// or a stop reports failure instead. Each of them takes StartCompletion and clears it under the
// lock, so the completion runs once.
NDIS_STATUS HostBusStart(HostBusTransport* t, HostBusCompletion completion, void* context) {
  NdisAcquireSpinLock(&t->Lock);
  t->StartCompletion = completion;
  t->StartContext = context;
  NdisReleaseSpinLock(&t->Lock);
  // Called between the two holds of the lock because it takes the same lock itself, and NDIS spin
  // locks are not recursive.
  HostBusEnableInterrupts(t);
  // The timer is armed before the start doorbell. Armed afterwards, it could be set after the
  // ready interrupt had already tried to cancel it.
  NdisMSetTimer(&t->StartTimer, HOSTBUS_START_TIMEOUT_MS);
  NdisAcquireSpinLock(&t->Lock);
  // The radio needs the address of the control block, with its ring indexes and fragments, before
  // it is told to start.
  HbWrite(t, REG_CTRL_BLOCK_BASE, t->BlockPhysical);
  HbDoorbellLocked(t, DOORBELL_START);
  NdisReleaseSpinLock(&t->Lock);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS HostBusStop(HostBusTransport* t, HostBusCompletion completion, void* context) {
  NdisAcquireSpinLock(&t->Lock);
  const bool running = (t->State & HOSTBUS_STATE_RUNNING) != 0;
  // Clearing RUNNING first makes submitting and ring processing refuse new work before the rings
  // are emptied. A second stop finds the bit clear and only completes with success.
  t->State &= ~HOSTBUS_STATE_RUNNING;
  NdisReleaseSpinLock(&t->Lock);
  if (running) {
    HostBusReset(t, FALSE);
    // Every entry still on a ring comes back: the radio touches none after the reset.
    void* frames[HOSTBUS_MAX_RING * 2];
    void* receive[HOSTBUS_MAX_RING];
    MgmtBuffer* msgs[HOSTBUS_MAX_RING];
    ULONG nFrames = 0, nReceive = 0, nMsgs = 0;
    // RingLock before Lock, the same order as HostBusProcessRings, to avoid a deadlock. Holding
    // RingLock also waits out a pass that is still handing received frames to the card.
    NdisAcquireSpinLock(&t->RingLock);
    NdisAcquireSpinLock(&t->Lock);
    for (int q = 0; q < RING_COUNT; ++q) {
      HostBusRing& r = t->Rings[q];
      for (ULONG i = 0; i < r.Size; ++i) {
        void* b = r.Slots[i];
        r.Slots[i] = nullptr;
        // A slot is null when it is empty or when its entry was put without KeepBuffer, in which
        // case the transport has no buffer to return.
        if (!b) continue;
        if (q == RING_TX_MGMT)
          msgs[nMsgs++] = static_cast<MgmtBuffer*>(b);
        else if (q == RING_TX_DATA)
          frames[nFrames++] = b;
        else
          receive[nReceive++] = b;
      }
      // Done, InFlight and both index arrays must go to zero together. Room and finished counts
      // are differences between them, so one stale value would make the empty rings look used.
      r.Done = 0;
      r.InFlight = 0;
    }
    std::memset(t->Block->hostIndex, 0, sizeof t->Block->hostIndex);
    std::memset(t->Block->radioIndex, 0, sizeof t->Block->radioIndex);
    t->MgmtRoom = t->DataRoom = TRUE;
    HostBusCompletion pending = t->StartCompletion;
    void* pendingContext = t->StartContext;
    t->StartCompletion = nullptr;
    NdisReleaseSpinLock(&t->Lock);
    NdisReleaseSpinLock(&t->RingLock);
    BOOLEAN cancelled;
    NdisMCancelTimer(&t->StartTimer, &cancelled);
    // The buffers go back only after both locks are released, since freeing takes Lock and
    // ListLock. Transmit frames with an owner return to the card; receive frames have their owner
    // cleared and go to the pool.
    HbRingBuffersReleased(t, frames, nFrames, msgs, nMsgs, true);
    HbRingBuffersReleased(t, receive, nReceive, nullptr, 0, false);
    if (pending) pending(pendingContext, NDIS_STATUS_FAILURE);
  }
  if (completion) completion(context, NDIS_STATUS_SUCCESS);
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS HostBusClose(HostBusTransport* t, HostBusCompletion completion, void* context) {
  t->State &= ~HOSTBUS_STATE_OPENED;
  // When running, HostBusStop takes over the completion, so it is called once on either path.
  if (t->State & HOSTBUS_STATE_RUNNING) return HostBusStop(t, completion, context);
  if (completion) completion(context, NDIS_STATUS_SUCCESS);
  return NDIS_STATUS_PENDING;
}

// The release store pairs with the acquire loads in HostBusIsr and HostBusCheck. The mark stays
// until HostBusPowerUp starts a stopped transport.
void HostBusSetRemoved(HostBusTransport* t) { __atomic_store_n(&t->Removed, 1, __ATOMIC_RELEASE); }

NDIS_STATUS HostBusCheck(HostBusTransport* t) {
  NdisAcquireSpinLock(&t->Lock);
  ++t->Counters.Checks;
  NdisReleaseSpinLock(&t->Lock);
  if (__atomic_load_n(&t->Removed, __ATOMIC_ACQUIRE)) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  const ULONG v = HbRead(t, REG_CTRL_STATUS);
  // A PCI read that no device answers returns all ones. That value also has the RESET bit set, so
  // a vanished card leaves through the next line as not ready.
  if (v == 0xFFFFFFFF) __atomic_add_fetch(&t->Counters.CardGone, 1, __ATOMIC_RELAXED);
  if (v & CTRL_STATUS_RESET) return NDIS_STATUS_ADAPTER_NOT_READY;
  // Processing the rings here picks up finished entries even if their interrupt never came.
  HostBusProcessRings(t);
  return NDIS_STATUS_SUCCESS;
}

// ---- Interrupts ----

// Ring passes one deferred call makes at most (the data receive ring's frames twice: as many
// as the driver has receive packets).
constexpr ULONG kRingPassesPerCall = 2;

// Runs at interrupt level, where the NDIS spin locks may not be taken, so shared counters and
// flags use atomics. Returning HOSTBUS_ISR_MINE leaves the identity unacknowledged for
// HostBusHandleInterrupt to read.
NDIS_STATUS HostBusIsr(HostBusTransport* t) {
  __atomic_add_fetch(&t->Counters.Interrupts, 1, __ATOMIC_RELAXED);
  const ULONG status = HbRead(t, REG_CTRL_STATUS);
  if (status == 0xFFFFFFFF) {
    __atomic_add_fetch(&t->Counters.CardGone, 1, __ATOMIC_RELAXED);
    return HOSTBUS_ISR_NOT_MINE;
  }
  if ((status & CTRL_STATUS_ASLEEP) || __atomic_load_n(&t->Removed, __ATOMIC_ACQUIRE)) {
    HbRead(t, REG_INT_IDENT);
    __atomic_add_fetch(&t->Counters.AsleepInterrupts, 1, __ATOMIC_RELAXED);
    return HOSTBUS_ISR_NOT_MINE;
  }
  const ULONG ident = HbRead(t, REG_INT_IDENT);
  if (ident == 0xFFFFFFFF) {
    __atomic_add_fetch(&t->Counters.CardGone, 1, __ATOMIC_RELAXED);
    return HOSTBUS_ISR_NOT_MINE;
  }
  if (ident & INT_IDENT_SPURIOUS) {
    __atomic_add_fetch(&t->Counters.SpuriousInterrupts, 1, __ATOMIC_RELAXED);
    HbWrite(t, REG_INT_ACK, INT_IDENT_SPURIOUS);
    return HOSTBUS_ISR_NOT_MINE;
  }
  const ULONG enable = HbRead(t, REG_INT_ENABLE);
  // With everything masked, the interrupt came from another device on the shared line, or the
  // deferred call has yet to finish.
  if (enable == 0) return HOSTBUS_ISR_NOT_MINE;
  if (ident & INT_IDENT_RING_AND_POWER) return HOSTBUS_ISR_MINE;
  if (!(ident & enable)) return HOSTBUS_ISR_NOT_MINE;
  NDIS_STATUS result = HOSTBUS_ISR_NOT_MINE;
  // An identity that calls for no deferred work is acknowledged below. Once the radio is ready,
  // one outside the no-action set is also recorded and returned as a failure; before that it is
  // dropped.
  if ((__atomic_load_n(&t->State, __ATOMIC_ACQUIRE) & HOSTBUS_STATE_READY) && !(ident & INT_IDENT_NO_ACTION)) {
    t->LastIdentity = ident;
    __atomic_add_fetch(&t->Counters.RejectedInterrupts, 1, __ATOMIC_RELAXED);
    result = NDIS_STATUS_FAILURE;
  }
  HbWrite(t, REG_INT_ACK, ident);
  return result;
}

void HostBusHandleInterrupt(HostBusTransport* t) {
  NdisAcquireSpinLock(&t->Lock);
  ++t->Counters.DeferredCalls;
  const ULONG ident = HbRead(t, REG_INT_IDENT);
  if (ident == 0xFFFFFFFF) {
    __atomic_add_fetch(&t->Counters.CardGone, 1, __ATOMIC_RELAXED);
    NdisReleaseSpinLock(&t->Lock);
    return;
  }
  // Acknowledged before the work is done, so anything the radio raises meanwhile sets the identity
  // again instead of being wiped out by a late acknowledgement.
  HbWrite(t, REG_INT_ACK, ident);
  // An interrupt from a radio marked asleep means that it woke.
  if (t->Asleep) {
    t->Events |= HOSTBUS_EVBIT_WOKE;
    t->Asleep = 0;
    ++t->Counters.WakeUps;
  }
  if (ident & INT_IDENT_READY) {
    t->State |= HOSTBUS_STATE_READY;
    t->Events |= HOSTBUS_EVBIT_READY;
  }
  NdisReleaseSpinLock(&t->Lock);
  if (ident & INT_IDENT_READY) {
    BOOLEAN cancelled;
    // The cancel can come too late. That is harmless, because StartTimerFired and this function
    // both take StartCompletion under the lock and the later one finds it null.
    NdisMCancelTimer(&t->StartTimer, &cancelled);
  }
  if (ident & INT_IDENT_UPDATE) {
    HostBusProcessRings(t);
    // The buffers the pass put back let the radio move the rings again while interrupts are
    // off: one more pass takes that now rather than in another interrupt, as long as the
    // radio has nothing else to say (any other identity waits for the interrupt).
    for (ULONG pass = 1; pass < kRingPassesPerCall; ++pass) {
      NdisAcquireSpinLock(&t->Lock);
      const ULONG again = HbRead(t, REG_INT_IDENT);
      // Requires the update bit and nothing else. With kRingPassesPerCall at 2 this body runs at
      // most once, giving two ring passes per call.
      const bool more = again == INT_IDENT_UPDATE;
      if (more) HbWrite(t, REG_INT_ACK, again);
      NdisReleaseSpinLock(&t->Lock);
      if (!more) break;
      HostBusProcessRings(t);
    }
  }

  NdisAcquireSpinLock(&t->Lock);
  if (t->OwedDoorbells) {
    // For example, with UPDATE and SLEEP_OK both owed, UPDATE is rung now and SLEEP_OK stays.
    // HostBusEnableInterrupts rings it after writing the enable register, which must happen while
    // the radio is awake.
    const ULONG owed = t->OwedDoorbells;
    if (t->Asleep) {
      HbWrite(t, REG_DOORBELL, DOORBELL_WAKE_UP);
    } else {
      // Sleep permission stays owed until interrupts are enabled again.
      t->OwedDoorbells = owed & DOORBELL_SLEEP_OK;
      const ULONG now = owed & ~DOORBELL_SLEEP_OK;
      if (now) {
        HbWrite(t, REG_DOORBELL, now);
        ++t->Counters.OwedDoorbells;
      }
    }
  } else if (ident & INT_IDENT_SLEEP_REQUEST) {
    t->Events |= HOSTBUS_EVBIT_SLEEP;
    ++t->Counters.SleepRequests;
  }
  // Events gathers bits from this call, the ring passes and frames freed elsewhere. They are taken
  // and cleared in one hold of the lock, so each is raised once, and the callbacks run after the
  // release.
  const ULONG events = t->Events;
  t->Events = 0;
  // Done before the wake-up event is raised, so its handler finds a completed read in AccessData.
  if (events & HOSTBUS_EVBIT_WOKE) CompletePendingAccessLocked(t);
  HostBusCompletion started = nullptr;
  void* startedContext = nullptr;
  if (events & HOSTBUS_EVBIT_READY) {
    // Management first, so that when frames are short the radio can still deliver its replies. The
    // refill does nothing unless READY is set, which happened above.
    HbRefillLocked(t, RING_RX_MGMT);
    HbRefillLocked(t, RING_RX_DATA);
    started = t->StartCompletion;
    startedContext = t->StartContext;
    t->StartCompletion = nullptr;
  }
  NdisReleaseSpinLock(&t->Lock);

  if (started) started(startedContext, NDIS_STATUS_SUCCESS);
  if (events & HOSTBUS_EVBIT_ROOM) HbRaiseEvent(t, HOSTBUS_EVENT_RING_ROOM);
  if (events & HOSTBUS_EVBIT_FRAMES) HbRaiseEvent(t, HOSTBUS_EVENT_FRAMES);
  if (events & HOSTBUS_EVBIT_WOKE) HbRaiseEvent(t, HOSTBUS_EVENT_WOKE_UP);
  if (events & HOSTBUS_EVBIT_SLEEP) HbRaiseEvent(t, HOSTBUS_EVENT_SLEEP_REQUEST);
}

NDIS_STATUS HostBusEnableInterrupts(HostBusTransport* t) {
  NdisAcquireSpinLock(&t->Lock);
  if (!(t->State & HOSTBUS_STATE_RUNNING)) {
    NdisReleaseSpinLock(&t->Lock);
    return NDIS_STATUS_SUCCESS;
  }
  // The enable register is not written while the radio sleeps. The doorbell asks for access and
  // the caller gets NDIS_STATUS_RESOURCES; HostBusRetryEnable later enables interrupts and ends
  // that access.
  if (t->Asleep) {
    HbWrite(t, REG_DOORBELL, DOORBELL_HOST_ACCESS);
    ++t->Counters.EnableWhileAsleep;
    NdisReleaseSpinLock(&t->Lock);
    return NDIS_STATUS_RESOURCES;
  }
  HbWrite(t, REG_INT_ENABLE, INT_ENABLE_ALL);
  if (t->OwedDoorbells & DOORBELL_SLEEP_OK) {
    t->OwedDoorbells &= ~DOORBELL_SLEEP_OK;
    PermitSleepLocked(t);
  }
  NdisReleaseSpinLock(&t->Lock);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS HostBusRetryEnable(HostBusTransport* t) {
  NdisAcquireSpinLock(&t->Lock);
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  if (t->Asleep) {
    HbWrite(t, REG_DOORBELL, DOORBELL_HOST_ACCESS);
    ++t->Counters.EnableWhileAsleep;
    status = NDIS_STATUS_RESOURCES;
  } else {
    HbWrite(t, REG_INT_ENABLE, INT_ENABLE_ALL);
    HbWrite(t, REG_DOORBELL, DOORBELL_HOST_ACCESS_END);
  }
  NdisReleaseSpinLock(&t->Lock);
  return status;
}

NDIS_STATUS HostBusDisableInterrupts(HostBusTransport* t) {
  NdisAcquireSpinLock(&t->Lock);
  HbDisableLocked(t);
  NdisReleaseSpinLock(&t->Lock);
  return NDIS_STATUS_SUCCESS;
}

// Only queues the permission to sleep. The doorbell waits for HostBusEnableInterrupts, so the
// radio does not doze off in the middle of deferred work.
void HostBusPowerEvent(HostBusTransport* t) {
  NdisAcquireSpinLock(&t->Lock);
  const bool awake = !t->Asleep;
  if (awake) {
    t->OwedDoorbells |= DOORBELL_SLEEP_OK;
    ++t->Counters.SleepPermissions;
  }
  NdisReleaseSpinLock(&t->Lock);
  if (awake) HbRaiseEvent(t, HOSTBUS_EVENT_SLEEP_QUEUED);
}

// ---- Radio memory ----

NDIS_STATUS HostBusMemoryAccess(HostBusTransport* t, BOOLEAN read, void* buffer, ULONG address, ULONG length,
                                ULONG mode) {
  NdisAcquireSpinLock(&t->Lock);
  ++t->Counters.MemoryAccesses;
  // The sum is made in 64 bits because it could wrap in 32: address 0xFFFFFFF0 plus length 0x20
  // would come out as 0x10 and pass the limit.
  if (!buffer || length > RADIO_WINDOW_SIZE || uint64_t(address) + length > HOSTBUS_ACCESS_LIMIT) {
    NdisReleaseSpinLock(&t->Lock);
    return NDIS_STATUS_FAILURE;
  }
  NDIS_STATUS status;
  if (mode == HOSTBUS_ACCESS_NOW) {
    HbWrite(t, REG_DOORBELL, DOORBELL_HOST_ACCESS);
    bool awake = false;
    // Polls up to 50 times at 100 microseconds, so a radio that will not wake costs about 5 ms
    // with the transport lock held.
    for (int i = 0; i < 50 && !awake; ++i) {
      NdisStallExecution(100);
      awake = !(HbRead(t, REG_CTRL_STATUS) & CTRL_STATUS_ASLEEP);
    }
    if (!awake) {
      status = NDIS_STATUS_FAILURE;
    } else {
      NdisStallExecution(100);
      status = CopyWindowLocked(t, read, buffer, address, length);
      HbWrite(t, REG_DOORBELL, DOORBELL_HOST_ACCESS_END);
    }
  } else {
    // The caller's buffer is not kept: a write's data is copied now, a read lands here.
    t->AccessPending = read ? 1 : 2;
    t->AccessAddress = address;
    t->AccessLength = length;
    if (!read) std::memcpy(t->AccessData, buffer, length);
    // Without the wake mode the access simply waits until the radio next wakes;
    // CompletePendingAccessLocked then performs it.
    if (mode == HOSTBUS_ACCESS_WAKE) HbWrite(t, REG_DOORBELL, DOORBELL_WAKE_UP);
    status = NDIS_STATUS_PENDING;
  }
  NdisReleaseSpinLock(&t->Lock);
  return status;
}
