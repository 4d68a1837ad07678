// The management protocol and the radio's MIB over the rings, association and scanning on
// the fixed test air, data frames both ways, and the rings' limits.
#include <cstring>

#include "card_fixture.h"
#include "plat/byteorder.h"

using cardtest::Parse;
using cardtest::Word;

namespace {

// With a GET, the size asked for here is the room offered, not the exact answer: 32 bytes are
// offered for the supported rates and 12 come back.
std::vector<uint8_t> bytes(size_t n, uint8_t fill = 0) { return std::vector<uint8_t>(n, fill); }

// Layout is one length byte, then the name, then zeros up to the fixed record size. "NOWHERE"
// gives 7 in byte 0 and the letters in bytes 1 to 7. Nothing cuts the name, so callers must pass
// one that fits behind the length byte.
std::vector<uint8_t> ssidRecord(const std::string& name) {
  auto r = bytes(DOT11_SSID_RECORD_SIZE);
  r[0] = uint8_t(name.size());
  std::memcpy(r.data() + 1, name.data(), name.size());
  return r;
}

// Bytes 0 to 5 are the broadcast address, byte 10 the type, byte 11 the key length, and the key
// material starts at byte 12. The length is written even when the radio should refuse it for that
// type, so the same helper builds good and bad records.
std::vector<uint8_t> key(uint8_t type, uint8_t length) {
  auto k = bytes(DOT11_STA_KEY_RECORD_SIZE);
  std::memset(k.data(), 0xFF, 6);
  k[10] = type;
  k[11] = length;
  std::memset(k.data() + 12, 0x11, length);
  return k;
}

// The two counts are passed apart from the list so that a test can make them disagree with it. The
// first c24 entries belong to 2.4 GHz and the next c5 to 5 GHz: (2, 1, {2412, 2437, 5180}) fits,
// while (1, 1, {2412, 2437}) puts 2437 in the 5-GHz place.
std::vector<uint8_t> scanList(uint32_t c24, uint32_t c5, std::vector<uint32_t> mhz) {
  auto d = bytes(DOT11_SCAN_FREQUENCIES_SIZE);
  plat::StoreLe32(d.data(), c24);
  plat::StoreLe32(d.data() + 4, c5);
  for (size_t i = 0; i < mhz.size(); ++i) plat::StoreLe32(d.data() + 8 + 4 * i, mhz[i]);
  return d;
}

TEST_F(CardTest, ReplyRepeatsTheOperationAndTheSequenceTag) {
  boot();
  // The tag is an arbitrary value with both bytes different, so a reply that swapped or dropped
  // one of them would show.
  auto reply = Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, bytes(6), 0xBEEF));
  EXPECT_EQ(reply.version, MGMT_VERSION);
  EXPECT_EQ(reply.op, MGMT_OP_GET);
  EXPECT_EQ(reply.tag, 0xBEEF);
  EXPECT_EQ(reply.length, 6u);
  EXPECT_EQ(reply.data, (std::vector<uint8_t>{0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01}));
  auto set = Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_RTS_THRESHOLD, Word(500), 7));
  EXPECT_EQ(set.op, MGMT_OP_SET);
  EXPECT_EQ(set.tag, 7);
  EXPECT_EQ(card_.storedValue(DOT11_OID_RTS_THRESHOLD), Word(500));
  // One above the largest threshold the radio takes; 2347 is accepted in the MIB test below.
  auto error = Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_RTS_THRESHOLD, Word(2348), 8));
  EXPECT_EQ(error.op, MGMT_OP_ERROR);
  EXPECT_EQ(error.tag, 8);
  EXPECT_EQ(error.data, Word(2348));  // the request as sent
  // A refused set must leave the earlier value of 500 in place, not the refused one and not a
  // default.
  EXPECT_EQ(card_.storedValue(DOT11_OID_RTS_THRESHOLD), Word(500));
  // The card lists what it took, refused values too, in order.
  auto all = card_.receivedRequests();
  // Requests from before this test's own three may be in the list, so only its tail is compared.
  // The assertion has to stop the test here, because end() - 3 would point before the beginning of
  // a shorter list.
  ASSERT_GE(all.size(), 3u);
  std::vector<plat::card::ReceivedRequest> taken(all.end() - 3, all.end());
  EXPECT_EQ(taken[0].op, MGMT_OP_GET);
  EXPECT_EQ(taken[0].oid, DOT11_OID_MAC_ADDRESS);
  EXPECT_EQ(taken[1].op, MGMT_OP_SET);
  EXPECT_EQ(taken[1].oid, DOT11_OID_RTS_THRESHOLD);
  EXPECT_EQ(taken[1].data, Word(500));
  EXPECT_EQ(taken[2].data, Word(2348));
  card_.ClearReceivedRequests();
  EXPECT_TRUE(card_.receivedRequests().empty());
}

TEST_F(CardTest, MalformedMessagesAreAnsweredWithAnError) {
  boot();
  // Twelve bytes of header and six of data. The length is stored with its most significant byte
  // first in bytes 8 to 11, so the 6 in byte 11 matches the data that follow, and a 7 there claims
  // one byte more than was sent.
  std::vector<uint8_t> good = {MGMT_VERSION, MGMT_OP_GET, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Case cases[] = {
      {"version 2", 0, 2}, {"operation 2", 1, 2}, {"trap from the host", 1, MGMT_OP_TRAP}, {"length says 7", 11, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so one altered byte does not carry over into the next.
    auto m = good;
    m[c.at] = c.value;
    ASSERT_TRUE(host_.sendRaw(m));
    host_.collect();
    // Exactly one answer is expected per message. This count is also why the messages are cleared
    // at the end of the pass.
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(Parse(host_.messages[0]).op, MGMT_OP_ERROR);
    host_.messages.clear();
  }
}

TEST_F(CardTest, MibAnswersEveryDeviceOidAndRefusesWhatTheRadioDoesNotTake) {
  boot();
  struct Case {
    uint32_t oid;
    uint8_t op;
    std::vector<uint8_t> data;
    bool ok;
  };
  // A default key record has its length in byte 1 and the key from byte 2 on. Thirteen bytes is
  // the longer of the two classic WEP key sizes; the bad copy differs only in claiming 10, which
  // is neither of them.
  std::vector<uint8_t> key20 = bytes(20);
  key20[1] = 13;
  std::memset(key20.data() + 2, 0x22, 13);
  std::vector<uint8_t> key20bad = key20;
  key20bad[1] = 10;
  // The record with a receive counter begins like a plain station key. Its six extra bytes start
  // at 44, directly behind the longest key: 12 bytes of header plus 32 of key material.
  std::vector<uint8_t> rsc = bytes(DOT11_STA_KEY_RSC_RECORD_SIZE);
  auto k = key(1, 32);
  std::copy(k.begin(), k.end(), rsc.begin());
  std::memset(rsc.data() + 44, 0xFF, 6);
  // An address in the first six bytes and a 16-bit value of 2 at offset 8. The same record serves
  // the privacy entry and the rogue report, and its nonzero value is what makes the rogue reset
  // refuse it.
  std::vector<uint8_t> rogue = bytes(12);
  rogue[0] = 0x02;
  plat::StoreLe16(rogue.data() + 8, 2);
  std::vector<uint8_t> bssQuery = bytes(60);
  // All cases run in order on one booted radio, so an accepted set stays in force for those after
  // it. That is why the BSS type goes back to 1 and privacy back to 0, and why the country must
  // still be US when 2484000 is tried. Many values come in pairs around a limit: power 127 and
  // 128, key index 3 and 4, rate index 11 and 12. Channel frequencies are in kHz here, while the
  // scan list holds MHz.
  const Case cases[] = {
      {DOT11_OID_MAC_ADDRESS, MGMT_OP_GET, bytes(6), true},
      {DOT11_OID_MAC_ADDRESS, MGMT_OP_SET, {0x02, 1, 2, 3, 4, 5}, true},
      {DOT11_OID_MAC_ADDRESS, MGMT_OP_SET, {0x03, 1, 2, 3, 4, 5}, false},  // group address
      {DOT11_OID_LINK_STATE, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_VERSION_SELECT, MGMT_OP_SET, Word(0), true},
      {DOT11_OID_VERSION_SELECT, MGMT_OP_SET, Word(1), false},
      {DOT11_OID_VERSION_TEXT, MGMT_OP_GET, bytes(19), true},
      {DOT11_OID_RADIO_DISABLE, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_RADIO_DISABLE, MGMT_OP_SET, Word(2), false},
      {DOT11_OID_RADIO_SWITCH, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_RADIO_SWITCH, MGMT_OP_SET, Word(0), false},
      {DOT11_OID_DEVICE_VALUE_15, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_RAW_TUNNEL, MGMT_OP_GET, {1, 2, 3}, true},
      {DOT11_OID_RAW_TUNNEL, MGMT_OP_SET, {1, 2, 3}, true},
      {DOT11_OID_BSS_TYPE, MGMT_OP_SET, Word(2), true},
      {DOT11_OID_BSS_TYPE, MGMT_OP_SET, Word(3), false},
      {DOT11_OID_BSS_TYPE, MGMT_OP_SET, Word(1), true},
      {DOT11_OID_BSSID, MGMT_OP_GET, bytes(6), true},
      {DOT11_OID_BSSID, MGMT_OP_SET, bytes(6), true},
      {DOT11_OID_SSID, MGMT_OP_SET, ssidRecord("NOWHERE"), true},
      {DOT11_OID_SSID, MGMT_OP_SET, bytes(35), false},
      {DOT11_OID_ASSOCIATION_STATE, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_BEACON_PERIOD, MGMT_OP_SET, Word(100), true},
      {DOT11_OID_ATIM_WINDOW, MGMT_OP_SET, Word(0), true},
      {DOT11_OID_PRIVACY_INVOKED, MGMT_OP_SET, Word(3), true},
      {DOT11_OID_PRIVACY_INVOKED, MGMT_OP_SET, Word(4), false},
      {DOT11_OID_PRIVACY_INVOKED, MGMT_OP_SET, Word(0), true},
      {DOT11_OID_EXCLUDE_UNENCRYPTED, MGMT_OP_SET, Word(1), true},
      {DOT11_OID_DEFAULT_KEY_ID, MGMT_OP_SET, Word(3), true},
      {DOT11_OID_DEFAULT_KEY_ID, MGMT_OP_SET, Word(4), false},
      {DOT11_OID_DEFAULT_KEY + 2, MGMT_OP_SET, key20, true},
      {DOT11_OID_DEFAULT_KEY + 3, MGMT_OP_SET, key20bad, false},
      {DOT11_OID_STA_KEY, MGMT_OP_SET, key(1, 32), true},
      {DOT11_OID_STA_KEY, MGMT_OP_SET, key(5, 16), true},
      {DOT11_OID_STA_KEY, MGMT_OP_SET, key(0x21, 16), true},
      {DOT11_OID_STA_KEY, MGMT_OP_SET, key(8, 16), true},
      {DOT11_OID_STA_KEY, MGMT_OP_SET, key(1, 0), true},
      {DOT11_OID_STA_KEY, MGMT_OP_SET, key(5, 32), false},
      {DOT11_OID_STA_KEY, MGMT_OP_SET, key(3, 16), false},
      {DOT11_OID_STA_KEY_RSC, MGMT_OP_SET, rsc, true},
      {DOT11_OID_AUTH_MODE, MGMT_OP_SET, {9, 0, 0, 0}, true},
      {DOT11_OID_AUTH_MODE, MGMT_OP_SET, {3, 0, 0, 0}, false},
      {DOT11_OID_AUTH_MODE, MGMT_OP_SET, {1, 0, 0, 0}, true},
      {DOT11_OID_MIXED_CELL, MGMT_OP_SET, Word(1), true},
      {DOT11_OID_PRIVACY_FLAG, MGMT_OP_SET, Word(0), true},
      {DOT11_OID_RTS_THRESHOLD, MGMT_OP_SET, Word(2347), true},
      {DOT11_OID_FRAG_THRESHOLD, MGMT_OP_SET, Word(255), false},
      {DOT11_OID_FRAG_THRESHOLD, MGMT_OP_SET, Word(2346), true},
      {DOT11_OID_SHORT_RETRY_LIMIT, MGMT_OP_SET, Word(7), true},
      {DOT11_OID_LONG_RETRY_LIMIT, MGMT_OP_SET, Word(0), false},
      {DOT11_OID_MEDIA_FREE, MGMT_OP_SET, Word(31), false},
      {DOT11_OID_SCAN_FREQUENCIES, MGMT_OP_SET, scanList(2, 1, {2412, 2437, 5180}), true},
      {DOT11_OID_SCAN_FREQUENCIES, MGMT_OP_SET, scanList(1, 1, {2412, 2437}), false},
      {DOT11_OID_SCAN_FREQUENCIES, MGMT_OP_SET, scanList(30, 10, {}), false},
      {DOT11_OID_MANDATORY_BSSID, MGMT_OP_SET, bytes(6), true},
      {DOT11_OID_DWELL_PARAM, MGMT_OP_SET, Word(4), false},
      {DOT11_OID_DWELL_PARAM, MGMT_OP_SET, Word(30), true},
      {DOT11_OID_POWER_MODE, MGMT_OP_SET, Word(2), true},
      {DOT11_OID_POWER_MODE, MGMT_OP_SET, Word(3), false},
      {DOT11_OID_BAND_PREFERENCE, MGMT_OP_SET, Word(2), true},
      {DOT11_OID_PRIVACY_ENTRY, MGMT_OP_SET, rogue, true},
      {DOT11_OID_PRIVACY_LIST, MGMT_OP_GET, bytes(192), true},
      {DOT11_OID_ROGUE_REPORT, MGMT_OP_SET, rogue, true},
      {DOT11_OID_ROGUE_RESET, MGMT_OP_SET, rogue, false},  // a reset carries value 0
      {DOT11_OID_MEDIA_STREAM_MODE, MGMT_OP_SET, Word(1), true},
      {DOT11_OID_FAST_ROAM, MGMT_OP_SET, Word(2), false},
      {DOT11_OID_ROAM_START, MGMT_OP_SET, bytes(8), true},
      {DOT11_OID_ROAM_STOP, MGMT_OP_SET, bytes(8), true},
      {DOT11_OID_ANTENNA_DIVERSITY, MGMT_OP_SET, Word(1), true},
      {DOT11_OID_PREAMBLE, MGMT_OP_SET, Word(2), true},
      {DOT11_OID_TX_POWER, MGMT_OP_SET, Word(127), true},
      {DOT11_OID_TX_POWER, MGMT_OP_SET, Word(128), false},
      {DOT11_OID_SUPPORTED_RATES, MGMT_OP_GET, bytes(32), true},
      {DOT11_OID_CHANNEL_FREQUENCY, MGMT_OP_SET, Word(2462000), true},
      {DOT11_OID_CHANNEL_FREQUENCY, MGMT_OP_SET, Word(2484000), false},  // not in the US
      {DOT11_OID_PHY_READING, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_NONERP_PROTECTION, MGMT_OP_SET, Word(1), true},
      {DOT11_OID_SHORT_SLOT, MGMT_OP_SET, Word(0), true},
      {DOT11_OID_CONFIG_PROFILE, MGMT_OP_SET, Word(7), false},
      {DOT11_OID_BAND_CAPABILITY, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_NONERP_RTS_THRESHOLD, MGMT_OP_SET, Word(1000), true},
      {DOT11_OID_TX_POWER_PLUS, MGMT_OP_SET, Word(1), true},
      {DOT11_OID_SCAN, MGMT_OP_SET, {0xFF, 0xFF}, true},
      {DOT11_OID_SCAN, MGMT_OP_SET, {0x00, 0x00}, false},
      {DOT11_OID_AUTH_ALGORITHMS, MGMT_OP_SET, Word(0x5), true},
      {DOT11_OID_AUTH_ALGORITHMS, MGMT_OP_SET, Word(0x2), false},
      {DOT11_OID_RADIO_COUNTER_1, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_RADIO_COUNTER_2, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_RADIO_COUNTER_3, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_NITRO, MGMT_OP_SET, Word(1400), true},
      {DOT11_OID_QOS_DISABLE, MGMT_OP_SET, Word(0), true},
      {DOT11_OID_BSS_RECORD, MGMT_OP_GET, bssQuery, false},  // no such network heard
      {DOT11_OID_BSS_LIST, MGMT_OP_SET, bytes(66), true},
      {DOT11_OID_BSS_LIST, MGMT_OP_SET, bytes(66, 1), false},
      {DOT11_OID_BSS_LIST, MGMT_OP_GET, bytes(578), true},
      {DOT11_OID_DATA_RATE_INDEX, MGMT_OP_SET, Word(11), true},
      {DOT11_OID_DATA_RATE_INDEX, MGMT_OP_SET, Word(12), false},
      {DOT11_OID_DATA_RATE_INDEX, MGMT_OP_SET, Word(0xFFFFFFFF), true},
      {DOT11_OID_BAND, MGMT_OP_SET, Word(3), true},
      {DOT11_OID_BAND, MGMT_OP_SET, Word(4), false},
      {DOT11_OID_COUNTRY_LIST, MGMT_OP_GET, bytes(2048), true},
      {DOT11_OID_COUNTRY_CODE, MGMT_OP_GET, bytes(260), true},
      {DOT11_OID_COUNTRY_CODE, MGMT_OP_SET, {'X', 'X', ' ', 0}, false},
      {DOT11_OID_80211D_MODE, MGMT_OP_SET, Word(2), true},
      {DOT11_OID_WWR_MODE, MGMT_OP_SET, Word(4), false},
      {DOT11_OID_REGULATORY_MODE, MGMT_OP_GET, bytes(4), true},
      {DOT11_OID_REGULATORY_MODE, MGMT_OP_SET, Word(1), true},
      {DOT11_OID_OPTION_BITS_A, MGMT_OP_SET, Word(0xF), true},
      {DOT11_OID_OPTION_BITS_A, MGMT_OP_SET, Word(0x10), false},
      {DOT11_OID_OPTION_BITS_B, MGMT_OP_SET, Word(0x8), false},
      {0x7777, MGMT_OP_GET, bytes(4), false},                     // unknown OID
      {DOT11_OID_RTS_THRESHOLD, MGMT_OP_GET, bytes(4), false},    // set-only
      {DOT11_OID_SUPPORTED_RATES, MGMT_OP_SET, bytes(4), false},  // get-only
      {DOT11_OID_RTS_THRESHOLD, MGMT_OP_SET, {1, 2}, false},      // not a u32
  };
  for (const Case& c : cases) {
    // The table has no case names, so the trace identifies a failing row by its OID and operation.
    // The hex setting stays on for the operation too.
    SCOPED_TRACE(testing::Message() << std::hex << "oid 0x" << c.oid << " op " << int(c.op));
    auto reply = Parse(host_.roundTrip(c.op, c.oid, c.data));
    ASSERT_EQ(reply.version, MGMT_VERSION);
    // An accepted request comes back with its own operation and a refused one with the error
    // operation, so a refusal is never told by silence.
    EXPECT_EQ(reply.op, c.ok ? c.op : MGMT_OP_ERROR);
    host_.messages.clear();  // traps the sets caused
  }
  EXPECT_EQ(card_.counters().ringErrors, 0u) << card_.lastError();  // every answer fit its buffer
}

TEST_F(CardTest, MibValuesAgreeWithEachOther) {
  boot();
  auto rates = Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_SUPPORTED_RATES, bytes(32))).data;
  // Twelve rates, which is why the highest rate index the MIB accepts is 11.
  ASSERT_EQ(rates.size(), 12u);
  // The low seven bits count units of 500 kbit/s and the top bit marks a basic rate: 0x82 is 2
  // units with the mark set.
  EXPECT_EQ(rates[0], 0x82);  // 1 Mbit/s basic
  // 0x6C is 108 units, or 54 Mbit/s, without the basic mark. The link trap reports the same number
  // as the speed of the link.
  EXPECT_EQ(rates.back(), 0x6C);
  uint32_t bands = plat::LoadLe32(Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_BAND_CAPABILITY, bytes(4))).data.data());
  // Bit 1 stands for 2.4 GHz and bit 2 for 5 GHz, the same values that the band setting takes, so
  // 3 means both.
  EXPECT_EQ(bands, 3u);
  auto block = Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_COUNTRY_CODE, bytes(260))).data;
  ASSERT_EQ(block.size(), DOT11_REGULATORY_BLOCK_SIZE);
  // The country is two letters and a space. A zero byte fills the four, and the channel entries
  // begin at offset 4.
  EXPECT_EQ(std::string(block.begin(), block.begin() + 3), "US ");
  std::vector<uint16_t> channels;
  // Entries are four bytes each, with the frequency in MHz in the first two, and a zero frequency
  // ends the list early. Sixty-four entries fill the block exactly: 4 + 4 * 64 = 260, so the bound
  // keeps the reads inside it.
  for (size_t i = 0; i < 64 && plat::LoadLe16(block.data() + 4 + 4 * i); ++i)
    channels.push_back(plat::LoadLe16(block.data() + 4 + 4 * i));
  EXPECT_EQ(channels.front(), 2412);
  // The United States allow channels 1 to 11 in this band, 2412 to 2462 MHz.
  EXPECT_EQ(std::count_if(channels.begin(), channels.end(), [](uint16_t m) { return m < 3000; }), 11);
  EXPECT_TRUE(std::any_of(channels.begin(), channels.end(), [](uint16_t m) { return m > 5000; }));  // band bit 2
  auto countries = Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_COUNTRY_LIST, bytes(2048))).data;
  // The country list is a plain row of four-byte codes with no count in front, so its length must
  // divide evenly.
  ASSERT_EQ(countries.size() % 4, 0u);
  EXPECT_EQ(std::vector<uint8_t>(countries.begin(), countries.begin() + 4), (std::vector<uint8_t>{'U', 'S', ' ', 0}));
  // Japan: channel 14 becomes valid, and the regulatory report comes as a trap.
  EXPECT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_COUNTRY_CODE, {'J', 'P', ' ', 0})).op, MGMT_OP_SET);
  EXPECT_EQ(traps(DOT11_OID_REGULATORY_INFO).size(), 1u);
  // The MIB test has this very frequency refused under US; here it passes only because the country
  // was changed just before.
  EXPECT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_CHANNEL_FREQUENCY, Word(2484000))).op, MGMT_OP_SET);
  // Band 1 leaves only 2.4-GHz channels in the block.
  EXPECT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_BAND, Word(1))).op, MGMT_OP_SET);
  // The block has to be read again, since it follows the band setting and the copy from before
  // still holds the 5-GHz channels.
  block = Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_COUNTRY_CODE, bytes(260))).data;
  for (size_t i = 0; i < 64 && plat::LoadLe16(block.data() + 4 + 4 * i); ++i)
    EXPECT_LT(plat::LoadLe16(block.data() + 4 + 4 * i), 3000);
}

TEST_F(CardTest, SsidJoinsTheTestAirWithTheTrapsOfAnAssociation) {
  boot();
  // Unlike a plain round trip of the same OID, setSsid returns with the join already carried out,
  // so its traps can be checked at once.
  EXPECT_EQ(Parse(host_.setSsid(ssidRecord("KOVANE-TEST"))).op, MGMT_OP_SET);
  ASSERT_TRUE(card_.associated()) << host_.messages.size();
  auto assoc = traps(DOT11_OID_ASSOCIATE);
  // An association is reported in two steps, kind 3 and then kind 5. The last one agrees with the
  // association state of 5 read further down.
  ASSERT_EQ(assoc.size(), 2u);
  EXPECT_EQ(plat::LoadLe16(assoc[0].data.data() + ASSOC_TRAP_KIND), 3);
  EXPECT_EQ(plat::LoadLe16(assoc[1].data.data() + ASSOC_TRAP_KIND), 5);
  // The length counts only the body, so it is the size of the trap less the 20 bytes in front of
  // it.
  for (auto& a : assoc) EXPECT_EQ(plat::LoadLe16(a.data.data() + ASSOC_TRAP_BODY_LENGTH), a.data.size() - 20);
  auto link = traps(DOT11_OID_LINK_STATE);
  ASSERT_EQ(link.size(), 1u);
  // The link trap has a fixed part followed by the record of the network joined. The size is
  // asserted first because the lines below read through raw pointers into it.
  ASSERT_GE(link[0].data.size(), DOT11_LINK_TRAP_FIXED + DOT11_BSS_RECORD_FIXED);
  // The first word is the speed in units of 500 kbit/s, 108 for 54 Mbit/s; a link that went down
  // reports 0 in the same place.
  EXPECT_EQ(plat::LoadLe32(link[0].data.data()), 0x6Cu);
  const uint8_t* bss = link[0].data.data() + DOT11_LINK_TRAP_FIXED;
  EXPECT_EQ(std::string(bss + BSS_REC_SSID, bss + BSS_REC_SSID + bss[BSS_REC_SSID_LENGTH]), "KOVANE-TEST");
  EXPECT_EQ(plat::LoadLe16(bss + BSS_REC_FREQUENCY), 2437);
  auto bssid = Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_BSSID, bytes(6))).data;
  // A BSS record begins with the BSSID, so the trap and the MIB must name the same access point.
  EXPECT_EQ(0, std::memcmp(bssid.data(), bss, 6));
  EXPECT_EQ(plat::LoadLe32(Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_ASSOCIATION_STATE, bytes(4))).data.data()), 5u);
  // The BSSID at the front of the query selects the record. The same query with an address that
  // was not heard is refused, as the MIB test shows.
  std::vector<uint8_t> query(60);
  std::copy(bssid.begin(), bssid.end(), query.begin());
  auto record = Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_BSS_RECORD, query));
  EXPECT_EQ(record.data.size(), DOT11_BSS_RECORD_QUERY_SIZE);
  // The signal is a signed byte in dBm. Without the cast, -48 would read as 208.
  EXPECT_EQ(int8_t(record.data[BSS_REC_RSSI]), -48);

  // The same SSID again is a new association: the link goes down and comes up again, so the
  // host that reported the link down on its SSID sees it come back.
  host_.messages.clear();
  EXPECT_EQ(Parse(host_.setSsid(ssidRecord("KOVANE-TEST"))).op, MGMT_OP_SET);
  ASSERT_TRUE(card_.associated());
  ASSERT_EQ(traps(DOT11_OID_DISASSOCIATE).size(), 1u);
  EXPECT_EQ(traps(DOT11_OID_ASSOCIATE).size(), 2u);
  link = traps(DOT11_OID_LINK_STATE);
  // The order matters to the host: down with speed 0 first, then up again. A single trap would
  // leave it believing that the old link had lasted.
  ASSERT_EQ(link.size(), 2u);
  EXPECT_EQ(plat::LoadLe32(link[0].data.data()), 0u);
  EXPECT_EQ(plat::LoadLe32(link[1].data.data()), 0x6Cu);

  // Radio off: disassociation and link loss.
  host_.messages.clear();
  EXPECT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_RADIO_DISABLE, Word(1))).op, MGMT_OP_SET);
  EXPECT_FALSE(card_.associated());
  ASSERT_EQ(traps(DOT11_OID_DISASSOCIATE).size(), 1u);
  ASSERT_EQ(traps(DOT11_OID_LINK_STATE).size(), 1u);
  EXPECT_EQ(plat::LoadLe32(traps(DOT11_OID_LINK_STATE)[0].data.data()), 0u);
}

// The radio answers the host before it associates: the association starts after the reply
// to the next request (the host's requests are never overtaken by the traps of a join), or
// after the air time of a join when the host sends nothing more.
TEST_F(CardTest, AnAssociationStartsAfterTheNextReplyOrItsAirTime) {
  boot();
  // A plain round trip leaves the association pending, which setSsid would not, so the moment it
  // starts can be watched.
  EXPECT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_SSID, ssidRecord("KOVANE-TEST"))).op, MGMT_OP_SET);
  EXPECT_FALSE(card_.associated());
  // The air time of a join is 20 ms, tested on both sides: nothing at 19, joined one millisecond
  // later. Advancing the clock does nothing by itself; the card acts on the new time when it is
  // serviced.
  plat::clock::Advance(19);
  card_.Service();
  EXPECT_FALSE(card_.associated());
  plat::clock::Advance(1);
  card_.Service();
  host_.collect();
  EXPECT_TRUE(card_.associated());
  ASSERT_EQ(traps(DOT11_OID_LINK_STATE).size(), 1u);

  EXPECT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_SSID, ssidRecord("KOVANE-TEST"))).op, MGMT_OP_SET);
  // Setting an SSID on a joined radio drops the old association at once, while the new one waits.
  EXPECT_FALSE(card_.associated());
  // Without this, the traps of the first join and of the link just lost would stand before the
  // reply, and the positions checked below would be off.
  host_.messages.clear();
  // Sent without a round trip so that the reply stays in the list with the traps, where its place
  // among them can be checked.
  ASSERT_TRUE(host_.sendMessage(MGMT_OP_GET, DOT11_OID_ASSOCIATION_STATE, bytes(4)));
  host_.collect();
  EXPECT_TRUE(card_.associated());
  std::vector<std::pair<uint8_t, uint32_t>> order;
  for (auto& m : host_.messages) order.emplace_back(Parse(m).op, Parse(m).oid);
  ASSERT_GE(order.size(), 5u);
  EXPECT_EQ(order[0], std::make_pair(uint8_t(MGMT_OP_GET), uint32_t(DOT11_OID_ASSOCIATION_STATE)));
  // State 1 here against 5 after a join shows that the value was taken before the association ran,
  // not merely delivered earlier.
  EXPECT_EQ(plat::LoadLe32(Parse(host_.messages[0]).data.data()), 1u);  // answered before the join
  EXPECT_EQ(order[1], std::make_pair(uint8_t(MGMT_OP_TRAP), uint32_t(DOT11_OID_AUTHENTICATE)));
  // Position 4 leaves two places after the authentication for the two association traps; the link
  // comes up last.
  EXPECT_EQ(order[4], std::make_pair(uint8_t(MGMT_OP_TRAP), uint32_t(DOT11_OID_LINK_STATE)));
}

TEST_F(CardTest, NoJoinWhenTheNetworkDoesNotFit) {
  boot();
  struct Case {
    const char* what;
    uint32_t oid;
    std::vector<uint8_t> value;
  };
  const Case cases[] = {
      {"privacy on, the network is open", DOT11_OID_PRIVACY_INVOKED, Word(1)},
      {"shared-key authentication", DOT11_OID_AUTH_MODE, {2, 0, 0, 0}},
      {"another mandatory access point", DOT11_OID_MANDATORY_BSSID, {0x02, 9, 9, 9, 9, 9}},
      {"ad hoc", DOT11_OID_BSS_TYPE, Word(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The radio is restarted for every case, so the mismatch set by one case cannot be what keeps
    // the next from joining. The image has to be downloaded again before the start.
    host_.reset();
    ASSERT_TRUE(host_.download(image()));
    ASSERT_TRUE(host_.start());
    ASSERT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, c.oid, c.value)).op, MGMT_OP_SET);
    // The set itself succeeds: a network that does not fit is no error of the request, it only
    // leads to no association.
    EXPECT_EQ(Parse(host_.setSsid(ssidRecord(""))).op, MGMT_OP_SET);
    EXPECT_FALSE(card_.associated());
    // No trap in either direction, since the link was never up and so could not be lost.
    EXPECT_TRUE(traps(DOT11_OID_LINK_STATE).empty());
    host_.messages.clear();
  }
}

TEST_F(CardTest, ScanFillsTheBssListReadOneRecordAtATime) {
  boot();
  // Before a scan the read succeeds with no data, so an empty answer means that there is no
  // record, not a refusal.
  EXPECT_TRUE(Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_BSS_LIST, bytes(578))).data.empty());
  ASSERT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_SCAN, {0xFF, 0xFF})).op, MGMT_OP_SET);
  ASSERT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_BSS_LIST, bytes(66))).op, MGMT_OP_SET);
  // No time has to pass between the scan request and this read; the results are there once the
  // sets have been answered.
  auto first = Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_BSS_LIST, bytes(578))).data;
  ASSERT_GE(first.size(), DOT11_BSS_RECORD_FIXED);
  EXPECT_LE(first.size(), DOT11_BSS_LIST_ENTRY_MAX);
  // The record is a fixed part and then the information elements, and their length field must
  // account for everything behind the fixed part.
  EXPECT_EQ(plat::LoadLe16(first.data() + BSS_REC_IE_LENGTH), first.size() - DOT11_BSS_RECORD_FIXED);
  EXPECT_EQ(std::string(first.begin() + BSS_REC_SSID, first.begin() + BSS_REC_SSID + first[BSS_REC_SSID_LENGTH]),
            "KOVANE-TEST");
  // Rate bits name entries of the supported-rates table, basic ones among them.
  uint16_t all = plat::LoadLe16(first.data() + BSS_REC_RATES) | plat::LoadLe16(first.data() + BSS_REC_EXT_RATES);
  // The network's rates are spread over two 16-bit fields, which together name all twelve entries
  // of the rate table: bits 0 to 11, or 0x0FFF.
  EXPECT_EQ(all, 0x0FFF);
  // Any basic rate the network does not also list as supported would leave a bit here.
  EXPECT_EQ(plat::LoadLe16(first.data() + BSS_REC_BASIC_RATES) & ~all, 0);
  // One access point was heard, so the second read already finds the end of the list.
  EXPECT_TRUE(Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_BSS_LIST, bytes(578))).data.empty());
  // Scanning only 5-GHz frequencies hears nothing of the 2.4-GHz access point.
  ASSERT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_BAND, Word(2))).op, MGMT_OP_SET);
  ASSERT_EQ(Parse(host_.roundTrip(MGMT_OP_SET, DOT11_OID_SCAN, {0xFF, 0xFF})).op, MGMT_OP_SET);
  EXPECT_TRUE(Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_BSS_LIST, bytes(578))).data.empty());
}

TEST_F(CardTest, DataFramesRoundTripThroughTheAirOnceJoined) {
  boot();
  std::vector<uint8_t> frame(60, 0x42);
  // The destination is the access point of the test air and the source is the card's own address,
  // as the first test reads it.
  const uint8_t dst[6] = {0x02, 0x4B, 0x56, 0, 0, 1}, src[6] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};
  std::memcpy(frame.data(), dst, 6);
  std::memcpy(frame.data() + 6, src, 6);
  // The ring accepts the frame even without a link. It is the card that drops it, which shows in
  // its counter and not in the result of the send.
  ASSERT_TRUE(host_.sendFrame(frame));
  host_.collect();
  EXPECT_TRUE(host_.frames.empty());
  EXPECT_EQ(card_.counters().framesDropped, 1u);  // no link yet
  join();
  for (int i = 0; i < 40; ++i) {  // more than either ring holds
    // Each frame carries its number in byte 20, so a frame that was lost, doubled or out of order
    // shows below.
    frame[20] = uint8_t(i);
    ASSERT_TRUE(host_.sendFrame(frame));
    // Collecting in every pass gives the ring entries back; sending all 40 first would fill the
    // rings.
    host_.collect();
  }
  ASSERT_EQ(host_.frames.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    // The test air returns each frame with the two addresses exchanged, so the card's address is
    // now in front.
    EXPECT_EQ(0, std::memcmp(host_.frames[i].data(), src, 6));
    EXPECT_EQ(0, std::memcmp(host_.frames[i].data() + 6, dst, 6));
    EXPECT_EQ(host_.frames[i][20], uint8_t(i));
  }
  // The frame dropped before the join is not counted as sent.
  EXPECT_EQ(card_.counters().framesSent, 40u);
  // The next statistics report counts them at their offsets.
  host_.messages.clear();
  // Reports follow the clock, so a full interval has to pass and the card has to be serviced
  // before there is one to collect.
  plat::clock::Advance(STATS_REPORT_INTERVAL_MS);
  card_.Service();
  host_.collect();
  auto stats = traps(DOT11_OID_STATISTICS_TRAP);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(plat::LoadLe32(stats[0].data.data() + STATS_TX_FRAGMENTS), 40u);
  EXPECT_EQ(plat::LoadLe32(stats[0].data.data() + STATS_RX_FRAGMENTS), 40u);
  // The signal and noise of the access point joined, in dBm.
  EXPECT_EQ(int32_t(plat::LoadLe32(stats[0].data.data() + STATS_WORD)), -48);
  // The level is a signed 32-bit word, so the unsigned value that was loaded is cast back before
  // the comparison.
  EXPECT_EQ(int32_t(plat::LoadLe32(stats[0].data.data() + STATS_NOISE)), -95);
}

// The statistics report's word 73 counts the radio's reassociations within its network; a
// reset of the radio starts the count again.
TEST_F(CardTest, StatisticsCountReassociationsUntilTheRadioIsReset) {
  // Fetches one fresh report: older messages are cleared first so that exactly one can be present.
  // If none came, or more than one, the result is ~0u, which matches no expected count and fails
  // the check without reading an absent report.
  auto reassociations = [&] {
    host_.messages.clear();
    plat::clock::Advance(STATS_REPORT_INTERVAL_MS);
    card_.Service();
    host_.collect();
    auto stats = traps(DOT11_OID_STATISTICS_TRAP);
    return stats.size() == 1 ? plat::LoadLe32(stats[0].data.data() + STATS_REASSOCIATIONS) : ~0u;
  };
  static_assert(STATS_REASSOCIATIONS == 73 * 4);
  boot();
  join();
  EXPECT_EQ(reassociations(), 0u) << "a first association is no reassociation";
  card_.Reassociate();
  card_.Reassociate();
  EXPECT_EQ(reassociations(), 2u);
  // A report does not clear the count, so a host must take differences if it wants the number per
  // interval.
  EXPECT_EQ(reassociations(), 2u) << "the count is kept between reports";
  boot();
  join();
  EXPECT_EQ(reassociations(), 0u) << "after the reset";
}

TEST_F(CardTest, OutputWaitsForReceiveBuffersAndRingsNeverOverrun) {
  boot();
  // Every management receive buffer in use: replies wait in the card.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(host_.sendMessage(MGMT_OP_GET, DOT11_OID_LINK_STATE, bytes(4)));
  // The host script refuses a fifth message itself, before the card sees it.
  EXPECT_FALSE(host_.sendMessage(MGMT_OP_GET, DOT11_OID_LINK_STATE, bytes(4)));  // the host keeps to the ring size
  card_.SendTrap(DOT11_OID_COUNTRY_REPORT, {'U', 'S', ' ', 0});
  EXPECT_EQ(card_.heldMessages(), 1u);  // four replies took the four buffers
  host_.collect();                      // takes them, posts the buffers again and takes the trap
  // Four replies and the trap: the trap was only delayed, not lost.
  EXPECT_EQ(host_.messages.size(), 5u);
  EXPECT_EQ(card_.heldMessages(), 0u);

  // A host index beyond the ring's size is refused without taking anything.
  auto errors = card_.counters().ringErrors;
  auto requests = card_.counters().requests;
  // The shared block starts with the host's indexes, one 32-bit word for each ring. Writing there
  // directly goes around the host script, which would not post more than the ring holds; 5 beyond
  // the posted count is one more than its four entries.
  uint32_t* hostIndex = reinterpret_cast<uint32_t*>(host_.block) + RING_TX_MGMT;
  *hostIndex = host_.posted[RING_TX_MGMT] + 5;
  // The card looks at the new index only when the doorbell is rung.
  host_.write(REG_DOORBELL, DOORBELL_UPDATE);
  EXPECT_EQ(card_.counters().ringErrors, errors + 1);
  // The whole step is refused, including the four entries that would have fitted.
  EXPECT_EQ(card_.counters().requests, requests);
  EXPECT_NE(card_.lastError().find("ring 5"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(CardTest, EventsOfTheAirComeAsTheRadiosTraps) {
  boot();
  join();
  {
    SCOPED_TRACE("MIC failure");
    card_.MicFailure();
    // The argument ends up in byte 6 of the trap, behind the six-byte address: 0 for the first
    // failure and 1 for this one.
    card_.MicFailure(true);
    host_.collect();
    auto mic = traps(DOT11_OID_MIC_FAILURE);
    ASSERT_EQ(mic.size(), 2u);
    EXPECT_EQ(mic[0].data, (std::vector<uint8_t>{0x02, 0x4B, 0x56, 0, 0, 1, 0, 0}));
    EXPECT_EQ(mic[1].data, (std::vector<uint8_t>{0x02, 0x4B, 0x56, 0, 0, 1, 1, 0}));
  }
  {
    SCOPED_TRACE("PMKID candidates");
    card_.PmkidCandidates({{{2, 1, 1, 1, 1, 1}, true}, {{2, 2, 2, 2, 2, 2}, false}});
    host_.collect();
    auto list = traps(DOT11_OID_PMKID_CANDIDATES);
    ASSERT_EQ(list.size(), 1u);
    // A four-byte head and two entries of seven bytes, each an address and a flag. The length in
    // the head counts the entries only, so it reads 14 and not 18.
    ASSERT_EQ(list[0].data.size(), 4u + 14u);
    EXPECT_EQ(plat::LoadLe16(list[0].data.data()), 14);
    EXPECT_EQ(list[0].data[4 + 6], 1);
    // The flag of the second entry is at 4 + 7 + 6 = 17, behind the head, the first entry and its
    // own address.
    EXPECT_EQ(list[0].data[4 + 7 + 6], 0);
  }
  {
    SCOPED_TRACE("reassociation");
    card_.Reassociate();
    host_.collect();
    auto re = traps(DOT11_OID_REASSOCIATE);
    ASSERT_EQ(re.size(), 1u);
    EXPECT_GT(plat::LoadLe16(re[0].data.data() + ASSOC_TRAP_BODY_LENGTH), 10);
    EXPECT_EQ(plat::LoadLe16(re[0].data.data() + ASSOC_TRAP_BODY_LENGTH), re[0].data.size() - ASSOC_TRAP_BODY);
    EXPECT_EQ(traps(DOT11_OID_LINK_STATE).size(), 1u);
  }
  // The blocks above look at different trap types and can share one list. From here on each event
  // also moves the link, so the list is emptied to count only its own link trap.
  host_.messages.clear();
  {
    SCOPED_TRACE("deauthentication");
    card_.Deauthenticate(2);
    host_.collect();
    auto de = traps(DOT11_OID_DEAUTHENTICATE);
    ASSERT_EQ(de.size(), 1u);
    // The reason given to Deauthenticate arrives as a 16-bit value at offset 16.
    EXPECT_EQ(plat::LoadLe16(de[0].data.data() + 16), 2);
    ASSERT_EQ(traps(DOT11_OID_LINK_STATE).size(), 1u);
    EXPECT_EQ(plat::LoadLe32(traps(DOT11_OID_LINK_STATE)[0].data.data()), 0u);
    EXPECT_FALSE(card_.associated());
  }
  host_.messages.clear();
  {
    SCOPED_TRACE("radio switch");
    // True means that the switch turns the radio off; both the trap and the MIB value then read 1.
    card_.SetRadioSwitch(true);
    host_.collect();
    ASSERT_EQ(traps(DOT11_OID_RADIO_OFF).size(), 1u);
    EXPECT_EQ(traps(DOT11_OID_RADIO_OFF)[0].data, Word(1));
    EXPECT_EQ(Parse(host_.roundTrip(MGMT_OP_GET, DOT11_OID_RADIO_SWITCH, bytes(4))).data, Word(1));
    host_.messages.clear();
    card_.SetRadioSwitch(false);  // back on: the stored SSID joins again, with the country report
    host_.collect();
    EXPECT_TRUE(card_.associated());
    ASSERT_EQ(traps(DOT11_OID_COUNTRY_REPORT).size(), 1u);
    EXPECT_EQ(traps(DOT11_OID_COUNTRY_REPORT)[0].data, (std::vector<uint8_t>{'U', 'S', ' ', 0}));
  }
}

}  // namespace
