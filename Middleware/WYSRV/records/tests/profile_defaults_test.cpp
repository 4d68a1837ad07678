// The default profile, the option defaults, the predicates and GUID texts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "plat/device.h"
#include "records_test_support.h"
#include "wys/guid_text.h"
#include "wys/options.h"
#include "wys/profile.h"

namespace {

using records_test::DeviceTest;
using records_test::SetText;
using records_test::Text;

class DefaultProfile : public DeviceTest {};

TEST_F(DefaultProfile, NumericFieldsHaveTheirDefaults) {
  // The argument becomes dwOrder; 7 differs from the zero other tests pass, so a fixed order would
  // show.
  auto p = wys::NewDefaultProfile(7);
  ASSERT_TRUE(p);
  struct Field {
    const char* name;
    // A pointer to member lets one loop compare all the DWORD fields, with the name kept for the
    // failure message. A new DWORD field needs its own row here to be covered.
    DWORD WYS_Profile::*member;
    DWORD expected;
  } fields[] = {
      {"dwVersion", &WYS_Profile::dwVersion, 8},
      {"dwFlags", &WYS_Profile::dwFlags, WYS_PROFILE_FLAG_ENABLED},
      {"dwNotSeen", &WYS_Profile::dwNotSeen, 1},
      {"dwOrder", &WYS_Profile::dwOrder, 7},
      {"dwOpMode", &WYS_Profile::dwOpMode, 1},
      {"dwLongPreamble", &WYS_Profile::dwLongPreamble, 0},
      {"dwChannel", &WYS_Profile::dwChannel, 1},
      {"dwCountryIsIR", &WYS_Profile::dwCountryIsIR, 0},
      {"dwReserved2", &WYS_Profile::dwReserved2, 0},
      {"dwEncryption", &WYS_Profile::dwEncryption, 1},
      {"dwAuthentication", &WYS_Profile::dwAuthentication, 1},
      {"dwWEPKeyIndex", &WYS_Profile::dwWEPKeyIndex, 0},
      {"dwReserved3", &WYS_Profile::dwReserved3, 1},
      {"dwPowerIndex", &WYS_Profile::dwPowerIndex, 2},
      {"dwTxPower", &WYS_Profile::dwTxPower, 0},
      {"dwDHCP", &WYS_Profile::dwDHCP, 1},
      {"dwBandMask", &WYS_Profile::dwBandMask, 7},
      {"dwValidateServer", &WYS_Profile::dwValidateServer, 1},
      {"dwServerNameMatch", &WYS_Profile::dwServerNameMatch, 1},
      {"dwReserved4", &WYS_Profile::dwReserved4, 1},
      {"dwInnerMethod", &WYS_Profile::dwInnerMethod, 0},
      {"dwCacheOpts", &WYS_Profile::dwCacheOpts, 0x12},
      {"dwCacheRT", &WYS_Profile::dwCacheRT, 0xFFFFFFFFu},
      {"dwSmartScan", &WYS_Profile::dwSmartScan, 1},
      {"dwScanMode", &WYS_Profile::dwScanMode, 1},
      {"dwChannelMask24", &WYS_Profile::dwChannelMask24, 0},
      {"dwChannelMask5", &WYS_Profile::dwChannelMask5, 0},
      {"dwTokenPassword", &WYS_Profile::dwTokenPassword, 0},
      {"dwExportedCurrent", &WYS_Profile::dwExportedCurrent, 0},
      {"dwPreSharedKey", &WYS_Profile::dwPreSharedKey, 0},
      {"dwReserved5", &WYS_Profile::dwReserved5, 0},
      {"dwSecurityMode", &WYS_Profile::dwSecurityMode, 1},
      {"dwWPA2Mixed", &WYS_Profile::dwWPA2Mixed, 0},
      {"dwSecurityVariant", &WYS_Profile::dwSecurityVariant, 0},
  };
  for (const Field& f : fields) EXPECT_EQ((*p).*(f.member), f.expected) << f.name;
  for (DWORD t : p->dwPromptTime) EXPECT_EQ(t, 0xFFFFFFFFu);
  // A new profile is not linked into any list; both links are plain zeros.
  EXPECT_EQ(p->ListEntry.Flink, 0u);
  EXPECT_EQ(p->ListEntry.Blink, 0u);
}

TEST_F(DefaultProfile, TextsHaveTheirDefaults) {
  auto p = wys::NewDefaultProfile(0);
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(p->pszName), u"101");
  EXPECT_EQ(Text(p->pszSSID), u"101");
  // The default country code is two spaces, not an empty text, so testing for emptiness does not
  // detect an unset code.
  EXPECT_EQ(Text(p->pszCountryCode), u"  ");
  // Each built-in key has 26 hex digits, or 13 bytes, which with the terminator fills the 27 units
  // of a key field.
  EXPECT_EQ(Text(p->pszWEPKey[0]), u"E3C7A0F5D2B8E6C4A9F1D7B3E5");
  EXPECT_EQ(Text(p->pszWEPKey[1]), u"B5E9D3A7C1F6E2D8B4A0C7E3F9");
  EXPECT_EQ(Text(p->pszWEPKey[2]), u"D6A2F8C4E0B7D3A9F5C1E8B6D2");
  EXPECT_EQ(Text(p->pszWEPKey[3]), u"F4B0D6E2A8C5F1B7D3E9A6C2F8");
  const WCHAR* empty[] = {p->pszPassphrase,     p->pszIPV4Address,
                          p->pszIPV4SubnetMask, p->pszIPV4Gateway,
                          p->pszIPV4Gateway2,   p->pszIPV4DNS1,
                          p->pszIPV4DNS2,       p->pszIPV4WINS1,
                          p->pszIPV4WINS2,      p->psz802_1xUserIdentity,
                          p->psz802_1xDomain,   p->pszIdentity,
                          p->pszDomain,         p->pszUserPwd,
                          p->pszUserCertHash,   p->pszServerCertHash,
                          p->pszServerName};
  // Only the first unit is looked at here. The units behind a terminator are examined by the fill
  // test that follows.
  for (const WCHAR* t : empty) EXPECT_EQ(t[0], 0);
  EXPECT_TRUE(wys::IsBracedGuidText(p->pszProfileID));
}

TEST_F(DefaultProfile, FillOverwritesEveryFieldButExportedCurrent) {
  WYS_Profile p;
  // The pattern stands for a reused buffer: any field the fill misses keeps 0x5A in each of its
  // bytes.
  std::memset(&p, 0x5A, sizeof p);
  ASSERT_TRUE(wys::FillDefaultProfile(&p, 2));
  // The one field left as it was. A caller that fills its own buffer has to set it, whereas
  // NewDefaultProfile above hands it out as zero.
  EXPECT_EQ(p.dwExportedCurrent, 0x5A5A5A5Au);
  EXPECT_EQ(p.dwOrder, 2u);
  EXPECT_EQ(Text(p.pszUserPwd), u"");
  // No stale bytes after a text's terminator either.
  for (WCHAR c : p.pszUserPwd) EXPECT_EQ(c, 0);
  EXPECT_FALSE(wys::FillDefaultProfile(nullptr, 0));
}

TEST_F(DefaultProfile, TwoNewProfilesHaveDifferentGuids) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 50; ++i) {
    auto p = wys::NewDefaultProfile(0);
    ASSERT_TRUE(p);
    // insert reports false in second when the text is already in the set, so one repeated GUID
    // among the fifty fails the test.
    EXPECT_TRUE(seen.insert(Text(p->pszProfileID)).second);
  }
}

TEST_F(DefaultProfile, WepKeysComeFromTheDeviceSetting) {
  // The setting is four keys parted by commas, one for each index in order. Keys of 10 and of 26
  // digits may be mixed, and their letter case is kept as written.
  ASSERT_TRUE(plat::SetDeviceSetting(
      "DefaultWEPKeys",
      "0123456789,00112233445566778899AABBCC,abcdefABCD,FFFFFFFFFFFFFFFFFFFFFFFFFF"));
  auto p = wys::NewDefaultProfile(0);
  ASSERT_TRUE(p);
  EXPECT_EQ(Text(p->pszWEPKey[0]), u"0123456789");
  EXPECT_EQ(Text(p->pszWEPKey[1]), u"00112233445566778899AABBCC");
  EXPECT_EQ(Text(p->pszWEPKey[2]), u"abcdefABCD");
  EXPECT_EQ(Text(p->pszWEPKey[3]), u"FFFFFFFFFFFFFFFFFFFFFFFFFF");
}

TEST_F(DefaultProfile, MalformedWepKeySettingFallsBackToTheBuiltInKeys) {
  const char* bad[] = {
      "0123456789,0123456789,0123456789",                        // three keys
      "0123456789,0123456789,0123456789,0123456789,0123456789",  // five keys
      "0123456789,0123456789,0123456789,012345678",              // nine digits
      "0123456789,0123456789,0123456789,012345678G",             // not hex
      "0123456789,,0123456789,0123456789",                       // empty key
  };
  // The setting is taken whole or not at all. In each case the first key is well formed, yet index
  // 0 must still hold the built-in key, so all four have to be checked before one is copied.
  for (const char* setting : bad) {
    // Storing a malformed text succeeds; its form is judged only when a profile is made from it.
    ASSERT_TRUE(plat::SetDeviceSetting("DefaultWEPKeys", setting));
    auto p = wys::NewDefaultProfile(0);
    ASSERT_TRUE(p);
    EXPECT_EQ(Text(p->pszWEPKey[0]), u"E3C7A0F5D2B8E6C4A9F1D7B3E5") << setting;
    EXPECT_EQ(Text(p->pszWEPKey[3]), u"F4B0D6E2A8C5F1B7D3E9A6C2F8") << setting;
  }
}

// Only the built-in key of each index goes (in either letter case, wiped to its last unit);
// an administrator's default keys, a built-in key at another index and typed keys stay.
TEST_F(DefaultProfile, ClearingTheBuiltInKeysKeepsEveryOtherKey) {
  struct Case {
    const char* what;
    std::u16string keys[4];
    std::u16string left[4];
  };
  // The match is on the whole key at its own index. In the mixed case the key at index 2 is the
  // built-in one of index 3 and stays, while the lower-case key at index 0 goes. The ten digits of
  // the last case only begin like a built-in key, and ten digits are a valid key in their own
  // right.
  const Case cases[] = {
      {"the built-in keys",
       {u"E3C7A0F5D2B8E6C4A9F1D7B3E5", u"B5E9D3A7C1F6E2D8B4A0C7E3F9", u"D6A2F8C4E0B7D3A9F5C1E8B6D2",
        u"F4B0D6E2A8C5F1B7D3E9A6C2F8"},
       {u"", u"", u"", u""}},
      {"an administrator's keys",
       {u"0123456789", u"00112233445566778899AABBCC", u"abcdefABCD", u"FFFFFFFFFFFFFFFFFFFFFFFFFF"},
       {u"0123456789", u"00112233445566778899AABBCC", u"abcdefABCD", u"FFFFFFFFFFFFFFFFFFFFFFFFFF"}},
      {"mixed, lower case, and a built-in key at another index",
       {u"e3c7a0f5d2b8e6c4a9f1d7b3e5", u"0123456789", u"F4B0D6E2A8C5F1B7D3E9A6C2F8", u""},
       {u"", u"0123456789", u"F4B0D6E2A8C5F1B7D3E9A6C2F8", u""}},
      {"a built-in key's first digits", {u"E3C7A0F5D2", u"", u"", u""}, {u"E3C7A0F5D2", u"", u"", u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile p{};
    // The copy leaves out the terminator and relies on the zeroed profile for it: 26 units take 52
    // of the 54 bytes, so a zero unit remains behind the longest key.
    for (int i = 0; i < 4; ++i) std::memcpy(p.pszWEPKey[i], c.keys[i].data(), c.keys[i].size() * 2);
    wys::ClearBuiltInWepKeys(&p);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Text(p.pszWEPKey[i]), c.left[i]) << "key " << i + 1;
      if (c.left[i].empty()) {
        // A zero in the first unit would already read as empty, but the remaining digits would
        // still be in the record. Every unit of a cleared key must therefore be zero.
        for (WCHAR u : p.pszWEPKey[i]) ASSERT_EQ(u, 0);
      }
    }
  }
  wys::ClearBuiltInWepKeys(nullptr);
}

TEST(OptionDefaults, KeptFieldsHaveTheirDefaultsAndReservedBytesAreZero) {
  WYS_Options o;
  // The filling makes a field or reserved byte that the defaults skip show up as 0xEE.
  std::memset(&o, 0xEE, sizeof o);
  wys::FillDefaultOptions(&o);
  EXPECT_EQ(o.dwVersion, 2u);
  EXPECT_EQ(o.dwAPNetworks, 1u);
  EXPECT_EQ(o.dwAdHocNetworks, 1u);
  EXPECT_EQ(o.dwProfileRoaming, 1u);
  EXPECT_EQ(o.dwRFBand, 5u);
  EXPECT_EQ(Text(o.pszLockPassword), u"");
  EXPECT_EQ(o.bIPManagement, 1u);
  EXPECT_EQ(o.bAutoTimeConfig, 1u);
  // Unlike the profile's two spaces, the options start with a real country code.
  EXPECT_EQ(Text(o.pszCountryCode), u"US");
  EXPECT_EQ(o.b802_11d, 1u);
  EXPECT_EQ(o.dwPACAutoProvisioning, 0u);
  EXPECT_EQ(o.dwPACAutoRefreshing, 0u);
  // ASSERT stops at the first wrong byte, so one missed clear does not report every reserved byte.
  for (BYTE b : o.Reserved) ASSERT_EQ(b, 0);
}

TEST(ProfilePredicates, MethodsTable) {
  struct Case {
    // The inner method matters only under some outer ones. PEAP and EAP-FAST need a password
    // unless the inner method is TLS. A token password takes the token flag together with GTC,
    // either as the method itself or inside PEAP or EAP-FAST; the same inner number under EAP-TTLS
    // does not count. The values 0 and 9 answer FALSE to all three questions even with the flag
    // set.
    DWORD auth, inner, token;
    BOOL uses8021x, needsPassword, tokenPassword;
  } cases[] = {
      {WYS_AUTH_NONE, 0, 0, FALSE, FALSE, FALSE},
      {WYS_AUTH_RESERVED, 0, 0, TRUE, TRUE, FALSE},
      {WYS_AUTH_EAP_TLS, 0, 1, TRUE, FALSE, FALSE},
      {WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2, 0, TRUE, TRUE, FALSE},
      {WYS_AUTH_PEAP, WYS_INNER_TLS, 0, TRUE, FALSE, FALSE},
      {WYS_AUTH_PEAP, WYS_INNER_GTC, 1, TRUE, TRUE, TRUE},
      {WYS_AUTH_PEAP, WYS_INNER_GTC, 0, TRUE, TRUE, FALSE},
      {WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2, 1, TRUE, TRUE, FALSE},
      {WYS_AUTH_LEAP, 0, 1, TRUE, TRUE, FALSE},
      {WYS_AUTH_EAP_TTLS, WYS_TTLS_INNER_PAP, 0, TRUE, TRUE, FALSE},
      {WYS_AUTH_EAP_TTLS, WYS_INNER_GTC, 1, TRUE, TRUE, FALSE},
      {WYS_AUTH_EAP_GTC, 0, 1, TRUE, TRUE, TRUE},
      {WYS_AUTH_EAP_FAST, WYS_INNER_MSCHAPV2, 0, TRUE, TRUE, FALSE},
      {WYS_AUTH_EAP_FAST, WYS_INNER_TLS, 0, TRUE, FALSE, FALSE},
      {WYS_AUTH_EAP_FAST, WYS_INNER_GTC, 1, TRUE, TRUE, TRUE},
      {0, 0, 1, FALSE, FALSE, FALSE},
      {9, 0, 1, FALSE, FALSE, FALSE},
  };
  for (const Case& c : cases) {
    // Starts from zeros for each case, so the three fields set below are all that can decide the
    // answers.
    WYS_Profile p{};
    p.dwAuthentication = c.auth;
    p.dwInnerMethod = c.inner;
    p.dwTokenPassword = c.token;
    EXPECT_EQ(wys::ProfileUses8021x(&p), c.uses8021x) << c.auth << "/" << c.inner;
    EXPECT_EQ(wys::ProfileNeedsPassword(&p), c.needsPassword) << c.auth << "/" << c.inner;
    EXPECT_EQ(wys::ProfileUsesTokenPassword(&p), c.tokenPassword) << c.auth << "/" << c.inner;
  }
  EXPECT_FALSE(wys::ProfileUses8021x(nullptr));
  EXPECT_FALSE(wys::ProfileNeedsPassword(nullptr));
  EXPECT_FALSE(wys::ProfileUsesTokenPassword(nullptr));
}

TEST(GuidText, BracedFormIsRecognised) {
  // The form is 38 characters: two braces around 32 digits and four hyphens. The path-like case
  // also has 38 characters and both braces, so length and ends are not enough; each position must
  // hold a digit or hyphen as the form demands. Without that, a profile ID could carry path
  // separators.
  struct Case {
    const char16_t* text;
    BOOL ok;
  } cases[] = {
      {u"{01234567-89AB-CDEF-0123-456789ABCDEF}", TRUE},
      {u"{01234567-89ab-cdef-0123-456789abcdef}", TRUE},
      {u"01234567-89AB-CDEF-0123-456789ABCDEF", FALSE},
      {u"{01234567-89AB-CDEF-0123-456789ABCDEF}x", FALSE},
      {u"{01234567-89AB-CDEF-0123-456789ABCDE}", FALSE},
      {u"{01234567-89AB-CDEF-0123-456789ABCDEG}", FALSE},
      {u"{01234567_89AB-CDEF-0123-456789ABCDEF}", FALSE},
      {u"{..\\..\\Kovane\\WYSOptions-000000000000}", FALSE},
      {u"", FALSE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wys::IsBracedGuidText(c.text), c.ok) << records_test::Utf8(c.text);
  EXPECT_FALSE(wys::IsBracedGuidText(nullptr));
}

TEST(GuidText, NewTextsAreVersion4AndCompareWithoutCase) {
  // The text takes 38 units and its terminator one more, so 39 are needed. The room of 38 is short
  // by just the terminator and must be refused.
  WCHAR a[40], small[38];
  ASSERT_TRUE(wys::MakeGuidText(a, 40));
  EXPECT_TRUE(wys::IsBracedGuidText(a));
  // Index 15 is the first digit of the third group: one brace, eight digits, a hyphen, four digits
  // and a hyphen come before it. That digit holds the GUID version.
  EXPECT_EQ(a[15], u'4');
  EXPECT_FALSE(wys::MakeGuidText(small, 38));
  std::u16string lower = Text(a);
  // Only A to F are moved, by the 32 that separates the cases in ASCII; digits, hyphens and braces
  // have no case.
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'F') c = char16_t(c + 32);
  EXPECT_TRUE(wys::GuidTextEquals(a, lower.c_str()));
  EXPECT_FALSE(wys::GuidTextEquals(a, u"{00000000-0000-0000-0000-000000000000}"));
  // The comparison must run to the end of both texts, since a match over the shorter one would
  // accept this pair.
  EXPECT_FALSE(wys::GuidTextEquals(u"{A}", u"{A}x"));
}

}  // namespace
