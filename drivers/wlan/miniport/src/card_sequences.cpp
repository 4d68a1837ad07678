// The card's frame sequences (open, power-up, boot, stop, close), configuration's seam (the
// reconfiguration of card_config.cpp unless a test installs another), the reset (a full reset
// is CardFullReset), the hang check, power events and surprise removal. Each sequence keeps its caller's
// completion in its slot of the card and calls it exactly once.
#include "driver_internal.h"
#include "plat/radio_hostif.h"
#include "talvex/card_config.h"
#include "talvex/link.h"

namespace {

// Registers a caller of a frame sequence; false when the sequence is in flight already (the
// caller has joined it and is told when it ends).
bool startSlot(CardContext* card, CardSequenceSlot* slot, CardCompletion completion, void* context) {
  NdisAcquireSpinLock(&card->SlotLock);
  // SlotLock makes the test and the claim one step: of two callers that arrive together, one sees
  // Busy clear and runs the sequence, while the other gets false and must return without touching
  // the card.
  const bool first = !slot->Busy;
  slot->Busy = TRUE;
  if (slot->Waiters < kSequenceWaiters) {
    slot->Completion[slot->Waiters] = completion;
    slot->Context[slot->Waiters] = context;
    ++slot->Waiters;
  }
  NdisReleaseSpinLock(&card->SlotLock);
  return first;
}

// Ends a frame sequence: every caller is told, once.
void finishSlot(CardContext* card, CardSequenceSlot* slot, NDIS_STATUS status) {
  NdisAcquireSpinLock(&card->SlotLock);
  // The slot is copied and zeroed under the lock and the callers are told after its release, so a
  // completion may start the same sequence again: it finds Busy clear and its own entry cannot mix
  // with those being told.
  CardSequenceSlot done = *slot;
  NdisZeroMemory(slot, sizeof *slot);
  NdisReleaseSpinLock(&card->SlotLock);
  for (ULONG i = 0; i < done.Waiters; ++i)
    if (done.Completion[i]) done.Completion[i](done.Context[i], status);
}

// Milliseconds since system start in 32 bits, which wrap after about 49.7 days, so ages must be
// taken as unsigned differences.
ULONG nowMs() {
  ULONG now = 0;
  NdisGetSystemUpTime(&now);
  return now;
}

// ---- Power-up, boot ------------------------------------------------------------------------

void powerUpDone(void* context, NDIS_STATUS status) {
  auto* card = static_cast<CardContext*>(context);
  // Armed before the callers are told, so one that goes on from here can already count on CardTick
  // for its countdowns.
  if (status == NDIS_STATUS_SUCCESS) RadioTimerArm(&card->Tick, kCardTickMs, kCardTickMs);
  finishSlot(card, &card->PowerUpSeq, status);
}

// Every boot that was started ends here, at once or from the transport's callback. On success
// Configuring stays 1 and CardTick keeps checking the transport; on failure it is cleared here,
// because no configuration will follow.
void bootStarted(void* context, NDIS_STATUS status) {
  auto* card = static_cast<CardContext*>(context);
  if (status == NDIS_STATUS_SUCCESS) {
    CardSetFlags(card, CARD_FLAG_TRANSPORT_RUNNING | CARD_FLAG_CONFIGURED);
    card->Stopped = 0;
    card->CardState = CARD_STATE_NOT_ASSOCIATED;
    // Device requests may go; sends wait for a link.
    __atomic_store_n(&card->Refusal, kCardRefuseLinkDown, __ATOMIC_SEQ_CST);
  } else {
    card->Configuring = 0;
  }
  finishSlot(card, &card->BootSeq, status);
}

CardReconfigureFunction g_reconfigure = CardReconfigureSequence;

// ---- Stop and close ------------------------------------------------------------------------

void stopDone(void* context, NDIS_STATUS status) {
  // Runs both after a real transport stop and when the transport was not running, so each step
  // must bear being repeated on a stopped card. A failed stop tears down just the same; only the
  // callers see the status.
  auto* card = static_cast<CardContext*>(context);
  if (card->Adapter) AdapterFlushSends(card->Adapter);
  CardRefuseRequests(card);
  card->CardState = CARD_STATE_STOPPED;
  card->Stopped = 1;
  if (card->BssList) NdisZeroMemory(card->BssList, card->BssListSize);
  // From here on ReceiveFilterAccepts rejects data frames, and a link-loss countdown that ends
  // later in CardTick does not indicate a second disconnect.
  card->DisconnectIndicated = TRUE;
  if (card->Adapter) IndicateMediaState(card->Adapter, MEDIA_DISCONNECT);
  finishSlot(card, &card->StopSeq, status);
}

// The opened flag goes even when the close failed; the status only reaches the callers.
void closeDone(void* context, NDIS_STATUS status) {
  auto* card = static_cast<CardContext*>(context);
  CardClearFlags(card, CARD_FLAG_TRANSPORT_OPENED);
  finishSlot(card, &card->CloseSeq, status);
}

// ---- Full reset ------------------------------------------------------------------------------

void fullResetDone(void* context, NDIS_STATUS status) {
  auto* card = static_cast<CardContext*>(context);
  finishSlot(card, &card->ResetSeq, status);
}

void ignoreStatus(void*, NDIS_STATUS) {}

}  // namespace

void CardSetReconfigure(CardReconfigureFunction function) {
  g_reconfigure = function ? function : CardReconfigureSequence;
}

void CardOpenSequence(CardContext* card, CardCompletion completion, void* context) {
  if (!startSlot(card, &card->OpenSeq, completion, context)) return;
  if (card->Transport == nullptr) return finishSlot(card, &card->OpenSeq, NDIS_STATUS_ADAPTER_NOT_FOUND);
  HostBusOpen(card->Transport);
  CardSetFlags(card, CARD_FLAG_TRANSPORT_OPENED);
  finishSlot(card, &card->OpenSeq, NDIS_STATUS_SUCCESS);
}

void CardPowerUpSequence(CardContext* card, CardCompletion completion, void* context) {
  if (!startSlot(card, &card->PowerUpSeq, completion, context)) return;
  if (card->Transport == nullptr) return finishSlot(card, &card->PowerUpSeq, NDIS_STATUS_ADAPTER_NOT_FOUND);
  NDIS_STATUS status = HostBusPowerUp(card->Transport, powerUpDone, card);
  // The transport calls powerUpDone itself only after answering NDIS_STATUS_PENDING; any other
  // answer is handed over here. Doing both would end the slot twice. Boot, stop and close follow
  // the same rule.
  if (status != NDIS_STATUS_PENDING) powerUpDone(card, status);
}

void CardBootSequence(CardContext* card, CardCompletion completion, void* context) {
  if (!startSlot(card, &card->BootSeq, completion, context)) return;
  card->Configuring = 1;
  if (card->Transport == nullptr || card->Firmware.Image == nullptr)
    return bootStarted(card, NDIS_STATUS_ADAPTER_NOT_FOUND);
  // The image must be in the card before HostBusStart. The download answers at once, and any
  // failure ends the boot without starting the transport.
  NDIS_STATUS status = HostBusDownloadFirmware(card->Transport, card->Firmware.Image, card->Firmware.ImageLength);
  if (status != NDIS_STATUS_SUCCESS) return bootStarted(card, status);
  status = HostBusStart(card->Transport, bootStarted, card);
  if (status != NDIS_STATUS_PENDING) bootStarted(card, status);
}

void CardReconfigure(CardContext* card, CardCompletion completion, void* context) {
  // Set before the sequence starts, so that ticks during it leave out the retry and statistics
  // work and check the transport instead.
  card->Configuring = 1;
  g_reconfigure(card, completion, context);
}

// With fromReset the tick keeps running and a parked step keeps its countdown; any other stop
// cancels both.
void CardStopSequence(CardContext* card, BOOLEAN fromReset, CardCompletion completion, void* context) {
  if (!startSlot(card, &card->StopSeq, completion, context)) return;
  if (!fromReset) {
    RadioTimerCancel(&card->Tick);
    // The tick no longer runs: a step parked for its countdown fails now rather than never.
    NdisAcquireSpinLock(&card->TickLock);
    // Taken under TickLock, as CardTick does: whichever comes first gets the completion and the
    // other finds null, so it is called once. The call waits for the release, since a completion
    // that took TickLock again would deadlock.
    CardCompletion parked = card->ResumeCompletion;
    void* parkedContext = card->ResumeContext;
    card->ResumeCompletion = nullptr;
    card->ResumeContext = nullptr;
    card->ResumeCountdown = kCountdownDisarmed;
    NdisReleaseSpinLock(&card->TickLock);
    if (parked) parked(parkedContext, NDIS_STATUS_FAILURE);
  }
  CardDropWaiting(card);
  // CardClearFlags gives back the flags as they were, so HostBusStop is called only by the stop
  // that found the transport running. Otherwise stopDone runs directly and still refuses requests
  // and tells the callers.
  if ((CardClearFlags(card, CARD_FLAG_TRANSPORT_RUNNING) & CARD_FLAG_TRANSPORT_RUNNING) && card->Transport) {
    NDIS_STATUS status = HostBusStop(card->Transport, stopDone, card);
    if (status != NDIS_STATUS_PENDING) stopDone(card, status);
    return;
  }
  stopDone(card, NDIS_STATUS_SUCCESS);
}

void CardCloseSequence(CardContext* card, CardCompletion completion, void* context) {
  if (!startSlot(card, &card->CloseSeq, completion, context)) return;
  if (card->Transport == nullptr) return closeDone(card, NDIS_STATUS_SUCCESS);
  NDIS_STATUS status = HostBusClose(card->Transport, closeDone, card);
  if (status != NDIS_STATUS_PENDING) closeDone(card, status);
}

void CardRefuseRequests(CardContext* card) {
  // The refusal is raised before the flush; the other way round, a request could be queued between
  // the two and stay there.
  __atomic_store_n(&card->Refusal, kCardRefuseAll, __ATOMIC_SEQ_CST);
  if (card->Requests.Initialised) CardRequestFlush(&card->Requests);
}

// ---- Reset, hang, power --------------------------------------------------------------------

NDIS_STATUS CardReset(CardContext* card, CardCompletion completion, void* context) {
  ++card->Resets;
  // A soft reset that works is answered by the return value alone, without calling the completion.
  // A card without a transport takes that path too. A caller that joins a full reset in flight
  // gets NDIS_STATUS_PENDING and is told when it ends.
  if (card->Transport && !HostBusSoftReset(card->Transport)) {
    if (!startSlot(card, &card->ResetSeq, completion, context)) return NDIS_STATUS_PENDING;
    return CardFullReset(card, fullResetDone, card);
  }
  // Cleared so that the next CardCheckHang does not answer TRUE for the hang just handled.
  card->Hang = 0;
  card->ResetRunning = 1;
  if (card->Adapter) AdapterFlushSends(card->Adapter);
  if (card->Requests.Initialised) CardRequestFlush(&card->Requests);
  card->ResetRunning = 0;
  return NDIS_STATUS_SUCCESS;
}

BOOLEAN CardCheckHang(CardContext* card) {
  ++card->HangChecks;
  if ((CardFlags(card) & CARD_FLAG_TRANSPORT_RUNNING) && !card->Removed && card->Transport) {
    NDIS_STATUS status = HostBusCheck(card->Transport);
    if (status != NDIS_STATUS_SUCCESS) {
      // Removed keeps later checks off the transport. FALSE is returned even when Hang is set,
      // since TRUE would make NDIS reset a card that is treated as gone.
      card->Removed = 1;
      if (status != NDIS_STATUS_ADAPTER_NOT_FOUND) {
        CardRefuseRequests(card);
        CardStopSequence(card, FALSE, nullptr, nullptr);
      }
      if (card->Adapter) AdapterFlushSends(card->Adapter);
      return FALSE;
    }
  }
  if (!card->Hang) return FALSE;
  ++card->HangAnswers;
  return TRUE;
}

void CardRemoval(CardContext* card, CardCompletion completion, void* context) {
  ++card->PowerEvents[CARD_POWER_REMOVAL];
  card->Removed = 1;
  // The transport learns of the removal before CardStopSequence can call HostBusStop on it.
  if (card->Transport) HostBusSetRemoved(card->Transport);
  CardRefuseRequests(card);
  CardStopSequence(card, FALSE, completion, context);
}

void CardPowerEvent(CardContext* card, CardPowerCode code) {
  switch (code) {
    case CARD_POWER_BATTERY:
      ++card->PowerEvents[code];
      // Mode 0 is what mains power applies, so a derived mode of 0 leaves nothing to change on
      // battery.
      if (!card->PowerModeFixed && card->Derived.PowerMode != 0)
        PowerModeApply(card, card->Derived.PowerMode, ignoreStatus, nullptr);
      break;
    case CARD_POWER_AC:
      ++card->PowerEvents[code];
      if (!card->PowerModeFixed) PowerModeApply(card, 0, ignoreStatus, nullptr);
      break;
    case CARD_POWER_REMOVAL:
      // CardRemoval counts the event itself; counting it here as well would count it twice.
      CardRemoval(card, nullptr, nullptr);
      break;
    case CARD_POWER_QUERY:
      ++card->PowerEvents[code];
      // The tick and the transport are left running; requests are refused and queued sends
      // flushed.
      CardRefuseRequests(card);
      if (card->Adapter) AdapterFlushSends(card->Adapter);
      break;
  }
}

void CardSetMediaStreamOff(CardContext* card) {
  if (card == nullptr) return;
  ULONG off = 0;
  CardSingleRequest(&card->Requests, kCardSet, DOT11_OID_MEDIA_STREAM_MODE, &off, sizeof off, ignoreStatus, nullptr);
}

void CardAddEvent(CardContext* card, ULONG category, ULONG code, ULONG argument) {
  EventRingAdd(card, category, code, argument, 0, 0);
}

// ---- The card tick -------------------------------------------------------------------------

namespace {

// One tick of a countdown: one above 0 is decremented; one at 0 is disarmed and acts now
// (true). So a countdown of n acts on the tick after it has reached 0, n + 1 ticks after it
// was set, and one set to 0 acts on the next tick.
bool countDown(LONG* counter) {
  // Set to 2, the counter goes to 1 on the first tick and 0 on the second; the third returns true
  // and disarms it. A negative value is the disarmed state and stays as it is.
  if (*counter > 0) {
    --*counter;
    return false;
  }
  if (*counter < 0) return false;
  *counter = kCountdownDisarmed;
  return true;
}

}  // namespace

VOID CardTick(PVOID context) {
  auto* card = static_cast<CardContext*>(context);
  ++card->Ticks;
  // The lock covers only the countdowns and the parked completion. What fell due is kept in locals
  // and acted on after the release, so those calls may take the lock themselves.
  NdisAcquireSpinLock(&card->TickLock);
  bool linkLost = countDown(&card->LinkLossHoldOff);
  bool connect = countDown(&card->DelayedConnect);
  countDown(&card->SpareCountdown);
  CardCompletion resume = nullptr;
  void* resumeContext = nullptr;
  if (countDown(&card->ResumeCountdown)) {
    resume = card->ResumeCompletion;
    resumeContext = card->ResumeContext;
    card->ResumeCompletion = nullptr;
    card->ResumeContext = nullptr;
  }
  NdisReleaseSpinLock(&card->TickLock);

  // When both countdowns end on one tick, the disconnect goes first and the connect then clears
  // DisconnectIndicated, so the card ends the tick connected.
  if (linkLost && !card->DisconnectIndicated) {
    CardClearAssociationData(card);
    card->DisconnectIndicated = TRUE;
    IndicateMediaState(card->Adapter, MEDIA_DISCONNECT);
  }
  if (connect) {
    card->DisconnectIndicated = FALSE;
    IndicateMediaState(card->Adapter, MEDIA_CONNECT_IF_DISCONNECTED);
  }
  CardRequestTick(&card->Requests);
  if (card->Configuring && (CardFlags(card) & CARD_FLAG_TRANSPORT_RUNNING)) HostBusCheck(card->Transport);
  if (resume) resume(resumeContext, NDIS_STATUS_SUCCESS);

  if (!card->Configuring) {
    // EnableRetry stays set until the transport accepts, so a failed attempt is repeated on the
    // next tick.
    if (card->EnableRetry && HostBusRetryEnable(card->Transport) == NDIS_STATUS_SUCCESS) card->EnableRetry = 0;
    const ULONG now = nowMs();
    // Unsigned subtraction survives the wrap of the clock: ConfiguredAt 0xFFFFFFF0 and now 0x10
    // give 0x20, which is 32 ms.
    card->SinceConfigured = now - card->ConfiguredAt;
    // 0 means no time is noted yet, so the first tick outside configuration starts the age. An
    // uptime of exactly 0 is stored as 1, or it would read as none.
    if (card->LastStatisticsReport == 0)
      card->LastStatisticsReport = now ? now : 1;
    else if (now - card->LastStatisticsReport > kStatisticsReportMaxAgeMs)
      ++card->MissedReports;
  }
}
