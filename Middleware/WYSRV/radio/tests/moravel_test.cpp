// The second radio type: its request records byte for byte, its country and rate tables,
// its capabilities, and what each slot sends (or does not send) over recorded channels.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "fake_channel.h"
#include "plat/byteorder.h"
#include "wys/moravel_records.h"
#include "wys/radio_ops.h"

namespace {

using radiotest::Bytes;
using radiotest::FakeChannel;
using radiotest::OidAnswer;
using radiotest::WordAt;

// Copies the object as it lies in memory, padding included, so a change in a record's packing or
// size shows up as a byte difference.
template <class T>
Bytes BytesOf(const T& record) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&record);
  return Bytes(p, p + sizeof(record));
}

// Writes each value low byte first, whatever the host order: 0xAA becomes AA 00.
Bytes Le16s(std::initializer_list<WORD> values) {
  Bytes b;
  for (WORD v : values) {
    b.push_back(BYTE(v));
    b.push_back(BYTE(v >> 8));
  }
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The first word of each record is its full length, itself included. The channel record is 4 + 4 +
// 8 = 16 bytes. The statistics request is 4 + 4 + 4 + 34 + 32 = 78, where the 34 bytes are a count
// of 8 and eight pairs of 16-bit values. The two header cases are 8 bytes long but already state
// the length of header plus payload.
TEST(MoravelRecords, ByteForByte) {
  struct Case {
    const char* name;
    Bytes record;
    Bytes expected;
  };
  const Case cases[] = {
      {"channel", BytesOf(wys::MoravelChannelRecord()), Cat({radiotest::Word(16), Le16s({1, 0}), Bytes(8, 0)})},
      {"signal", BytesOf(wys::MoravelSignalRecord()), Cat({radiotest::Word(18), Le16s({1, 0}), Bytes(10, 0)})},
      {"profile applied", BytesOf(wys::MoravelProfileRecord()), Cat({radiotest::Word(16), Le16s({1, 0}), Bytes(8, 0)})},
      {"statistics", BytesOf(wys::MoravelStatisticsRequest()),
       Cat({radiotest::Word(78), Le16s({1, 1}), Bytes(4, 0),
            Le16s({8, 0xAA, 4, 0x4E, 4, 0x4F, 4, 0xF8, 4, 0x54, 4, 0xF9, 4, 0xFA, 4, 0x75, 4}), Bytes(32, 0)})},
      {"mandatory AP header", BytesOf(wys::MoravelHeader(18, 1, 0)), Cat({radiotest::Word(18), Le16s({1, 0})})},
      {"voice mode header", BytesOf(wys::MoravelHeader(14, 2, 0)), Cat({radiotest::Word(14), Le16s({2, 0})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.record, c.expected);
  }
}

TEST(MoravelTables, CountriesInOrderEndedByAnEmptyCode) {
  const std::string expected =
      "IR AR AU AT BH BL BE BO BR BG CA CL CN CO CR HR CZ DK EC EE FI FR DE GR GT HK HU IS IN ID IE IL IT JP JO "
      "KW LV LI LT LU MY MX MA NL NZ NO OM PA PE PH PL PT QA RO RU SA SG SK SI ZA KR ES LK SE CH TW TH TR AE UA "
      "UK US UY VE";
  std::string codes;
  const MORAVEL_COUNTRY* table = wys::MoravelCountryTable();
  size_t n = 0;
  // The table carries no length; an empty code ends it, so the counted rows leave that last entry
  // out.
  for (; table[n].szCode[0]; ++n) {
    if (n) codes += ' ';
    // The codes are joined in table order and compared as one string, so a moved, missing or
    // doubled country fails as surely as a wrong one.
    codes += std::string(table[n].szCode, 2);
    EXPECT_EQ(table[n].szCode[2], 0);
    EXPECT_EQ(table[n].szCode[3], 0);
  }
  EXPECT_EQ(n, MORAVEL_COUNTRY_COUNT);
  EXPECT_EQ(codes, expected);

  // The list form: {letter, letter, 0, fourth byte untouched}, whole entries only.
  Bytes list(2048, 0xAB);
  // The return value is in bytes: 74 entries of 4 make 296.
  EXPECT_EQ(wys::WriteMoravelCountryList(list.data(), DWORD(list.size())), 74u * 4);
  EXPECT_EQ((Bytes(list.begin(), list.begin() + 8)), (Bytes{'I', 'R', 0, 0xAB, 'A', 'R', 0, 0xAB}));
  EXPECT_EQ(list[74 * 4], 0xAB) << "nothing past the last entry";
  // Ten bytes hold two whole entries, so 8 are reported and the last two bytes stay untouched.
  Bytes small(10, 0xAB);
  EXPECT_EQ(wys::WriteMoravelCountryList(small.data(), 10), 8u);
  EXPECT_EQ(small[8], 0xAB);
}

TEST(MoravelTables, RatesAndAnIndexOutsideTheTable) {
  const DWORD expected[] = {1, 1, 2, 2, 5, 5, 5, 5, 11, 0, 0};
  for (DWORD i = 0; i < 11; ++i) EXPECT_EQ(wys::MoravelRate(i), expected[i]) << i;
  // The largest index shows that the bound is checked before the table is read; an index taken
  // from a driver's answer reaches this function in the statistics slot.
  EXPECT_EQ(wys::MoravelRate(0xFFFFFFFFu), 0u);
}

TEST(MoravelTables, CapabilitiesColumn) {
  WYS_RadioCaps caps;
  // With this fill, a field the function forgets reads 0xEEEEEEEE instead of passing as zero.
  std::memset(&caps, 0xEE, sizeof(caps));
  wys::FillMoravelCaps(&caps);
  const BYTE* b = reinterpret_cast<const BYTE*>(&caps);
  // Pairs of byte offset and value, read as raw words so that the layout is tested along with the
  // values. The loop below requires zero at each offset not listed, which means 0 and 72 to 104.
  const std::pair<size_t, DWORD> fields[] = {
      {4, 1},  {8, 1},  {12, 0x1F}, {16, 0x7D}, {20, 0x13}, {24, 0x01}, {28, 0x1F}, {32, 1},   {36, 0},   {40, 1},
      {44, 1}, {48, 1}, {52, 1},    {56, 1},    {60, 1},    {64, 1},    {68, 0},    {108, 12}, {112, 50}, {116, 84}};
  std::set<size_t> listed;
  for (auto [offset, value] : fields) {
    EXPECT_EQ(WordAt(b, offset), value) << "offset " << offset;
    listed.insert(offset);
  }
  for (size_t off = 0; off < 120; off += 4) {
    if (!listed.count(off)) {
      EXPECT_EQ(WordAt(b, off), 0u) << "offset " << off;
    }
  }
  EXPECT_EQ(std::u16string(caps.szRadioName), u"ZEPHRAD");
}

// ---- Slots -----------------------------------------------------------------------------------

WCHAR g_profileCountry[WYS_COUNTRY_CODE_LEN] = {};
// The context calls this for the current profile's country. It takes no context argument, so a
// test passes the code through the global, and the destination must have room for
// WYS_COUNTRY_CODE_LEN characters.
void ProfileCountry(WCHAR* code) { std::memcpy(code, g_profileCountry, sizeof(g_profileCountry)); }

// Gives each test the second radio type's table, two separate recording channels and one request
// buffer. Keeping the channels apart lets a test prove which one a slot used, or that it used
// neither.
class MoravelSlots : public ::testing::Test {
 protected:
  MoravelSlots() : buffer(40960, 0) {
    // The table is obtained through the selection by radio type, so that path is tested too.
    // EXPECT is used because ASSERT cannot return from a constructor.
    EXPECT_TRUE(RalSelectForRadioType(WYS_RADIO_TYPE_MORAVEL, &ops, nullptr));
    radio.loopback = &loopback;
    radio.adapter = &adapter;
    radio.currentCountryCode = ProfileCountry;
  }

  // Lays out a request in the shared buffer: five header words with the function at byte 4 and the
  // data length at 16, then the data from byte 20. The input length is 24 plus the data size, so
  // 16 data bytes give 40. Each call overwrites the whole buffer, so an earlier answer must be
  // checked before the next request is built.
  wys::RadioRequest Request(DWORD function, const Bytes& data = {}) {
    // The fill keeps bytes a slot fails to write from passing as zeros.
    std::fill(buffer.begin(), buffer.end(), 0x5C);
    const DWORD header[5] = {0, function, 0, 0, DWORD(data.size())};
    std::memcpy(buffer.data(), header, sizeof(header));
    if (!data.empty()) std::memcpy(buffer.data() + 20, data.data(), data.size());
    return wys::RadioRequest{buffer.data(), DWORD(buffer.size()), DWORD(24 + data.size())};
  }
  // Skips the 20 header bytes and returns the first n bytes of the answer's data.
  Bytes DataBytes(size_t n) const { return Bytes(buffer.begin() + 20, buffer.begin() + 20 + n); }

  FakeChannel loopback, adapter;
  wys::RadioContext radio;
  WYS_RadioOps ops{};
  Bytes buffer;
};

TEST_F(MoravelSlots, RegulatoryAndDeviceSlotsSucceedWithoutSending) {
  const DWORD frequency = 2412000;
  WYS_Profile scan{};
  scan.dwSmartScan = 1;
  scan.dwChannelMask24 = 0x421;
  char code[4] = {'U', 'S', 0, 0};
  EXPECT_TRUE(ops.Ral_SetCountryCode(&radio, code));
  EXPECT_TRUE(ops.Ral_SetBand(&radio, 7));
  EXPECT_TRUE(ops.Ral_Set80211dMode(&radio, 1));
  EXPECT_TRUE(ops.Ral_SetFrequency(&radio, &frequency));
  EXPECT_TRUE(ops.Ral_SetNetworkTime(&radio, 1));
  EXPECT_TRUE(ops.Ral_DeviceCommand(&radio));
  EXPECT_EQ(ops.Ral_DeviceCommandDirect(&radio), 0u);
  EXPECT_TRUE(ops.Ral_SetScanFrequencies(&radio, &scan));
  // The slot succeeds but has no list to give: the first entry keeps its 7 while the count goes
  // from 99 to 0, so callers must go by the count and not by the buffer.
  DWORD list[64] = {7};
  DWORD bytes = 99;
  EXPECT_TRUE(ops.Ral_GetFrequencyList(&radio, &loopback, list, &bytes));
  EXPECT_EQ(list[0], 7u) << "the buffer stays as it is";
  EXPECT_EQ(bytes, 0u);
  wys::RadioRequest r = Request(20, radiotest::Word(6));
  ops.Ral_ApiSetChannel(&radio, &r);
  EXPECT_EQ(r.status, 0u);
  // Nothing clears the calls in this test, so these two checks cover all the slots called above.
  EXPECT_TRUE(loopback.calls.empty());
  EXPECT_TRUE(adapter.calls.empty());

  // The scan-frequency tests of the first radio type still refuse.
  for (auto change : {+[](WYS_Profile& p) { p.dwSmartScan = 0; }, +[](WYS_Profile& p) { p.dwScanMode = 1; },
                      +[](WYS_Profile& p) { p.dwChannelMask24 = 0; }}) {
    // A new copy for each change, so every refusal has exactly one cause: smart scan off, scan
    // mode 1, or an empty 2.4 GHz mask.
    WYS_Profile p = scan;
    change(p);
    EXPECT_FALSE(ops.Ral_SetScanFrequencies(&radio, &p));
  }
}

TEST_F(MoravelSlots, AccessPointCountryIsTheCurrentProfiles) {
  struct Case {
    std::u16string profile;
    std::string expected;
  };
  // A blank profile country is reported as WW; a real one passes through unchanged.
  for (const Case& c : {Case{u"  ", "WW"}, Case{u"DE", "DE"}, Case{u"US", "US"}}) {
    SCOPED_TRACE(c.expected);
    // Cleared first because the copy below brings only two characters and no terminator.
    std::memset(g_profileCountry, 0, sizeof(g_profileCountry));
    std::memcpy(g_profileCountry, c.profile.data(), c.profile.size() * 2);
    // Starts as ones so that the two trailing zero bytes must come from the slot.
    char code[4] = {1, 1, 1, 1};
    DWORD bytes = 0;
    EXPECT_TRUE(ops.Ral_GetApCountryCode(&radio, &loopback, code, &bytes));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(std::string(code, 4), c.expected + std::string(2, '\0'));
    wys::RadioRequest r = Request(66);
    // The request form gives the same four bytes, with an output size of 28 made of 24 plus 4.
    ops.Ral_ApiGetCountryCode(&radio, &r, 28);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(WordAt(buffer.data(), 12), 28u);
    EXPECT_EQ(DataBytes(4), Cat({Bytes(c.expected.begin(), c.expected.end()), Bytes(2, 0)}));
  }
  EXPECT_TRUE(loopback.calls.empty());
  EXPECT_TRUE(adapter.calls.empty());
}

TEST_F(MoravelSlots, CountryListsComeFromTheBuiltInTable) {
  // Zeroed beforehand because the list writer leaves each entry's fourth byte alone; that is why
  // IR is followed by two zeros below.
  Bytes list(2048, 0);
  DWORD bytes = 0;
  EXPECT_TRUE(ops.Ral_GetCountryList(&radio, &loopback, list.data(), &bytes));
  EXPECT_EQ(bytes, 74u * 4);
  EXPECT_EQ((Bytes(list.begin(), list.begin() + 4)), (Bytes{'I', 'R', 0, 0}));
  for (auto slot : {ops.Ral_ApiGetCountryList, ops.Ral_ApiGetCountrySuperset}) {
    wys::RadioRequest r = Request(67);
    // 2072 is 24 plus the 2048 bytes of list.
    slot(&radio, &r, 2072);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(WordAt(buffer.data(), 12), 2072u);
    EXPECT_EQ(WordAt(buffer.data(), 16), 2048u);
    EXPECT_EQ(DataBytes(8), (Bytes{'I', 'R', 0, 0, 'A', 'R', 0, 0}));
    // Byte 316 is the first after the last entry. It held 0x5C before the call, so zero here means
    // the slot cleared the area itself.
    EXPECT_EQ(buffer[20 + 74 * 4], 0) << "the rest of the 2048 bytes is zero";
  }
  EXPECT_TRUE(adapter.calls.empty());
}

TEST_F(MoravelSlots, ChannelRecordsOnBothChannels) {
  Bytes answer = BytesOf(wys::MoravelChannelRecord());
  // The driver returns the channel in the word at byte 12, the last of the 16-byte record.
  plat::StoreLe32(answer.data() + 12, 11);
  loopback.Answer(OID_MORAVEL_CHANNEL, OidAnswer{0, answer, {}});
  adapter.Answer(OID_MORAVEL_CHANNEL, OidAnswer{0, answer, {}});

  DWORD channel = 0, bytes = 0;
  EXPECT_TRUE(ops.Ral_GetChannel(&radio, &loopback, &channel, &bytes));
  EXPECT_EQ(channel, 11u);
  EXPECT_EQ(bytes, 4u);
  ASSERT_EQ(loopback.calls.size(), 1u);
  // The query carries a record as input, and it must be the blank one, not something left from an
  // answer.
  EXPECT_EQ(loopback.calls[0].data, BytesOf(wys::MoravelChannelRecord())) << "the record sent";

  wys::RadioRequest r = Request(21, Bytes(16, 0));
  ops.Ral_ApiGetChannel(&radio, &r, 40);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(WordAt(buffer.data(), 4), 21u);
  // The two lengths differ on purpose: 28 is 24 plus the 4-byte channel, while the data length
  // stays at the request's 16, with the 12 bytes after the channel cleared.
  EXPECT_EQ(WordAt(buffer.data(), 12), 28u);
  EXPECT_EQ(WordAt(buffer.data(), 16), 16u);
  EXPECT_EQ(DataBytes(16), Cat({radiotest::Word(11), Bytes(12, 0)}));
  ASSERT_EQ(adapter.calls.size(), 1u);
  EXPECT_EQ(adapter.calls[0].data, BytesOf(wys::MoravelChannelRecord()));

  wys::RadioRequest small = Request(21);
  // 28 bytes would hold the answer, but the driver's 16-byte record needs 24 + 16 = 40. The slot
  // refuses and reports that size for the caller to retry with.
  ops.Ral_ApiGetChannel(&radio, &small, 28);
  EXPECT_EQ(small.status, 0xC0000023u);
  EXPECT_EQ(small.information, 40u) << "room for the driver's record";
}

TEST_F(MoravelSlots, MandatoryAccessPointAndVoiceModeCarryTheirHeaders) {
  const Bytes address = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The services API sends the address at offset 12 of 18 data bytes.
  wys::RadioRequest set = Request(17, Cat({Bytes(12, 0x77), address}));
  ops.Ral_ApiSetMandatoryAp(&radio, &set);
  EXPECT_EQ(set.status, 0u);
  ASSERT_EQ(adapter.SetsOf(OID_MORAVEL_MANDATORY_AP).size(), 1u);
  // The header replaces the first 8 of the 18 data bytes; the next 4 and the address at 12 go
  // through as the caller gave them.
  EXPECT_EQ(adapter.SetsOf(OID_MORAVEL_MANDATORY_AP)[0].data,
            Cat({radiotest::Word(18), Le16s({1, 0}), Bytes(4, 0x77), address}));

  Bytes answer = Cat({radiotest::Word(18), Le16s({1, 0}), Bytes(4, 0), address});
  adapter.Answer(OID_MORAVEL_MANDATORY_AP, OidAnswer{0, answer, {}});
  wys::RadioRequest get = Request(19, Bytes(6, 0));
  ops.Ral_ApiGetMandatoryAp(&radio, &get);
  EXPECT_EQ(get.status, 0u);
  EXPECT_EQ(WordAt(buffer.data(), 16), 18u);
  // The address moves from offset 12 of the driver's record to the start of the data, and the
  // other 12 bytes are cleared. The request brought only 6 data bytes, yet a full 18-byte record
  // is sent and returned.
  EXPECT_EQ(DataBytes(18), Cat({address, Bytes(12, 0)}));
  EXPECT_EQ(adapter.calls.back().data, Cat({radiotest::Word(18), Le16s({1, 0}), Bytes(10, 0)}));

  wys::RadioRequest voice = Request(77, Cat({Bytes(8, 0x33), Bytes{1, 2, 3, 4, 5, 6}}));
  ops.Ral_ApiSetVoiceMode(&radio, &voice);
  EXPECT_EQ(voice.status, 0u);
  ASSERT_EQ(adapter.SetsOf(OID_MORAVEL_VOICE_MODE).size(), 1u);
  // The same pattern with a 14-byte record: the header overwrites the first 8 bytes and the 6
  // behind it are kept.
  EXPECT_EQ(adapter.SetsOf(OID_MORAVEL_VOICE_MODE)[0].data,
            Cat({radiotest::Word(14), Le16s({2, 0}), Bytes{1, 2, 3, 4, 5, 6}}));

  // Data shorter than the record is refused before anything is sent.
  const size_t before = adapter.calls.size();
  wys::RadioRequest shortSet = Request(17, address);
  ops.Ral_ApiSetMandatoryAp(&radio, &shortSet);
  EXPECT_EQ(shortSet.status, 0xC0010015u);
  EXPECT_EQ(adapter.calls.size(), before);
}

// Neither the power value nor the mode reaches the driver: modes 0, 1 and 5 all send the same
// constant record, where the first radio type refuses a mode it does not know. The result follows
// the status of that one set.
TEST_F(MoravelSlots, TransmitPowerSendsTheProfileRecordThroughTheLoopback) {
  const DWORD value = 50;
  for (DWORD mode : {0u, 1u, 5u}) EXPECT_TRUE(ops.Ral_SetTxPower(&radio, &value, mode));
  ASSERT_EQ(loopback.calls.size(), 3u);
  for (const auto& call : loopback.calls) {
    EXPECT_EQ(call.oid, OID_MORAVEL_PROFILE_APPLIED);
    EXPECT_EQ(call.data, BytesOf(wys::MoravelProfileRecord()));
  }
  loopback.SetStatus(OID_MORAVEL_PROFILE_APPLIED, 0xC0000001);
  EXPECT_FALSE(ops.Ral_SetTxPower(&radio, &value, 1));
  radio.loopback = nullptr;
  EXPECT_FALSE(ops.Ral_SetTxPower(&radio, &value, 1));
}

TEST_F(MoravelSlots, StatisticsFromBothRecords) {
  Bytes stats = BytesOf(wys::MoravelStatisticsRequest());
  const DWORD words[8] = {8, 3, 17, 0, 42, 0, 0, 0};
  // The eight answer words start at byte 46, behind 12 header bytes and the 34-byte list of the
  // request. That offset is not word-aligned, hence the copy.
  std::memcpy(stats.data() + 46, words, sizeof(words));
  Bytes signal = BytesOf(wys::MoravelSignalRecord());
  const SHORT level = -61, noise = -95;
  const WORD quality = 77;
  std::memcpy(signal.data() + 12, &level, 2);
  std::memcpy(signal.data() + 14, &noise, 2);
  std::memcpy(signal.data() + 16, &quality, 2);
  adapter.Answer(OID_MORAVEL_STATISTICS, OidAnswer{0, stats, {}});
  adapter.Answer(OID_MORAVEL_SIGNAL, OidAnswer{0, signal, {}});

  wys::RadioRequest r = Request(14);
  ops.Ral_ApiGetStatistics(&radio, &r, 108);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(WordAt(buffer.data(), 4), 14u);
  EXPECT_EQ(WordAt(buffer.data(), 12), 108u);
  EXPECT_EQ(WordAt(buffer.data(), 16), 84u);
  const BYTE* d = buffer.data() + 20;
  // Traced from the answers: rate index 8 gives 11 at offset 16, words 1, 2 and 4 land at 44, 48
  // and 32, and the quality goes to 28. The 16-bit signal and noise must be sign-extended, so -61
  // becomes 0xFFFFFFC3.
  const std::pair<size_t, DWORD> fields[] = {
      {16, 11}, {28, 77}, {32, 42}, {44, 3}, {48, 17}, {52, DWORD(LONG(-61))}, {56, DWORD(LONG(-95))}};
  std::set<size_t> listed;
  for (auto [offset, value] : fields) {
    EXPECT_EQ(WordAt(d, offset), value) << "offset " << offset;
    listed.insert(offset);
  }
  for (size_t off = 0; off < 84; off += 4) {
    if (!listed.count(off)) {
      EXPECT_EQ(WordAt(d, off), 0u) << "offset " << off;
    }
  }
  // Both queries go to the adapter, statistics first and signal second.
  ASSERT_EQ(adapter.calls.size(), 2u);
  EXPECT_EQ(adapter.calls[0].data, BytesOf(wys::MoravelStatisticsRequest()));
  EXPECT_EQ(adapter.calls[1].data, BytesOf(wys::MoravelSignalRecord()));

  // A rate index beyond the table reports rate 0.
  const DWORD beyond[8] = {9, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(stats.data() + 46, beyond, sizeof(beyond));
  adapter.Answer(OID_MORAVEL_STATISTICS, OidAnswer{0, stats, {}});
  wys::RadioRequest again = Request(14);
  ops.Ral_ApiGetStatistics(&radio, &again, 108);
  // The pointer taken earlier is still good, since building a request refills the buffer without
  // resizing it.
  EXPECT_EQ(WordAt(d, 16), 0u);

  wys::RadioRequest small = Request(14);
  // One byte below the needed 24 + 84 = 108.
  ops.Ral_ApiGetStatistics(&radio, &small, 107);
  EXPECT_EQ(small.status, 0xC0000023u);
  EXPECT_EQ(small.information, 108u);

  // A statistics query that fails is reported, not turned into zeros.
  adapter.Answer(OID_MORAVEL_STATISTICS, OidAnswer{0xC0000001, {}, {}});
  wys::RadioRequest failed = Request(14);
  ops.Ral_ApiGetStatistics(&radio, &failed, 108);
  EXPECT_EQ(failed.status, 0xC0000001u);
}

TEST_F(MoravelSlots, CapabilitiesAnswer) {
  wys::RadioRequest r = Request(64);
  ops.Ral_GetCaps(&radio, &r, 176);
  EXPECT_EQ(r.status, 0u);
  WYS_RadioCaps caps;
  // Copied out, so the struct needs no particular alignment inside the buffer.
  std::memcpy(&caps, buffer.data() + 20, sizeof(caps));
  EXPECT_EQ(caps.dwHardwareType, WYS_RADIO_HW_MORAVEL);
  EXPECT_EQ(std::u16string(caps.szRadioName), u"ZEPHRAD");
}

}  // namespace
