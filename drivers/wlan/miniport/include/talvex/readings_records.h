// The radio readings' records and conversions that need no card: the driver counter block,
// the traffic counters record, the band and power tables with their conversions, the signal
// quality, the association state answer and the conversion of the radio's BSS records into
// NDIS extended BSSID entries.
//
// The card context embeds the counter block, filled from the data path's counters and the
// transport's when OID_TALVEX_DRIVER_COUNTERS is answered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/ndis.h"
#include "plat/ndis_80211.h"
#include "plat/radio_hostif.h"
#include "talvex/hostbus.h"

// ---- Driver counters (OID_TALVEX_DRIVER_COUNTERS, 728 bytes) -----------------------------------
//
// The named offsets are what tools read; the rest is the driver's own. The data path counts
// into the fields below (ULONG, wrapping); the transport's 24 counters and the three cleared
// words are refreshed when the block is answered.
constexpr ULONG kSendQueueCount = 4;
constexpr ULONG kIpPrecedences = 8;

struct DriverCounters {
  ULONG Internal[44];                         // 0: the card's own counters, unnamed
  HostBusCounters Transport;                  // 176: copied in before every answer
  ULONG PacketsByPrecedence[kIpPrecedences];  // 272: packets queued per IP precedence (QoS)
  ULONG ReceiveIndications;                   // 304: NdisMIndicateReceivePacket calls
  ULONG PacketsIndicated;                     // 308: packets in those calls
  ULONG Reserved0;                            // 312
  ULONG FreedFrames;                          // 316: frames with packets returned by the transport
  ULONG ReceivePending;                       // 320: frames that waited for a packet
  ULONG Reserved1[7];                         // 324
  ULONG Cleared[3];                           // 352: set to 0 before every answer
  ULONG Reserved2;                            // 364
  ULONG QueuedFrames[kSendQueueCount];        // 368: packets queued, per send queue
  ULONG Reserved3[4];                         // 384
  ULONG SendCompletions;                      // 400
  ULONG Reserved4[57];                        // 404
  ULONG FramesReceived;                       // 632
  ULONG Reserved5;                            // 636
  ULONG BroadcastFramesReceived;              // 640
  ULONG BroadcastBytesReceived;               // 644
  ULONG MulticastFramesReceived;              // 648
  ULONG MulticastBytesReceived;               // 652
  ULONG DirectedFramesReceived;               // 656
  ULONG DirectedBytesReceived;                // 660
  ULONG ReceiveDropped;                       // 664: received frames the driver dropped
  ULONG FramesSent;                           // 668
  ULONG Reserved6;                            // 672
  ULONG BroadcastFramesSent;                  // 676
  ULONG BroadcastBytesSent;                   // 680
  ULONG MulticastFramesSent;                  // 684
  ULONG MulticastBytesSent;                   // 688
  ULONG DirectedFramesSent;                   // 692
  ULONG DirectedBytesSent;                    // 696
  ULONG SendFailures;                         // 700
  ULONG Reserved7;                            // 704
  ULONG RadioReceiveNoBuffer;                 // 708: statistics block offset 936, at the last 802.11 statistics
  ULONG RadioReceiveErrors;                   // 712: statistics block offset 940, likewise
  ULONG Reserved8[3];                         // 716
};
static_assert(sizeof(DriverCounters) == 728);
static_assert(offsetof(DriverCounters, Transport) == 176);
static_assert(offsetof(DriverCounters, Cleared) == 352);
static_assert(offsetof(DriverCounters, QueuedFrames) == 368);
static_assert(offsetof(DriverCounters, SendCompletions) == 400);
static_assert(offsetof(DriverCounters, FramesReceived) == 632);
static_assert(offsetof(DriverCounters, BroadcastFramesReceived) == 640);
static_assert(offsetof(DriverCounters, MulticastFramesReceived) == 648);
static_assert(offsetof(DriverCounters, DirectedFramesReceived) == 656);
static_assert(offsetof(DriverCounters, DirectedBytesReceived) == 660);
static_assert(offsetof(DriverCounters, ReceiveDropped) == 664);
static_assert(offsetof(DriverCounters, FramesSent) == 668);
static_assert(offsetof(DriverCounters, BroadcastFramesSent) == 676);
static_assert(offsetof(DriverCounters, MulticastFramesSent) == 684);
static_assert(offsetof(DriverCounters, DirectedFramesSent) == 692);
static_assert(offsetof(DriverCounters, DirectedBytesSent) == 696);
static_assert(offsetof(DriverCounters, SendFailures) == 700);
static_assert(offsetof(DriverCounters, RadioReceiveNoBuffer) == 708);
static_assert(offsetof(DriverCounters, RadioReceiveErrors) == 712);

// ---- The radio's statistics block (the radio's last statistics report) ------------------------
// The offsets are the radio's (STATS_* of plat/radio_hostif.h).
// Fills the 104-byte 802.11 statistics record from a statistics block (low halves; the high
// halves 0; Length 104) and the two receive counters of the counter block.
void Dot11StatisticsFromBlock(const uint8_t* block, NDIS_802_11_STATISTICS* record, DriverCounters* counters);

// ---- Band table, channels and frequencies ------------------------------------------------------
struct BandRow {
  ULONG LowestMhz;
  ULONG HighestMhz;
  ULONG StepMhz;
  ULONG FirstChannel;
  ULONG LastChannel;
};
// The band table, ended by a zero row.
extern const BandRow kBandTable[4];

// The channel of a frequency in kHz; 0 when no band holds it.
ULONG FrequencyToChannel(ULONG khz);
// The frequency in kHz of a channel (14 is 2484 MHz); 0 when no band holds it.
ULONG ChannelToKhz(ULONG channel);

constexpr ULONG kChannelListEntries = 64;
// The channel check of the channel setters: a value below 1000 is a channel (converted to
// kHz), anything else a frequency in kHz. TRUE when it is an entry of the channel list (MHz,
// 0 ends it); *khz is then the frequency. Otherwise *khz is the list's first entry in kHz
// (0 for an empty list), the frequency proposed instead.
BOOLEAN ChannelCheck(const USHORT* channelList, ULONG value, ULONG* khz);
// The kHz copy of the channel list (0 for an empty entry).
void ChannelListToKhz(const USHORT* channelList, ULONG* khz);

// ---- Transmit power ----------------------------------------------------------------------------
// Entry i: round(10^(i/40)) mW, i in quarter decibels.
extern const ULONG kPowerTable[256];
// What OID_802_11_TX_POWER_LEVEL answers for the radio's power value P (dBm): 0 above 63; in
// infrastructure mode with P non-zero the power of P + 2 dBm, otherwise of P dBm.
ULONG TxPowerLevelMilliwatts(ULONG powerDbm, BOOLEAN infrastructure);
// Milliwatts (at least 2) to quarter decibels (the transmit power the radio takes).
ULONG MilliwattsToQuarterDbm(ULONG milliwatts);

// ---- Signal quality, association state, rates ---------------------------------------------------
// Quality 0-15 of a cached RSSI: r = rssi while associated and non-zero, else -100.
UCHAR SignalQualityFromRssi(LONG rssi, BOOLEAN associated);
// The link status answered for the radio's association state (DOT11_OID_ASSOCIATION_STATE).
USHORT LinkStatusFromAssociationState(ULONG state, BOOLEAN associated);
// Link speed (100 bit/s units) of a rate in 500 kbit/s units; 2 Mbit/s for rate 0.
ULONG LinkSpeedFromRate(ULONG rate);
constexpr ULONG kDefaultLinkSpeed = 20000;
constexpr ULONG kDefaultRate = 4;  // 2 Mbit/s, answered when no sequence is free

constexpr ULONG kRateTableBytes = 32;
// The network type of a BSS record (the 60 bytes of DOT11_OID_BSS_RECORD suffice): 2 for a
// frequency of 4001-5999 MHz, else 3 when extended rates were seen or a rate of the record is
// above 11 Mbit/s, else 1.
ULONG NetworkTypeOfRecord(const uint8_t* record, const UCHAR* rateTable, BOOLEAN extendedRates);

// ---- BSS records to NDIS extended BSSID entries --------------------------------------------------
// Where the next entry of a BSS list buffer goes (the buffer starts with a u32 item count).
struct BssListCursor {
  ULONG Used;   // bytes used, the count included; below 4: the buffer is started afresh
  ULONG Free;   // bytes left
  ULONG Write;  // offset of the next entry
};
constexpr ULONG kBssEntryFixed = 120;  // an entry without information elements
constexpr ULONG kBssEntryIeOffset = 116;

// Appends the NDIS_WLAN_BSSID_EX entry of one BSS record (the fixed 64 bytes and the
// information elements, recordLength bytes in all) to buffer. NDIS_STATUS_BUFFER_OVERFLOW when
// the entry does not fit (nothing added), NDIS_STATUS_INVALID_DATA when the record is shorter
// than its fixed part or its elements run past recordLength; NDIS_STATUS_SUCCESS otherwise.
NDIS_STATUS BssEntryAppend(uint8_t* buffer, ULONG size, BssListCursor* cursor, const uint8_t* record,
                           ULONG recordLength, const UCHAR* rateTable);
