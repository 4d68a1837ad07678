// What the card keeps of its link and its data path: the event history, the statistics block,
// the association information, the network time (LinkState) and the receive side with its
// pools, lists, filter and counters (DataPathState). CardContext embeds one of each
// (card->Link, card->Data); the functions that work on them are in talvex/link.h,
// talvex/traps.h and talvex/datapath.h.
//
// Every record here that an OID answers whole has a fixed little-endian layout, checked
// below; multi-byte values inside the byte blocks are read with the helpers of talvex/link.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/ndis.h"
#include "plat/ndis_80211.h"
#include "plat/radio_hostif.h"
#include "talvex/hostbus.h"

// ---- Event history -------------------------------------------------------------------------

// One entry: little-endian u32s.
struct EventHistoryEntry {
  ULONG Tick;      // millisecond tick when it was added
  ULONG Sequence;  // entries added since the card was created, from 0
  ULONG Category;
  ULONG Code;
  ULONG Argument1;
  ULONG Argument2;
  ULONG Argument3;
  ULONG Zero;
};
static_assert(sizeof(EventHistoryEntry) == 32);
static_assert(offsetof(EventHistoryEntry, Category) == 8 && offsetof(EventHistoryEntry, Argument3) == 24);

constexpr ULONG kEventHistoryEntries = 32;
constexpr ULONG kEventHistorySize = kEventHistoryEntries * sizeof(EventHistoryEntry);  // 1024

// The ring: OID_TALVEX_EVENT_HISTORY answers Entries whole.
struct EventHistory {
  EventHistoryEntry Entries[kEventHistoryEntries];
  ULONG Next;       // slot of the next entry
  ULONG Total;      // entries ever added
  ULONG FirstTick;  // tick of the first entry ever added
};
static_assert(offsetof(EventHistory, Next) == kEventHistorySize);

// Categories and codes.
constexpr ULONG EVENT_CATEGORY_MEDIA = 0;        // code: the NDIS status indicated
constexpr ULONG EVENT_CATEGORY_LINK = 1;         // codes EVENT_LINK_*
constexpr ULONG EVENT_CATEGORY_ASSOCIATION = 2;  // codes EVENT_ASSOCIATION_*
constexpr ULONG EVENT_CATEGORY_REQUEST = 3;      // code: the NDIS OID (set engine, keys)
constexpr ULONG EVENT_CATEGORY_EAPOL_SENT = 6;   // code: the EAPOL packet type
constexpr ULONG EVENT_CATEGORY_EAPOL_RECEIVED = 7;
constexpr ULONG EVENT_LINK_UP = 0;
constexpr ULONG EVENT_LINK_LOST = 1;
constexpr ULONG EVENT_ASSOCIATION_ASSOCIATE = 0;
constexpr ULONG EVENT_ASSOCIATION_REASSOCIATE = 1;
constexpr ULONG EVENT_ASSOCIATION_LEAVE = 3;  // disassociation or deauthentication

// ---- Statistics block ----------------------------------------------------------------------

// The radio's last statistics report as kept (OID_TALVEX_RADIO_STATISTICS answers it whole).
// Offsets of the values the driver reads are STATS_* of plat/radio_hostif.h and these:
constexpr ULONG kStatisticsBlockSize = DOT11_STATISTICS_SIZE;  // 1536
constexpr ULONG kStatisticsCountryCode = 896;                  // 4 bytes: the country learned (802.11d)

// ---- Association data ----------------------------------------------------------------------

// The first 22 bytes of the last (re)association trap: peer address at 0, frame kind at 10,
// status at 16, body length at 18.
constexpr ULONG kAssociationRecordSize = 22;
// The answer of OID_802_11_ASSOCIATION_INFORMATION: NDIS_802_11_ASSOCIATION_INFORMATION
// (40 bytes), then the request elements, then the response elements; never written past
// kAssociationInfoSize.
constexpr ULONG kAssociationInfoSize = 320;
constexpr ULONG kAssociationInfoFixed = sizeof(NDIS_802_11_ASSOCIATION_INFORMATION);  // 40
static_assert(kAssociationInfoFixed == 40);

// Link flags of the link report (word at LINK_TRAP_FLAGS).
constexpr ULONG LINK_FLAG_QOS = 0x1;           // QoS association: four send queues
constexpr ULONG LINK_FLAG_2 = 0x2;             // kept apart, meaning the radio's
constexpr ULONG LINK_FLAG_CONNECT_HOLD = 0x4;  // connect indicated at the first EAPOL frame

// ---- LinkState -----------------------------------------------------------------------------

struct LinkState {
  // The last link report. On link up the words 6, 7 (signed) and 8; on link lost the
  // configured frequency (kHz), then words 7 and 8.
  ULONG LinkValues[3];
  ULONG LinkFlags;        // the whole flags word of the last link report
  BOOLEAN LinkFlag2;      // bit 0x2 of it
  BOOLEAN ConnectHold;    // bit 0x4: cleared by the first EAPOL frame for this station
  ULONG Connects;         // link-up reports
  ULONG Disconnects;      // link-lost reports
  ULONG LeaveReason;      // reason of the last disassociation, cleared when a link comes back
  BOOLEAN SsidSent;       // set by the SSID setter; every link report clears it
  BOOLEAN Band5Ghz;       // an ad-hoc link came up at 4 GHz or above
  ULONG BssInfoRefresh;   // the readings' BSS-information refresh counter; link events reset it
  BOOLEAN Authenticated;  // the link is up and its authentication done (network time may be used)

  // Association data.
  uint8_t CurrentAssociation[kAssociationRecordSize];
  uint8_t FormerAssociation[kAssociationRecordSize];
  alignas(4) uint8_t AssociationInfo[kAssociationInfoSize];  // NDIS_802_11_ASSOCIATION_INFORMATION, elements
  BOOLEAN ExtendedRates;                                     // the last association response carried element 50

  // Statistics.
  alignas(4) uint8_t Statistics[kStatisticsBlockSize];
  ULONG StatisticsWord;        // word 0 of the last report
  ULONG StatisticsReports;     // reports received
  ULONG ExpectedReportNumber;  // the number the next report should carry
  ULONG ReportGaps;            // reports whose number was not the one expected
  // The arrival tick of the last report is CardContext::LastStatisticsReport (the card tick
  // counts missed reports from it).

  // Regulatory data and the country code text.
  uint8_t Regulatory[8];
  uint8_t* CountryCode;  // tag "CAcs"; starts as the registry value CountryCode
  ULONG CountryCodeLength;
  ULONG CountryCodeSize;  // allocated bytes

  // Network time.
  ULONG NetworkTimeSetting;  // OID_TALVEX_NETWORK_TIME: 1 sets the device clock
  ULONG LatestNetworkTime;   // seconds since 1970, 0 none
  ULONG ClockSetAt;          // tick of the last setting
  ULONG ClockSettings;       // settings made
  ULONG ClockRefusals;       // network times not used (link not authenticated, step too large)

  // Flags other parts read.
  BOOLEAN GroupKeyMicFailure;  // a MIC failure is reported as a group-key error
  BOOLEAN EapolLogging;        // EAPOL frames sent and received go to the event history
  BOOLEAN KeyEventRecording;   // key operations go to the event history (OID_TALVEX_EVENT_HISTORY)

  EventHistory Events;
};

// ---- DataPathState -------------------------------------------------------------------------

constexpr ULONG kTagReceiveRecord = TalvexTag("CArx");
constexpr ULONG kTagCountryCode = TalvexTag("CAcs");
constexpr ULONG kReceivePoolSize = 16;   // packets (and buffers beyond those kept for frames)
constexpr ULONG kReceiveBatch = 8;       // packets per indication
constexpr ULONG kReceiveBuffersKept = 64;  // frames whose buffer is kept between indications
constexpr ULONG kMulticastEntries = 32;  // the multicast table
constexpr ULONG kMaximumSendLength = 1514;
constexpr ULONG kEthernetHeader = 14;

// A received frame on its way through NDIS.
// A record keeps the packet it was first given for as long as the data path lives: when the
// protocols give the packet back it is emptied and waits with its record for the next frame.
struct ReceiveRecord {
  ReceiveRecord* Next;     // the spare list
  ReceiveRecord* AllNext;  // every record the data path holds (DataPathState::AllRecords)
  PNDIS_PACKET Packet;
  FrameRecord* Frame;
  BOOLEAN BufferKept;  // the packet's buffer is the one kept for the frame: it stays allocated
  SINGLE_LIST_ENTRY ReturnLink;  // on the returned list (DataPathState::Returned)
};

// A buffer that describes a receive frame's data, kept for the next time the frame comes.
struct KeptReceiveBuffer {
  const uint8_t* Data;
  PNDIS_BUFFER Buffer;
};

// The data path's counters (the driver-counter and traffic-counter answers copy them).
struct DataPathCounters {
  ULONG QueuedPerQueue[4];       // packets queued on each send queue
  ULONG QueuedPerPrecedence[8];  // IPv4 precedence of packets queued with QoS
  ULONG SendsCompleted;          // completions, whatever their status
  ULONG SendFailures;            // completions with a failure status
  ULONG FramesSent;
  ULONG BroadcastFramesSent, BroadcastBytesSent;
  ULONG MulticastFramesSent, MulticastBytesSent;
  ULONG DirectedFramesSent, DirectedBytesSent;
  ULONG FramesWaiting;  // frames put on the waiting list for ring room
  ULONG FramesReceived;
  ULONG BroadcastFramesReceived, BroadcastBytesReceived;
  ULONG MulticastFramesReceived, MulticastBytesReceived;
  ULONG DirectedFramesReceived, DirectedBytesReceived;
  ULONG ReceiveDropped;  // frames rejected by the filter or without a buffer
  ULONG ReceiveIndications;
  ULONG PacketsIndicated;
  ULONG ResourcesIndicated;  // packets indicated with NDIS_STATUS_RESOURCES
  ULONG ReceivePending;      // frames put on the pending-receive list
  ULONG FreedWithPacket;     // frames with an attached packet given back (record flags 0x20 or 0x40)
};

struct DataPathState {
  // Receive pools and records.
  NDIS_HANDLE PacketPool;
  NDIS_HANDLE BufferPool;
  NPAGED_LOOKASIDE_LIST Records;  // ReceiveRecord, tag "CArx"
  BOOLEAN RecordsReady;
  BOOLEAN LockReady;

  // Under ReceiveLock.
  NDIS_SPIN_LOCK ReceiveLock;
  ReceiveRecord* SpareRecords;  // records back from the protocols, each with its packet (Next-linked)

  // Every record the data path took from its lookaside list (AllNext-linked): added by receive
  // passes (one at a time), freed with the data path.
  ReceiveRecord* AllRecords;

  // Returned packets (MiniportReturnPacket, no lock): their records wait on this interlocked
  // list until a receive pass or the return that empties the protocols' hands takes them back
  // all at once. Interlocked counts beside it.
  SLIST_HEADER Returned;
  // Two counts in one interlocked word, so a return changes both in one operation: the low
  // half the packets out with the protocols and not yet on the list, the high half the
  // records on the list.
  ULONGLONG ReturnCounts;
  LONG Starved;  // a pass found no packet and left frames pending

  // Receive passes only (one at a time): the buffers kept for frames, by data address (open
  // addressing, at most kReceiveBuffersKept of the slots used).
  KeptReceiveBuffer KeptBuffers[2 * kReceiveBuffersKept];
  ULONG KeptBufferCount;
  FrameRecord* PendingHead;  // received frames that got no packet yet
  FrameRecord* PendingTail;
  ULONG PendingCount;
  BOOLEAN ReceiveBusy;       // a receive pass runs
  BOOLEAN ReceiveAgain;      // work arrived while it ran: it passes again before it ends
  BOOLEAN PacketsAvailable;  // the last packet allocation succeeded

  // Receive filter (set through the OID engine).
  ULONG PacketFilter;  // NDIS_PACKET_TYPE_* bits
  ULONG MulticastCount;
  uint8_t Multicast[kMulticastEntries][6];

  DataPathCounters Counters;
};

// Received packets not yet back in the driver's hands: out with the protocols, or given back
// and waiting on the returned list to be taken back.
inline ULONG ReceivePacketsHeld(const DataPathState& d) {
  const ULONGLONG counts = __atomic_load_n(&d.ReturnCounts, __ATOMIC_SEQ_CST);
  return ULONG(counts & 0xFFFFFFFFull) + ULONG(counts >> 32);
}
