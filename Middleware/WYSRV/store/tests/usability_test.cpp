// The regulatory usability test, case by case.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "wys/usability.h"

namespace {

// Runs one table of hand-made situations through wys::IsProfileUsableHere and checks its yes or no
// answer. Each row holds a profile, the service options and the radio's regulatory state. The
// parameterised test starts from the default profile and options, overwrites the fields the row
// names, builds a fresh radio state and compares the answer with the row's. Two plain tests
// follow, one for the bit-to-frequency mapping behind the channel masks and one for a null
// profile.
constexpr DWORD kAdHoc = 0, kInfra = 1;
constexpr DWORD kCh1 = 2412000, kCh6 = 2437000, kCh36 = 5180000, kCh149 = 5745000;  // kHz

struct Case {
  const char* what;
  // profile
  DWORD opMode;
  // Two spaces stand for any country, in the profile as well as in the options.
  const char16_t* country;
  // Bands are bits compared with optBand by AND. A 5 GHz-only profile has 2 and the usual options
  // have 5, so 2 & 5 is 0 and a profile with its own country fails. With options of 7, the 5 GHz
  // ad hoc row passes.
  DWORD bandMask;
  // Given in MHz, whereas the acquired channels below are in kHz: 2412 here matches kCh1, 2412000.
  // Infrastructure rows put 1 here.
  DWORD channelMHz;  // ad hoc
  // The rows that exercise the masks have smartScan 1 and scanMode 0. Bit 5 of mask24 is 2412 + 5
  // * 5 = 2437 MHz, which is kCh6, so that row passes. Bit 10 is 2462 MHz, which is not among the
  // acquired channels, so that row fails.
  DWORD smartScan, scanMode, mask24, mask5;
  // options
  DWORD dot11d;
  // With 802.11d on, an infrastructure profile is judged by the acquired country instead: one row
  // has the unsupported FR here, acquires DE and still passes.
  const char16_t* optCountry;
  DWORD optBand;
  // radio
  const char* acquired;
  std::vector<DWORD> channels;
  // Each entry needs two characters, because the test reads both letters by index.
  std::vector<const char*> supported;
  BOOL secondRadio;
  BOOL expected;
};

// Defaults for most rows: an infrastructure profile for any country on every band, smart
// scan by scan mode; 802.11d off with "US" on 2.4 GHz; the radio supports US and DE.
const std::vector<const char*> kUsDe = {"US", "DE"};

// Rows are initialised by position, so a new field in Case must be added at the same place in each
// row. Many failing rows differ from a passing one in a single input, which ties the result to one
// rule: the second row only swaps the options country US for FR. The last row has no usable band,
// country or channel, so only its secondRadio flag can make it pass.
const Case kCases[] = {
    // 802.11d off, infrastructure
    {"any country, channel in band", kInfra, u"  ", 7, 1, 1, 1, 0, 0, 0, u"US", 5, "", {kCh1}, kUsDe, FALSE, TRUE},
    {"options country not supported", kInfra, u"  ", 7, 1, 1, 1, 0, 0, 0, u"FR", 5, "", {kCh1}, kUsDe, FALSE, FALSE},
    {"no acquired channel in the profile's bands", kInfra, u"  ", 2, 1, 1, 1, 0, 0, 0, u"US", 5, "", {kCh1}, kUsDe, FALSE, FALSE},
    {"5 GHz profile, 5 GHz channel", kInfra, u"  ", 2, 1, 1, 1, 0, 0, 0, u"US", 5, "", {kCh36}, kUsDe, FALSE, TRUE},
    {"no channels at all", kInfra, u"  ", 7, 1, 1, 1, 0, 0, 0, u"US", 5, "", {}, kUsDe, FALSE, FALSE},
    {"own country equals options", kInfra, u"US", 7, 1, 1, 1, 0, 0, 0, u"US", 5, "", {kCh1}, kUsDe, FALSE, TRUE},
    {"own country differs from options", kInfra, u"DE", 7, 1, 1, 1, 0, 0, 0, u"US", 5, "", {kCh1}, kUsDe, FALSE, FALSE},
    {"own country shares no band with options", kInfra, u"US", 2, 1, 1, 1, 0, 0, 0, u"US", 5, "", {kCh36}, kUsDe, FALSE, FALSE},
    {"any country ignores the options band", kInfra, u"  ", 2, 1, 1, 1, 0, 0, 0, u"US", 5, "", {kCh36}, kUsDe, FALSE, TRUE},
    // channel masks of the smart scan
    {"smart scan off ignores masks", kInfra, u"  ", 7, 1, 0, 0, 0, 0, 0, u"US", 5, "", {kCh1}, kUsDe, FALSE, TRUE},
    {"mask holds an acquired channel", kInfra, u"  ", 7, 1, 1, 0, 1u << 5, 0, 0, u"US", 5, "", {kCh1, kCh6}, kUsDe, FALSE, TRUE},
    {"mask holds no acquired channel", kInfra, u"  ", 7, 1, 1, 0, 1u << 10, 0, 0, u"US", 5, "", {kCh1, kCh6}, kUsDe, FALSE, FALSE},
    {"5 GHz mask, channel 149 (bit 20)", kInfra, u"  ", 7, 1, 1, 0, 0, 1u << 20, 0, u"US", 5, "", {kCh1, kCh149}, kUsDe, FALSE, TRUE},
    {"5 GHz mask, channel 36 (bit 0)", kInfra, u"  ", 7, 1, 1, 0, 0, 1u, 0, u"US", 5, "", {kCh1, kCh36}, kUsDe, FALSE, TRUE},
    // 802.11d off, ad hoc
    {"ad hoc in the options country", kAdHoc, u"US", 7, 2412, 1, 1, 0, 0, 0, u"US", 5, "", {kCh1}, kUsDe, FALSE, TRUE},
    {"ad hoc with any country, options US", kAdHoc, u"  ", 7, 2412, 1, 1, 0, 0, 0, u"US", 5, "", {kCh1}, kUsDe, FALSE, FALSE},
    {"ad hoc with any country, options any", kAdHoc, u"  ", 7, 2412, 1, 1, 0, 0, 0, u"  ", 5, "", {kCh1}, {"  "}, FALSE, TRUE},
    {"ad hoc 5 GHz channel, options 2.4 only", kAdHoc, u"US", 7, 5180, 1, 1, 0, 0, 0, u"US", 5, "", {kCh36}, kUsDe, FALSE, FALSE},
    {"ad hoc 5 GHz channel, options allow it", kAdHoc, u"US", 7, 5180, 1, 1, 0, 0, 0, u"US", 7, "", {kCh36}, kUsDe, FALSE, TRUE},
    {"ad hoc channel band not acquired", kAdHoc, u"US", 7, 2412, 1, 1, 0, 0, 0, u"US", 5, "", {kCh36}, kUsDe, FALSE, FALSE},
    {"ad hoc channel outside both bands", kAdHoc, u"US", 7, 3000, 1, 1, 0, 0, 0, u"US", 5, "", {kCh1}, kUsDe, FALSE, FALSE},
    // 802.11d on, infrastructure
    {"11d: nothing acquired yet", kInfra, u"  ", 7, 1, 1, 1, 0, 0, 1, u"US", 5, "", {kCh1}, kUsDe, FALSE, FALSE},
    {"11d: any country, acquired", kInfra, u"  ", 7, 1, 1, 1, 0, 0, 1, u"FR", 5, "DE", {kCh1}, kUsDe, FALSE, TRUE},
    {"11d: own country equals acquired", kInfra, u"DE", 7, 1, 1, 1, 0, 0, 1, u"US", 5, "DE", {kCh1}, kUsDe, FALSE, TRUE},
    {"11d: own country differs from acquired", kInfra, u"US", 7, 1, 1, 1, 0, 0, 1, u"US", 5, "DE", {kCh1}, kUsDe, FALSE, FALSE},
    {"11d: acquired country not supported", kInfra, u"FR", 7, 1, 1, 1, 0, 0, 1, u"US", 5, "FR", {kCh1}, kUsDe, FALSE, FALSE},
    {"11d: own country, no shared band", kInfra, u"DE", 2, 1, 1, 1, 0, 0, 1, u"US", 5, "DE", {kCh36}, kUsDe, FALSE, FALSE},
    {"11d: no acquired channel in band", kInfra, u"  ", 2, 1, 1, 1, 0, 0, 1, u"US", 5, "DE", {kCh1}, kUsDe, FALSE, FALSE},
    // 802.11d on, ad hoc: the options' country, no channel-list test
    {"11d ad hoc: options country, no channels", kAdHoc, u"US", 7, 2412, 1, 1, 0, 0, 1, u"US", 5, "", {}, kUsDe, FALSE, TRUE},
    {"11d ad hoc: channel outside both bands passes", kAdHoc, u"US", 7, 3000, 1, 1, 0, 0, 1, u"US", 5, "", {}, kUsDe, FALSE, TRUE},
    {"11d ad hoc: other country", kAdHoc, u"DE", 7, 2412, 1, 1, 0, 0, 1, u"US", 5, "DE", {kCh1}, kUsDe, FALSE, FALSE},
    {"11d ad hoc: 5 GHz not allowed", kAdHoc, u"US", 7, 5180, 1, 1, 0, 0, 1, u"US", 5, "", {}, kUsDe, FALSE, FALSE},
    // the second radio type passes everything
    {"second radio type", kInfra, u"XX", 0, 1, 1, 0, 0, 0, 1, u"US", 5, "", {}, {}, TRUE, TRUE},
};

// Test names and failure messages show the case's description.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// A new fixture is built for each row, so no row sees device settings left by another.
class UsabilityTest : public ::testing::TestWithParam<Case> {
 protected:
  kvtest::TempDevice device_;  // default WEP keys come from the device's settings
};

// The array size is deduced from the field. Clearing the whole field first removes the rest of a
// longer default, and stopping at N - 1 characters keeps a terminator even when the text is too
// long.
template <size_t N>
void SetText(WCHAR (&field)[N], const char16_t* text) {
  std::memset(field, 0, sizeof field);
  for (size_t i = 0; text[i] && i + 1 < N; ++i) field[i] = text[i];
}

TEST_P(UsabilityTest, Decides) {
  const Case& c = GetParam();
  WYS_Profile p{};
  // The defaults must come before the assignments below, which would otherwise be overwritten.
  // ASSERT stops the row here, since a half-filled profile would make the verdict meaningless.
  ASSERT_TRUE(wys::FillDefaultProfile(&p, 0));
  p.dwOpMode = c.opMode;
  SetText(p.pszCountryCode, c.country);
  p.dwBandMask = c.bandMask;
  p.dwChannel = c.channelMHz;
  p.dwSmartScan = c.smartScan;
  p.dwScanMode = c.scanMode;
  p.dwChannelMask24 = c.mask24;
  p.dwChannelMask5 = c.mask5;
  WYS_Options o{};
  wys::FillDefaultOptions(&o);
  o.b802_11d = c.dot11d;
  SetText(o.pszCountryCode, c.optCountry);
  o.dwRFBand = c.optBand;
  wys::RegulatoryState radio;
  radio.secondRadioType = c.secondRadio;
  // The last byte is never copied to, so the terminator there comes from the initial state of
  // RegulatoryState.
  std::strncpy(radio.acquiredCountry, c.acquired, sizeof radio.acquiredCountry - 1);
  // No count is passed along; entries after the row's channels keep their initial value, and the
  // rows without channels depend on that alone.
  for (size_t i = 0; i < c.channels.size(); ++i) radio.acquiredChannels[i] = c.channels[i];
  for (size_t i = 0; i < c.supported.size(); ++i) {
    // A country entry takes four bytes with its letters at offsets 1 and 2. For US and DE, the
    // letters land at 1, 2 and 5, 6, and the list length is 8 bytes.
    radio.countryList[4 * i + 1] = BYTE(c.supported[i][0]);
    radio.countryList[4 * i + 2] = BYTE(c.supported[i][1]);
  }
  radio.countryListBytes = DWORD(4 * c.supported.size());
  EXPECT_EQ(wys::IsProfileUsableHere(&p, o, radio), c.expected) << c.what;
}

// Test names may not contain spaces or punctuation, so the row index is used: case0, case1 and so
// on. Inserting a row renames the ones after it.
INSTANTIATE_TEST_SUITE_P(Table, UsabilityTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(UsabilityMasks, ChannelNumbering) {
  EXPECT_EQ(wys::ChannelMask24Frequency(0), 2412u);
  EXPECT_EQ(wys::ChannelMask24Frequency(12), 2472u);
  EXPECT_EQ(wys::ChannelMask24Frequency(13), 2484u);
  EXPECT_EQ(wys::ChannelMask24Frequency(14), 0u);
  EXPECT_EQ(wys::ChannelMask5Frequency(7), 5320u);   // channel 64
  EXPECT_EQ(wys::ChannelMask5Frequency(8), 5500u);   // channel 100
  EXPECT_EQ(wys::ChannelMask5Frequency(18), 5700u);  // channel 140
  EXPECT_EQ(wys::ChannelMask5Frequency(19), 5905u);  // channel 181
  EXPECT_EQ(wys::ChannelMask5Frequency(24), 5825u);  // channel 165
  EXPECT_EQ(wys::ChannelMask5Frequency(25), 5860u);  // channel 172
  EXPECT_EQ(wys::ChannelMask5Frequency(31), 5980u);  // channel 196
  EXPECT_EQ(wys::ChannelMask5Frequency(32), 0u);
}

// The options and radio are valid objects, so the null profile is the only thing that can decide
// the answer.
TEST(UsabilityNull, NoProfileIsNotUsable) {
  WYS_Options o{};
  wys::FillDefaultOptions(&o);
  wys::RegulatoryState radio;
  EXPECT_FALSE(wys::IsProfileUsableHere(nullptr, o, radio));
}

}  // namespace
