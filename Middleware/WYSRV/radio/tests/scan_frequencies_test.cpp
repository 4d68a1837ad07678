// The TALVEX scan-frequency slot: which channels it selects from a profile's masks and the
// radio's channel list, the record it sets, and when it sends nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "radio_fixture.h"
#include "wys/radio_channels.h"
#include "wys/radio_oids.h"

namespace {

using radiotest::Bytes;
using radiotest::OidAnswer;
using radiotest::TalvexTest;
using radiotest::WordAt;

// The radio's frequency list (kHz) of the given MHz values, as the driver answers it.
Bytes KhzList(const std::vector<DWORD>& mhz) {
  Bytes b;
  for (DWORD f : mhz) {
    Bytes w = radiotest::Word(f * 1000);
    b.insert(b.end(), w.begin(), w.end());
  }
  return b;
}

std::vector<DWORD> Channels24(DWORD first, DWORD last) {
  std::vector<DWORD> mhz;
  for (DWORD ch = first; ch <= last; ++ch) mhz.push_back(ch == 14 ? 2484 : 2407 + 5 * ch);
  return mhz;
}

std::vector<DWORD> AllTableFrequencies() {
  std::vector<DWORD> mhz;
  for (const WYS_ChannelRow* r = wys::ChannelTable(); r->dwChannel; ++r) mhz.push_back(r->dwFrequency);
  return mhz;
}

class ScanFrequencies : public TalvexTest {
 protected:
  ScanFrequencies() {
    profile.dwSmartScan = 1;
    profile.dwScanMode = 0;
  }
  // The record of the one scan-frequency set, or an empty record when none was sent.
  TALVEX_SCAN_FREQUENCIES Sent() {
    TALVEX_SCAN_FREQUENCIES r{};
    auto sets = loopback.SetsOf(OID_TALVEX_SCAN_FREQUENCIES);
    if (sets.size() == 1 && sets[0].data.size() == sizeof(r)) std::memcpy(&r, sets[0].data.data(), sizeof(r));
    return r;
  }
  WYS_Profile profile{};
};

TEST_F(ScanFrequencies, ProfilesWithoutChannelMasksSendNothing) {
  struct Case {
    const char* name;
    DWORD smartScan, scanMode, mask24, mask5;
  };
  const Case cases[] = {{"smart scan off", 0, 0, 0x421, 0},
                        {"scan mode not 0", 1, 1, 0x421, 0},
                        {"both masks 0", 1, 0, 0, 0}};
  loopback.Answer(OID_TALVEX_FREQUENCY_LIST, OidAnswer{0, KhzList(Channels24(1, 11)), {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    profile.dwSmartScan = c.smartScan;
    profile.dwScanMode = c.scanMode;
    profile.dwChannelMask24 = c.mask24;
    profile.dwChannelMask5 = c.mask5;
    EXPECT_EQ(ops.Ral_SetScanFrequencies(&radio, &profile), FALSE);
    EXPECT_TRUE(loopback.calls.empty()) << "not even the channel list is read";
  }
  EXPECT_EQ(ops.Ral_SetScanFrequencies(&radio, nullptr), FALSE);
}

TEST_F(ScanFrequencies, ChannelsOneSixElevenOfARadioWithOneToEleven) {
  loopback.Answer(OID_TALVEX_FREQUENCY_LIST, OidAnswer{0, KhzList(Channels24(1, 11)), {}});
  profile.dwChannelMask24 = 0x0421;
  EXPECT_EQ(ops.Ral_SetScanFrequencies(&radio, &profile), TRUE);
  ASSERT_EQ(loopback.calls.size(), 2u);
  EXPECT_FALSE(loopback.calls[0].set);
  EXPECT_EQ(loopback.calls[0].oid, OID_TALVEX_FREQUENCY_LIST);
  EXPECT_EQ(loopback.calls[0].length, 256u);
  EXPECT_EQ(loopback.calls[1].length, 164u);
  TALVEX_SCAN_FREQUENCIES expected{};
  expected.nFreqs24 = 3;
  expected.nFreqs5 = 0;
  expected.mFreqs[0] = 2412;
  expected.mFreqs[1] = 2437;
  expected.mFreqs[2] = 2462;
  TALVEX_SCAN_FREQUENCIES sent = Sent();
  EXPECT_EQ(std::memcmp(&sent, &expected, sizeof(sent)), 0);
}

TEST_F(ScanFrequencies, OnlyChannelsTheRadioHoldsAreSelected) {
  // The radio has 2.4 GHz channels 1..13 and 5 GHz 36, 40, 149; the masks ask for 12..14,
  // 36, 44 and 149.
  std::vector<DWORD> list = Channels24(1, 13);
  list.insert(list.end(), {5180, 5200, 5745});
  loopback.Answer(OID_TALVEX_FREQUENCY_LIST, OidAnswer{0, KhzList(list), {}});
  profile.dwChannelMask24 = (1u << 11) | (1u << 12) | (1u << 13);
  profile.dwChannelMask5 = (1u << 0) | (1u << 2) | (1u << 20);
  EXPECT_EQ(ops.Ral_SetScanFrequencies(&radio, &profile), TRUE);
  TALVEX_SCAN_FREQUENCIES sent = Sent();
  EXPECT_EQ(sent.nFreqs24, 2u);
  EXPECT_EQ(sent.nFreqs5, 2u);
  EXPECT_EQ(sent.mFreqs[0], 2467u);
  EXPECT_EQ(sent.mFreqs[1], 2472u);
  EXPECT_EQ(sent.mFreqs[2], 5180u);
  EXPECT_EQ(sent.mFreqs[3], 5745u);
  EXPECT_EQ(sent.mFreqs[4], 0u);
}

TEST_F(ScanFrequencies, AtMostThirtyNineFrequenciesTwoFourFirst) {
  // The radio's list holds 64 entries at most: give it the first 64 table frequencies
  // (all 46) and ask for every channel.
  loopback.Answer(OID_TALVEX_FREQUENCY_LIST, OidAnswer{0, KhzList(AllTableFrequencies()), {}});
  profile.dwChannelMask24 = 0x3FFF;
  profile.dwChannelMask5 = 0xFFFFFFFF;
  EXPECT_EQ(ops.Ral_SetScanFrequencies(&radio, &profile), TRUE);
  TALVEX_SCAN_FREQUENCIES sent = Sent();
  EXPECT_EQ(sent.nFreqs24 + sent.nFreqs5, 39u);
  EXPECT_EQ(sent.nFreqs24, 14u);
  EXPECT_EQ(sent.nFreqs5, 25u);
  const WYS_ChannelRow* t = wys::ChannelTable();
  for (DWORD i = 0; i < 39; ++i) EXPECT_EQ(sent.mFreqs[i], t[i].dwFrequency) << i;
}

TEST_F(ScanFrequencies, TheRadioListEndsAtItsFirstZeroAndAtItsByteCount) {
  profile.dwChannelMask24 = 0x3FFF;
  struct Case {
    const char* name;
    OidAnswer answer;
    DWORD expected24;
  };
  Bytes withZero = KhzList({2412, 2417, 0, 2422, 2427});
  Bytes full = KhzList(Channels24(1, 13));
  const Case cases[] = {
      {"first zero ends the list", OidAnswer{0, withZero, {}}, 2},
      {"only whole words inside the byte count", OidAnswer{0, full, 14}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loopback.calls.clear();
    loopback.Answer(OID_TALVEX_FREQUENCY_LIST, c.answer);
    EXPECT_EQ(ops.Ral_SetScanFrequencies(&radio, &profile), TRUE);
    EXPECT_EQ(Sent().nFreqs24, c.expected24);
  }
}

TEST_F(ScanFrequencies, NothingSelectedGivesTheChannelListResultWithoutSending) {
  profile.dwChannelMask5 = 0xFF;  // 36..64, which the radio lacks
  struct Case {
    const char* name;
    OidAnswer answer;
    BOOL result;
  };
  const Case cases[] = {
      {"list without the channels", OidAnswer{0, KhzList(Channels24(1, 11)), {}}, TRUE},
      {"list query fails", OidAnswer{NDIS_STATUS_FAILURE, {}, {}}, FALSE},
      {"forged byte count", OidAnswer{0, KhzList({5180, 5200}), 4096}, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loopback.calls.clear();
    loopback.Answer(OID_TALVEX_FREQUENCY_LIST, c.answer);
    EXPECT_EQ(ops.Ral_SetScanFrequencies(&radio, &profile), c.result);
    EXPECT_TRUE(loopback.SetsOf(OID_TALVEX_SCAN_FREQUENCIES).empty());
  }
}

TEST_F(ScanFrequencies, AFailedSetGivesZeroAndTheDebugLinesTellIt) {
  kvtest::TempDevice device;
  loopback.Answer(OID_TALVEX_FREQUENCY_LIST, OidAnswer{0, KhzList(Channels24(1, 11)), {}});
  loopback.SetStatus(OID_TALVEX_SCAN_FREQUENCIES, NDIS_STATUS_FAILURE);
  profile.dwChannelMask24 = 0x0421;
  EXPECT_EQ(ops.Ral_SetScanFrequencies(&radio, &profile), FALSE);
  std::ifstream in(plat::DebugLogPath());
  std::stringstream log;
  log << in.rdbuf();
  const std::string text = log.str();
  EXPECT_NE(text.find("Ral_Set_Oid bRet= 0 "), std::string::npos) << text;
  EXPECT_NE(text.find("Ral_Set_Oid nFreqs24= 3,  nFreqs5= 0 "), std::string::npos);
  EXPECT_NE(text.find("Ral_Set_Oid mFreqs[0]= 2412,  mFreqs[1]= 2437, mFreqs[2]= 2462, "), std::string::npos);
  EXPECT_NE(text.find("Ral_Set_Oid mFreqs[3]= 0,  mFreqs[4]= 0, mFreqs[5]= 0, "), std::string::npos);
}

}  // namespace
