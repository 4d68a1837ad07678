// The readings' conversions that need no card: bands and channels, transmit power, signal
// quality, association state, network types, BSS list entries, the statistics records.
#include <algorithm>
#include <cstring>

#include "talvex/readings.h"

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Quarter decibels of v = 2, 3, ... 19 (twice the milliwatts, scaled into 2..19).
constexpr UCHAR kDecibelSteps[18] = {0, 8, 13, 16, 20, 22, 25, 27, 28, 30, 32, 33, 34, 36, 37, 38, 39, 40};

// Both ends are exclusive of the round numbers: 4001 and 5999 count, 4000 and 6000 do not. The
// 4910 to 4995 MHz channels therefore count as five gigahertz too.
constexpr BOOLEAN inFiveGigahertz(ULONG mhz) { return mhz >= 4001 && mhz <= 5999; }

// The entries of a rate table before its first zero.
ULONG rateTableLength(const UCHAR* rateTable) {
  // The bound matters as much as the zero, because a completely filled table has no terminator.
  ULONG n = 0;
  while (n < kRateTableBytes && rateTable[n] != 0) ++n;
  return n;
}

}  // namespace

// ---- Counters and statistics ---------------------------------------------------------------

TrafficCountersRecord TrafficCountersFrom(const DriverCounters& counters) {
  TrafficCountersRecord r{};
  r.DirectedBytesSent = counters.DirectedBytesSent;
  r.MulticastBytesSent = counters.MulticastBytesSent;
  r.DirectedBytesReceived = counters.DirectedBytesReceived;
  r.MulticastBytesReceived = counters.MulticastBytesReceived;
  return r;
}

// The record is cleared first, so fields that the copy table does not name read as zero. The block
// holds 32-bit little-endian counters, which are zero-extended into the record's 64-bit fields. Of
// the driver's counters only the two radio receive ones are overwritten.
void Dot11StatisticsFromBlock(const uint8_t* block, NDIS_802_11_STATISTICS* record, DriverCounters* counters) {
  std::memset(record, 0, sizeof *record);
  record->Length = sizeof *record;
  // Pairs a record field, as a pointer to member, with the byte offset of its counter in the
  // block, so a further statistic needs only one more row.
  struct Copy {
    LARGE_INTEGER NDIS_802_11_STATISTICS::*Field;
    ULONG Offset;
  };
  static constexpr Copy kCopies[] = {
      {&NDIS_802_11_STATISTICS::TransmittedFragmentCount, STATS_TX_FRAGMENTS},
      {&NDIS_802_11_STATISTICS::MulticastTransmittedFrameCount, STATS_MULTICAST_TX},
      {&NDIS_802_11_STATISTICS::FailedCount, STATS_FAILED},
      {&NDIS_802_11_STATISTICS::RetryCount, STATS_RETRY},
      {&NDIS_802_11_STATISTICS::MultipleRetryCount, STATS_MULTIPLE_RETRY},
      {&NDIS_802_11_STATISTICS::RTSSuccessCount, STATS_RTS_SUCCESS},
      {&NDIS_802_11_STATISTICS::RTSFailureCount, STATS_RTS_FAILURE},
      {&NDIS_802_11_STATISTICS::ACKFailureCount, STATS_ACK_FAILURE},
      {&NDIS_802_11_STATISTICS::FrameDuplicateCount, STATS_FRAME_DUPLICATE},
      {&NDIS_802_11_STATISTICS::ReceivedFragmentCount, STATS_RX_FRAGMENTS},
      {&NDIS_802_11_STATISTICS::MulticastReceivedFrameCount, STATS_MULTICAST_RX},
      {&NDIS_802_11_STATISTICS::FCSErrorCount, STATS_FCS_ERROR},
  };
  for (const Copy& c : kCopies) (record->*c.Field).QuadPart = le32(block + c.Offset);
  counters->RadioReceiveNoBuffer = le32(block + STATS_RX_NO_BUFFER);
  counters->RadioReceiveErrors = le32(block + STATS_RX_ERROR);
}

// ---- Bands and channels --------------------------------------------------------------------

const BandRow kBandTable[4] = {
    {2412, 2484, 5, 1, 14},
    {5000, 6000, 5, 0, 199},
    {4910, 4995, 5, 238, 256},
    {0, 0, 0, 0, 0},
};

// The first row whose range holds the frequency wins, and the division rounds down to a channel:
// 5180 MHz gives 0 + 180 / 5 = 36. The cap at the last channel is needed at the upper edges: 2484
// MHz computes 1 + 72 / 5 = 15 and is brought back to 14. Zero means no band matched, but 5000 MHz
// also yields 0.
ULONG FrequencyToChannel(ULONG khz) {
  const ULONG mhz = khz / 1000;
  for (const BandRow* row = kBandTable; row->StepMhz != 0; ++row)
    if (row->LowestMhz <= mhz && mhz <= row->HighestMhz)
      return std::min(row->LastChannel, row->FirstChannel + (mhz - row->LowestMhz) / row->StepMhz);
  return 0;
}

// Rows are tried in order, so channels 1 to 14 resolve to the 2.4 GHz row although the second
// row's range covers them as well. Channel 36 gives 5000 + 36 * 5 = 5180 MHz. Numbers in no row,
// such as 200 to 237, return 0.
ULONG ChannelToKhz(ULONG channel) {
  for (const BandRow* row = kBandTable; row->StepMhz != 0; ++row) {
    if (row->FirstChannel <= channel && channel <= row->LastChannel) {
      ULONG mhz = row->LowestMhz + (channel - row->FirstChannel) * row->StepMhz;
      // Channel 14 breaks the 5 MHz spacing: the formula gives 2412 + 13 * 5 = 2477, while the
      // channel lies at 2484.
      if (mhz == 2477) mhz = 2484;
      return mhz * 1000;
    }
  }
  return 0;
}

// Accepts either a channel number (below 1000) or a frequency in kHz, and compares it with the
// card's list, which is in MHz and ends at its first zero. Channel 6 becomes 2437000 and matches
// an entry of 2437. On a miss the output still gets a value, the first entry in kHz, so callers
// must use the result to tell a match from the fallback.
BOOLEAN ChannelCheck(const USHORT* channelList, ULONG value, ULONG* khz) {
  const ULONG wanted = value < 1000 ? ChannelToKhz(value) : value;
  for (ULONG i = 0; i < kChannelListEntries && channelList[i] != 0; ++i) {
    if (ULONG(channelList[i]) * 1000 == wanted) {
      *khz = wanted;
      return TRUE;
    }
  }
  *khz = ULONG(channelList[0]) * 1000;
  return FALSE;
}

// Converts the full fixed length without stopping at the terminator, so zeros stay zeros and the
// output needs room for kChannelListEntries values.
void ChannelListToKhz(const USHORT* channelList, ULONG* khz) {
  for (ULONG i = 0; i < kChannelListEntries; ++i) khz[i] = ULONG(channelList[i]) * 1000;
}

// ---- Transmit power ------------------------------------------------------------------------

const ULONG kPowerTable[256] = {
    1,       1,       1,       1,       1,       1,       1,       1,       2,       2,       2,       2,       2,
    2,       2,       2,       3,       3,       3,       3,       3,       3,       4,       4,       4,       4,
    4,       5,       5,       5,       6,       6,       6,       7,       7,       7,       8,       8,       9,
    9,       10,      11,      11,      12,      13,      13,      14,      15,      16,      17,      18,      19,
    20,      21,      22,      24,      25,      27,      28,      30,      32,      33,      35,      38,      40,
    42,      45,      47,      50,      53,      56,      60,      63,      67,      71,      75,      79,      84,
    89,      94,      100,     106,     112,     119,     126,     133,     141,     150,     158,     168,     178,
    188,     200,     211,     224,     237,     251,     266,     282,     299,     316,     335,     355,     376,
    398,     422,     447,     473,     501,     531,     562,     596,     631,     668,     708,     750,     794,
    841,     891,     944,     1000,    1059,    1122,    1189,    1259,    1334,    1413,    1496,    1585,    1679,
    1778,    1884,    1995,    2113,    2239,    2371,    2512,    2661,    2818,    2985,    3162,    3350,    3548,
    3758,    3981,    4217,    4467,    4732,    5012,    5309,    5623,    5957,    6310,    6683,    7079,    7499,
    7943,    8414,    8913,    9441,    10000,   10593,   11220,   11885,   12589,   13335,   14125,   14962,   15849,
    16788,   17783,   18836,   19953,   21135,   22387,   23714,   25119,   26607,   28184,   29854,   31623,   33497,
    35481,   37584,   39811,   42170,   44668,   47315,   50119,   53088,   56234,   59566,   63096,   66834,   70795,
    74989,   79433,   84140,   89125,   94406,   100000,  105925,  112202,  118850,  125893,  133352,  141254,  149624,
    158489,  167880,  177828,  188365,  199526,  211349,  223872,  237137,  251189,  266073,  281838,  298538,  316228,
    334965,  354813,  375837,  398107,  421697,  446684,  473151,  501187,  530884,  562341,  595662,  630957,  668344,
    707946,  749894,  794328,  841395,  891251,  944061,  1000000, 1059254, 1122018, 1188502, 1258925, 1333521, 1412538,
    1496236, 1584893, 1678804, 1778279, 1883649, 1995262, 2113489, 2238721, 2371374,
};

ULONG TxPowerLevelMilliwatts(ULONG powerDbm, BOOLEAN infrastructure) {
  if (powerDbm > 63) return 0;
  // Zero stays zero here, so it reads the table's first entry, 1 mW, in either mode.
  const ULONG dbm = infrastructure && powerDbm != 0 ? powerDbm + 2 : powerDbm;
  // The table advances a quarter decibel per entry, hence the factor of four: 20 dBm reads entry
  // 80, which is 100 mW. In infrastructure mode a setting of 18 reaches that same entry.
  return kPowerTable[4 * dbm];
}

// Works on twice the milliwatts in integers: each division by ten adds 40 quarter decibels, and
// the remaining 2 to 19 is looked up. For 100 mW, v goes 200, 20, 2 while e reaches 80, and the
// step for 2 is 0, giving 80, or 20 dBm. Division drops remainders, so results between steps round
// down.
ULONG MilliwattsToQuarterDbm(ULONG milliwatts) {
  // The floor keeps the lookup index from going negative for 0 mW, and the 64-bit type keeps the
  // doubling from wrapping for large inputs.
  uint64_t v = 2 * uint64_t(std::max<ULONG>(milliwatts, 2));
  ULONG e = 0;
  while (v >= 20) {
    e += 40;
    v /= 10;
  }
  return kDecibelSteps[v - 2] + e;
}

// ---- Quality, state, rates -----------------------------------------------------------------

UCHAR SignalQualityFromRssi(LONG rssi, BOOLEAN associated) {
  // An rssi of 0 is taken as no reading and, like an unassociated card, becomes -100, which scores
  // 0.
  const LONG r = associated && rssi != 0 ? rssi : -100;
  // Three tenths of a point per dBm above -100: -70 gives 90 / 10 = 9. The cap of 154 makes 15 the
  // top score, and the clamp below lifts readings under -100 to 0.
  const LONG q = std::min<LONG>((r + 100) * 3, 154) / 10;
  return UCHAR(std::clamp<LONG>(q, 0, 15));
}

USHORT LinkStatusFromAssociationState(ULONG state, BOOLEAN associated) {
  switch (state) {
    case 0:
      return 4;
    case 1:
    case 2:
    case 3:
      return 5;
    case 4:
      return 0;
    case 5:
    case 7:
      return 1;
    case 6:
      // This is the one state whose answer depends on the association flag; the others map
      // directly.
      return associated ? 1 : 5;
    default:
      return 0;
  }
}

// Rates count 500 kb/s units and NDIS link speeds count 100 b/s units, hence 5000: rate 22 becomes
// 110000, which is 11 Mb/s.
ULONG LinkSpeedFromRate(ULONG rate) { return rate == 0 ? kDefaultLinkSpeed : rate * 5000; }

// The tests run from strongest to weakest evidence: frequency, then the extended rates flag, then
// the rates themselves. A rate above 22 (11 Mb/s) is beyond what DS offers, so a single one
// selects OFDM.
ULONG NetworkTypeOfRecord(const uint8_t* record, const UCHAR* rateTable, BOOLEAN extendedRates) {
  if (inFiveGigahertz(le16(record + 48))) return Ndis802_11OFDM5;
  if (extendedRates) return Ndis802_11OFDM24;
  const ULONG bits = ULONG(le16(record + 56)) | ULONG(le16(record + 58));
  // The rate masks are 16 bits wide, with bit n standing for entry n of the rate table, so later
  // entries cannot be named.
  const ULONG rates = std::min<ULONG>(rateTableLength(rateTable), 16);
  for (ULONG bit = 0; bit < rates; ++bit)
    if ((bits & (1u << bit)) && (rateTable[bit] & 0x7F) > 22) return Ndis802_11OFDM24;
  return Ndis802_11DS;
}

// ---- BSS list entries ----------------------------------------------------------------------

NDIS_STATUS BssEntryAppend(uint8_t* buffer, ULONG size, BssListCursor* cursor, const uint8_t* record,
                           ULONG recordLength, const UCHAR* rateTable) {
  if (size < 4) return NDIS_STATUS_BUFFER_OVERFLOW;
  // A cursor with Used below 4 starts a new list. Clearing the buffer also zeroes the entry count
  // in its first four bytes, which each append increments, so the cursor must be zeroed before the
  // first call and kept with the same buffer and size afterwards.
  if (cursor->Used < 4) {
    std::memset(buffer, 0, size);
    cursor->Write = 4;
    cursor->Free = size - 4;
    cursor->Used = 4;
  }
  // This must come before the element length is read at offset 62, and it also keeps the
  // subtraction in the next check from wrapping.
  if (recordLength < 64) return NDIS_STATUS_INVALID_DATA;
  const ULONG ieLength = le16(record + 62);
  if (ieLength > recordLength - 64) return NDIS_STATUS_INVALID_DATA;
  // The entry's length is rounded to whole words, so the padding counts against the room.
  const ULONG length = ieLength ? (kBssEntryFixed + ieLength + 3) & ~3u : kBssEntryFixed;
  // Nothing of this entry has been written yet, so the entries and count already in the buffer
  // remain valid.
  if (length > cursor->Free) return NDIS_STATUS_BUFFER_OVERFLOW;

  NDIS_WLAN_BSSID_EX e{};
  e.Length = length;
  std::memcpy(e.MacAddress, record, 6);
  // The record's length byte can reach 255, so it is capped to the size of the array before the
  // copy.
  e.Ssid.SsidLength = std::min<ULONG>(record[14], NDIS_802_11_LENGTH_SSID);
  std::memcpy(e.Ssid.Ssid, record + 15, e.Ssid.SsidLength);
  const USHORT capability = le16(record + 54);
  e.Privacy = (capability >> 4) & 1;
  // The byte is signed: 0xC4 becomes -60.
  e.Rssi = int8_t(record[13]);
  e.NetworkTypeInUse = Ndis802_11DS;
  const ULONG mhz = le16(record + 48);
  e.Configuration.Length = sizeof(NDIS_802_11_CONFIGURATION);
  e.Configuration.BeaconPeriod = le16(record + 52);
  e.Configuration.ATIMWindow = record[51];
  e.Configuration.DSConfig = mhz * 1000;
  e.InfrastructureMode = (capability & 1) ? Ndis802_11Infrastructure : Ndis802_11IBSS;
  const ULONG bits = ULONG(le16(record + 56)) | ULONG(le16(record + 60));
  const ULONG basic = le16(record + 58);
  const ULONG rates = std::min<ULONG>(rateTableLength(rateTable), 16);
  ULONG stored = 0;
  // Two limits apply: the bits that can name a table entry, and the room in the entry's rate
  // array.
  for (ULONG bit = 0; bit < rates && stored < sizeof e.SupportedRates; ++bit) {
    if (!(bits & (1u << bit))) continue;
    const UCHAR rate = rateTable[bit] & 0x7F;
    if (rate == 0) continue;
    // The high bit marks a basic rate: table value 2 is stored as 0x82 when its basic bit is set,
    // and as 0x02 otherwise.
    e.SupportedRates[stored++] = UCHAR(rate | ((basic & (1u << bit)) ? 0x80 : 0));
    if (rate > 22) e.NetworkTypeInUse = Ndis802_11OFDM24;
  }
  // Placed after the loop because there a fast rate selects the 2.4 GHz OFDM type, which the
  // frequency has to override.
  if (inFiveGigahertz(mhz)) e.NetworkTypeInUse = Ndis802_11OFDM5;
  e.IELength = ieLength;

  uint8_t* at = buffer + cursor->Write;
  std::memset(at, 0, length);
  // Only the part before the information elements is copied from the local structure; the record's
  // elements then follow directly. The clearing above leaves the padding bytes zero.
  std::memcpy(at, &e, kBssEntryIeOffset);
  std::memcpy(at + kBssEntryIeOffset, record + 64, ieLength);
  // The three move together: Write equals Used, and Used plus Free equals the buffer size.
  cursor->Write += length;
  cursor->Used += length;
  cursor->Free -= length;
  putLe32(buffer, le32(buffer) + 1);
  return NDIS_STATUS_SUCCESS;
}
