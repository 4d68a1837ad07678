// The miniport frame of the radio driver: the driver's registration, the RadioAdapter that
// NDIS hands back on every call, the table of at most 16 adapters, and the NDIS handlers of
// the adapter's life (initialise, halt, shutdown, reset, hang check, PnP events, interrupt).
//
// Locks: the adapter lock guards the send queues and the media state; it is never held
// while the card or NDIS is called. The table lock guards the adapter table and the driver
// globals.
#pragma once

#include "plat/ndis.h"
#include "talvex/card_parameters.h"
#include "talvex/radio_timer.h"

struct CardContext;

constexpr ULONG kTagAdapter = TalvexTag("ADAP");

constexpr ULONG kMaxAdapters = 16;
constexpr ULONG kSendQueues = 4;

// Media state of the adapter as NDIS last heard it.
constexpr ULONG MEDIA_STATE_CONNECT = 0;
constexpr ULONG MEDIA_STATE_DISCONNECT = 1;

// IndicateMediaState modes.
constexpr ULONG MEDIA_CONNECT_IF_DISCONNECTED = 0;
constexpr ULONG MEDIA_CONNECT_AGAIN = 1;
constexpr ULONG MEDIA_DISCONNECT = 3;

// The adapter timer: first run after initialisation, then every second.
constexpr UINT kAdapterTimerFirstMs = 1500;
constexpr UINT kAdapterTimerPeriodMs = 1000;

// The waits of initialisation and halt, in milliseconds.
constexpr ULONG kOpenWaitMs = 100;
constexpr ULONG kPowerUpWaitMs = 100;
constexpr ULONG kBootWaitMs = 1800;
constexpr ULONG kConfigureWaitMs = 1000;
constexpr ULONG kStopWaitMs = 10000;
constexpr ULONG kCloseWaitMs = 100;
constexpr ULONG kRemovalWaitMs = 10000;

// The version DriverVersion carries and the error-log line of a medium list without 802.3.
constexpr ULONG kDriverErrorTag = TalvexTag("DRVR");
constexpr ULONG kUnsupportedMediumLine = 546;

// A send queue: NDIS packets linked through their MiniportReserved area.
struct SendQueue {
  PNDIS_PACKET Head;
  PNDIS_PACKET Tail;
};

struct RadioAdapter {
  ULONG Tag;    // kTagAdapter
  ULONG Index;  // 1-16 in the adapter table
  NDIS_HANDLE AdapterHandle;
  NDIS_HANDLE ConfigurationContext;
  CardContext* Card;
  ULONG MediaState;  // MEDIA_STATE_*
  NDIS_SPIN_LOCK Lock;
  BOOLEAN LockAllocated;
  BOOLEAN Qos;  // four send queues, else one
  UCHAR InFlightLimit[kSendQueues];
  UCHAR InFlight[kSendQueues];
  SendQueue Queues[kSendQueues];
  ULONG Queued;
  LONG TimerReentry;
  LONG DrainReentry;
  BOOLEAN TimerFirstRun;
  BOOLEAN TimerCancelled;
  RadioTimer Timer;
  AdapterParameters Parms;  // RunningWin9X, VendorDesc, MacIoctl
  // Completion statuses of the waited card sequences; NDIS_STATUS_PENDING while one runs.
  NDIS_STATUS OpenStatus;
  NDIS_STATUS PowerUpStatus;
  NDIS_STATUS StopStatus;
  NDIS_STATUS BootStatus;
  NDIS_STATUS ConfigureStatus;
  NDIS_STATUS CloseStatus;
  NDIS_STATUS RemovalStatus;
  BOOLEAN MediaStreamMode;
  // Sequences of the frame started and not completed; halt waits for them.
  LONG SequencesRunning;
  NDIS_EVENT SequenceDone;  // set at every completion of a waited sequence
  BOOLEAN ShutdownRegistered;
  // Counters of the media-state indications.
  ULONG ConnectIndications;
  ULONG ConnectAgainIndications;
  ULONG DisconnectIndications;

  // ---- OID engines: the pending-request slot
  ULONG PendingOid;     // the request in progress; 0: none
  PVOID PendingBuffer;  // the caller's information buffer
  ULONG PendingLength;
  PULONG PendingDone;          // BytesWritten of a query, BytesRead of a set
  PULONG PendingNeeded;        // BytesNeeded
  ULONG PendingValues[3];      // the first three u32 of the buffer (0 where it is shorter)
  BOOLEAN PendingQuery;        // a query carried out by the set engine; cleared by its completion
  BOOLEAN PendingSetEngine;    // recorded by the set engine (else by the query engine)
  ULONG Lookahead;             // OID_GEN_CURRENT_LOOKAHEAD
  ULONG MediaStreamRequested;  // the mode a media-stream set asked of the radio
  ULONG TaggedKeyIndex;        // kept by the tagged WEP key number for the next key tag
  // A power query refused every device request: the refusal bits it found (D0 puts them back).
  BOOLEAN PowerQueryRefused;
  ULONG RefusalBeforePowerQuery;
  BOOLEAN PoweredDown;  // D3 stopped the card
  // A memory access left for the transport's next interrupt work (kMemoryAccess*), bounded by
  // its timer; a write's bytes are the driver's own copy.
  LONG MemoryAccessState;
  ULONG MemoryAccessAddress;
  ULONG MemoryAccessLength;
  UCHAR MemoryAccessData[4096];  // at most the transport's window
  RadioTimer MemoryAccessTimer;
  BOOLEAN MemoryAccessTimerReady;

  // ---- Send and receive

  // ---- Radio readings

  // ---- Association and scanning
};

// ---- Driver ------------------------------------------------------------------------------

// Registers the miniport: NDIS 5.1 characteristics, or 5.0 when the wrapper refuses 5.1.
// After a halt, registration is refused (NDIS_STATUS_FAILURE) until the module is detached.
extern "C" KV_EXPORT NDIS_STATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
// The module's attach and detach bookkeeping; detach lets the driver register again.
BOOL DriverDllEntry(DWORD reason);

// The NDIS version the driver registered with (5.1, or 5.0 after the fallback).
UCHAR DriverNdisMinorVersion();
// The adapters present now, and the one in a table slot (1-16; NULL when free).
ULONG DriverAdapterCount();
RadioAdapter* DriverAdapter(ULONG index);

// ---- NDIS handlers -----------------------------------------------------------------------

NDIS_STATUS MiniportInitialize(PNDIS_STATUS openErrorStatus, PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray,
                               UINT mediumArraySize, NDIS_HANDLE adapterHandle, NDIS_HANDLE configurationContext);
VOID MiniportHalt(NDIS_HANDLE context);
VOID MiniportShutdown(PVOID context);
NDIS_STATUS MiniportReset(PBOOLEAN addressingReset, NDIS_HANDLE context);
BOOLEAN MiniportCheckForHang(NDIS_HANDLE context);
VOID MiniportPnPEventNotify(NDIS_HANDLE context, NDIS_DEVICE_PNP_EVENT event, PVOID buffer, ULONG length);
VOID MiniportISR(PBOOLEAN recognized, PBOOLEAN queueDpc, NDIS_HANDLE context);
VOID MiniportHandleInterrupt(NDIS_HANDLE context);
VOID MiniportEnableInterrupt(NDIS_HANDLE context);
VOID MiniportDisableInterrupt(NDIS_HANDLE context);
NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written,
                                     PULONG needed);
NDIS_STATUS MiniportSetInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read,
                                   PULONG needed);
VOID MiniportSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count);
VOID MiniportReturnPacket(NDIS_HANDLE context, PNDIS_PACKET packet);

// ---- The adapter's frame -----------------------------------------------------------------

// Waits up to ms for a sequence's status word to leave NDIS_STATUS_PENDING and returns it
// (still pending counts as a failure for the caller). Passive level only.
NDIS_STATUS WaitForSequence(RadioAdapter* adapter, volatile NDIS_STATUS* status, ULONG ms);
// Marks a waited sequence started (its status word pending) and completed.
void AdapterSequenceStarted(RadioAdapter* adapter, NDIS_STATUS* status);
void AdapterSequenceCompleted(RadioAdapter* adapter, NDIS_STATUS* status, NDIS_STATUS result);

// The adapter timer's callback.
VOID AdapterTimer(PVOID context);
// Tells NDIS the media state (MEDIA_CONNECT_IF_DISCONNECTED, MEDIA_CONNECT_AGAIN,
// MEDIA_DISCONNECT).
void IndicateMediaState(RadioAdapter* adapter, ULONG mode);
// The card stop sequence, waited for up to 10 s (shutdown, halt).
void AdapterStopCard(RadioAdapter* adapter);
// Completes every queued send packet with success and clears the in-flight counts.
void AdapterFlushSends(RadioAdapter* adapter);
