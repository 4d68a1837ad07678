// The configuration sequences on the simulated card: the boot's two configurations step by step
// for the registry's cases, the registry values in the radio's MIB, the reconfiguration's
// recovery, radio off and the radio switch, restart, full reset, hang and surprise removal.
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "card_config_fixture.h"
#include "kvtest/registry.h"
#include "plat/device.h"
#include "plat/registry.h"

namespace configtest {
namespace {

using Boot = ConfigTest;

// Device OIDs that the setters of other parts send from the profile configuration (keys,
// authentication, BSSIDs); the order of this part's own steps is checked without them.
const std::set<uint32_t> kOtherParts = {
    DOT11_OID_DEFAULT_KEY,         DOT11_OID_DEFAULT_KEY + 1, DOT11_OID_DEFAULT_KEY + 2,
    DOT11_OID_DEFAULT_KEY + 3,     DOT11_OID_DEFAULT_KEY_ID,  DOT11_OID_PRIVACY_INVOKED,
    DOT11_OID_EXCLUDE_UNENCRYPTED, DOT11_OID_PRIVACY_FLAG,    DOT11_OID_STA_KEY,
    DOT11_OID_AUTH_MODE,           DOT11_OID_BSSID,           DOT11_OID_MANDATORY_BSSID,
};

// The country text the radio answered at the boot ("US \0") is sent from the next
// configuration on; without it a later configuration sends what the boot sent.
std::vector<uint32_t> oidsWithoutCountrySet(const std::vector<Sent>& list) {
  std::vector<uint32_t> out;
  for (const Sent& s : list)
    if (!(s.op == MGMT_OP_SET && s.oid == DOT11_OID_COUNTRY_CODE)) out.push_back(s.oid);
  return out;
}

std::vector<Sent> own(const std::vector<Sent>& list) {
  std::vector<Sent> out;
  for (const Sent& s : list)
    if (!kOtherParts.count(s.oid)) out.push_back(s);
  return out;
}

constexpr uint8_t G = MGMT_OP_GET;
constexpr uint8_t S = MGMT_OP_SET;

struct Step {
  uint8_t op;
  uint32_t oid;
  int64_t value;  // the u32 a set carries; -1: not compared
};

// With the registry's defaults: the radio-level configuration, then the network-level one.
const Step kDefaultBoot[] = {
    {G, DOT11_OID_RADIO_DISABLE, -1},
    {G, DOT11_OID_RADIO_SWITCH, -1},
    {S, DOT11_OID_RADIO_DISABLE, 0},
    {G, DOT11_OID_MAC_ADDRESS, -1},
    {S, DOT11_OID_FRAG_THRESHOLD, 2346},
    {S, DOT11_OID_RTS_THRESHOLD, 2347},
    {S, DOT11_OID_MEDIA_FREE, 0},
    {S, DOT11_OID_SCAN_FREQUENCIES, 0},  // no ChannelMask: both counts 0
    {S, DOT11_OID_TX_POWER, 127},        // 65535 mW ends at the highest device value
    {S, DOT11_OID_TX_POWER_PLUS, 0},
    {G, DOT11_OID_BAND_CAPABILITY, -1},
    {S, DOT11_OID_BAND, 3},           // all bands
    {G, DOT11_OID_COUNTRY_CODE, -1},  // the default country text (one NUL) is refused at once
    {S, DOT11_OID_BAND_PREFERENCE, 0},
    {S, DOT11_OID_80211D_MODE, 1},
    {S, DOT11_OID_WWR_MODE, 3},  // from the 802.11d setter
    {S, DOT11_OID_WWR_MODE, 3},
    {S, DOT11_OID_CHANNEL_FREQUENCY, 2462000},
    {S, DOT11_OID_DWELL_PARAM, 30},
    {S, DOT11_OID_BSS_TYPE, 1},
    {S, DOT11_OID_MIXED_CELL, 0},
    {S, DOT11_OID_POWER_MODE, 0},
    {S, DOT11_OID_CONFIG_PROFILE, 1},
    {G, DOT11_OID_SUPPORTED_RATES, -1},
    {S, DOT11_OID_PREAMBLE, 2},
    {S, DOT11_OID_NITRO, 0},
    {S, DOT11_OID_QOS_DISABLE, 0},
    {G, DOT11_OID_COUNTRY_LIST, -1},
    {S, DOT11_OID_OPTION_BITS_A, 0},
    {S, DOT11_OID_OPTION_BITS_B, 0},
    {S, DOT11_OID_SSID, -1},
};

TEST_F(Boot, DefaultsSendBothConfigurationsStepByStepInOrder) {
  boot();
  const auto got = own(bootRequests_);
  ASSERT_EQ(got.size(), std::size(kDefaultBoot));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].op, kDefaultBoot[i].op);
    EXPECT_EQ(got[i].oid, kDefaultBoot[i].oid) << std::hex << got[i].oid;
    if (kDefaultBoot[i].value >= 0) {
      EXPECT_EQ(U32(got[i].data), uint32_t(kDefaultBoot[i].value));
    }
  }
  // The SSID record: the registry's seven characters 1 to 7, 36 bytes in all.
  std::vector<uint8_t> ssid(DOT11_SSID_RECORD_SIZE, 0);
  ssid[0] = 7;
  for (int i = 0; i < 7; ++i) ssid[1 + i] = uint8_t(i + 1);
  EXPECT_EQ(LastSet(got, DOT11_OID_SSID), ssid);

  // What the radio told the card.
  CardContext* c = card();
  EXPECT_EQ(c->BandBits, 3u);
  EXPECT_EQ(c->NetworkTypeCount, 3u);
  EXPECT_EQ(std::vector<ULONG>(c->NetworkTypes, c->NetworkTypes + 3), (std::vector<ULONG>{1, 3, 2}));
  EXPECT_EQ(c->NetworkTypeInUse, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->RegulatoryCountry), 4), std::string("US \0", 4));
  EXPECT_EQ(ChannelListMhz(c, 0), 2412u);
  EXPECT_EQ(ChannelListMhz(c, 10), 2462u);
  EXPECT_EQ(ChannelListMhz(c, 11), 5180u);  // the radio's list for its country replaced the band's
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->Link.CountryCode), c->Link.CountryCodeLength),
            std::string("US \0", 4));
  EXPECT_EQ(c->CountryListLength, 24u);  // six countries
  EXPECT_EQ(c->SupportedRates[0], 0x82);
  EXPECT_EQ(c->RadioStateWord, 3u);
  EXPECT_EQ(std::vector<uint8_t>(c->PermanentMac, c->PermanentMac + 6),
            (std::vector<uint8_t>{0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01}));
  EXPECT_EQ(std::vector<uint8_t>(c->CurrentMac, c->CurrentMac + 6),
            std::vector<uint8_t>(c->PermanentMac, c->PermanentMac + 6));
  EXPECT_EQ(c->Configuring, 0);
  EXPECT_TRUE(c->PowerModeFixed);
  EXPECT_EQ(c->CardState, CARD_STATE_NOT_ASSOCIATED);
  EXPECT_EQ(c->Refusal, kCardRefuseLinkDown);
  EXPECT_TRUE(c->Flags & CARD_FLAG_CONFIGURED);
  EXPECT_TRUE(idle());
}

// A registry case: values written before the boot and what the boot then sent.
struct RegistryCase {
  const char* what;
  std::vector<std::pair<std::u16string, DWORD>> values;
  std::vector<std::pair<std::u16string, std::u16string>> texts;
  std::function<void(const std::vector<Sent>&, CardContext*)> check;
};

TEST_F(Boot, RegistryCasesShapeWhatTheConfigurationSends) {
  const RegistryCase cases[] = {
      {"EnableRadio 0: radio disabled, neither SSID nor BSSIDs",
       {{u"EnableRadio", 0}},
       {},
       [](const std::vector<Sent>& s, CardContext* c) {
         EXPECT_EQ(LastSet(s, DOT11_OID_RADIO_DISABLE), Word(1));
         EXPECT_EQ(Count(s, S, DOT11_OID_SSID), 0u);
         EXPECT_EQ(Count(s, S, DOT11_OID_BSSID), 0u);
         EXPECT_EQ(Count(s, S, DOT11_OID_MANDATORY_BSSID), 0u);
         EXPECT_EQ(c->RadioStateWord, 2u);
       }},
      {"PlatformID 14455: 5 GHz only, no band asked or sent",
       {{u"PlatformID", 14455}},
       {},
       [](const std::vector<Sent>& s, CardContext* c) {
         EXPECT_EQ(Count(s, G, DOT11_OID_BAND_CAPABILITY), 0u);
         EXPECT_EQ(Count(s, S, DOT11_OID_BAND), 0u);
         EXPECT_EQ(c->BandBits, 2u);
         EXPECT_EQ(c->Parms.Band, 2u);
         EXPECT_EQ(c->NetworkTypeInUse, 2u);
         EXPECT_EQ(c->NetworkTypeCount, 1u);
         EXPECT_EQ(c->NetworkTypes[0], 2u);
         // 5 GHz only: a preference of 2.4 GHz would be refused; the default 0 is sent.
         EXPECT_EQ(LastSet(s, DOT11_OID_BAND_PREFERENCE), Word(0));
       }},
      {"PlatformID 0: 2.4 GHz only",
       {{u"PlatformID", 0}, {u"BandPreference", 1}},
       {},
       [](const std::vector<Sent>& s, CardContext* c) {
         EXPECT_EQ(Count(s, G, DOT11_OID_BAND_CAPABILITY), 0u);
         EXPECT_EQ(Count(s, S, DOT11_OID_BAND), 0u);
         EXPECT_EQ(c->BandBits, 1u);
         EXPECT_EQ(c->Parms.Band, 1u);
         EXPECT_EQ(c->NetworkTypeInUse, 3u);
         EXPECT_EQ(c->NetworkTypeCount, 2u);
         EXPECT_EQ(std::vector<ULONG>(c->NetworkTypes, c->NetworkTypes + 2), (std::vector<ULONG>{1, 3}));
         EXPECT_EQ(LastSet(s, DOT11_OID_BAND_PREFERENCE), Word(0));  // 2.4 GHz preferred on a 2.4-GHz radio
       }},
      {"PlatformID 14480 with Band 1: the radio's capability, band 1 sent",
       {{u"Band", 1}},
       {},
       [](const std::vector<Sent>& s, CardContext* c) {
         EXPECT_EQ(Count(s, G, DOT11_OID_BAND_CAPABILITY), 1u);
         EXPECT_EQ(LastSet(s, DOT11_OID_BAND), Word(1));
         EXPECT_EQ(c->Radio.Band, 1u);
         EXPECT_EQ(c->NetworkTypeInUse, 3u);
       }},
      {"another PlatformID: no bands known, one band assumed",
       {{u"PlatformID", 1234}},
       {},
       [](const std::vector<Sent>& s, CardContext* c) {
         EXPECT_EQ(Count(s, G, DOT11_OID_BAND_CAPABILITY), 0u);
         EXPECT_EQ(c->BandBits, 0u);
         EXPECT_EQ(c->NetworkTypeCount, 0u);
         EXPECT_EQ(c->Parms.Band, 1u);
       }},
      {"CountryCode of two letters",
       {},
       {{u"CountryCode", u"GB"}},
       [](const std::vector<Sent>& s, CardContext* c) {
         const uint8_t gb[4] = {'G', 'B', ' ', 0};
         EXPECT_EQ(LastSet(s, DOT11_OID_COUNTRY_CODE), std::vector<uint8_t>(gb, gb + 4));
         EXPECT_EQ(std::memcmp(c->RegulatoryCountry, gb, 4), 0);
         EXPECT_EQ(std::memcmp(c->Radio.CountryCode, gb, 4), 0);
         ULONG n = 0;
         while (ChannelListMhz(c, n)) ++n;
         EXPECT_EQ(n, 13u + 8 + 11);  // 13 channels at 2.4 GHz, no upper 5-GHz band
         EXPECT_EQ(LastSet(s, DOT11_OID_CHANNEL_FREQUENCY), Word(2462000));
       }},
      {"CountryCode of three bytes",
       {},
       {{u"CountryCode", u"JP "}},
       [](const std::vector<Sent>& s, CardContext*) {
         const uint8_t jp[4] = {'J', 'P', ' ', 0};
         EXPECT_EQ(LastSet(s, DOT11_OID_COUNTRY_CODE), std::vector<uint8_t>(jp, jp + 4));
       }},
      {"CountryCode of five bytes is refused and the radio keeps its own",
       {},
       {{u"CountryCode", u"DE-XX"}},
       [](const std::vector<Sent>& s, CardContext* c) {
         EXPECT_EQ(Count(s, S, DOT11_OID_COUNTRY_CODE), 0u);
         EXPECT_EQ(std::memcmp(c->RegulatoryCountry, "US ", 3), 0);
       }},
      {"DSFreq 2412000",
       {{u"DSFreq", 2412000}},
       {},
       [](const std::vector<Sent>& s, CardContext* c) {
         EXPECT_EQ(LastSet(s, DOT11_OID_CHANNEL_FREQUENCY), Word(2412000));
         EXPECT_EQ(c->Radio.ChannelKhz, 2412000u);
       }},
      {"DSFreq outside the country's list takes its first channel",
       {{u"DSFreq", 2484000}},
       {},
       [](const std::vector<Sent>& s, CardContext* c) {
         EXPECT_EQ(LastSet(s, DOT11_OID_CHANNEL_FREQUENCY), Word(2412000));
         EXPECT_EQ(c->Parms.DSFreq, 2412000u);
       }},
      {"retry limits, rate, protection, slot, antenna",
       {{u"ShortRetryLimit", 5},
        {u"LongRetryLimit", 3},
        {u"DataRate", 108},
        {u"NonERPMode", 1},
        {u"LongSlot", 0},
        {u"AntennaDiversity", 1},
        {u"NonERPRTSThresh", 500}},
       {},
       [](const std::vector<Sent>& s, CardContext*) {
         EXPECT_EQ(LastSet(s, DOT11_OID_SHORT_RETRY_LIMIT), Word(5));
         EXPECT_EQ(LastSet(s, DOT11_OID_LONG_RETRY_LIMIT), Word(3));
         EXPECT_EQ(LastSet(s, DOT11_OID_DATA_RATE_INDEX), Word(11));  // 54 Mbit/s, the twelfth rate
         EXPECT_EQ(LastSet(s, DOT11_OID_NONERP_PROTECTION), Word(1));
         EXPECT_EQ(LastSet(s, DOT11_OID_SHORT_SLOT), Word(1));
         EXPECT_EQ(LastSet(s, DOT11_OID_ANTENNA_DIVERSITY), Word(1));
         EXPECT_EQ(LastSet(s, DOT11_OID_NONERP_RTS_THRESHOLD), Word(500));
       }},
      {"a rate the radio does not have sends no rate index",
       {{u"DataRate", 7}},
       {},
       [](const std::vector<Sent>& s, CardContext*) { EXPECT_EQ(Count(s, S, DOT11_OID_DATA_RATE_INDEX), 0u); }},
      {"the SSID any in any letter case is sent empty",
       {},
       {{u"SSID", u"AnY"}},
       [](const std::vector<Sent>& s, CardContext*) {
         EXPECT_EQ(LastSet(s, DOT11_OID_SSID), std::vector<uint8_t>(DOT11_SSID_RECORD_SIZE, 0));
       }},
      {"WEP keys from a pass phrase reach the radio in the profile configuration's second step",
       {{u"WepReq", 2}, {u"DefaultKeyId", 1}},
       {{u"EsarHpsSap", u"abcd"}, {u"ProfileID", u"{short}"}},
       [](const std::vector<Sent>& s, CardContext*) {
         std::vector<uint8_t> record(DOT11_DEFAULT_KEY_RECORD_SIZE, 0);
         record[1] = 5;
         const uint8_t key[5] = {0x41, 0x19, 0x2B, 0x54, 0x2A};
         std::memcpy(record.data() + 2, key, 5);
         EXPECT_EQ(LastSet(s, DOT11_OID_DEFAULT_KEY), record);
         auto at = [&](uint32_t oid) {
           for (size_t i = 0; i < s.size(); ++i)
             if (s[i].op == S && s[i].oid == oid) return i;
           return s.size();
         };
         EXPECT_LT(at(DOT11_OID_BSS_TYPE), at(DOT11_OID_DEFAULT_KEY));
         EXPECT_LT(at(DOT11_OID_DEFAULT_KEY), at(DOT11_OID_MIXED_CELL));
       }},
      {"four frames: the radio's replies still find receive buffers",
       {{u"NbrFrames", 4}, {u"MinNbrFrames", 4}},
       {},
       [](const std::vector<Sent>& s, CardContext*) { EXPECT_EQ(Count(s, S, DOT11_OID_SSID), 1u); }},
      {"ChannelMask gives the scan list",
       {},
       {{u"ChannelMask", u"1,6,11;5180"}},
       [](const std::vector<Sent>& s, CardContext* c) {
         auto list = LastSet(s, DOT11_OID_SCAN_FREQUENCIES);
         ASSERT_EQ(list.size(), DOT11_SCAN_FREQUENCIES_SIZE);
         EXPECT_EQ(U32(list, 0), 3u);
         EXPECT_EQ(U32(list, 4), 1u);
         EXPECT_EQ(U32(list, 8), 2412u);
         EXPECT_EQ(U32(list, 12), 2437u);
         EXPECT_EQ(U32(list, 16), 2462u);
         EXPECT_EQ(U32(list, 20), 5180u);
         EXPECT_EQ(std::vector<uint8_t>(c->Radio.ScanFrequencies, c->Radio.ScanFrequencies + 164), list);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, value] : c.values) setParm(name, value);
    for (const auto& [name, text] : c.texts) setParmText(name, text);
    boot();
    c.check(bootRequests_, card());
    EXPECT_TRUE(plat::ndis::RemoveAdapter(frametest::kAdapter));
    expectNothingLeft();
    DriverDllEntry(DLL_PROCESS_DETACH);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, frametest::kParms);
  }
}

// The registry's values are in the radio's MIB after the boot, and the card answers them as
// the values the radio holds.
TEST_F(Boot, RegistryValuesReachTheRadiosMib) {
  const std::pair<std::u16string, DWORD> values[] = {
      {u"FragThresh", 512},   {u"RTSThresh", 1000}, {u"MediaFree", 7},        {u"TXPower", 100},
      {u"DwellTime", 20},     {u"WWRMode", 2},      {u"11dMode", 0},          {u"ConfigProfile", 3},
      {u"NitroMode", 1},      {u"NitroTime", 1200}, {u"PreambleSettings", 1}, {u"DisableQOS", 1},
      {u"BandPreference", 2}, {u"DSFreq", 5180000}, {u"PSMode", 3},           {u"NetworkType", 0},
  };
  for (const auto& [name, value] : values) setParm(name, value);
  boot();
  const struct {
    uint32_t oid;
    uint32_t value;
  } mib[] = {
      {DOT11_OID_FRAG_THRESHOLD, 512},
      {DOT11_OID_RTS_THRESHOLD, 1000},
      {DOT11_OID_MEDIA_FREE, 7},
      {DOT11_OID_TX_POWER, 80},
      {DOT11_OID_DWELL_PARAM, 20},
      {DOT11_OID_WWR_MODE, 2},
      {DOT11_OID_80211D_MODE, 0},
      {DOT11_OID_CONFIG_PROFILE, 3},
      {DOT11_OID_NITRO, 1200},
      {DOT11_OID_PREAMBLE, 1},
      {DOT11_OID_QOS_DISABLE, 1},
      {DOT11_OID_BAND_PREFERENCE, 2},
      {DOT11_OID_CHANNEL_FREQUENCY, 5180000},
      {DOT11_OID_POWER_MODE, 1},
      {DOT11_OID_BSS_TYPE, 2},
      {DOT11_OID_RADIO_DISABLE, 0},
  };
  for (const auto& m : mib) {
    SCOPED_TRACE(std::hex);
    SCOPED_TRACE(m.oid);
    EXPECT_EQ(card_->storedValue(m.oid), Word(m.value));
  }
  const CardContext::RadioValues& r = card()->Radio;
  EXPECT_EQ(r.FragThresh, 512u);
  EXPECT_EQ(r.RTSThresh, 1000u);
  EXPECT_EQ(r.MediaFree, 7u);
  EXPECT_EQ(r.TxPower, 80u);
  EXPECT_EQ(r.WWRMode, 2u);
  EXPECT_EQ(r.Mode11d, 0u);
  EXPECT_EQ(r.ConfigProfile, 3u);
  EXPECT_EQ(r.NitroMode, 1u);
  EXPECT_EQ(r.BandPreference, 2u);
  EXPECT_EQ(r.ChannelKhz, 5180000u);
  EXPECT_EQ(r.PowerMode, 1u);
  // The radio's regulatory block of the country in use.
  EXPECT_EQ(card_->storedValue(DOT11_OID_SCAN_FREQUENCIES), std::vector<uint8_t>(164, 0));
}

// A value the radio refuses stays requested on the host; the query side answers what the radio
// holds, and the next configuration sends the request again.
TEST_F(Boot, RefusedValueStaysRequestedAndIsSentAgain) {
  setParm(u"FragThresh", 700);
  card_->RefuseValue(DOT11_OID_FRAG_THRESHOLD, true);
  boot();
  EXPECT_EQ(card()->Parms.FragThresh, 700u);
  EXPECT_EQ(card()->Radio.FragThresh, 0u);  // nothing accepted yet
  EXPECT_TRUE(card_->storedValue(DOT11_OID_FRAG_THRESHOLD).empty());
  card_->RefuseValue(DOT11_OID_FRAG_THRESHOLD, false);
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { CardReconfigure(c, d, x); }), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(card_->storedValue(DOT11_OID_FRAG_THRESHOLD), Word(700));
  EXPECT_EQ(card()->Radio.FragThresh, 700u);
}

TEST_F(Boot, FailingDwellTimePrintsItsMessageAndTheConfigurationStillSucceeds) {
  card_->RefuseValue(DOT11_OID_DWELL_PARAM, true);
  boot();
  EXPECT_EQ(card()->Configuring, 0);
  EXPECT_EQ(Count(bootRequests_, S, DOT11_OID_SSID), 1u);  // the profile configuration ran on
  std::ifstream log(plat::DebugLogPath());
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("CardSetOid DOT11_OID_DWELL_PARAM: C0000001"), std::string::npos) << text.str();
}

// ---- Reconfiguration and its recovery ------------------------------------------------------------

TEST_F(Boot, ReconfigureWritesItsEventAndSendsEverythingAgain) {
  boot();
  const ULONG events = card()->EventCount;
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { CardReconfigure(c, d, x); }), NDIS_STATUS_SUCCESS);
  EXPECT_GE(card()->EventCount, events + 1);
  const auto again = own(sent());
  EXPECT_EQ(oidsWithoutCountrySet(again), oidsWithoutCountrySet(own(bootRequests_)));
  EXPECT_EQ(LastSet(again, DOT11_OID_COUNTRY_CODE), std::vector<uint8_t>({'U', 'S', ' ', 0}));
  EXPECT_EQ(card()->Configuring, 0);
}

TEST_F(Boot, ConfigurationThatCannotRunIsLoggedAndTheCardStopped) {
  boot();
  // Every record of the pool but one is held: the reconfiguration takes the last, and its
  // radio-level configuration finds none.
  std::vector<CardSequence*> held;
  while (CardSequence* s = CardSequenceAllocate(&card()->Requests, nullptr, nullptr)) held.push_back(s);
  CardSequenceFree(held.back());
  held.pop_back();
  plat::ndis::ClearErrorLog();
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { CardReconfigure(c, d, x); }), NDIS_STATUS_FAILURE);
  auto log = plat::ndis::ErrorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, NDIS_ERROR_CODE_HARDWARE_FAILURE);
  EXPECT_EQ(log[0].values, (std::vector<ULONG>{NDIS_STATUS_RESOURCES, TalvexTag("CCFG"), 2449}));
  EXPECT_EQ(card()->CardState, CARD_STATE_STOPPED);  // the recovery stopped the card
  EXPECT_EQ(card()->Refusal, kCardRefuseAll);
  EXPECT_EQ(card()->Configuring, 0);
  EXPECT_TRUE(sent().empty());

  // With no record at all the reconfiguration cannot even start.
  CardSequence* last = CardSequenceAllocate(&card()->Requests, nullptr, nullptr);
  ASSERT_NE(last, nullptr);
  held.push_back(last);
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { CardReconfigure(c, d, x); }), NDIS_STATUS_RESOURCES);
  EXPECT_EQ(card()->Configuring, 0);
  for (CardSequence* s : held) CardSequenceFree(s);
}

// ---- Radio off, radio on, the switch --------------------------------------------------------------

TEST_F(Boot, RadioOffThenOnThroughTheEnableSetter) {
  boot();
  // A link is up: the radio-off lets the next tick report the disconnect.
  card()->DisconnectIndicated = FALSE;
  IndicateMediaState(adapter(), MEDIA_CONNECT_IF_DISCONNECTED);
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { RadioEnable(c, 0, d, x); }), NDIS_STATUS_SUCCESS);
  auto off = sent();
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].oid, DOT11_OID_RADIO_DISABLE);
  EXPECT_EQ(off[0].data, Word(1));
  EXPECT_EQ(card()->Derived.RadioEnabled, 0);
  EXPECT_EQ(card()->CardState, CARD_STATE_STOPPED);
  EXPECT_TRUE(card()->Refusal & kCardRefuseLinkDown);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 0u);
  plat::ndis::AdvanceClock(1000);
  EXPECT_EQ(protocol_->count(NDIS_STATUS_MEDIA_DISCONNECT), 1u);

  // Off again: nothing to do.
  mark();
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { RadioTurnOff(c, d, x); }), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(sent().empty());

  // On: enabled and configured again, the SSID sent.
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { RadioEnable(c, 1, d, x); }), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(card()->Derived.RadioEnabled, 1);
  EXPECT_EQ(LastSet(sent(), DOT11_OID_RADIO_DISABLE), Word(0));
  EXPECT_EQ(Count(sent(), S, DOT11_OID_SSID), 1u);
  EXPECT_EQ(card()->CardState, CARD_STATE_NOT_ASSOCIATED);
}

TEST_F(Boot, RadioOffRefusedByTheRadioChangesNothing) {
  boot();
  card_->RefuseValue(DOT11_OID_RADIO_DISABLE, true);
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { RadioTurnOff(c, d, x); }), NDIS_STATUS_FAILURE);
  EXPECT_EQ(card()->Derived.RadioEnabled, 1);
  EXPECT_EQ(card()->CardState, CARD_STATE_NOT_ASSOCIATED);
}

TEST_F(Boot, RadioSwitchOffAndOnAgain) {
  boot();
  card_->SetRadioSwitch(true);  // the radio's own state follows the switch
  RadioSwitchChanged(card(), 1);
  EXPECT_EQ(card()->RadioSwitch, 1u);
  EXPECT_EQ(card()->CardState, CARD_STATE_STOPPED);
  EXPECT_TRUE(card()->Refusal & kCardRefuseLinkDown);
  EXPECT_EQ(card()->RadioStateWord, 1u);
  RadioSwitchChanged(card(), 1);  // already off: nothing
  plat::ndis::WaitIdle();
  EXPECT_TRUE(own(sent()).empty());

  // On again: the card is configured anew, the SSID sent.
  card_->SetRadioSwitch(false);
  RadioSwitchChanged(card(), 0);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return card()->Configuring == 0 && idle(); }));
  EXPECT_EQ(card()->RadioSwitch, 0u);
  EXPECT_EQ(card()->RadioStateWord, 3u);
  EXPECT_EQ(Count(sent(), G, DOT11_OID_RADIO_SWITCH), 1u);
  EXPECT_EQ(Count(sent(), S, DOT11_OID_SSID), 1u);
  EXPECT_EQ(card()->CardState, CARD_STATE_NOT_ASSOCIATED);

  // With the radio disabled, the switch coming on configures nothing.
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { RadioTurnOff(c, d, x); }), NDIS_STATUS_SUCCESS);
  RadioSwitchChanged(card(), 1);
  mark();
  RadioSwitchChanged(card(), 0);
  plat::ndis::WaitIdle();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(card()->RadioSwitch, 0u);
}

// ---- Restart, full reset, hang, removal ---------------------------------------------------------

TEST_F(Boot, FullResetRebootsAndConfiguresTheRadioAgain) {
  boot();
  const ULONG resets = card_->counters().resets;
  EXPECT_EQ(protocol_->reset(), NDIS_STATUS_SUCCESS);
  EXPECT_GT(card_->counters().resets, resets);
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Running);
  EXPECT_EQ(card()->ResetRunning, 0);
  EXPECT_EQ(card()->Stopped, 0);
  EXPECT_EQ(card()->CardState, CARD_STATE_NOT_ASSOCIATED);
  // The whole configuration again, but no SSID while the reset runs.
  auto expected = oidsWithoutCountrySet(own(bootRequests_));
  expected.pop_back();
  EXPECT_EQ(expected.back(), DOT11_OID_OPTION_BITS_B);
  EXPECT_EQ(oidsWithoutCountrySet(own(sent())), expected);
  // The MIB was reset with the radio and holds the registry's values again.
  EXPECT_EQ(card_->storedValue(DOT11_OID_DWELL_PARAM), Word(30));
}

TEST_F(Boot, RestartStopsBootsAndConfigures) {
  boot();
  const ULONG resets = card_->counters().resets;
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { CardRestart(c, d, x); }), NDIS_STATUS_SUCCESS);
  EXPECT_GT(card_->counters().resets, resets);
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Running);
  EXPECT_EQ(card()->Stopped, 0);
  EXPECT_TRUE(RadioTimerArmed(&card()->Tick));
  EXPECT_EQ(oidsWithoutCountrySet(own(sent())), oidsWithoutCountrySet(own(bootRequests_)));

  // A boot that fails ends the restart, which still reports success; the card stays down.
  card_->WithholdAck(2);
  mark();
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { CardRestart(c, d, x); }), NDIS_STATUS_SUCCESS);
  EXPECT_NE(card_->bootState(), plat::card::BootState::Running);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(card()->Stopped, 0);
}

TEST_F(Boot, FullResetOfARemovedCardStopsItAndEnds) {
  boot();
  card()->Removed = 1;
  EXPECT_EQ(run([](CardContext* c, CardCompletion d, void* x) { CardFullReset(c, d, x); }), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(card()->ResetRunning, 0);
  EXPECT_EQ(card()->Stopped, 1);
  EXPECT_EQ(card()->CardState, CARD_STATE_STOPPED);
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Rom);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Boot, HangThenResetConfiguresTheRadioAgain) {
  boot();
  card_->RaiseIdentity(0x40);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return card()->Hang != 0; }, 5000));
  plat::ndis::AdvanceClock(2000);  // the hang check answers TRUE and NDIS resets the adapter
  ASSERT_TRUE(kvtest::WaitUntil([&] { return plat::ndis::GetAdapterCounters(frametest::kAdapter).resets >= 1; }));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return card()->ResetRunning == 0 && idle(); }));
  plat::ndis::WaitIdle();
  EXPECT_EQ(card()->Hang, 0);
  EXPECT_EQ(card_->bootState(), plat::card::BootState::Running);
  EXPECT_EQ(Count(sent(), S, DOT11_OID_DWELL_PARAM), 1u);
  EXPECT_EQ(Count(sent(), S, DOT11_OID_SSID), 0u);  // not while the reset runs
  EXPECT_EQ(card()->CardState, CARD_STATE_NOT_ASSOCIATED);
}

TEST_F(Boot, SurpriseRemovalDuringAConfigurationEndsItAndLeavesNothing) {
  boot();
  // The radio never answers the band capability: the configuration waits there.
  card_->FaultNextReply(plat::card::ReplyFault::Drop, DOT11_OID_BAND_CAPABILITY);
  Outcome o;
  CardReconfigure(card(), &Outcome::Record, &o);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return Count(sent(), G, DOT11_OID_BAND_CAPABILITY) == 1; }));
  EXPECT_EQ(o.calls.load(), 0);
  const size_t before = card_->receivedRequests().size();
  card_->SetGone(true);
  EXPECT_TRUE(plat::ndis::RemoveAdapter(frametest::kAdapter, true));
  // The removal failed the waiting request and refused the rest; the configuration ended
  // (advisory steps) before the halt freed the card.
  EXPECT_EQ(o.calls.load(), 1);
  EXPECT_EQ(card_->receivedRequests().size(), before);
  expectNothingLeft();
}

}  // namespace
}  // namespace configtest
