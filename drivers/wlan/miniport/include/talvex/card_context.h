// CardContext: the driver's model of one radio. CardCreate builds it while the adapter
// initialises (registry parameters, buffers, request tracking, the firmware image, the
// host-bus transport) and CardDestroy frees it at halt. The card's frame sequences (open,
// power-up, boot, stop, close), reset, hang check, power events and the one-second card tick
// live here too.
//
// Locks: the waiting-list lock guards the frames that wait for ring room and the configured
// flag; the tick lock guards the countdowns. Neither is held while the transport, the
// request layer or NDIS is called.
#pragma once

#include <cstdint>

#include "plat/ndis.h"
#include "talvex/card_parameters.h"
#include "talvex/card_request.h"
#include "talvex/hostbus.h"
#include "talvex/radio_timer.h"

struct RadioAdapter;

constexpr ULONG kTagCard = TalvexTag("CARD");
constexpr ULONG kTagMgmtBlock = TalvexTag("SMmm");
constexpr ULONG kTagBssList = TalvexTag("Bsss");
constexpr ULONG kTagCountry = TalvexTag("Coun");
constexpr ULONG kTagTunnel = TalvexTag("Tunn");

// Card state word.
constexpr ULONG CARD_STATE_STOPPED = 0;
constexpr ULONG CARD_STATE_ASSOCIATED = 1;
constexpr ULONG CARD_STATE_NOT_ASSOCIATED = 5;

// Flags word.
constexpr ULONG CARD_FLAG_TRANSPORT_CREATED = 0x1;
constexpr ULONG CARD_FLAG_TRANSPORT_OPENED = 0x2;
constexpr ULONG CARD_FLAG_OPS_FILLED = 0x4;
constexpr ULONG CARD_FLAG_TRANSPORT_RUNNING = 0x8;
constexpr ULONG CARD_FLAG_CONFIGURED = 0x10;  // frames waiting for ring room may be sent

// A countdown that is not running.
constexpr LONG kCountdownDisarmed = -1;

// Buffers of the card.
constexpr ULONG kBssEntrySize = 632;
constexpr ULONG kBssListHeader = 124;
constexpr ULONG kCountryBufferSize = 2048;
constexpr ULONG kTunnelBufferSize = 1472;
constexpr ULONG kFixedBlockSize = 12;

// The statistics report the radio sends every 5 s counts as missed after this (the card tick
// runs every kCardTickMs).
constexpr ULONG kStatisticsReportMaxAgeMs = 5000;

// Error-log values of CardCreate.
constexpr ULONG kBssListAllocationValue = 0x1002;
constexpr ULONG kTransportMissingValue = 0x1009;

// The management message block that every device request names.
struct MgmtMessageBlock {
  ULONG Tag;  // kTagMgmtBlock
  struct CardContext* Card;
};

// Power event codes of CardPowerEvent.
enum CardPowerCode : ULONG {
  CARD_POWER_BATTERY = 0,
  CARD_POWER_AC = 1,
  CARD_POWER_REMOVAL = 2,
  CARD_POWER_QUERY = 3,
};

// Completion of a card sequence.
typedef void (*CardCompletion)(void* context, NDIS_STATUS status);

// One frame sequence in flight: who is told when it ends. A caller that starts a sequence
// already in flight joins it and is told with the others.
constexpr ULONG kSequenceWaiters = 4;
struct CardSequenceSlot {
  CardCompletion Completion[kSequenceWaiters];
  void* Context[kSequenceWaiters];
  ULONG Waiters;
  BOOLEAN Busy;
};

struct CardContext {
  ULONG Tag;  // kTagCard
  RadioAdapter* Adapter;
  NDIS_HANDLE AdapterHandle;
  HostBusTransport* Transport;
  HostBusOps Ops;

  // State bytes.
  UCHAR Configuring;  // from the boot sequence until configuration ends
  UCHAR Removed;
  UCHAR Stopped;  // 1 at creation
  UCHAR Hang;     // set by the ISR or a device failure
  UCHAR ResetRunning;
  ULONG CardState;    // CARD_STATE_*
  ULONG Refusal;      // kCardRefuse* (talvex/card_request.h)
  ULONG Flags;        // CARD_FLAG_*
  UCHAR EnableRetry;  // enabling interrupts found the radio asleep; the tick retries

  // Link and countdowns (seconds; kCountdownDisarmed when not running).
  BOOLEAN DisconnectIndicated;
  ULONG LinkSpeed;  // units of 100 bit/s
  LONG LinkLossHoldOff;
  LONG DelayedConnect;
  LONG ResumeCountdown;
  LONG SpareCountdown;
  // The step parked for the resume countdown, resumed with status 0 when it ends.
  CardCompletion ResumeCompletion;
  void* ResumeContext;
  NDIS_SPIN_LOCK TickLock;  // the countdowns and the parked step

  // Device requests: trackers, sequences and the reply entry.
  CardRequestState Requests;
  BOOLEAN PowerModeFixed;  // PSMode 4 or 5, or the end of configuration

  // Frames waiting for ring room.
  FrameRecord* WaitingHead;
  FrameRecord* WaitingTail;
  NDIS_SPIN_LOCK WaitingLock;
  BOOLEAN WaitingLockAllocated;

  RadioTimer Tick;  // the card tick, periodic 1000 ms while powered up

  MgmtMessageBlock* MgmtBlock;
  HostBusSizes Sizes;

  // Registry values of the main table and what is derived from them.
  CardParameters Parms;
  CardDerived Derived;
  BOOLEAN ParmsRead;

  // Buffers.
  uint8_t* BssList;
  ULONG BssListSize;
  uint8_t* Country;
  uint8_t* Tunnel;
  FirmwareSelection Firmware;
  uint8_t FixedBlock[kFixedBlockSize];

  // Addresses.
  uint8_t CurrentMac[6];
  uint8_t PermanentMac[6];
  uint8_t ConfiguredMac[6];  // always zero

  // Frame sequences in flight, under their lock.
  NDIS_SPIN_LOCK SlotLock;
  CardSequenceSlot OpenSeq;
  CardSequenceSlot PowerUpSeq;
  CardSequenceSlot BootSeq;
  CardSequenceSlot StopSeq;
  CardSequenceSlot CloseSeq;
  CardSequenceSlot ResetSeq;

  // Times on the device clock (ms since start).
  ULONG ConfiguredAt;
  ULONG SinceConfigured;
  ULONG LastStatisticsReport;  // 0: none recorded yet

  // Event history: the last entry and how many were added.
  ULONG EventCount;
  ULONG LastEvent[3];  // category, code, argument

  // Counters.
  ULONG Resets;
  ULONG HangChecks;
  ULONG HangAnswers;
  ULONG PowerEvents[4];  // by CardPowerCode
  ULONG MissedReports;
  ULONG Ticks;
  ULONG TrapsSeen;
  ULONG FramesDropped;        // waiting frames given back by a stop
  ULONG TransportEvents[12];  // by event code

  // ---- OID engines: tunnel, memory access
  ULONG TunnelReplyLength;  // data bytes of the radio's last tunnel reply
  // The beacon period and ATIM window the radio took from a configuration set (the radio does
  // not answer gets of them); its own values until one is taken.
  BOOLEAN ConfigurationTaken;
  ULONG BeaconPeriod;
  ULONG AtimWindow;

  // ---- Send and receive; traps, link, statistics block, event history, network time

  // ---- Radio readings and the small stored setters

  // ---- WEP keys, keys and privacy

  // ---- Configuration sequences and radio parameters
  // Requested values live in Parms and Derived (the registry's, changed by the setters) and in
  // the fields below; every configuration sends them again. Radio holds what the radio has
  // accepted: a field changes only when the radio took the value, and the queries answer it.
  struct RadioValues {
    ULONG FragThresh;
    ULONG RTSThresh;
    ULONG NonERPRTSThresh;
    ULONG TxPower;  // device value (quarter dBm)
    ULONG TxPowerPlus;
    ULONG MediaFree;
    ULONG Band;
    ULONG BandPreference;
    ULONG Mode11d;
    ULONG WWRMode;
    ULONG ChannelKhz;
    ULONG ConfigProfile;
    ULONG OptionBitsA;
    ULONG OptionBitsB;
    ULONG NitroMode;
    ULONG PowerMode;
    uint8_t CountryCode[4];
    uint8_t ScanFrequencies[DOT11_SCAN_FREQUENCIES_SIZE];
  } Radio;
  // Country code in use (4 bytes), then 64 channel entries {u16 MHz, u16}, little-endian; a
  // zero frequency ends the list. Rebuilt by the band setter, replaced by the radio's own.
  uint8_t RegulatoryBlock[DOT11_REGULATORY_BLOCK_SIZE];
  ULONG BandBits;          // 1 = 2.4 GHz, 2 = 5 GHz, as the radio reports them
  ULONG NetworkTypeCount;  // the network types the radio supports (NDIS_802_11_NETWORK_TYPE)
  ULONG NetworkTypes[3];
  ULONG NetworkTypeInUse;      // 1 DS, 2 OFDM 5 GHz, 3 OFDM 2.4 GHz
  ULONG RadioSwitch;           // 0 on, 1 switched off
  ULONG RadioDisableRead;      // DOT11_OID_RADIO_DISABLE as the configuration read it
  ULONG RadioStateWord;        // bit 0 EnableRadio, bit 1 the switch is on
  ULONG Mode11dApplied;        // the 802.11d mode last given to the setter
  ULONG ConfigProfileApplied;  // the configuration profile last sent (256 resolved)
  ULONG OptionBitsA;           // requested option words
  ULONG OptionBitsB;
  UCHAR TxPowerBoost;                                    // requested transmit-power boost
  ULONG PowerModeApplied;                                // the power mode last applied (setter or power event)
  uint8_t ScanFrequencies[DOT11_SCAN_FREQUENCIES_SIZE];  // requested scan-frequency list
  ULONG FirmwareVersion;                                 // packed; 0 until read
  uint8_t SupportedRates[32];                            // the radio's rates (500 kbit/s, bit 7 basic), 0 ends them
  ULONG CountryLength;                                   // bytes of the radio's country list in Country

  // ---- Association, scanning and CCX controls
};

// ---- Life --------------------------------------------------------------------------------

// Builds the card of an adapter. *out is set whenever the main registry table could be read,
// also together with a failure status; the caller then destroys it.
NDIS_STATUS CardCreate(CardContext** out, RadioAdapter* adapter);
// Destroys a card, also a partly built one.
void CardDestroy(CardContext* card);

// ---- Frame sequences (each completes exactly once, perhaps before it returns) -------------

void CardOpenSequence(CardContext* card, CardCompletion completion, void* context);
// Powers the transport up and starts the card tick.
void CardPowerUpSequence(CardContext* card, CardCompletion completion, void* context);
// Downloads the card's image and starts the transport.
void CardBootSequence(CardContext* card, CardCompletion completion, void* context);
// Configuration of the radio with the card's parameters.
void CardReconfigure(CardContext* card, CardCompletion completion, void* context);
// Stops the card: frames waiting for room back to the transport, the transport stopped,
// queued sends completed and device requests failed, the disconnect indicated.
// fromReset keeps the card tick running.
void CardStopSequence(CardContext* card, BOOLEAN fromReset, CardCompletion completion, void* context);
void CardCloseSequence(CardContext* card, CardCompletion completion, void* context);

// The seam where the configuration sequence plugs in (the default completes with success).
typedef void (*CardReconfigureFunction)(CardContext* card, CardCompletion completion, void* context);
void CardSetReconfigure(CardReconfigureFunction function);

// ---- Events ------------------------------------------------------------------------------

// A reset asked by NDIS: NDIS_STATUS_PENDING (completion later) or the final status.
NDIS_STATUS CardReset(CardContext* card, CardCompletion completion, void* context);
// The hang check: TRUE when NDIS should reset the adapter.
BOOLEAN CardCheckHang(CardContext* card);
void CardPowerEvent(CardContext* card, CardPowerCode code);
// Surprise removal: the card marked removed, device requests refused, the stop sequence
// started; completion gets the stop's status.
void CardRemoval(CardContext* card, CardCompletion completion, void* context);
// Sets the radio's media-stream mode off.
void CardSetMediaStreamOff(CardContext* card);
// The one-second tick.
VOID CardTick(PVOID context);
// Refuses every device request and fails those that wait.
void CardRefuseRequests(CardContext* card);
// Sequences of the request pool that still run; the wait returns once none does.
ULONG CardSequencesRunning(CardContext* card);
void CardWaitForSequences(CardContext* card);
// Adds an entry to the card's event history.
void CardAddEvent(CardContext* card, ULONG category, ULONG code, ULONG argument);
