// The readings' conversions as tables: channels and frequencies, transmit power both ways,
// signal quality, association state, network types, BSS records to NDIS entries, the
// statistics records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "talvex/readings.h"

namespace {

// Writes the low byte first, one byte at a time, so the result depends neither on the host's byte
// order nor on the pointer's alignment.
void putLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The top byte is widened to uint32_t before its shift. As a promoted int, a byte of 0x80 or more
// shifted by 24 would reach the sign bit.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// The radio's rate table: 1, 2, 5.5, 11 (basic), 6, 9, 12, 18, 24, 36, 48, 54 Mbit/s.
constexpr UCHAR kRates[kRateTableBytes] = {0x82, 0x84, 0x8B, 0x96, 12, 18, 24, 36, 48, 72, 96, 108};

// The defaults describe an open infrastructure network on 2437 MHz (channel 6) with all twelve
// rates, so a test sets just the fields it is about. Bit n of rates, basic and extended stands for
// entry n of kRates: 0x00FF is 1 to 18 Mbit/s, 0x0F00 is 24 to 54 Mbit/s, and basic 0x000F marks
// the first four as basic.
struct BssSpec {
  uint8_t bssid[6] = {0x02, 0x4B, 0x56, 0, 0, 1};
  int8_t rssi = -48;
  const char* ssid = "KOVANE-TEST";
  uint16_t mhz = 2437;
  uint8_t atim = 0;
  uint16_t beacon = 100;
  uint16_t capability = 0x0001;
  uint16_t rates = 0x00FF;
  uint16_t basic = 0x000F;
  uint16_t extended = 0x0F00;
  std::vector<uint8_t> ies;
};

// A BSS record as the radio sends it: the fixed 64 bytes, then the elements.
std::vector<uint8_t> bssRecord(const BssSpec& b) {
  // Bytes that no line below sets stay zero, among them the unused end of the SSID field.
  std::vector<uint8_t> r(64 + b.ies.size(), 0);
  std::memcpy(r.data(), b.bssid, 6);
  // The signed level is stored as its two's complement byte: -48 becomes 0xD0.
  r[13] = uint8_t(b.rssi);
  r[14] = uint8_t(std::strlen(b.ssid));
  // The name is copied without a length check. It must stay within 32 characters, because the
  // frequency follows at byte 48.
  std::memcpy(r.data() + 15, b.ssid, std::strlen(b.ssid));
  putLe16(r.data() + 48, b.mhz);
  r[51] = b.atim;
  putLe16(r.data() + 52, b.beacon);
  putLe16(r.data() + 54, b.capability);
  putLe16(r.data() + 56, b.rates);
  putLe16(r.data() + 58, b.basic);
  putLe16(r.data() + 60, b.extended);
  // This count has to agree with the length passed to BssEntryAppend. The test of malformed
  // records passes a smaller length to make the two disagree.
  putLe16(r.data() + 62, uint16_t(b.ies.size()));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!b.ies.empty()) std::memcpy(r.data() + 64, b.ies.data(), b.ies.size());
  return r;
}

TEST(ReadingsConvert, ChannelsAndFrequencies) {
  struct Case {
    ULONG khz, channel;
  };
  // Channels are 5 MHz apart from 2407 MHz in the lower band, so 2437 gives 30 / 5 = 6, while 2484
  // MHz is channel 14 outside that spacing. In the upper band 5180 gives 180 / 5 = 36. Frequencies
  // from 4920 to 4995 MHz map to 240 to 255, as if the negative distance from 5000 were kept in
  // one byte: -80 / 5 = -16, which is 240. Frequencies without a channel give 0.
  for (const Case& c : {Case{2412000, 1}, Case{2437000, 6}, Case{2472000, 13}, Case{2484000, 14}, Case{2400000, 0},
                        Case{5180000, 36}, Case{5000000, 0}, Case{5995000, 199}, Case{4920000, 240}, Case{4995000, 255},
                        Case{6000000, 199}, Case{7000000, 0}}) {
    SCOPED_TRACE(c.khz);
    EXPECT_EQ(FrequencyToChannel(c.khz), c.channel);
  }
  // The way back is no exact inverse. Channel 0 gives 5000000 kHz although 2400000 kHz also maps
  // to 0, channel 256 gives 5000000 kHz too, and 199 gives 5995000 although 6000000 maps to it as
  // well. Numbers between the bands, such as 210 and 237, and numbers above 256, such as 257, give
  // 0 kHz.
  for (const Case& c :
       {Case{2412000, 1}, Case{2472000, 13}, Case{2484000, 14}, Case{5000000, 0}, Case{5180000, 36}, Case{5995000, 199},
        Case{4920000, 240}, Case{5000000, 256}, Case{0, 210}, Case{0, 237}, Case{0, 257}}) {
    SCOPED_TRACE(c.channel);
    EXPECT_EQ(ChannelToKhz(c.channel), c.khz);
  }
}

TEST(ReadingsConvert, ChannelCheckAcceptsOnlyListedFrequencies) {
  // The list holds MHz while the check answers in kHz. The value asked about may be a channel
  // number or a frequency in kHz: 6 and 2437000 would name the same entry. When nothing matches,
  // the output is the first entry, here 2412000, so a caller gets a usable frequency along with
  // FALSE.
  USHORT list[kChannelListEntries] = {2412, 2437, 2462, 5180};
  struct Case {
    ULONG value;
    BOOLEAN ok;
    ULONG khz;
  };
  for (const Case& c :
       {Case{6, TRUE, 2437000}, Case{2462000, TRUE, 2462000}, Case{36, TRUE, 5180000}, Case{5180000, TRUE, 5180000},
        Case{14, FALSE, 2412000}, Case{2417000, FALSE, 2412000}, Case{210, FALSE, 2412000}, Case{0, FALSE, 2412000}}) {
    SCOPED_TRACE(c.value);
    // Starts at a value no row expects, so a check that left the output unwritten would fail here.
    ULONG khz = 1;
    EXPECT_EQ(ChannelCheck(list, c.value, &khz), c.ok);
    EXPECT_EQ(khz, c.khz);
  }
  // The search stops at the first empty entry.
  USHORT gap[kChannelListEntries] = {2412, 0, 2462};
  ULONG khz = 0;
  EXPECT_FALSE(ChannelCheck(gap, 11, &khz));
  // With no first entry to fall back on, the output is 0 kHz.
  USHORT empty[kChannelListEntries] = {};
  EXPECT_FALSE(ChannelCheck(empty, 1, &khz));
  EXPECT_EQ(khz, 0u);

  // The array is left uninitialised on purpose: copy[4] is 0 only if the conversion also writes
  // the unused entries.
  ULONG copy[kChannelListEntries];
  ChannelListToKhz(list, copy);
  EXPECT_EQ(copy[0], 2412000u);
  EXPECT_EQ(copy[3], 5180000u);
  EXPECT_EQ(copy[4], 0u);
}

TEST(ReadingsConvert, PowerTableIsTenToTheQuarterDecibel) {
  // The index is a power in quarter dBm and the entry is milliwatts, rounded to nearest: index 80
  // is 20 dBm, 10^(80/40) = 100 mW.
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kPowerTable[i], ULONG(std::llround(std::pow(10.0, i / 40.0))));
  }
  // These literals hold the table in place without relying on pow. Index 7 is the last that rounds
  // to 1 (10^0.175 = 1.496), and 255 is the last entry.
  EXPECT_EQ(kPowerTable[7], 1u);
  EXPECT_EQ(kPowerTable[40], 10u);
  EXPECT_EQ(kPowerTable[248], 1584893u);
  EXPECT_EQ(kPowerTable[255], 2371374u);
}

TEST(ReadingsConvert, TransmitPowerLevel) {
  struct Case {
    ULONG dbm;
    BOOLEAN infrastructure;
    ULONG mw;
  };
  // In infrastructure mode 2 dB are added before the table is read: 20 dBm becomes 22 dBm, index
  // 88, 158 mW, against 100 mW in ad hoc mode. That is why 61 with infrastructure equals 63
  // without. 0 dBm gives 1 mW in both modes, although index 8 holds 2. A level of 64 is out of
  // range and gives 0 in either mode.
  for (const Case& c :
       {Case{20, TRUE, 158}, Case{20, FALSE, 100}, Case{0, TRUE, 1}, Case{0, FALSE, 1}, Case{63, FALSE, 1995262},
        Case{61, TRUE, 1995262}, Case{64, TRUE, 0}, Case{64, FALSE, 0}, Case{31, TRUE, 1995}}) {
    SCOPED_TRACE(testing::Message() << c.dbm << (c.infrastructure ? " infrastructure" : " ad hoc"));
    EXPECT_EQ(TxPowerLevelMilliwatts(c.dbm, c.infrastructure), c.mw);
  }
}

TEST(ReadingsConvert, MilliwattsToQuarterDecibels) {
  struct Case {
    ULONG mw, quarterDbm;
  };
  // The exact value is 40 * log10(mW), and fractions in the small rows go up: 2 mW is 12.04 and
  // gives 13, 3 mW is 19.08 and gives 20. Powers below 2 mW are answered as 2 mW, so 0 needs no
  // logarithm. The largest input gives 385, which is beyond the 256 entries of kPowerTable, so a
  // result must be range-checked before it is used as an index.
  for (const Case& c :
       {Case{2, 13}, Case{3, 20}, Case{5, 28}, Case{9, 39}, Case{10, 40}, Case{15, 48}, Case{30, 60}, Case{100, 80},
        Case{1000, 120}, Case{2000, 133}, Case{1, 13}, Case{0, 13}, Case{0xFFFFFFFF, 385}}) {
    SCOPED_TRACE(c.mw);
    EXPECT_EQ(MilliwattsToQuarterDbm(c.mw), c.quarterDbm);
  }
  // Back through the table the result is never more than the power asked for.
  for (ULONG mw = 2; mw <= 2000; ++mw) {
    SCOPED_TRACE(mw);
    const ULONG q = MilliwattsToQuarterDbm(mw);
    // Has to be an ASSERT, because q indexes the table on the next line.
    ASSERT_LT(q, 256u);
    // The limit allows an eighth above the request, in whole milliwatts. For 15 mW the index is
    // 48, where 10^1.2 = 15.85 is stored as 16, just within 15 + 1.
    EXPECT_LE(kPowerTable[q], mw + mw / 8);
  }
}

TEST(ReadingsConvert, SignalQuality) {
  struct Case {
    LONG rssi;
    BOOLEAN associated;
    UCHAR quality;
  };
  // The scale runs linearly from -100 dBm (0) to -50 dBm (15) and drops fractions: -75 is 25 * 15
  // / 50 = 7.5, answered as 7, and -97 is 0.9, answered as 0. Levels outside are held to the ends.
  // An RSSI of exactly 0 counts as no reading and gives 0, while 20 gives 15. Without an
  // association the quality is 0 whatever the level.
  for (const Case& c : {Case{-50, TRUE, 15}, Case{-40, TRUE, 15}, Case{-49, TRUE, 15}, Case{-75, TRUE, 7},
                        Case{-100, TRUE, 0}, Case{-110, TRUE, 0}, Case{-97, TRUE, 0}, Case{-96, TRUE, 1},
                        Case{0, TRUE, 0}, Case{-50, FALSE, 0}, Case{20, TRUE, 15}}) {
    SCOPED_TRACE(testing::Message() << c.rssi << (c.associated ? "" : " not associated"));
    EXPECT_EQ(SignalQualityFromRssi(c.rssi, c.associated), c.quality);
  }
}

TEST(ReadingsConvert, LinkStatusFromAssociationState) {
  // The index is the association state. State 6 is the one entry that depends on the flag: 5 while
  // not associated, 1 once associated. States past the table give 0, as the last check shows with
  // the largest value.
  const USHORT notAssociated[] = {4, 5, 5, 5, 0, 1, 5, 1, 0, 0};
  const USHORT associated[] = {4, 5, 5, 5, 0, 1, 1, 1, 0, 0};
  for (ULONG state = 0; state < 10; ++state) {
    SCOPED_TRACE(state);
    EXPECT_EQ(LinkStatusFromAssociationState(state, FALSE), notAssociated[state]);
    EXPECT_EQ(LinkStatusFromAssociationState(state, TRUE), associated[state]);
  }
  EXPECT_EQ(LinkStatusFromAssociationState(0xFFFFFFFF, TRUE), 0);
}

TEST(ReadingsConvert, LinkSpeed) {
  // Rates count 500 kbit/s and NDIS link speeds count 100 bit/s, hence the factor 5000: 0x6C is
  // 108, giving 540000, or 54 Mbit/s. An unknown rate of 0 is answered as 2 Mbit/s.
  EXPECT_EQ(LinkSpeedFromRate(0x6C), 540000u);
  EXPECT_EQ(LinkSpeedFromRate(2), 10000u);
  EXPECT_EQ(LinkSpeedFromRate(0), 20000u);
}

TEST(ReadingsConvert, NetworkTypeOfRecord) {
  struct Case {
    const char* name;
    uint16_t mhz, rates, basic;
    BOOLEAN extended;
    ULONG type;
  };
  // The types are NDIS numbers: 1 is DS, 2 is OFDM5, 3 is OFDM24. The frequency decides first,
  // with 4001 MHz inside the 5 GHz range and 6000 outside. Below it, one rate above 11 Mbit/s in
  // the supported or basic mask makes the record OFDM24. The records keep the default extended
  // mask 0x0F00, yet the first row stays at 1: extended rates count through the flag the caller
  // passes, not through the record.
  for (const Case& c :
       {Case{"11b rates only", 2437, 0x000F, 0x000F, FALSE, 1}, Case{"12 Mbit/s", 2437, 0x004F, 0x000F, FALSE, 3},
        Case{"6 and 9 Mbit/s are not above 11", 2437, 0x0030, 0x0000, FALSE, 1},
        Case{"12 Mbit/s only in the basic rates", 2437, 0x000F, 0x0040, FALSE, 3},
        Case{"extended rates seen", 2437, 0x0003, 0x0003, TRUE, 3}, Case{"5 GHz", 5180, 0x0FF0, 0x0150, FALSE, 2},
        Case{"4001 MHz", 4001, 0x0001, 0x0001, FALSE, 2}, Case{"6000 MHz is not 5 GHz", 6000, 0x0001, 0x0001, FALSE, 1},
        Case{"bit beyond the table", 2437, 0x8000, 0x0000, FALSE, 1}}) {
    SCOPED_TRACE(c.name);
    BssSpec b;
    b.mhz = c.mhz;
    b.rates = c.rates;
    b.basic = c.basic;
    EXPECT_EQ(NetworkTypeOfRecord(bssRecord(b).data(), kRates, c.extended), c.type);
  }
}

// A BSS list buffer as the card keeps it.
struct BssList {
  // The 0xEE fill makes bytes that BssEntryAppend failed to write visible. The zeroed cursor marks
  // a list not yet started, and the first append, even a refused one, sets the count to 0. Before
  // that, count() would read the fill.
  explicit BssList(ULONG size) : bytes(size, 0xEE) {}
  NDIS_STATUS add(const BssSpec& b) {
    auto r = bssRecord(b);
    return BssEntryAppend(bytes.data(), ULONG(bytes.size()), &cursor, r.data(), ULONG(r.size()), kRates);
  }
  ULONG count() const { return le32(bytes.data()); }
  // The offset is that of the entry in the buffer: 4 for the first, past the count, then the
  // previous offset plus that entry's Length. The copy avoids reading the byte buffer through a
  // struct pointer, and it needs a full structure's worth of bytes from the offset on.
  NDIS_WLAN_BSSID_EX entry(ULONG offset) const {
    NDIS_WLAN_BSSID_EX e;
    std::memcpy(&e, bytes.data() + offset, sizeof e);
    return e;
  }
  std::vector<uint8_t> bytes;
  BssListCursor cursor{};
};

TEST(ReadingsConvert, BssEntryFields) {
  BssList list(2048);
  BssSpec b;
  b.capability = 0x0011;  // ESS, privacy
  b.atim = 7;
  b.beacon = 200;
  ASSERT_EQ(list.add(b), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(list.count(), 1u);
  const NDIS_WLAN_BSSID_EX e = list.entry(4);
  EXPECT_EQ(e.Length, 120u);
  EXPECT_EQ(std::memcmp(e.MacAddress, b.bssid, 6), 0);
  EXPECT_EQ(e.Ssid.SsidLength, 11u);
  EXPECT_EQ(std::memcmp(e.Ssid.Ssid, "KOVANE-TEST", 11), 0);
  EXPECT_EQ(e.Privacy, 1u);
  EXPECT_EQ(e.Rssi, -48);
  EXPECT_EQ(e.NetworkTypeInUse, Ndis802_11OFDM24);
  EXPECT_EQ(e.Configuration.Length, 32u);
  EXPECT_EQ(e.Configuration.BeaconPeriod, 200u);
  EXPECT_EQ(e.Configuration.ATIMWindow, 7u);
  EXPECT_EQ(e.Configuration.DSConfig, 2437000u);
  EXPECT_EQ(e.Configuration.FHConfig.Length, 0u);
  EXPECT_EQ(e.InfrastructureMode, Ndis802_11Infrastructure);
  // The high bit marks the four rates in the basic mask. Comparing all 16 bytes also checks that
  // the four unused places are zero.
  const UCHAR rates[16] = {0x82, 0x84, 0x8B, 0x96, 12, 18, 24, 36, 48, 72, 96, 108};
  EXPECT_EQ(std::memcmp(e.SupportedRates, rates, 16), 0);
  EXPECT_EQ(e.IELength, 0u);
  // Used includes the four bytes of the count: 4 + 120. Used and Free together make up the buffer
  // size.
  EXPECT_EQ(list.cursor.Used, 124u);
  EXPECT_EQ(list.cursor.Write, 124u);
  EXPECT_EQ(list.cursor.Free, 2048u - 124u);
}

TEST(ReadingsConvert, BssEntryNetworkTypesAndModes) {
  struct Case {
    const char* name;
    uint16_t mhz, capability, rates, basic, extended;
    ULONG type, mode, privacy;
    std::vector<UCHAR> stored;
  };
  // The high bit of a stored rate comes from the record's basic mask, not from kRates. In the
  // first row basic is 0x0003, so 0x8B and 0x96 from the table are stored as 0x0B and 0x16. In the
  // 5 GHz row 0x0150 marks bits 4, 6 and 8, so 12, 24 and 48 become 0x8C, 0x98 and 0xB0. Rates are
  // stored without gaps, and those from the extended mask follow in the same array.
  for (const Case& c : std::vector<Case>{
           {"11b access point", 2412, 0x0001, 0x000F, 0x0003, 0, 1, 1, 0, {0x82, 0x84, 0x0B, 0x16}},
           {"ad hoc 11g in the extended rates", 2462, 0x0002, 0x0003, 0x0000, 0x0040, 3, 0, 0, {0x02, 0x04, 0x18}},
           {"5 GHz with privacy",
            5180,
            0x0011,
            0x0FF0,
            0x0150,
            0,
            2,
            1,
            1,
            {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}},
           {"bits beyond the table add nothing", 2437, 0x0001, 0xF001, 0x0001, 0, 1, 1, 0, {0x82}},
       }) {
    SCOPED_TRACE(c.name);
    BssList list(512);
    BssSpec b;
    b.mhz = c.mhz;
    b.capability = c.capability;
    b.rates = c.rates;
    b.basic = c.basic;
    b.extended = c.extended;
    ASSERT_EQ(list.add(b), NDIS_STATUS_SUCCESS);
    const NDIS_WLAN_BSSID_EX e = list.entry(4);
    EXPECT_EQ(ULONG(e.NetworkTypeInUse), c.type);
    EXPECT_EQ(ULONG(e.InfrastructureMode), c.mode);
    EXPECT_EQ(e.Privacy, c.privacy);
    std::vector<UCHAR> stored(e.SupportedRates, e.SupportedRates + 16);
    std::vector<UCHAR> expected = c.stored;
    expected.resize(16, 0);
    EXPECT_EQ(stored, expected);
  }
}

TEST(ReadingsConvert, BssEntriesWithElementsAndTheirLengths) {
  BssList list(2048);
  BssSpec withElements;
  withElements.ies.assign(200, 0x42);
  withElements.ies[0] = 0;  // an SSID element
  withElements.ies[1] = 198;
  BssSpec odd;
  odd.ies = {0xDD, 0x01, 0x77};  // 3 bytes: the entry is padded to 124
  BssSpec plain;
  ASSERT_EQ(list.add(withElements), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(list.add(odd), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(list.add(plain), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(list.count(), 3u);

  NDIS_WLAN_BSSID_EX e = list.entry(4);
  // The length is 120 plus the element bytes, rounded up to a multiple of four, which gives 320
  // for 200 bytes. The elements themselves start at 116, because the structure's 120 bytes already
  // include their first byte and its padding.
  EXPECT_EQ(e.Length, 320u);
  EXPECT_EQ(e.IELength, 200u);
  EXPECT_EQ(std::memcmp(list.bytes.data() + 4 + 116, withElements.ies.data(), 200), 0);
  e = list.entry(4 + 320);
  EXPECT_EQ(e.Length, 124u);
  EXPECT_EQ(e.IELength, 3u);
  EXPECT_EQ(list.bytes[4 + 320 + 116 + 2], 0x77);
  EXPECT_EQ(list.bytes[4 + 320 + 116 + 3], 0);  // padding is zero, not what the buffer held
  e = list.entry(4 + 320 + 124);
  EXPECT_EQ(e.Length, 120u);
  EXPECT_EQ(list.cursor.Used, 4u + 320 + 124 + 120);
  // Beyond the last entry the buffer was cleared when the list started.
  EXPECT_EQ(list.bytes[list.cursor.Write], 0);
}

TEST(ReadingsConvert, BssListNeverGrowsBeyondItsBuffer) {
  // Room for exactly one plain entry.
  BssList list(4 + 120);
  ASSERT_EQ(list.add(BssSpec{}), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(list.add(BssSpec{}), NDIS_STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list.cursor.Free, 0u);

  // 120 + 1 element byte fits the room left, but the entry's padded length does not.
  BssList tight(4 + 121);
  BssSpec one;
  one.ies = {0x01};
  EXPECT_EQ(tight.add(one), NDIS_STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(tight.count(), 0u);
  BssList room(4 + 124);
  EXPECT_EQ(room.add(one), NDIS_STATUS_SUCCESS);
}

TEST(ReadingsConvert, MalformedBssRecordsAreRefused) {
  BssList list(2048);
  BssSpec b;
  b.ies = {1, 2, 3, 4};
  // The record is 68 bytes long and says it has 4 element bytes. A given length of 67 contradicts
  // that, and 63 does not even cover the fixed part.
  auto r = bssRecord(b);
  // Elements said to run past the record.
  EXPECT_EQ(BssEntryAppend(list.bytes.data(), 2048, &list.cursor, r.data(), ULONG(r.size()) - 1, kRates),
            NDIS_STATUS_INVALID_DATA);
  // Shorter than the fixed part.
  EXPECT_EQ(BssEntryAppend(list.bytes.data(), 2048, &list.cursor, r.data(), 63, kRates), NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(list.count(), 0u);
  // The same cursor is used again after two refusals, so a refused record must leave it unchanged.
  EXPECT_EQ(BssEntryAppend(list.bytes.data(), 2048, &list.cursor, r.data(), ULONG(r.size()), kRates),
            NDIS_STATUS_SUCCESS);
  EXPECT_EQ(list.count(), 1u);
  // A long SSID length byte is held to 32.
  b.ies.clear();
  r = bssRecord(b);
  // The limit matters because the entry's SSID array has 32 bytes: copying 200 would overwrite the
  // fields after it.
  r[14] = 200;
  EXPECT_EQ(BssEntryAppend(list.bytes.data(), 2048, &list.cursor, r.data(), ULONG(r.size()), kRates),
            NDIS_STATUS_SUCCESS);
  EXPECT_EQ(list.entry(4 + 124).Ssid.SsidLength, 32u);
}

TEST(ReadingsConvert, Dot11StatisticsFromTheBlock) {
  std::vector<uint8_t> block(1536, 0);
  struct Field {
    ULONG offset;
    size_t recordOffset;  // of the LARGE_INTEGER in NDIS_802_11_STATISTICS
  };
  const Field fields[] = {
      {908, offsetof(NDIS_802_11_STATISTICS, TransmittedFragmentCount)},
      {912, offsetof(NDIS_802_11_STATISTICS, MulticastTransmittedFrameCount)},
      {64, offsetof(NDIS_802_11_STATISTICS, FailedCount)},
      {916, offsetof(NDIS_802_11_STATISTICS, RetryCount)},
      {920, offsetof(NDIS_802_11_STATISTICS, MultipleRetryCount)},
      {1088, offsetof(NDIS_802_11_STATISTICS, RTSSuccessCount)},
      {1092, offsetof(NDIS_802_11_STATISTICS, RTSFailureCount)},
      {924, offsetof(NDIS_802_11_STATISTICS, ACKFailureCount)},
      {228, offsetof(NDIS_802_11_STATISTICS, FrameDuplicateCount)},
      {928, offsetof(NDIS_802_11_STATISTICS, ReceivedFragmentCount)},
      {932, offsetof(NDIS_802_11_STATISTICS, MulticastReceivedFrameCount)},
      {1076, offsetof(NDIS_802_11_STATISTICS, FCSErrorCount)},
  };
  // Each field gets its own number, so two swapped offsets are noticed. The set top bit shows that
  // a counter is widened without its sign: the high half has to be 0, not 0xFFFFFFFF.
  ULONG value = 0x80000001;
  for (const Field& f : fields) putLe32(block.data() + f.offset, value++);
  putLe32(block.data() + 936, 0x936);
  putLe32(block.data() + 940, 0x940);
  NDIS_802_11_STATISTICS record;
  // The pattern exposes parts the conversion leaves unwritten, the high halves above all.
  std::memset(&record, 0xAB, sizeof record);
  DriverCounters counters{};
  Dot11StatisticsFromBlock(block.data(), &record, &counters);
  EXPECT_EQ(record.Length, 104u);
  uint8_t bytes[104];
  std::memcpy(bytes, &record, sizeof bytes);
  value = 0x80000001;
  for (const Field& f : fields) {
    SCOPED_TRACE(f.offset);
    EXPECT_EQ(le32(bytes + f.recordOffset), value++);
    EXPECT_EQ(le32(bytes + f.recordOffset + 4), 0u);  // high half
  }
  // These two words of the block have no place in the record checked above and go to the driver's
  // counters instead.
  EXPECT_EQ(counters.RadioReceiveNoBuffer, 0x936u);
  EXPECT_EQ(counters.RadioReceiveErrors, 0x940u);
}

TEST(ReadingsConvert, TrafficCountersRecord) {
  DriverCounters c{};
  c.DirectedBytesSent = 11;
  c.MulticastBytesSent = 22;
  c.DirectedBytesReceived = 33;
  c.MulticastBytesReceived = 44;
  // A frame count has no place in this record, so 55 must not appear in it. The loop checks all 44
  // words, and the four byte counts may stand at offsets 12, 16, 52 and 56 only.
  c.FramesSent = 55;
  const TrafficCountersRecord r = TrafficCountersFrom(c);
  uint8_t bytes[176];
  std::memcpy(bytes, &r, sizeof bytes);
  for (ULONG off = 0; off < 176; off += 4) {
    SCOPED_TRACE(off);
    const ULONG expected = off == 12 ? 11 : off == 16 ? 22 : off == 52 ? 33 : off == 56 ? 44 : 0;
    EXPECT_EQ(le32(bytes + off), expected);
  }
}

}  // namespace
