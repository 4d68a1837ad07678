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
#include "talvex/link_types.h"
#include "talvex/radio_timer.h"
#include "talvex/readings_records.h"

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
  uint8_t ConfiguredMac[6];  // zero unless OID_802_3_CURRENT_ADDRESS asked for an address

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
  LinkState Link;  // talvex/link_types.h
  DataPathState Data;

  // ---- Radio readings and the small stored setters
  // Read by the readings; written by the parts named. Values in the radio's units. The
  // readings also use the association part's fields below: the network type in use, the
  // radio switch, the supported rates (the rate table), the BSS buffer's fill, the current
  // association record (its first 8 bytes: the access point and the u16 the radio keeps with
  // it) and the CCKM flag; and the link part's (card->Link: statistics block, association
  // information, extended-rates flag, country code text) and data path's (card->Data: packet
  // filter, multicast list, counters).
  ULONG CurrentRate;                          // 500 kbit/s units, from the last rate read (0 unknown)
  LONG LastRssi;                              // dBm from the last BSS record read; 0 when none
  UCHAR Quality[2];                           // signal and link quality, 0-15
  LONG RssiReadCountdown;                     // quality queries left before the radio is asked again
  ULONG NetworkTypeCount;  // the network types the radio supports (configuration fills them)
  ULONG NetworkTypes[3];
  ULONG CurrentFrequencyKhz;                  // operating frequency from the radio's link report (link part)
  USHORT ChannelList[kChannelListEntries];    // MHz, 0 ends it (configuration and band setter)
  ULONG ChannelListKhz[kChannelListEntries];  // the kHz copy answered by OID_TALVEX_FREQUENCY_LIST
  ULONG CountryListLength;                    // bytes of Country kept from the last country list read
  NDIS_802_11_STATISTICS Dot11Statistics;     // the last 802.11 statistics answered
  DriverCounters Counters;                    // the counter block as last answered
  // The query a reading getter answers when its sequence ends (one request is pending at a
  // time per adapter), and the current access point read's routine.
  void (*ReadingWriter)(void* context, NDIS_STATUS status, ULONG value, const void* data, ULONG count);
  void* ReadingContext;
  ULONG ReadingValue;       // what the reading's writer answers: a value,
  const void* ReadingData;  // or bytes
  ULONG ReadingCount;
  void (*AccessPointRoutine)(void* context, NDIS_STATUS status, const UCHAR* bssid);
  void* AccessPointContext;
  // The current address set waiting for the radio (the request is kept in ConfiguredMac, so
  // every configuration sends it again; CurrentMac changes once the radio took it).
  CardCompletion AddressSetDone;
  void* AddressSetContext;
  uint8_t DiagBlock[260];  // OID_TALVEX_DIAG_BLOCK: the radio's diagnostic words as last kept
  // Values of the radio setters that the readings answer (the radio setters keep them).
  ULONG OptionBitsA;
  ULONG OptionBitsB;
  UCHAR TxPowerBoost;
  uint8_t ScanFrequencies[DOT11_SCAN_FREQUENCIES_SIZE];

  // ---- WEP keys, keys and privacy
  // One key slot as the host gave it to the radio: material, its own length and type.
  struct KeySlot {
    UCHAR Material[32];
    UCHAR Length;   // bytes of material (0 when empty)
    UCHAR Type;     // cipher code: 0 WEP, 1 TKIP, 5 AES-CCMP
    UCHAR Present;  // the radio holds this key
    ULONG Count;    // keys set into the slot (ADD_WEP and ADD_KEY)
  };
  KeySlot Keys[4];
  UCHAR PrivacyMode;          // 0 off; 2 (5-byte keys) or 6 (13-byte keys) while a cipher is on
  UCHAR KeyLength;            // length of the last key stored (WepReq's length at creation)
  UCHAR CipherCode;           // of the last OID_802_11_ADD_KEY: 0 WEP, 1 TKIP, 5 AES-CCMP
  UCHAR GroupCipherMarker;    // 1 after encryption status 4 and 10
  ULONG DefaultKeyIndex;      // default (transmit) WEP key 0-3
  ULONG RequestedEncryption;  // the last OID_802_11_ENCRYPTION_STATUS set
  ULONG TkipOn;
  ULONG AesOn;
  ULONG KeysDerived;      // the registry's default keys were derived
  ULONG KeyIndexWord;     // the last KeyIndex with its flag bits (the WEP paths: the plain index)
  UCHAR KeyAddress[6];    // peer of the last pairwise key; FF:FF:FF:FF:FF:FF after a group key
  UCHAR KeyRsc[8];        // KeyRSC of the last OID_802_11_ADD_KEY
  UCHAR PairwisePeer[6];  // peer of the last pairwise key (zero: none since the last reload)
  UCHAR GroupKeySet;      // a group key was set since the last reload
  UCHAR Pmkids[16][22];   // {BSSID, PMKID}
  ULONG PmkidCount;
  UCHAR PmkidClear;  // the last OID_802_11_PMKID cleared the radio's PMKIDs
  // The link part keeps the 5-GHz flag, the key-event recording and the link flags the key
  // setters read (Link.Band5Ghz, Link.KeyEventRecording, Link.LinkFlags).
  // Decryption status: the radio's error total and the frames received at the last query.
  ULONG DecryptErrorsSeen;
  ULONG DecryptFramesSeen;
  ULONG DecryptIndicator;
  // The decryption-status query waiting for the radio (one request is pending per adapter).
  void (*DecryptWriter)(void* context, NDIS_STATUS status, ULONG value, const void* data, ULONG count);
  void* DecryptContext;
  alignas(8) UCHAR Rc4Cache[4000];  // the RC4 key-schedule cache of the key texts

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
  // The country code in use as the radio's regulatory block gave it; its channels are in
  // ChannelList (rebuilt by the band setter, replaced by the radio's own at each configuration).
  uint8_t RegulatoryCountry[4];
  ULONG RadioDisableRead;  // DOT11_OID_RADIO_DISABLE as the configuration read it
  ULONG RadioStateWord;    // bit 0 EnableRadio, bit 1 the switch is on
  ULONG Mode11dApplied;    // the 802.11d mode last given to the setter
  ULONG PowerModeApplied;  // the power mode last applied (setter or power event)
  ULONG FirmwareVersion;   // packed; 0 until read
  ULONG RadioTaken;        // a bit per word of Radio (by its index) once the radio took a value

  // ---- Association, scanning and CCX controls
  // The starting values of the SSID, BSS type, infrastructure flag and authentication mode
  // are the derived registry values (Derived.Ssid, BssType, Infrastructure,
  // AuthenticationMode); the setters keep the requested values there, so that every
  // reconfiguration sends them again. What the radio last accepted is kept apart below and
  // is what the queries answer.
  uint8_t StoredBssid[6];      // all zero: none
  uint8_t MandatoryBssid[6];   // all zero: none
  UCHAR WpaMode;               // 1 for the WPA and WPA2 authentication modes
  UCHAR CckmEnabled;           // OID_TALVEX_CCKM_ENABLE
  UCHAR Disassociated;         // the radio was turned off by OID_802_11_DISASSOCIATE
  UCHAR AssociationRecordSet;  // cleared when the configuration sends the stored SSID
  ULONG ConfigProfileApplied;  // the BSS-type profile value last sent (ConfigProfile 256)
  // The radio's supported rates (500 kbit/s units, bit 7 basic; 0 ends them).
  uint8_t SupportedRates[32];
  // The BSS buffer: used bytes (the item count included; below 5 means empty), where the
  // next entry goes and the room left.
  ULONG BssListUsed;
  ULONG BssListWrite;
  ULONG BssListFree;
  ULONG ScanCount;  // scans sent to the radio
  // A BSS list fetch in flight (one at a time: the OID slot admits one query) and the answer
  // writer of the query that asked for it.
  void (*BssFetchDone)(void* context, NDIS_STATUS status, const uint8_t* list, ULONG length);
  void* BssFetchContext;
  void (*BssListWriter)(void* context, NDIS_STATUS status, ULONG value, const void* data, ULONG count);
  void* BssListWriterContext;
  // The radio switch (0 on, 1 switched off), the radio's bands (bit 0x1 2.4 GHz, 0x2 5 GHz)
  // and the network type in use (1 DS, 2 OFDM 5 GHz, 3 OFDM 2.4 GHz), as the configuration
  // and the radio's reports keep them.
  ULONG RadioSwitch;
  ULONG BandBits;
  ULONG NetworkTypeInUse;
  UCHAR AcceptedValuesSet;  // the accepted values below started from the configured ones
  // What the radio last accepted.
  ULONG AcceptedSsidLength;
  uint8_t AcceptedSsid[32];
  uint8_t AcceptedBssid[6];
  uint8_t AcceptedMandatoryBssid[6];
  ULONG AcceptedInfrastructureMode;
  ULONG AcceptedAuthenticationMode;
  ULONG AcceptedNetworkType;
  ULONG AcceptedDataRate;
  // CCX: mixed cell (flag, changed flag, state 0 off / 1 on / 3 off after on), the radio's
  // privacy entries read when the mixed cell goes off, the authentication-algorithm bits.
  ULONG MixedCell;
  ULONG MixedCellChanged;
  UCHAR MixedCellState;
  uint8_t PrivacyEntries[192];
  ULONG PrivacyEntryCount;
  ULONG PrivacyEntryNext;
  ULONG AuthAlgorithmBits;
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
