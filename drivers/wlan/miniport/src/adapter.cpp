// The adapter's life: initialisation (the card created, opened, powered up, booted and
// configured), halt, shutdown, and the waits for the card's sequences.
#include "driver_internal.h"
#include "oid_internal.h"

namespace {

// One limit per send queue, copied into each new adapter: queue 1 gets 5, queue 3 gets 1. If
// kSendQueues grows without new values here, the added queues get a limit of 0.
constexpr UCHAR kInFlightLimits[kSendQueues] = {3, 5, 3, 1};

// The completion of a waited sequence stores its status in the adapter's status word.
template <NDIS_STATUS RadioAdapter::*Word>
void sequenceDone(void* context, NDIS_STATUS status) {
  // A completion receives only a context and a status, so the template parameter carries which
  // status word to fill. Each word gets its own instantiation, and the adapter alone can serve as
  // context.
  auto* adapter = static_cast<RadioAdapter*>(context);
  AdapterSequenceCompleted(adapter, &(adapter->*Word), status);
}

// Starts one card sequence and blocks until its status word leaves NDIS_STATUS_PENDING or about ms
// milliseconds have passed. On a time-out it returns NDIS_STATUS_PENDING while the sequence keeps
// running and may still write the word later.
template <NDIS_STATUS RadioAdapter::*Word>
NDIS_STATUS runAndWait(RadioAdapter* adapter, void (*start)(CardContext*, CardCompletion, void*), ULONG ms) {
  // The word must be pending and the sequence counted before start runs, because the completion
  // may come before start returns; marking it afterwards would overwrite the result.
  AdapterSequenceStarted(adapter, &(adapter->*Word));
  start(adapter->Card, sequenceDone<Word>, adapter);
  return WaitForSequence(adapter, &(adapter->*Word), ms);
}

// Supplies the extra FALSE argument of CardStopSequence so that it fits the start signature
// runAndWait takes.
void stopFromOutside(CardContext* card, CardCompletion completion, void* context) {
  CardStopSequence(card, FALSE, completion, context);
}

// Writes DriverVersion into the adapter's configuration; a failure is of no consequence.
void writeDriverVersion(NDIS_HANDLE configurationContext) {
  NDIS_STATUS status;
  NDIS_HANDLE config = nullptr;
  NdisOpenConfiguration(&status, &config, configurationContext);
  if (status != NDIS_STATUS_SUCCESS) return;
  NDIS_STRING name = NDIS_STRING_CONST("DriverVersion");
  NDIS_CONFIGURATION_PARAMETER value;
  NdisZeroMemory(&value, sizeof value);
  value.ParameterType = NdisParameterInteger;
  value.ParameterData.IntegerData = kDriverVersion;
  NdisWriteConfiguration(&status, config, &name, &value);
  NdisCloseConfiguration(config);
}

// Frees an adapter and everything it holds: the timer (waiting for a callback that runs),
// the card (waiting for its sequences), the registry strings, the lock and the table slot.
void adapterRelease(RadioAdapter* adapter) {
  // Serves both a normal halt and an adapterCreate that failed part-way, hence the tests on Card
  // and LockAllocated.
  adapter->TimerCancelled = TRUE;
  RadioTimerRelease(&adapter->Timer);
  OidEngineRelease(adapter);
  // A sequence still running (one whose wait ended early) finishes before the card goes.
  for (;;) {
    // The event is reset before the count is read. A sequence that completes between the two steps
    // sets it again, so the wait below returns at once; the other order could lose that wake-up.
    // The wait has no time limit.
    NdisResetEvent(&adapter->SequenceDone);
    if (__atomic_load_n(&adapter->SequencesRunning, __ATOMIC_SEQ_CST) == 0) break;
    NdisWaitEvent(&adapter->SequenceDone, 0);
  }
  if (adapter->Card) CardDestroy(adapter->Card);
  adapter->Card = nullptr;
  FreeRegistryStrings(&adapter->Parms, kAdapterParameterTable);
  if (adapter->LockAllocated) NdisFreeSpinLock(&adapter->Lock);
  adapter->LockAllocated = FALSE;
  NdisFreeEvent(&adapter->SequenceDone);
  DriverFreeSlot(adapter);
  NdisZeroMemory(adapter, sizeof *adapter);
  NdisFreeMemory(adapter, sizeof *adapter, 0);
}

// Allocates the adapter, takes its table slot, reads the adapter table and creates the card.
NDIS_STATUS adapterCreate(RadioAdapter** out, NDIS_HANDLE adapterHandle, NDIS_HANDLE configurationContext) {
  *out = nullptr;
  if (DriverAdapterCount() >= kMaxAdapters) return NDIS_STATUS_RESOURCES;
  RadioAdapter* adapter = nullptr;
  if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&adapter), sizeof *adapter, kTagAdapter) !=
      NDIS_STATUS_SUCCESS)
    return NDIS_STATUS_RESOURCES;
  NdisZeroMemory(adapter, sizeof *adapter);
  adapter->Tag = kTagAdapter;
  NdisInitializeEvent(&adapter->SequenceDone);
  adapter->Index = DriverTakeSlot(adapter);
  // Index 0 means that no slot was taken. Only the event and the memory block exist so far, so
  // they are undone here rather than through adapterRelease.
  if (adapter->Index == 0) {
    NdisFreeEvent(&adapter->SequenceDone);
    NdisFreeMemory(adapter, sizeof *adapter, 0);
    return NDIS_STATUS_RESOURCES;
  }
  adapter->AdapterHandle = adapterHandle;
  adapter->ConfigurationContext = configurationContext;
  adapter->MediaState = MEDIA_STATE_DISCONNECT;
  for (ULONG q = 0; q < kSendQueues; ++q) adapter->InFlightLimit[q] = kInFlightLimits[q];
  NDIS_STATUS status = ReadRegistryTable(adapterHandle, configurationContext, &adapter->Parms, kAdapterParameterTable);
  if (status == NDIS_STATUS_SUCCESS) {
    NdisAllocateSpinLock(&adapter->Lock);
    adapter->LockAllocated = TRUE;
    // The timer counts as cancelled until MiniportInitialize has brought the card up and arms it.
    adapter->TimerCancelled = TRUE;
    RadioTimerInitialize(&adapter->Timer, adapterHandle, AdapterTimer, adapter);
    OidEngineInitialize(adapter);
    status = CardCreate(&adapter->Card, adapter);
  }
  // A failure of the registry read or of CardCreate ends here; adapterRelease also frees the
  // strings read so far and the slot.
  if (status != NDIS_STATUS_SUCCESS) {
    adapterRelease(adapter);
    return status;
  }
  *out = adapter;
  return NDIS_STATUS_SUCCESS;
}

// Power-up, boot and configuration; the first step that does not succeed stops the chain.
// NDIS_STATUS_DEVICE_FAILED counts as success.
NDIS_STATUS adapterBootCard(RadioAdapter* adapter) {
  struct Step {
    NDIS_STATUS (*run)(RadioAdapter*);
  };
  static const Step steps[] = {
      {[](RadioAdapter* a) {
        return runAndWait<&RadioAdapter::PowerUpStatus>(a, CardPowerUpSequence, kPowerUpWaitMs);
      }},
      {[](RadioAdapter* a) { return runAndWait<&RadioAdapter::BootStatus>(a, CardBootSequence, kBootWaitMs); }},
      {[](RadioAdapter* a) {
        return runAndWait<&RadioAdapter::ConfigureStatus>(a, CardReconfigure, kConfigureWaitMs);
      }},
  };
  for (const auto& step : steps) {
    NDIS_STATUS status = step.run(adapter);
    // A step that timed out still reads NDIS_STATUS_PENDING and so fails here too. Failures are
    // folded into NDIS_STATUS_ADAPTER_NOT_FOUND; the step's own result stays in its status word.
    if (status != NDIS_STATUS_SUCCESS && status != NDIS_STATUS_DEVICE_FAILED) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  }
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

// ---- Waits ---------------------------------------------------------------------------------

void AdapterSequenceStarted(RadioAdapter* adapter, NDIS_STATUS* status) {
  *status = NDIS_STATUS_PENDING;
  NdisInterlockedIncrement(&adapter->SequencesRunning);
}

void AdapterSequenceCompleted(RadioAdapter* adapter, NDIS_STATUS* status, NDIS_STATUS result) {
  // The result is stored before the event is set, so a waiter woken by this completion finds the
  // final status instead of NDIS_STATUS_PENDING.
  __atomic_store_n(status, result, __ATOMIC_SEQ_CST);
  NdisInterlockedDecrement(&adapter->SequencesRunning);
  NdisSetEvent(&adapter->SequenceDone);
}

// The wait count is ms divided by 100, rounded up: 250 gives 249 / 100 + 1 = 3 waits, 100 gives 1,
// and 0 gives a single look at the status without waiting. The adapter has one event for its
// sequences, so a wake-up proves nothing by itself and the status word is read again each time
// round.
NDIS_STATUS WaitForSequence(RadioAdapter* adapter, volatile NDIS_STATUS* status, ULONG ms) {
  // Up to n waits of 100 ms, ended early by the sequence's completion.
  const ULONG n = ms == 0 ? 0 : (ms - 1) / 100 + 1;
  for (ULONG i = 0;; ++i) {
    // Reset first, then read: a completion after the read sets the event again and cuts the wait
    // short.
    NdisResetEvent(&adapter->SequenceDone);
    NDIS_STATUS s = __atomic_load_n(status, __ATOMIC_SEQ_CST);
    // After the last wait the status is read once more before giving up, so a result that arrived
    // during that wait is still returned.
    if (s != NDIS_STATUS_PENDING || i == n) return s;
    NdisWaitEvent(&adapter->SequenceDone, 100);
  }
}

// ---- Initialise and halt ---------------------------------------------------------------------

NDIS_STATUS MiniportInitialize(PNDIS_STATUS openErrorStatus, PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray,
                               UINT mediumArraySize, NDIS_HANDLE adapterHandle, NDIS_HANDLE configurationContext) {
  if (openErrorStatus) *openErrorStatus = NDIS_STATUS_SUCCESS;
  writeDriverVersion(configurationContext);

  // The array size stands for "not found", since no valid index can equal it; an empty array ends
  // up there as well.
  UINT medium = mediumArraySize;
  for (UINT i = 0; i < mediumArraySize; ++i) {
    if (mediumArray[i] == NdisMedium802_3) {
      medium = i;
      break;
    }
  }
  if (medium == mediumArraySize) {
    NdisWriteErrorLogEntry(adapterHandle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 3, ULONG(mediumArraySize),
                           kDriverErrorTag, kUnsupportedMediumLine);
    return NDIS_STATUS_UNSUPPORTED_MEDIA;
  }

  RadioAdapter* adapter = nullptr;
  NDIS_STATUS status = adapterCreate(&adapter, adapterHandle, configurationContext);
  if (status != NDIS_STATUS_SUCCESS) return status;

  if (DriverRegisteredAs50()) {
    NdisMRegisterAdapterShutdownHandler(adapterHandle, adapter, MiniportShutdown);
    // MiniportHalt deregisters the handler only when this flag is set.
    adapter->ShutdownRegistered = TRUE;
  }

  status = runAndWait<&RadioAdapter::OpenStatus>(adapter, CardOpenSequence, kOpenWaitMs);
  if (status != NDIS_STATUS_SUCCESS)
    status = NDIS_STATUS_ADAPTER_NOT_FOUND;
  else
    status = adapterBootCard(adapter);

  if (status != NDIS_STATUS_SUCCESS) {
    // NDIS does not call the halt handler after a failed initialisation, so the clean-up is done
    // here. The adapter is freed by this call and must not be touched afterwards; status is a
    // local copy.
    MiniportHalt(adapter);
    return status;
  }
  // The flags change under the lock and before the timer is armed, so the first firing already
  // sees them.
  NdisAcquireSpinLock(&adapter->Lock);
  adapter->TimerFirstRun = TRUE;
  adapter->TimerCancelled = FALSE;
  NdisReleaseSpinLock(&adapter->Lock);
  RadioTimerArm(&adapter->Timer, kAdapterTimerFirstMs);
  *selectedMediumIndex = medium;
  return NDIS_STATUS_SUCCESS;
}

void AdapterStopCard(RadioAdapter* adapter) {
  if (adapter->Card == nullptr) return;
  // The result is dropped. A stop that outlasts kStopWaitMs goes on running, and adapterRelease
  // later waits for it through SequencesRunning.
  runAndWait<&RadioAdapter::StopStatus>(adapter, stopFromOutside, kStopWaitMs);
}

VOID MiniportHalt(NDIS_HANDLE context) {
  auto* adapter = static_cast<RadioAdapter*>(context);
  if (adapter == nullptr || adapter->Tag != kTagAdapter) return;
  CardContext* card = adapter->Card;
  // No interrupt work once the halt has begun; the transport deregisters the interrupt.
  if (card && card->Transport) HostBusDisableInterrupts(card->Transport);
  if (adapter->ShutdownRegistered) {
    // Done before the adapter is freed, as the registered context is the adapter itself.
    NdisMDeregisterAdapterShutdownHandler(adapter->AdapterHandle);
    adapter->ShutdownRegistered = FALSE;
  }
  if (card && adapter->PowerUpStatus == NDIS_STATUS_SUCCESS) AdapterStopCard(adapter);
  // A card whose open did not succeed is not closed. The close follows the stop and must come
  // before adapterRelease, which destroys the card.
  if (card && adapter->OpenStatus == NDIS_STATUS_SUCCESS)
    runAndWait<&RadioAdapter::CloseStatus>(adapter, CardCloseSequence, kCloseWaitMs);
  adapterRelease(adapter);
  DriverRefuseRegistration();
}

VOID MiniportShutdown(PVOID context) {
  auto* adapter = static_cast<RadioAdapter*>(context);
  if (adapter == nullptr || adapter->Tag != kTagAdapter) return;
  // Only stops the card: nothing is closed or freed, and the adapter stays allocated.
  AdapterStopCard(adapter);
}
