// The conversions of the options, lock, credential and PAC operations that need no service:
// the country table, the band word, the versioned inputs and the PAC record.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kapi/errors.h"
#include "kapi/options_handlers.h"

namespace {

using namespace kapi;

// Each test hands a hand-built code, word or record straight to a converter and checks the
// returned error index, where 0 means success, together with the bytes written. The country tests
// read the table's rows as strings of zero to two units and try the setter's lookup on single
// codes. The versioned-input tests wrap a zeroed and partly filled record as the input half of a
// call and read the result from a separate buffer. The PAC tests start from one valid record,
// convert it whole, then spoil one field at a time. Destinations are mostly prefilled with a
// marker, so a field the converter skipped does not pass as written.
std::u16string Code(const KapiCountry& c) { return std::u16string(c.code, c.code[0] ? (c.code[1] ? 2 : 1) : 0); }

TEST(CountryTable, HoldsTheIsoCodesWithExactlyTheEightySupportedEnabled) {
  const std::set<std::u16string> supported = {
      u"AG", u"AR", u"AW", u"AU", u"AT", u"BS", u"BB", u"BE", u"BM", u"BR", u"BG", u"CA", u"KY", u"CL", u"CN", u"CO",
      u"CR", u"CY", u"CZ", u"DK", u"DO", u"EC", u"EG", u"SV", u"EE", u"FI", u"FR", u"DE", u"GR", u"GU", u"GT", u"HT",
      u"HN", u"HK", u"HU", u"IS", u"IN", u"ID", u"IE", u"IL", u"IT", u"JP", u"JO", u"KR", u"LV", u"LI", u"LT", u"LU",
      u"MY", u"MT", u"MX", u"ME", u"MA", u"NL", u"AN", u"NZ", u"NO", u"PE", u"PH", u"PL", u"PT", u"RO", u"RU", u"SA",
      u"RS", u"SG", u"SK", u"SI", u"ZA", u"ES", u"SE", u"CH", u"TW", u"TH", u"TR", u"UA", u"AE", u"GB", u"US", u"VE"};
  // A set drops repeats, so this shows that the list above holds 80 different codes before the
  // table is measured against it.
  ASSERT_EQ(supported.size(), 80u);
  const auto table = CountryTable();
  ASSERT_EQ(table.size(), 256u);
  std::set<std::u16string> enabled, all;
  bool emptySeen = false;
  for (const KapiCountry& row : table) {
    const std::u16string code = Code(row);
    // An empty row must be disabled. Once one has been seen, any later row with a code fails, so a
    // search may stop at the first empty row.
    if (code.empty()) {
      emptySeen = true;
      EXPECT_EQ(row.enabled, 0u);
      continue;
    }
    EXPECT_FALSE(emptySeen) << "codes come first, then the empty rows";
    EXPECT_EQ(code.size(), 2u);
    // Code() looks at two units at most, so a three-letter entry would pass the size check above;
    // only this line catches it.
    EXPECT_EQ(row.code[2], 0);
    EXPECT_TRUE(all.insert(code).second) << "each code once";
    if (row.enabled) enabled.insert(code);
  }
  // Comparing whole sets reports both a supported code that is disabled and an enabled code that
  // is not supported.
  EXPECT_EQ(enabled, supported);
  // A few codes of the standard that the setter does not accept.
  for (const char16_t* other : {u"AF", u"ZW", u"FJ", u"VA"}) EXPECT_TRUE(all.count(other)) << std::string(1, other[0]);
}

TEST(CountryTable, CodesTheSetterStores) {
  struct Case {
    const char16_t* given;  // up to 4 units
    DWORD index;
    const char16_t* stored;
  };
  // The mapping to CS goes one way: RS and ME are accepted and stored as CS, while CS given by the
  // caller is refused with 58.
  const Case cases[] = {
      {u"US", 0, u"US"}, {u"RS", 0, u"CS"},  {u"ME", 0, u"CS"},
      {u"DE", 0, u"DE"}, {u"USA", 0, u"US"},                    // only the first two units count
      {u"AF", 58, u""},                                         // a valid code that is not enabled
      {u"  ", 58, u""},  {u"", 58, u""},     {u"us", 58, u""},  // compared exactly
      {u"CS", 58, u""},  {u"U", 58, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given, c.given + std::char_traits<char16_t>::length(c.given)));
    // Only the literal's own units are copied, so the zeros behind them end the code: "U" arrives
    // as one letter followed by zeros.
    WCHAR given[KAPI_MAX_COUNTRY_CODE_LENGTH] = {};
    std::memcpy(given, c.given, std::char_traits<char16_t>::length(c.given) * 2);
    // The x marks make the zero checks on units 2 and 3 meaningful, because those zeros can only
    // come from the converter.
    WCHAR stored[KAPI_MAX_COUNTRY_CODE_LENGTH] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(CountryCodeToStore(given, stored), c.index);
    // After a refusal only the index is checked; what the output then holds is left open.
    if (c.index == 0) {
      EXPECT_EQ(std::u16string(stored), c.stored);
      EXPECT_EQ(stored[2], 0);
      EXPECT_EQ(stored[3], 0);
    }
  }
}

TEST(BandWord, BothDirections) {
  // KAPI_RF_BAND bits -> band word -> bits.
  const DWORD cases[][3] = {
      {0, 0, 0},
      {KAPI_RF_2_4GHZ, 5, KAPI_RF_2_4GHZ},
      {KAPI_RF_5GHZ, 2, KAPI_RF_5GHZ},
      {KAPI_RF_2_4GHZ | KAPI_RF_5GHZ, 7, KAPI_RF_2_4GHZ | KAPI_RF_5GHZ},
      {0xFFFFFFFC, 0, 0},  // other bits are no band
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    // Writing 2.4 GHz sets two bits of the word (4 + 1 = 5) and 5 GHz sets one (2), so both
    // together give 7. The word from the second column is then read back and must give the third.
    EXPECT_EQ(BandWordFromRfBand(c[0]), c[1]);
    EXPECT_EQ(RfBandFromBandWord(c[1]), c[2]);
  }
  // Either 2.4-GHz bit of a stored band word reads as 2.4 GHz.
  EXPECT_EQ(RfBandFromBandWord(1), DWORD(KAPI_RF_2_4GHZ));
  EXPECT_EQ(RfBandFromBandWord(4), DWORD(KAPI_RF_2_4GHZ));
}

// A converter's view of a caller's record.
template <typename T>
KapiCall CallOn(T& record) {
  // The call points into the caller's record without copying it, so the record must outlive the
  // call. Only the input pointer and length are filled; the converters get their output buffer as
  // separate arguments.
  return KapiCall{nullptr, 0, &record, DWORD(sizeof record), nullptr, 0, nullptr};
}

// Writes a repeating run of 26 units and stops at the field's end. It adds no terminator: that
// comes from the zeroed record, so filling a 64-unit field with 64 units leaves the text
// unterminated.
template <size_t N>
void Fill(WCHAR (&field)[N], char16_t first, size_t units) {
  for (size_t i = 0; i < units && i < N; ++i) field[i] = char16_t(first + i % 26);
}

TEST(VersionedInputs, AccessControlOneBecomesTwoWithItsPasswordCut) {
  KAPI_AccessControl_1 v1{};
  v1.dwVersion = 1;
  v1.dwType = KAPI_ACCESS_CONTROL_TYPE;
  Fill(v1.pszFName, u'f', 10);
  v1.dwLockOp = UNLOCK;
  Fill(v1.pszPassword, u'a', 159);  // 159 units and the terminator
  std::vector<BYTE> out(4000, 0xEE);
  DWORD length = 0;
  ASSERT_EQ(ConvertAccessControl(CallOn(v1), out.data(), DWORD(out.size()), &length), 0u);
  ASSERT_EQ(length, sizeof(KAPI_AccessControl_2));
  KAPI_AccessControl_2 v2;
  std::memcpy(&v2, out.data(), sizeof v2);
  // The output has the layout of version 2 but still says version 1, so code that reads it later
  // cannot tell the layout from dwVersion.
  EXPECT_EQ(v2.dwVersion, 1u) << "the header is kept as it was";
  EXPECT_EQ(v2.dwType, DWORD(KAPI_ACCESS_CONTROL_TYPE));
  EXPECT_EQ(std::memcmp(v2.pszFName, v1.pszFName, sizeof v2.pszFName), 0);
  EXPECT_EQ(v2.dwLockOp, DWORD(UNLOCK));
  // The 64-unit field takes 63 of the 159 units and a terminator. Without that terminator the
  // string on the left would run on past the field.
  EXPECT_EQ(std::u16string(v2.pszPassword), std::u16string(v1.pszPassword, 63));

  // Version 2 is taken as it is; other versions are refused.
  KAPI_AccessControl_2 given{};
  given.dwVersion = 2;
  given.dwType = KAPI_ACCESS_CONTROL_TYPE;
  Fill(given.pszPassword, u'k', 64);  // not terminated: passed on for the handler to judge
  ASSERT_EQ(ConvertAccessControl(CallOn(given), out.data(), DWORD(out.size()), &length), 0u);
  EXPECT_EQ(std::memcmp(out.data(), &given, sizeof given), 0);
  // These are the values on either side of the accepted 1 and 2, and the largest DWORD.
  for (DWORD version : {0u, 3u, 0xFFFFFFFFu}) {
    given.dwVersion = version;
    EXPECT_EQ(ConvertAccessControl(CallOn(given), out.data(), DWORD(out.size()), &length), DWORD(kErrStructVersion));
  }
}

TEST(VersionedInputs, UserCredentialOneBecomesTwoWithEachTextCut) {
  KAPI_UserCredential_1 v1{};
  v1.dwVersion = 1;
  v1.dwType = KAPI_USER_CREDENTIAL_TYPE;
  // The two flags get different values other than 0 and 1, so swapping them or reducing them to a
  // plain true would fail below.
  v1.bPromptForCredentials = 7;
  v1.bProfileCredentialsPrecedence = 9;
  Fill(v1.pszIdentity, u'a', 100);
  Fill(v1.pszDomain, u'd', 5);
  Fill(v1.pszUserPwd, u'p', 159);
  std::vector<BYTE> out(4000, 0xEE);
  DWORD length = 0;
  ASSERT_EQ(ConvertUserCredential(CallOn(v1), out.data(), DWORD(out.size()), &length), 0u);
  // The size is written as a number instead of sizeof, so a change to the struct's layout fails
  // here even if the converter follows it.
  ASSERT_EQ(length, 528u);
  KAPI_UserCredential_2 v2;
  std::memcpy(&v2, out.data(), sizeof v2);
  EXPECT_EQ(v2.dwVersion, 1u);
  EXPECT_EQ(v2.bPromptForCredentials, 7u);
  EXPECT_EQ(v2.bProfileCredentialsPrecedence, 9u);
  EXPECT_EQ(std::u16string(v2.pszIdentity), std::u16string(v1.pszIdentity, 63));
  // The five-unit domain fits and must arrive whole, while the two longer texts around it are cut
  // to 63 units.
  EXPECT_EQ(std::u16string(v2.pszDomain), std::u16string(v1.pszDomain));
  EXPECT_EQ(std::u16string(v2.pszUserPwd), std::u16string(v1.pszUserPwd, 63));
  v1.dwVersion = 5;
  EXPECT_EQ(ConvertUserCredential(CallOn(v1), out.data(), DWORD(out.size()), &length), DWORD(kErrStructVersion));
}

// Builds a PAC that converts without error. The text lengths leave out the terminator (17 and 13
// bytes), and the opaque and key lengths are the largest accepted, so one more is refused.
KAPI_PAC_1 SamplePac() {
  KAPI_PAC_1 p{};
  p.dwVersion = 1;
  p.dwType = KAPI_PAC_TYPE;
  p.PacType = KAPI_PAC_TYPE_TUNNEL;
  std::memset(p.AID, 0xA1, sizeof p.AID);
  p.dwAIDlen = 16;
  std::memcpy(p.IID, "alice@example.net", 17);
  p.dwIIDlen = 17;
  std::memcpy(p.AIDInfo, "Kovane server", 13);
  p.dwFriendLen = 13;
  p.dwPACExpirationTime = 0x5F5E1234;
  std::memset(p.PacOpaque, 0x0B, sizeof p.PacOpaque);
  p.dwPACOpaqueLen = 320;
  std::memset(p.PacKey, 0x5C, sizeof p.PacKey);
  p.dwPACKeyLen = 32;
  return p;
}

TEST(PacRecord, PublicPacToTheStoresRecord) {
  const KAPI_PAC_1 in = SamplePac();
  PSS_Pac out;
  std::memset(&out, 0xEE, sizeof out);
  ASSERT_EQ(PacFromPublic(in, &out), 0u);
  EXPECT_EQ(out.PacType, PSS_PAC_TYPE_TUNNEL);
  // All 32 bytes are compared although the length says 16: the whole array is copied, not just the
  // part in use. The same holds for the I-ID and the A-ID-Info below.
  EXPECT_EQ(std::memcmp(out.AID, in.AID, 32), 0);
  EXPECT_EQ(out.dwAIDlen, 16u);
  EXPECT_EQ(std::memcmp(out.IID, in.IID, 64), 0);
  EXPECT_EQ(out.dwIIDlen, 17u);
  EXPECT_EQ(std::memcmp(out.AIDInfo, in.AIDInfo, 128), 0);
  EXPECT_EQ(out.dwFriendLen, 13u);
  // The lifetime: the expiry as a 64-bit big-endian number.
  const BYTE lifetime[8] = {0, 0, 0, 0, 0x5F, 0x5E, 0x12, 0x34};
  EXPECT_EQ(std::memcmp(out.PacLifetime, lifetime, 8), 0);
  EXPECT_EQ(GetPacLifetime(out.PacLifetime), 0x5F5E1234u);
  EXPECT_EQ(std::memcmp(out.PacOpaque, in.PacOpaque, 320), 0);
  EXPECT_EQ(out.dwPACOpaqueLen, 320u);
  EXPECT_EQ(std::memcmp(out.PacKey, in.PacKey, 32), 0);
  EXPECT_EQ(out.dwPACKeyLen, 32u);

  BYTE field[8];
  // The sample expiry fills only the low four bytes. Eight different bytes test the upper half
  // too, and a first byte of 1 shows the order, which a round trip alone would not.
  PutPacLifetime(field, 0x0102030405060708ull);
  EXPECT_EQ(GetPacLifetime(field), 0x0102030405060708ull);
  EXPECT_EQ(field[0], 1);
}

TEST(PacRecord, TypesAndLengthsThatDoNotFit) {
  // The public types against the store's, both ways.
  struct {
    DWORD publicType;
    bool known;
    DWORD storeType;
  } types[] = {
      {KAPI_PAC_TYPE_TUNNEL, true, 1}, {KAPI_PAC_TYPE_MACHINE, true, 2}, {2, false, 0}, {0xFFFFFFFF, false, 0}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.publicType);
    // 99 is no store type, so a converter that returns true without writing its output fails the
    // comparison below.
    DWORD store = 99;
    EXPECT_EQ(PacTypeToStore(t.publicType, &store), t.known);
    if (!t.known) continue;
    EXPECT_EQ(store, t.storeType);
    DWORD back = 99;
    EXPECT_TRUE(PacTypeFromStore(store, &back));
    EXPECT_EQ(back, t.publicType);
  }
  DWORD back = 0;
  // The store's types are 1 and 2, so 0 and 3 are the nearest values outside on each side.
  EXPECT_FALSE(PacTypeFromStore(0, &back));
  EXPECT_FALSE(PacTypeFromStore(3, &back));

  struct Bad {
    const char* what;
    void (*spoil)(KAPI_PAC_1&);
  } bad[] = {
      {"type 2", [](KAPI_PAC_1& p) { p.PacType = KAPI_TYPE_OF_PAC(2); }},
      {"A-ID of 33", [](KAPI_PAC_1& p) { p.dwAIDlen = 33; }},
      {"I-ID of 65", [](KAPI_PAC_1& p) { p.dwIIDlen = 65; }},
      {"A-ID-Info of 129", [](KAPI_PAC_1& p) { p.dwFriendLen = 129; }},
      {"opaque of 321", [](KAPI_PAC_1& p) { p.dwPACOpaqueLen = 321; }},
      {"key of 33", [](KAPI_PAC_1& p) { p.dwPACKeyLen = 33; }},
  };
  // Each case starts from a fresh sample, so the spoiled field is the only possible reason for the
  // 51. Every length used is one above its limit, such as 33 for a 32-byte key.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    KAPI_PAC_1 p = SamplePac();
    b.spoil(p);
    PSS_Pac out;
    EXPECT_EQ(PacFromPublic(p, &out), 51u);
  }
}

}  // namespace
