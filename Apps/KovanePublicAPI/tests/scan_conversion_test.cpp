// The conversion of the service's scan entries into KAPI_SSIDInformation_1 and the walk of a
// scan-list answer: channels of both bands, quality edges, modes, unknown types, SSID lengths
// that overrun their field, and lists whose entries are malformed or do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kapi/status.h"
#include "plat/byteorder.h"
#include "plat/gcc_false_positive.h"

namespace {

using Bytes = std::vector<BYTE>;

// Describes one scan entry with usable defaults, so each test sets just the fields it is about.
// EntryBytes lays it out as the service's bytes, and Convert or List feeds those bytes to the
// library. The claimed SSID length is kept apart from the real text so that the two can disagree.
struct Entry {
  std::string ssid;
  DWORD ssidLength;  // as the entry claims it
  LONG rssi = -60;
  DWORD type = 1;  // network type in use
  DWORD khz = 2412000;
  DWORD mode = 1;
  DWORD privacy = 0;
  DWORD length = kapi::kScanEntrySize;
  BYTE mac = 1;
};

// Fields go to fixed offsets, little-endian; bytes that are not stored stay zero. The buffer keeps
// its full size even when e.length claims another.
Bytes EntryBytes(const Entry& e) {
  Bytes b(kapi::kScanEntrySize, 0);
  plat::StoreLe32(b.data(), e.length);
  const BYTE mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, e.mac};
  std::memcpy(b.data() + 4, mac, 6);
  plat::StoreLe32(b.data() + 12, e.ssidLength);
  // The cap of 32 keeps a longer string from running into the privacy word at offset 48.
  std::memcpy(b.data() + 16, e.ssid.data(), std::min<size_t>(e.ssid.size(), 32));
  plat::StoreLe32(b.data() + 48, e.privacy);
  plat::StoreLe32(b.data() + 52, DWORD(e.rssi));
  plat::StoreLe32(b.data() + 56, e.type);
  plat::StoreLe32(b.data() + 60, 32);
  plat::StoreLe32(b.data() + 72, e.khz);
  plat::StoreLe32(b.data() + 92, e.mode);
  return b;
}

KAPI_SSIDInformation_1 Convert(const Entry& e) {
  Bytes b = EntryBytes(e);
  KAPI_SSIDInformation_1 info;
  // The fill makes unwritten fields visible: a test that expects zero passes only if the converter
  // stored that zero.
  std::memset(&info, 0xCC, sizeof info);
  kapi::ConvertScanEntry(b.data(), &info);
  return info;
}

// Stops at the first zero unit, so it relies on the converter having terminated the field.
std::u16string Ssid(const KAPI_SSIDInformation_1& info) {
  return std::u16string(info.pszSSID, std::char_traits<char16_t>::length(info.pszSSID));
}

// Frequency is kHz / 1000, and the type decides whether a channel is given: 5180000 with type 2
// gives 5180 and (5180 - 5000) / 5 = 36, while type 4 keeps 5180 but reports channel 0. For 4920
// the same sum is -16, which is 240 as an unsigned byte. Modes 0 and 1 pass through; the others
// tested become 2.
TEST(ScanConversion, ChannelsTypesAndModes) {
  const struct {
    const char* what;
    DWORD type, khz, mode;
    DWORD phy, frequency, channel, opMode;
  } cases[] = {
      {"5 GHz 5180", 2, 5180000, 1, KAPI_802_11a, 5180, 36, 1},
      {"5 GHz below 5000 (4920)", 2, 4920000, 1, KAPI_802_11a, 4920, 240, 1},
      {"2.4 GHz 2412 (b)", 1, 2412000, 1, KAPI_802_11b, 2412, 1, 1},
      {"2.4 GHz 2484 (b)", 1, 2484000, 0, KAPI_802_11b, 2484, 14, 0},
      {"2.4 GHz 2437 (g)", 3, 2437000, 1, KAPI_802_11g, 2437, 6, 1},
      {"unknown type: no channel", 0, 2437000, 1, KAPI_802_11_UNKNOWN, 2437, 0, 1},
      {"type 4: unknown", 4, 5180000, 1, KAPI_802_11_UNKNOWN, 5180, 0, 1},
      {"mode 2: any other", 1, 2412000, 2, KAPI_802_11b, 2412, 1, 2},
      {"mode 7: any other", 1, 2412000, 7, KAPI_802_11b, 2412, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e{"net", 3};
    e.type = c.type;
    e.khz = c.khz;
    e.mode = c.mode;
    KAPI_SSIDInformation_1 info = Convert(e);
    EXPECT_EQ(info.dwVersion, 1u);
    EXPECT_EQ(info.dwType, DWORD(KAPI_SSID_INFORMATION_TYPE));
    EXPECT_EQ(info.pszFName[0], 0);
    EXPECT_EQ(DWORD(info.dw80211Type), c.phy);
    EXPECT_EQ(info.dwFrequency, c.frequency);
    EXPECT_EQ(info.dwChannel, c.channel);
    EXPECT_EQ(DWORD(info.dwOpMode), c.opMode);
    EXPECT_EQ(info.dwReserved, 0u);
  }
}

// The rows sit on both sides of each edge: -81 gives 1 and -80 gives 2, then one step more every
// 10 dB up to 5 from -50. The strength itself is passed on unclamped, even at 30.
TEST(ScanConversion, QualityFollowsTheRssiAndIsNeverZero) {
  const struct {
    LONG rssi;
    DWORD quality;
  } cases[] = {{-120, 1}, {-81, 1}, {-80, 2}, {-71, 2}, {-70, 3}, {-61, 3},
               {-60, 4},  {-51, 4}, {-50, 5}, {0, 5},   {30, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rssi);
    Entry e{"q", 1};
    e.rssi = c.rssi;
    KAPI_SSIDInformation_1 info = Convert(e);
    EXPECT_EQ(DWORD(info.dwSignalQuality), c.quality);
    EXPECT_EQ(info.nSignalStrength, c.rssi);
  }
}

TEST(ScanConversion, TheSsidIsReadWithinItsField) {
  const std::string full(32, 'x');
  const struct {
    const char* what;
    std::string bytes;
    DWORD claimed;
    std::u16string shown;
  } cases[] = {
      {"as claimed", "office", 6, u"office"},
      {"shorter claim", "office", 3, u"off"},
      {"empty", "", 0, u""},
      {"32 bytes, unterminated", full, 32, std::u16string(32, u'x')},
      {"claims 33", full, 33, std::u16string(32, u'x')},
      {"claims 0xFFFFFFFF", full, 0xFFFFFFFF, std::u16string(32, u'x')},
      {"code page bytes", "caf\xE9", 4, u"caf\u00E9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e{c.bytes, c.claimed};
    // Privacy follows the SSID field directly, so its byte 1 would appear as a 33rd character if a
    // claim of 33 were believed.
    e.privacy = 1;
    KAPI_SSIDInformation_1 info = Convert(e);
    EXPECT_EQ(Ssid(info), c.shown);
    EXPECT_EQ(info.pszSSID[KAPI_MAX_SSID_LENGTH - 1], 0) << "the field stays terminated";
    EXPECT_EQ(info.bSecurityEnabled, 1u);
    const BYTE mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 1};
    EXPECT_EQ(std::memcmp(info.macAddr, mac, 6), 0);
  }
}

// A list of `count` good entries, then whatever `tail` holds.
Bytes List(int count, const Bytes& tail = {}) {
  Bytes list;
  // Names run "n0", "n1" and so on with a claimed length of 2, so count must not exceed 10.
  for (int i = 0; i < count; ++i) {
    KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
    Entry e{"n" + std::to_string(i), 2};
    KV_GCC_FALSE_POSITIVE_END
    e.mac = BYTE(i);
    Bytes b = EntryBytes(e);
    list.insert(list.end(), b.begin(), b.end());
  }
  list.insert(list.end(), tail.begin(), tail.end());
  return list;
}

// Room counts in whole 240-byte records: 2 * 240 + 239 = 719 bytes hold two.
TEST(ScanConversion, TheListEndsAtItsFirstMalformedEntryAndAtTheRoom) {
  Entry bad{"bad", 3};
  const struct {
    const char* what;
    Bytes answer;
    DWORD room;
    DWORD written;
  } cases[] = {
      {"three entries, room for all", List(3), 3 * 240, 3},
      {"room for two and a half", List(3), 2 * 240 + 239, 2},
      {"room for none", List(3), 239, 0},
      {"length word 0 ends the list",
       List(2,
            [&] {
              Entry e = bad;
              e.length = 0;
              return EntryBytes(e);
            }()),
       10 * 240, 2},
      {"length word 120 ends the list",
       List(1,
            [&] {
              Entry e = bad;
              e.length = 120;
              Bytes b = EntryBytes(e);
              // A good entry follows the bad one, which shows that the walk stops there instead of
              // skipping ahead.
              Bytes more = EntryBytes(Entry{"after", 5});
              b.insert(b.end(), more.begin(), more.end());
              return b;
            }()),
       10 * 240, 1},
      {"an entry cut short by the answer's end",
       List(2,
            [&] {
              Bytes b = EntryBytes(bad);
              // The length word survives the cut and is still valid, so only the count of
              // remaining bytes can reject this entry.
              b.resize(60);
              return b;
            }()),
       10 * 240, 2},
      {"an empty answer", Bytes(), 10 * 240, 0},
      {"a zeroed answer", Bytes(kapi::kScanListSize, 0), 10 * 240, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The spare 240 bytes past the room catch a record, whole or partial, written beyond the
    // limit.
    Bytes out(c.room + 240, 0xEE);
    EXPECT_EQ(kapi::ConvertScanList(c.answer, out.data(), c.room), c.written);
    for (DWORD i = 0; i < c.written; ++i) {
      KAPI_SSIDInformation_1 info;
      std::memcpy(&info, out.data() + i * 240, sizeof info);
      EXPECT_EQ(Ssid(info), u"n" + std::u16string(1, char16_t(u'0' + i)));
      EXPECT_EQ(info.macAddr[5], BYTE(i));
    }
    // Nothing beyond the records written.
    for (size_t i = c.written * 240; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
  }
  // A whole answer of entries: as many as it holds (305), each in its place.
  Bytes full;
  while (full.size() + kapi::kScanEntrySize <= kapi::kScanListSize) {
    Bytes b = EntryBytes(Entry{"f", 1});
    full.insert(full.end(), b.begin(), b.end());
  }
  // Room for 400 records exceeds the 305 entries, so here the answer's size sets the count, not
  // the room.
  Bytes out(400 * 240);
  EXPECT_EQ(kapi::ConvertScanList(full, out.data(), DWORD(out.size())), kapi::kScanListSize / kapi::kScanEntrySize);
}

}  // namespace
