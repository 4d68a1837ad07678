// The adapter's NDIS handlers besides initialise and halt: reset, hang check, PnP events,
// the interrupt wrappers, the adapter timer and the media-state indications.
#include "driver_internal.h"
#include "oid_internal.h"
#include "plat/ndis_80211.h"

namespace {

// NDIS hands the context back as a bare pointer. A null pointer or a block without the adapter's
// tag becomes null, which the handlers test for before going on.
RadioAdapter* adapterOf(NDIS_HANDLE context) {
  auto* adapter = static_cast<RadioAdapter*>(context);
  return adapter && adapter->Tag == kTagAdapter ? adapter : nullptr;
}

CardContext* cardOf(NDIS_HANDLE context) {
  RadioAdapter* adapter = adapterOf(context);
  return adapter ? adapter->Card : nullptr;
}

// The completion MiniportReset hands to CardReset. TRUE matches the addressing answer given there,
// on which NDIS sets the packet filter and multicast addresses again.
void resetDone(void* context, NDIS_STATUS status) {
  auto* adapter = static_cast<RadioAdapter*>(context);
  NdisMResetComplete(adapter->AdapterHandle, status, TRUE);
}

// Each status word gets its own instance, so a plain function pointer with only the adapter as
// context still knows which sequence ended. The waiting side must name the same word.
template <NDIS_STATUS RadioAdapter::*Word>
void statusDone(void* context, NDIS_STATUS status) {
  auto* adapter = static_cast<RadioAdapter*>(context);
  AdapterSequenceCompleted(adapter, &(adapter->*Word), status);
}

// The media-stream mode ends with a connect or disconnect: the radio's mode off and NDIS told.
void endMediaStreamMode(RadioAdapter* adapter) {
  // The flag is read and cleared in one hold of the lock, so of two callers only one sees it set
  // and goes on to switch the mode off.
  NdisAcquireSpinLock(&adapter->Lock);
  BOOLEAN was = adapter->MediaStreamMode;
  adapter->MediaStreamMode = FALSE;
  NdisReleaseSpinLock(&adapter->Lock);
  if (!was) return;
  CardSetMediaStreamOff(adapter->Card);
  ULONG record[2] = {1, 0};  // media stream mode status: off
  NdisMIndicateStatus(adapter->AdapterHandle, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, record, sizeof record);
  NdisMIndicateStatusComplete(adapter->AdapterHandle);
}

}  // namespace

// ---- Reset, hang, PnP ----------------------------------------------------------------------

NDIS_STATUS MiniportReset(PBOOLEAN addressingReset, NDIS_HANDLE context) {
  *addressingReset = TRUE;
  RadioAdapter* adapter = adapterOf(context);
  if (adapter == nullptr || adapter->Card == nullptr) return NDIS_STATUS_FAILURE;
  return CardReset(adapter->Card, resetDone, adapter);
}

BOOLEAN MiniportCheckForHang(NDIS_HANDLE context) {
  CardContext* card = cardOf(context);
  // An adapter without a card reports no hang, so NDIS has no cause to reset it.
  return card ? CardCheckHang(card) : FALSE;
}

VOID MiniportPnPEventNotify(NDIS_HANDLE context, NDIS_DEVICE_PNP_EVENT event, PVOID buffer, ULONG length) {
  RadioAdapter* adapter = adapterOf(context);
  if (adapter == nullptr || adapter->Card == nullptr) return;
  switch (event) {
    case NdisDevicePnPEventSurpriseRemoved:
      // Marked as started before CardRemoval, so that a completion arriving inside that call is
      // not overwritten by the start.
      AdapterSequenceStarted(adapter, &adapter->RemovalStatus);
      CardRemoval(adapter->Card, statusDone<&RadioAdapter::RemovalStatus>, adapter);
      WaitForSequence(adapter, &adapter->RemovalStatus, kRemovalWaitMs);
      break;
    case NdisDevicePnPEventPowerProfileChanged: {
      ULONG profile = 0;
      // A missing or short buffer leaves the profile at 0, which is passed on as battery power.
      if (buffer && length >= sizeof(ULONG)) NdisMoveMemory(&profile, buffer, sizeof profile);
      CardPowerEvent(adapter->Card, profile != 0 ? CARD_POWER_AC : CARD_POWER_BATTERY);
      break;
    }
    default:
      break;
  }
}

// ---- Interrupts ----------------------------------------------------------------------------

VOID MiniportISR(PBOOLEAN recognized, PBOOLEAN queueDpc, NDIS_HANDLE context) {
  *recognized = FALSE;
  *queueDpc = FALSE;
  CardContext* card = cardOf(context);
  if (card == nullptr || card->Transport == nullptr) return;
  NDIS_STATUS status = HostBusIsr(card->Transport);
  if (status == HOSTBUS_ISR_MINE) {
    // Interrupts stay off until the deferred handler has run; NDIS calls MiniportEnableInterrupt
    // after MiniportHandleInterrupt.
    HostBusDisableInterrupts(card->Transport);
    *recognized = TRUE;
    *queueDpc = TRUE;
  } else if (status == NDIS_STATUS_FAILURE) {
    // The interrupt is neither claimed nor queued in this case; the failure is only noted on the
    // card.
    card->Hang = 1;
  }
}

VOID MiniportHandleInterrupt(NDIS_HANDLE context) {
  CardContext* card = cardOf(context);
  if (card && card->Transport) HostBusHandleInterrupt(card->Transport);
  // Needs only the card, so it runs even when there is no transport.
  if (card) OidMemoryAccessInterrupt(card->Adapter);
}

VOID MiniportEnableInterrupt(NDIS_HANDLE context) {
  CardContext* card = cardOf(context);
  if (card && card->Transport && HostBusEnableInterrupts(card->Transport) == NDIS_STATUS_RESOURCES)
    card->EnableRetry = 1;
}

VOID MiniportDisableInterrupt(NDIS_HANDLE context) {
  CardContext* card = cardOf(context);
  if (card && card->Transport) HostBusDisableInterrupts(card->Transport);
}

// ---- Timer and media state -----------------------------------------------------------------

VOID AdapterTimer(PVOID context) {
  RadioAdapter* adapter = adapterOf(context);
  if (adapter == nullptr) return;
  // Only the run that raises the count from 0 does the work and arms the timer again; one that
  // overlaps it just raises and lowers the count.
  if (NdisInterlockedIncrement(&adapter->TimerReentry) == 1) {
    NdisAcquireSpinLock(&adapter->Lock);
    BOOLEAN first = adapter->TimerFirstRun;
    adapter->TimerFirstRun = FALSE;
    // IndicateMediaState sends no disconnect while the state is already disconnected, so an
    // adapter that has not connected by its first timer run is reported from here, once.
    BOOLEAN indicate = first && adapter->MediaState == MEDIA_STATE_DISCONNECT;
    if (indicate) ++adapter->DisconnectIndications;
    NdisReleaseSpinLock(&adapter->Lock);
    if (indicate) {
      NdisMIndicateStatus(adapter->AdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
      NdisMIndicateStatusComplete(adapter->AdapterHandle);
    }
    if (!adapter->TimerCancelled) RadioTimerArm(&adapter->Timer, kAdapterTimerPeriodMs);
  }
  NdisInterlockedDecrement(&adapter->TimerReentry);
}

// CardLinkChanged picks the connect mode: after an indicated loss it asks for
// MEDIA_CONNECT_IF_DISCONNECTED, while a loss that ended within the hold-off gives
// MEDIA_CONNECT_AGAIN, a connect with no disconnect before it. State and counters change under the
// lock; NDIS is told after its release, since it may call back into the driver.
void IndicateMediaState(RadioAdapter* adapter, ULONG mode) {
  NDIS_STATUS indication = 0;
  ULONG argument = 0;
  NdisAcquireSpinLock(&adapter->Lock);
  switch (mode) {
    case MEDIA_CONNECT_IF_DISCONNECTED:
      if (adapter->MediaState == MEDIA_STATE_DISCONNECT) {
        adapter->MediaState = MEDIA_STATE_CONNECT;
        indication = NDIS_STATUS_MEDIA_CONNECT;
        ++adapter->ConnectIndications;
      }
      break;
    case MEDIA_CONNECT_AGAIN:
      adapter->MediaState = MEDIA_STATE_CONNECT;
      indication = NDIS_STATUS_MEDIA_CONNECT;
      argument = 1;
      ++adapter->ConnectAgainIndications;
      break;
    case MEDIA_DISCONNECT:
      if (adapter->MediaState != MEDIA_STATE_DISCONNECT) {
        adapter->MediaState = MEDIA_STATE_DISCONNECT;
        indication = NDIS_STATUS_MEDIA_DISCONNECT;
        argument = 3;
        ++adapter->DisconnectIndications;
      }
      break;
    default:
      break;
  }
  NdisReleaseSpinLock(&adapter->Lock);
  // Still 0 when the state already matched or the mode is unknown; then the media-stream mode and
  // the event history are left alone too.
  if (indication == 0) return;
  NdisMIndicateStatus(adapter->AdapterHandle, indication, nullptr, 0);
  NdisMIndicateStatusComplete(adapter->AdapterHandle);
  endMediaStreamMode(adapter);
  if (adapter->Card) CardAddEvent(adapter->Card, 0, indication, argument);
}
