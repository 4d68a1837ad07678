// The radio parameter setters on a booted card: each setter's device OID and value as the radio
// receives them, its refusals (nothing stored, nothing sent), what the card keeps as requested
// and as accepted, the channel plan of the band setter, the scan list, the firmware version and
// the query rows.
#include <functional>

#include "card_config_fixture.h"

namespace configtest {
namespace {

using Setters = ConfigTest;

using SetterCall = std::function<NDIS_STATUS(CardContext*, CardCompletion, void*)>;

// The setter is a template argument and the value is captured, so a table row holds a complete
// call. Nothing runs until run() passes in the card, the completion and its context.
template <NDIS_STATUS (*Setter)(CardContext*, ULONG, CardCompletion, void*)>
SetterCall With(ULONG value) {
  return [value](CardContext* c, CardCompletion d, void* x) { return Setter(c, value, d, x); };
}

// The bytes are captured by value because the setter gets a pointer into them, and the closure's
// own copy outlives the temporary vector a table row is built from. The length goes along as
// given, so wrong lengths such as 1 or 5 can be tried too.
SetterCall Country(std::vector<uint8_t> text) {
  return [text](CardContext* c, CardCompletion d, void* x) {
    return SetCountryCode(c, text.data(), ULONG(text.size()), d, x);
  };
}

// One request the radio should receive. There is no op field because the loop expects MGMT_OP_SET
// for all of them.
struct Expected {
  uint32_t oid;
  std::vector<uint8_t> data;
};

struct SetterCase {
  const char* what;
  SetterCall call;
  NDIS_STATUS status;
  std::vector<Expected> sent;  // in order; empty: nothing reaches the radio
};

// Takes exactly a four-character literal and drops the terminator the compiler adds: "GB \0" has
// five chars and yields G, B, space, zero. A literal of another length doesn't compile.
std::vector<uint8_t> Bytes(const char (&s)[5]) { return std::vector<uint8_t>(s, s + 4); }

TEST_F(Setters, EachSetterSendsItsDeviceValueOrRefuses) {
  boot();
  // Limits come in pairs, the last value taken and the first refused. The power rows match four
  // times the dBm value, rounded up: 100 mW is 20 dBm and gives 80, 1000 mW is 30 dBm and gives
  // 120, 2 mW is 3.01 dBm and gives 13. 1 mW is sent as 2 mW, and the result is capped at 127. An
  // empty list with success means the setter accepted the value without a request. The unknown
  // country differs from the INVALID_DATA rows: its request does go out, and the failure is the
  // radio's answer.
  const SetterCase cases[] = {
      {"fragmentation 256",
       With<SetFragmentationThreshold>(256),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_FRAG_THRESHOLD, Word(256)}}},
      {"fragmentation 2346",
       With<SetFragmentationThreshold>(2346),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_FRAG_THRESHOLD, Word(2346)}}},
      {"fragmentation 255", With<SetFragmentationThreshold>(255), NDIS_STATUS_INVALID_DATA, {}},
      {"fragmentation 2347", With<SetFragmentationThreshold>(2347), NDIS_STATUS_INVALID_DATA, {}},
      {"RTS 0", With<SetRtsThreshold>(0), NDIS_STATUS_SUCCESS, {{DOT11_OID_RTS_THRESHOLD, Word(0)}}},
      {"RTS 2347", With<SetRtsThreshold>(2347), NDIS_STATUS_SUCCESS, {{DOT11_OID_RTS_THRESHOLD, Word(2347)}}},
      {"RTS 2348", With<SetRtsThreshold>(2348), NDIS_STATUS_INVALID_DATA, {}},
      {"NonERP RTS 500",
       With<SetNonErpRtsThreshold>(500),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_NONERP_RTS_THRESHOLD, Word(500)}}},
      {"NonERP RTS radio default", With<SetNonErpRtsThreshold>(0xFFFFFFFE), NDIS_STATUS_SUCCESS, {}},
      {"power 0 mW", With<SetTxPower>(0), NDIS_STATUS_SUCCESS, {{DOT11_OID_TX_POWER, Word(0)}}},
      {"power 1 mW as 2", With<SetTxPower>(1), NDIS_STATUS_SUCCESS, {{DOT11_OID_TX_POWER, Word(13)}}},
      {"power 2 mW", With<SetTxPower>(2), NDIS_STATUS_SUCCESS, {{DOT11_OID_TX_POWER, Word(13)}}},
      {"power 100 mW", With<SetTxPower>(100), NDIS_STATUS_SUCCESS, {{DOT11_OID_TX_POWER, Word(80)}}},
      {"power 1000 mW", With<SetTxPower>(1000), NDIS_STATUS_SUCCESS, {{DOT11_OID_TX_POWER, Word(120)}}},
      {"power capped", With<SetTxPower>(0xFFFFFFFF), NDIS_STATUS_SUCCESS, {{DOT11_OID_TX_POWER, Word(127)}}},
      {"power plus 5", With<SetTxPowerPlus>(5), NDIS_STATUS_SUCCESS, {{DOT11_OID_TX_POWER_PLUS, Word(1)}}},
      {"power plus 0", With<SetTxPowerPlus>(0), NDIS_STATUS_SUCCESS, {{DOT11_OID_TX_POWER_PLUS, Word(0)}}},
      {"media free 30", With<SetMediaFree>(30), NDIS_STATUS_SUCCESS, {{DOT11_OID_MEDIA_FREE, Word(30)}}},
      {"media free 31", With<SetMediaFree>(31), NDIS_STATUS_INVALID_DATA, {}},
      {"profile 6", With<SetConfigProfile>(6), NDIS_STATUS_SUCCESS, {{DOT11_OID_CONFIG_PROFILE, Word(6)}}},
      {"profile automatic in infrastructure",
       With<SetConfigProfile>(256),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_CONFIG_PROFILE, Word(1)}}},
      {"profile 7", With<SetConfigProfile>(7), NDIS_STATUS_INVALID_DATA, {}},
      {"option bits A 0xF", With<SetOptionBitsA>(0xF), NDIS_STATUS_SUCCESS, {{DOT11_OID_OPTION_BITS_A, Word(0xF)}}},
      {"option bits A 0x10", With<SetOptionBitsA>(0x10), NDIS_STATUS_INVALID_DATA, {}},
      {"option bits B 7", With<SetOptionBitsB>(7), NDIS_STATUS_SUCCESS, {{DOT11_OID_OPTION_BITS_B, Word(7)}}},
      {"option bits B 8", With<SetOptionBitsB>(8), NDIS_STATUS_INVALID_DATA, {}},
      {"nitro on sends its time", With<SetNitroMode>(5), NDIS_STATUS_SUCCESS, {{DOT11_OID_NITRO, Word(1400)}}},
      {"nitro off", With<SetNitroMode>(0), NDIS_STATUS_SUCCESS, {{DOT11_OID_NITRO, Word(0)}}},
      {"power mode fast", With<SetPowerMode>(2), NDIS_STATUS_SUCCESS, {{DOT11_OID_POWER_MODE, Word(2)}}},
      {"power mode maximum", With<SetPowerMode>(1), NDIS_STATUS_SUCCESS, {{DOT11_OID_POWER_MODE, Word(1)}}},
      {"power mode 3", With<SetPowerMode>(3), NDIS_STATUS_INVALID_DATA, {}},
      {"power mode apply of 5", With<PowerModeApply>(5), NDIS_STATUS_SUCCESS, {{DOT11_OID_POWER_MODE, Word(0)}}},
      {"WWR 3", With<SetWwrMode>(3), NDIS_STATUS_SUCCESS, {{DOT11_OID_WWR_MODE, Word(3)}}},
      {"WWR 4", With<SetWwrMode>(4), NDIS_STATUS_INVALID_DATA, {}},
      {"band preference 1 on a dual-band radio",
       With<SetBandPreference>(1),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_BAND_PREFERENCE, Word(1)}}},
      {"band preference 2", With<SetBandPreference>(2), NDIS_STATUS_SUCCESS, {{DOT11_OID_BAND_PREFERENCE, Word(2)}}},
      {"band preference 3", With<SetBandPreference>(3), NDIS_STATUS_INVALID_DATA, {}},
      {"802.11d 2, then the WWR mode",
       With<Set80211dMode>(2),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_80211D_MODE, Word(2)}, {DOT11_OID_WWR_MODE, Word(3)}}},
      {"802.11d 5 is sent as 0",
       With<Set80211dMode>(5),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_80211D_MODE, Word(0)}, {DOT11_OID_WWR_MODE, Word(3)}}},
      {"country of two letters", Country({'G', 'B'}), NDIS_STATUS_SUCCESS, {{DOT11_OID_COUNTRY_CODE, Bytes("GB \0")}}},
      {"country of three", Country({'J', 'P', ' '}), NDIS_STATUS_SUCCESS, {{DOT11_OID_COUNTRY_CODE, Bytes("JP \0")}}},
      {"country of four", Country({'F', 'R', ' ', 0}), NDIS_STATUS_SUCCESS, {{DOT11_OID_COUNTRY_CODE, Bytes("FR \0")}}},
      {"country of four after a zero",
       Country({0, 'D', 'E', ' '}),
       NDIS_STATUS_SUCCESS,
       {{DOT11_OID_COUNTRY_CODE, Bytes("DE \0")}}},
      {"country of zeros is sent as zeros", Country({0, 0}), NDIS_STATUS_SUCCESS, {{DOT11_OID_COUNTRY_CODE, Word(0)}}},
      {"country of one byte", Country({'U'}), NDIS_STATUS_INVALID_DATA, {}},
      {"country of five bytes", Country({'U', 'S', ' ', 0, 0}), NDIS_STATUS_INVALID_DATA, {}},
      {"country the radio does not know",
       Country({'X', 'X'}),
       NDIS_STATUS_FAILURE,
       {{DOT11_OID_COUNTRY_CODE, Bytes("XX \0")}}},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a fresh mark, sent() would also return the requests of the earlier rows.
    mark();
    EXPECT_EQ(run(c.call), c.status);
    auto got = sent();
    // This must be an ASSERT, since the loop below indexes c.sent by the number of requests
    // received. A mismatch ends the test, and the rows after it don't run.
    ASSERT_EQ(got.size(), c.sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].op, MGMT_OP_SET);
      EXPECT_EQ(got[i].oid, c.sent[i].oid);
      EXPECT_EQ(got[i].data, c.sent[i].data);
    }
  }
  // Refused and failed calls must give their sequence back just like successful ones, so none may
  // be left running after the whole table.
  EXPECT_TRUE(idle());
}

// Parms holds what was requested and Radio what the radio accepted. The test drives the two apart,
// by a refusal and by a translated value, and then checks which one each setter changed.
TEST_F(Setters, RefusalsStoreNothingAndTheCardKeepsWhatTheRadioAccepted) {
  boot();
  CardContext* c = card();
  // Read before the refused call, so the comparison doesn't depend on the value the card booted
  // with.
  const ULONG frag = c->Parms.FragThresh;
  EXPECT_EQ(run(With<SetFragmentationThreshold>(100)), NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(c->Parms.FragThresh, frag);

  // The radio refuses: the request stays on the host, the radio keeps its value.
  card_->RefuseValue(DOT11_OID_RTS_THRESHOLD, true);
  EXPECT_EQ(run(With<SetRtsThreshold>(1000)), NDIS_STATUS_FAILURE);
  EXPECT_EQ(c->Parms.RTSThresh, 1000u);
  EXPECT_EQ(c->Radio.RTSThresh, 2347u);

  // The card keeps what the radio holds apart from the request.
  card_->RefuseValue(DOT11_OID_RTS_THRESHOLD, false);
  // Parms already holds 1000 from the refused attempt. The setter must send it again all the same;
  // if it skipped values equal to the stored request, the radio would stay at 2347.
  EXPECT_EQ(run(With<SetRtsThreshold>(1000)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(c->Radio.RTSThresh, 1000u);

  EXPECT_EQ(run(With<SetBandPreference>(1)), NDIS_STATUS_SUCCESS);
  // Set before the 802.11d mode on purpose: that setter also sends the WWR mode, and the radio
  // must still hold 1 afterwards.
  EXPECT_EQ(run(With<SetWwrMode>(1)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(run(With<SetConfigProfile>(256)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(run(With<SetOptionBitsA>(5)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(run(With<SetOptionBitsB>(3)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(run(With<SetNitroMode>(1)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(run(With<SetPowerMode>(2)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(run(With<Set80211dMode>(2)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(run(With<SetBand>(2)), NDIS_STATUS_SUCCESS);
  // A reference to the live values, not a copy, so the checks below see the state after the last
  // setter.
  const CardContext::RadioValues& r = c->Radio;
  EXPECT_EQ(r.Band, 2u);
  EXPECT_EQ(r.Mode11d, 2u);
  EXPECT_EQ(r.BandPreference, 1u);
  EXPECT_EQ(r.WWRMode, 1u);
  EXPECT_EQ(r.ConfigProfile, 1u);  // 256 in infrastructure mode
  EXPECT_EQ(c->Parms.ConfigProfile, 256u);
  EXPECT_EQ(r.OptionBitsA, 5u);
  EXPECT_EQ(r.OptionBitsB, 3u);
  // The mode itself is kept here, not a time such as the 1400 that the request for mode 5 carries
  // in the first test.
  EXPECT_EQ(r.NitroMode, 1u);
  EXPECT_EQ(r.PowerMode, 2u);
  // Neither the refused 100 nor any of the later setters has touched the threshold.
  EXPECT_EQ(r.FragThresh, 2346u);

  // The firmware version's row reads the radio.
  struct Answer {
    // The callback raises calls last, after the plain fields. A waiter that sees it above zero can
    // therefore read status and value without a race.
    std::atomic<int> calls{0};
    NDIS_STATUS status = 0;
    ULONG value = 0;
  } a;
  const OidTable& t = kRadioSetterOidTable;
  ASSERT_EQ(t.QueryCount, 1u);
  EXPECT_EQ(t.Queries[0].Oid, OID_TALVEX_FIRMWARE_VERSION);
  EXPECT_EQ(t.Queries[0].Writer, OidWriterKind::U32);
  // The lambda captures nothing, so it converts to the plain function pointer the row takes, and
  // its state travels through the context pointer. A U32 row answers in value, so the buffer
  // arguments are ignored.
  t.Queries[0].Getter(
      c,
      [](void* context, NDIS_STATUS s, ULONG value, const void*, ULONG) {
        auto* x = static_cast<Answer*>(context);
        x->status = s;
        x->value = value;
        ++x->calls;
      },
      &a);
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return a.calls.load() > 0; }));
  EXPECT_EQ(a.calls.load(), 1);
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  // Version 2.13.25 packed one number to a byte: 0x02, 0x0D, 0x19.
  EXPECT_EQ(a.value, 0x00020D19u);
}

// A channel is checked twice: first against the card's own plan, which SetBand rebuilds, then by
// the radio against its list. The steps tell the two refusals apart by their status and by whether
// a request went out.
TEST_F(Setters, BandRebuildsTheChannelPlanAndTheChannelMustBeInIt) {
  boot();
  CardContext* c = card();
  // Reads the plan by index until a frequency of 0, which marks its end.
  auto channels = [&] {
    std::vector<ULONG> mhz;
    for (ULONG i = 0; ChannelListMhz(c, i) != 0; ++i) mhz.push_back(ChannelListMhz(c, i));
    return mhz;
  };

  mark();
  EXPECT_EQ(run(With<SetBand>(1)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(LastSet(sent(), DOT11_OID_BAND), Word(1));
  auto list = channels();
  // Thirteen channels 5 MHz apart, so index 12 is 2412 + 12 * 5 = 2472, and then 2484 on its own.
  // ASSERT guards the indexing below.
  ASSERT_EQ(list.size(), 14u);
  EXPECT_EQ(list.front(), 2412u);
  EXPECT_EQ(list[12], 2472u);
  EXPECT_EQ(list.back(), 2484u);

  // Channel 14 is in the plan's list; the radio's own list (its country, US) does not have it.
  mark();
  // The plan check passes, so the request is sent in kHz, 2484 * 1000, and it is the radio that
  // fails it.
  EXPECT_EQ(run(With<SetChannel>(14)), NDIS_STATUS_FAILURE);
  EXPECT_EQ(LastSet(sent(), DOT11_OID_CHANNEL_FREQUENCY), Word(2484000));
  EXPECT_EQ(c->Parms.DSFreq, 2484000u);      // requested
  EXPECT_EQ(c->Radio.ChannelKhz, 2462000u);  // what the radio still uses
  mark();
  // Both values fail the plan check, so the status is INVALID_DATA and the radio sees nothing.
  EXPECT_EQ(run(With<SetChannel>(15)), NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(run(With<SetChannel>(5180000)), NDIS_STATUS_INVALID_DATA);  // not in a 2.4-GHz list
  EXPECT_TRUE(sent().empty());
  // Small values are channel numbers and large ones are kHz: 6 becomes 2412 + 5 * 5 = 2437 MHz,
  // while 5180000 below is used as it stands.
  EXPECT_EQ(run(With<SetChannel>(6)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(c->Radio.ChannelKhz, 2437000u);

  mark();
  // Band 0 means both bands and goes to the device as 3. The plan is the 14 channels of 2.4 GHz
  // followed by 24 of 5 GHz, 38 in all, so index 14 is the first 5-GHz entry.
  EXPECT_EQ(run(With<SetBand>(0)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(LastSet(sent(), DOT11_OID_BAND), Word(3));
  list = channels();
  ASSERT_EQ(list.size(), 38u);
  EXPECT_EQ(list[14], 5180u);
  EXPECT_EQ(list.back(), 5825u);
  // The same value was refused under band 1; only the rebuilt plan makes it valid.
  EXPECT_EQ(run(With<SetChannel>(5180000)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(c->Radio.ChannelKhz, 5180000u);

  EXPECT_EQ(run(With<SetBand>(2)), NDIS_STATUS_SUCCESS);
  list = channels();
  ASSERT_EQ(list.size(), 24u);
  EXPECT_EQ(list.front(), 5180u);
  mark();
  // 3 is the device's value for both bands, not one the setter takes. The refusal must leave the
  // plan of band 2 in place.
  EXPECT_EQ(run(With<SetBand>(3)), NDIS_STATUS_INVALID_DATA);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(channels().size(), 24u);
}

// On this radio band 0 succeeds with only the host-side list rebuilt: no request goes out and the
// stored band stays as it was.
TEST_F(Setters, OneBandRadioRebuildsItsListAndSendsNoBand) {
  // Set before boot() so that the adapter comes up with it.
  setParm(u"PlatformID", 0);
  boot();
  CardContext* c = card();
  const ULONG band = c->Parms.Band;
  mark();
  EXPECT_EQ(run(With<SetBand>(0)), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(c->Parms.Band, band);
  ULONG n = 0;
  while (ChannelListMhz(c, n)) ++n;
  // The rebuilt list still spans both bands, 14 + 24 entries.
  EXPECT_EQ(n, 38u);
  EXPECT_EQ(run(With<SetBand>(2)), NDIS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(run(With<SetBandPreference>(2)), NDIS_STATUS_NOT_SUPPORTED);
  mark();
  EXPECT_EQ(run(With<SetBandPreference>(1)), NDIS_STATUS_SUCCESS);
  // A preference of 1 is accepted but sent as 0, where the dual-band radio of the first test gets
  // 1.
  EXPECT_EQ(LastSet(sent(), DOT11_OID_BAND_PREFERENCE), Word(0));
  EXPECT_EQ(c->Parms.BandPreference, 1u);  // requested
  EXPECT_EQ(c->Radio.BandPreference, 0u);  // what the radio has
}

// With network type 0 the automatic profile, 256, resolves to 0 instead of the 1 sent in
// infrastructure mode. The request stays 256 in Parms, and the resolved value is kept apart in
// ConfigProfileApplied.
TEST_F(Setters, AutomaticProfileFollowsTheNetworkType) {
  setParm(u"NetworkType", 0);
  boot();
  mark();
  EXPECT_EQ(run(With<SetConfigProfile>(256)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(LastSet(sent(), DOT11_OID_CONFIG_PROFILE), Word(0));
  EXPECT_EQ(card()->Parms.ConfigProfile, 256u);
  EXPECT_EQ(card()->ConfigProfileApplied, 0u);
}

// Builds the list's layout: two 32-bit little-endian counts, 2.4 GHz then 5 GHz, followed by one
// word per frequency in MHz. The counts are not taken from the vector, so a test can make them
// disagree with it.
std::vector<uint8_t> ScanList(uint32_t c24, uint32_t c5, std::vector<uint32_t> mhz) {
  std::vector<uint8_t> d = Word(c24);
  auto c = Word(c5);
  d.insert(d.end(), c.begin(), c.end());
  for (uint32_t f : mhz) {
    auto w = Word(f);
    d.insert(d.end(), w.begin(), w.end());
  }
  return d;
}

TEST_F(Setters, ScanFrequencyListIsCheckedThenSentWhole) {
  boot();
  CardContext* c = card();
  // SetScanFrequencies reports in one of two ways. A refusal is returned directly and the
  // completion must not run; NDIS_STATUS_PENDING means the status comes through the completion.
  // This folds both into one status.
  auto send = [&](const std::vector<uint8_t>& list) {
    Outcome o;
    NDIS_STATUS s = SetScanFrequencies(c, list.data(), ULONG(list.size()), &Outcome::Record, &o);
    if (s != NDIS_STATUS_PENDING) {
      EXPECT_EQ(o.calls.load(), 0);
      return s;
    }
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return o.calls.load() == 1; }));
    return o.status.load();
  };
  mark();
  const auto good = ScanList(2, 1, {2412, 2437, 5180});
  EXPECT_EQ(send(good), NDIS_STATUS_SUCCESS);
  // The radio gets the full-size list whatever the caller's length: the 20 bytes given here (8 of
  // counts, 12 of frequencies) are followed by zeros up to 164.
  auto whole = good;
  whole.resize(DOT11_SCAN_FREQUENCIES_SIZE, 0);
  EXPECT_EQ(LastSet(sent(), DOT11_OID_SCAN_FREQUENCIES), whole);
  EXPECT_EQ(std::vector<uint8_t>(c->Radio.ScanFrequencies, c->Radio.ScanFrequencies + 164), whole);
  // A longer buffer is cut to the list's 164 bytes.
  auto longer = whole;
  // The 36 extra bytes are 0xEE so that any of them reaching the radio would show in the
  // comparison.
  longer.resize(200, 0xEE);
  EXPECT_EQ(send(longer), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(LastSet(sent(), DOT11_OID_SCAN_FREQUENCIES), whole);

  mark();
  // The buffer is exactly full size, 8 + 39 * 4 = 164 bytes, so only the counts are wrong: 30 + 10
  // = 40, one more than fits.
  std::vector<uint8_t> forty = ScanList(30, 10, std::vector<uint32_t>(39, 2412));
  EXPECT_EQ(send(forty), NDIS_STATUS_FAILURE);                        // 40 entries
  // In 32 bits 0xFFFFFFFF + 2 is 1, which would pass a check made on the sum alone.
  EXPECT_EQ(send(ScanList(0xFFFFFFFF, 2, {})), NDIS_STATUS_FAILURE);  // counts that wrap
  EXPECT_EQ(send(std::vector<uint8_t>(7, 0)), NDIS_STATUS_FAILURE);   // no counts
  EXPECT_EQ(send(ScanList(2, 0, {2412})), NDIS_STATUS_FAILURE);       // fewer frequencies
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(std::vector<uint8_t>(c->ScanFrequencies, c->ScanFrequencies + 164), whole);  // kept
}

TEST_F(Setters, FirmwareVersionIsReadOnceAndPacked) {
  const struct {
    const char* text;
    ULONG version;
  } texts[] = {{"2.13.25.0", 0x00020D19}, {"1.2.3.4", 0x04010203}, {"7", 7}, {"1.2", 0x0102}, {"", 0},
               {"3.1x", 0x0301}};
  for (const auto& t : texts) EXPECT_EQ(FirmwareVersionFromText(t.text, ULONG(strlen(t.text))), t.version) << t.text;

  boot();
  struct Version {
    std::atomic<int> calls{0};
    NDIS_STATUS status = 0;
    ULONG version = 0;
  };
  // Each call uses a fresh Version on the stack and waits for the callback before it goes out of
  // scope.
  auto read = [&] {
    Version v;
    FirmwareVersionQuery(
        card(),
        [](void* context, NDIS_STATUS s, ULONG version) {
          auto* x = static_cast<Version*>(context);
          x->status = s;
          x->version = version;
          ++x->calls;
        },
        &v);
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return v.calls.load() > 0; }));
    EXPECT_EQ(v.calls.load(), 1);
    EXPECT_EQ(v.status, NDIS_STATUS_SUCCESS);
    return v.version;
  };
  mark();
  EXPECT_EQ(read(), 0x00020D19u);
  auto first = sent();
  // Two requests show that booting had not already read the version. Their order matters: the
  // select comes first, then the text is fetched.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].oid, DOT11_OID_VERSION_SELECT);
  EXPECT_EQ(first[0].data, Word(0));
  EXPECT_EQ(first[1].op, MGMT_OP_GET);
  EXPECT_EQ(first[1].oid, DOT11_OID_VERSION_TEXT);
  mark();
  EXPECT_EQ(read(), 0x00020D19u);
  EXPECT_TRUE(sent().empty());  // answered from the card
}

// With the pool empty a setter must fail before it changes Parms; otherwise the card would hold a
// request that was never sent.
TEST_F(Setters, NoFreeSequenceStoresNothing) {
  boot();
  CardContext* c = card();
  // Takes sequences until the allocator returns null, which leaves none for the setters.
  std::vector<CardSequence*> held;
  while (CardSequence* s = CardSequenceAllocate(&c->Requests, nullptr, nullptr)) held.push_back(s);
  mark();
  const ULONG media = c->Parms.MediaFree;
  // The error arrives through the completion, which run() also checks is called exactly once.
  EXPECT_EQ(run(With<SetMediaFree>(12)), NDIS_STATUS_RESOURCES);
  EXPECT_EQ(c->Parms.MediaFree, media);
  const auto list = ScanList(1, 0, {2412});
  Outcome o;
  // The call still answers PENDING, so the error can only come through the completion. The status
  // is read below without waiting, so the completion must have run before the call returned.
  EXPECT_EQ(SetScanFrequencies(c, list.data(), ULONG(list.size()), &Outcome::Record, &o), NDIS_STATUS_PENDING);
  EXPECT_EQ(o.status.load(), NDIS_STATUS_RESOURCES);  // not sent, so not reported as done
  EXPECT_TRUE(sent().empty());
  // The test took these straight from the pool, so it has to return them itself.
  for (CardSequence* s : held) CardSequenceFree(s);
}

}  // namespace
}  // namespace configtest
