// Stored profiles: the current writer against the documented layout, round trips, the
// conversion of every older stored version, and damaged or forged records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "fixtures/stored_fixture.h"
#include "plat/device.h"
#include "records_test_support.h"
#include "wys/stored_record.h"
#include "wys/stored_tags.h"

namespace {

using fixture::Bytes;
using fixture::ProfileValues;
using records_test::SetText;
using records_test::Text;
using wys::StoredStatus;

// Checks stored profiles from both ends: BuildStoredProfile against records the fixture lays out
// by hand, and DecodeStoredProfile against records of versions 2, 4, 5, 6, 7 and 8. ProfileFrom
// gives the in-memory side of the sample, Decode and ConvertWith run the decoder, and PiecesOf
// cuts a record into pieces for ReadStoredProfile. Decoding works on a profile the caller has
// already filled, because fields such as the list entry and the profile ID keep the caller's
// values. Damage tests change the finished record, while tests of bad fields change the plain
// record and then wrap it in a valid envelope.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string Upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return s;
}

// The in-memory profile holding the fixture's values.
WYS_Profile ProfileFrom(const ProfileValues& v) {
  // Starting from zero keeps the unused ends of the text fields 0, which the byte comparison of
  // whole profiles in the round trip needs.
  WYS_Profile p{};
  p.dwVersion = 8;
  // Marker values that a stored record must not carry over: after a round trip the list entry and
  // the profile ID below have to be those of the loading profile.
  p.ListEntry = {0x1111, 0x2222};
  // Each of these copies fills a run of neighbouring DWORD fields in one go, beginning at the
  // named field. The fixture's arrays follow the order of the struct, so moving a field in
  // WYS_Profile would shift the values.
  std::memcpy(&p.dwFlags, v.words16, sizeof v.words16);
  std::memcpy(&p.dwValidateServer, v.words10, sizeof v.words10);
  std::memcpy(&p.dwSmartScan, v.words4, sizeof v.words4);
  SetText(p.pszProfileID, u"{11111111-2222-3333-4444-555555555555}");
  SetText(p.pszName, v.name);
  SetText(p.pszSSID, v.ssid);
  for (int i = 0; i < 4; ++i) SetText(p.pszWEPKey[i], Wide(v.wepKeys[i]));
  SetText(p.pszPassphrase, v.passphrase);
  SetText(p.pszIPV4Address, v.address);
  SetText(p.pszIPV4SubnetMask, v.mask);
  SetText(p.pszIPV4Gateway, v.gateway);
  SetText(p.pszIPV4Gateway2, v.gateway2);
  SetText(p.pszIPV4DNS1, v.dns1);
  SetText(p.pszIPV4DNS2, v.dns2);
  SetText(p.pszIPV4WINS1, v.wins1);
  SetText(p.pszIPV4WINS2, v.wins2);
  SetText(p.pszCountryCode, v.country);
  SetText(p.psz802_1xUserIdentity, v.identity8021x);
  SetText(p.psz802_1xDomain, v.domain8021x);
  SetText(p.pszIdentity, v.identity);
  SetText(p.pszDomain, v.domain);
  SetText(p.pszUserPwd, v.password);
  SetText(p.pszUserCertHash, v.userCert);
  SetText(p.pszServerCertHash, v.serverCert);
  SetText(p.pszServerName, v.serverName);
  p.dwTokenPassword = v.tokenPassword;
  p.dwExportedCurrent = v.exportedCurrent;
  p.dwPreSharedKey = v.preSharedKey;
  p.dwReserved5 = v.reserved5;
  p.dwSecurityMode = v.securityMode;
  p.dwWPA2Mixed = v.wpa2Mixed;
  p.dwSecurityVariant = v.securityVariant;
  return p;
}

class StoredProfile : public records_test::DeviceTest {
 protected:
  // A new default profile, the record the store passes to a reader.
  WYS_Profile Default() {
    WYS_Profile p{};
    EXPECT_TRUE(wys::FillDefaultProfile(&p, 4));
    return p;
  }

  StoredStatus Decode(const Bytes& stored, WYS_Profile* p, DWORD use = WYS_STORED_USE_REGISTRY,
                      BOOL secondRadio = FALSE) {
    wys::StoredProfileReadContext ctx;
    ctx.use = use;
    ctx.secondRadioType = secondRadio;
    return wys::DecodeStoredProfile(stored.data(), stored.size(), ctx, p);
  }
};

TEST_F(StoredProfile, WriterLaysOutEveryFieldAtItsDocumentedOffset) {
  ProfileValues v = fixture::SampleProfile();
  WYS_Profile p = ProfileFrom(v);
  Bytes mine;
  ASSERT_TRUE(wys::BuildStoredProfile(p, WYS_STORED_USE_REGISTRY, 0, &mine));
  // The fixture lays the same values out by hand: never-stored flag bits clear, the
  // word before the CRC as the use asks.
  ProfileValues expected = v;
  expected.words16[0] &= ~WYS_PROFILE_FLAGS_NEVER_STORED;
  expected.exportedCurrent = 0;
  EXPECT_EQ(mine, fixture::StoredProfile(8, expected, wys::kProfileRecordTag));

  Bytes set;
  // Stored for a profile set, the same values take another tag and the caller's 1 as the word
  // before the CRC.
  ASSERT_TRUE(wys::BuildStoredProfile(p, WYS_STORED_USE_PROFILE_SET, 1, &set));
  expected.exportedCurrent = 1;
  EXPECT_EQ(set, fixture::StoredProfile(8, expected, wys::kProfileSetRecordTag));
  Bytes none;
  EXPECT_FALSE(wys::BuildStoredProfile(p, 4, 0, &none));
  EXPECT_FALSE(wys::BuildStoredProfile(p, 0, 0, nullptr));
}

TEST_F(StoredProfile, CurrentRecordIsFivePiecesAndTailBytesAreZero) {
  WYS_Profile p = ProfileFrom(fixture::SampleProfile());
  Bytes stored;
  ASSERT_TRUE(wys::BuildStoredProfile(p, WYS_STORED_USE_REGISTRY, 0, &stored));
  // 2276 bytes are four pieces of 512 and a last one of 228. The record itself is 2264 bytes; 12
  // more round the part after the 84-byte header up to a multiple of 16, from 2180 to 2192.
  ASSERT_EQ(stored.size(), 2276u);
  EXPECT_EQ(wys::StoredPieceCount(stored.size()), 5u);
  EXPECT_EQ(stored.size() - 4 * WYS_STORED_PIECE_SIZE, 228u);
  Bytes plain = fixture::OpenEnvelope(stored);
  fixture::Record r(0);
  r.bytes() = plain;
  EXPECT_EQ(r.ReadWord(0), 8u);
  // The CRC is kept in the word at 2232 of the plain record. The reference is computed by the
  // fixture, so an error in the writer's CRC cannot cancel itself out.
  EXPECT_EQ(r.ReadWord(2232), fixture::ReferenceCrc(plain, 2264, 2232));
  // Covers the last word of the 2264-byte record and the 12 padding bytes.
  for (size_t i = 2260; i < 2276; ++i) EXPECT_EQ(plain[i], 0) << i;
}

TEST_F(StoredProfile, RoundTripKeepsEverythingButNeverStoredBitsAndExportMark) {
  WYS_Profile original = ProfileFrom(fixture::SampleProfile());
  original.dwReserved2 = 0xDEAD;  // fields nobody interprets travel unchanged
  original.dwReserved3 = 0xBEEF;
  original.dwReserved4 = 0xF00D;
  original.dwSecurityVariant = 1;
  struct Case {
    DWORD use, exportedWord;
  } cases[] = {{WYS_STORED_USE_REGISTRY, 0},
               {WYS_STORED_USE_SINGLE_FILE, 1},
               {WYS_STORED_USE_FILE_PER_PROFILE, 0},
               {WYS_STORED_USE_PROFILE_SET, 1}};
  for (const Case& c : cases) {
    Bytes stored;
    ASSERT_TRUE(wys::BuildStoredProfile(original, c.use, c.exportedWord, &stored));
    WYS_Profile loaded = Default();
    WYS_Profile before = loaded;
    ASSERT_EQ(Decode(stored, &loaded, c.use), StoredStatus::kOk) << c.use;
    WYS_Profile expected = original;
    expected.dwFlags &= ~WYS_PROFILE_FLAGS_NEVER_STORED;
    expected.dwExportedCurrent = c.exportedWord;
    // The loading profile keeps its own place in the list and its own ID, so these two are taken
    // from it and not from the original.
    expected.ListEntry = before.ListEntry;
    std::memcpy(expected.pszProfileID, before.pszProfileID, sizeof expected.pszProfileID);
    // Compares the whole struct, so a field lost in storage is caught even though no line names
    // it, as long as its value differs from the default.
    EXPECT_EQ(std::memcmp(&loaded, &expected, sizeof loaded), 0) << c.use;
  }
}

// What each stored version gives for the sample's fields.
struct VersionExpectation {
  int version;
  // True only for version 8; older records give no second gateway, DNS or WINS address, and those
  // texts must load empty.
  bool hasSecondAddresses;
  // False only for version 2, whose four scan words must load as 0.
  bool hasSmartScan;
  // Values expected after conversion, some stored and some derived: reserved5 is 9 where the
  // version stores it and 15 where the decoder fills it in.
  DWORD token, preSharedKey, reserved5, securityMode, mixed;
  // Set for versions 4 and 2, which hold their secrets scrambled inside the envelope.
  bool scrambled;
};

TEST_F(StoredProfile, EveryStoredVersionConvertsToTheCurrentRecord) {
  const ProfileValues v = fixture::SampleProfile();
  // The sample stores AES with PEAP (encryption 5, authentication 4), mode 5, mixed 1,
  // reserved5 9, pre-shared-key flag 0, token password 1.
  const VersionExpectation table[] = {
      {8, true, true, 1, 0, 9, 5, 1, false},  {7, false, true, 1, 0, 15, 5, 1, false},
      {6, false, true, 1, 0, 9, 5, 1, false}, {5, false, true, 1, 0, 15, 5, 1, false},
      {4, false, true, 0, 0, 15, 5, 1, true}, {2, false, false, 0, 0, 15, 5, 1, true},
  };
  for (const VersionExpectation& e : table) {
    SCOPED_TRACE("version " + std::to_string(e.version));
    Bytes stored = fixture::StoredProfile(e.version, v, wys::kProfileRecordTag);
    EXPECT_EQ(stored.size(), wys::GetStoredProfileLength(DWORD(e.version)));
    WYS_Profile p = Default();
    const WYS_Profile before = p;
    ASSERT_EQ(Decode(stored, &p), StoredStatus::kOk);

    EXPECT_EQ(p.dwVersion, 8u);
    EXPECT_EQ(std::memcmp(&p.ListEntry, &before.ListEntry, sizeof p.ListEntry), 0);
    EXPECT_EQ(Text(p.pszProfileID), Text(before.pszProfileID));
    EXPECT_EQ(p.dwFlags, v.words16[0] & ~WYS_PROFILE_FLAGS_NEVER_STORED);
    EXPECT_EQ(std::memcmp(&p.dwNotSeen, &v.words16[1], 15 * 4), 0);
    EXPECT_EQ(std::memcmp(&p.dwValidateServer, v.words10, sizeof v.words10), 0);
    // Version 2 lacks these words. The OR is 0 only if all four are 0, so one left over from the
    // default profile would show.
    if (e.hasSmartScan)
      EXPECT_EQ(std::memcmp(&p.dwSmartScan, v.words4, sizeof v.words4), 0);
    else
      EXPECT_EQ(p.dwSmartScan | p.dwScanMode | p.dwChannelMask24 | p.dwChannelMask5, 0u);

    EXPECT_EQ(Text(p.pszName), v.name);
    EXPECT_EQ(Text(p.pszSSID), v.ssid);
    EXPECT_EQ(Text(p.pszIPV4Address), v.address);
    EXPECT_EQ(Text(p.pszIPV4SubnetMask), v.mask);
    EXPECT_EQ(Text(p.pszIPV4Gateway), v.gateway);
    EXPECT_EQ(Text(p.pszIPV4DNS1), v.dns1);
    EXPECT_EQ(Text(p.pszIPV4WINS1), v.wins1);
    EXPECT_EQ(Text(p.pszIPV4Gateway2), e.hasSecondAddresses ? v.gateway2 : u"");
    EXPECT_EQ(Text(p.pszIPV4DNS2), e.hasSecondAddresses ? v.dns2 : u"");
    EXPECT_EQ(Text(p.pszIPV4WINS2), e.hasSecondAddresses ? v.wins2 : u"");
    EXPECT_EQ(Text(p.pszCountryCode), v.country);
    EXPECT_EQ(Text(p.pszPassphrase), v.passphrase);
    for (int i = 0; i < 4; ++i) {
      // Unscrambled keys come back as upper-case hex; plain keys as they were stored.
      std::u16string key = Wide(v.wepKeys[i]);
      EXPECT_EQ(Text(p.pszWEPKey[i]), e.scrambled ? Upper(key) : key) << i;
    }
    EXPECT_EQ(Text(p.psz802_1xUserIdentity), v.identity8021x);
    EXPECT_EQ(Text(p.psz802_1xDomain), v.domain8021x);
    EXPECT_EQ(Text(p.pszIdentity), v.identity);
    EXPECT_EQ(Text(p.pszDomain), v.domain);
    EXPECT_EQ(Text(p.pszUserPwd), v.password);
    EXPECT_EQ(Text(p.pszUserCertHash), v.userCert);
    EXPECT_EQ(Text(p.pszServerCertHash), v.serverCert);
    EXPECT_EQ(Text(p.pszServerName), v.serverName);

    EXPECT_EQ(p.dwExportedCurrent, v.exportedCurrent);
    EXPECT_EQ(p.dwTokenPassword, e.token);
    EXPECT_EQ(p.dwPreSharedKey, e.preSharedKey);
    EXPECT_EQ(p.dwReserved5, e.reserved5);
    EXPECT_EQ(p.dwSecurityMode, e.securityMode);
    EXPECT_EQ(p.dwWPA2Mixed, e.mixed);
    EXPECT_EQ(p.dwSecurityVariant, 0u);
  }
}

// Decodes a version built from the sample with its cipher words replaced.
WYS_Profile ConvertWith(int version, DWORD encryption, DWORD authentication, WYS_Profile start,
                        DWORD securityMode = 5, DWORD mixed = 1) {
  // Words 8 and 9 of the first run are the encryption and the authentication. The start profile is
  // a copy, so the caller's own is not changed and the converted one is returned.
  ProfileValues v = fixture::SampleProfile();
  v.words16[8] = encryption;
  v.words16[9] = authentication;
  v.securityMode = securityMode;
  v.wpa2Mixed = mixed;
  Bytes stored = fixture::StoredProfile(version, v, wys::kProfileRecordTag);
  wys::StoredProfileReadContext ctx;
  EXPECT_EQ(wys::DecodeStoredProfile(stored.data(), stored.size(), ctx, &start), StoredStatus::kOk);
  return start;
}

// Encryption 4 gives mode 2 or 4 and encryption 5 gives mode 3 or 5, the lower one with the
// pre-shared-key flag when authentication is 1. Encryption 1 to 3 gives mode 1, as 3 with
// authentication 4 shows. Mixed is 1 for encryption 5 alone.
TEST_F(StoredProfile, OlderVersionsDeriveSecurityFromTheCiphers) {
  struct Case {
    DWORD encryption, authentication;
    DWORD mode, psk, mixed;
  } cases[] = {
      {1, 1, 1, 0, 0},
      {2, 1, 1, 0, 0},
      {3, 4, 1, 0, 0},
      {4, 1, 2, 1, 0},  // TKIP without 802.1X: WPA-PSK
      {4, 3, 4, 0, 0},  // TKIP with 802.1X: WPA
      {5, 1, 3, 1, 1},  // AES without 802.1X: WPA2-PSK, mixed
      {5, 8, 5, 0, 1},  // AES with 802.1X: WPA2, mixed
      // Any other encryption keeps the caller's mode and flag (here 3 and 1).
      {0, 1, 3, 1, 0},
      {6, 4, 3, 1, 0},
  };
  for (int version : {5, 4, 2}) {
    for (const Case& c : cases) {
      WYS_Profile start = Default();
      // Start values of 3 and 1 tell a derived field from one left alone: for encryption 1 the
      // mode must move from 3 to 1 and the flag from 1 to 0, while for encryption 6 both must
      // stay.
      start.dwSecurityMode = 3;
      start.dwPreSharedKey = 1;
      WYS_Profile p = ConvertWith(version, c.encryption, c.authentication, start);
      SCOPED_TRACE("version " + std::to_string(version) + " enc " + std::to_string(c.encryption) +
                   " auth " + std::to_string(c.authentication));
      EXPECT_EQ(p.dwSecurityMode, c.mode);
      EXPECT_EQ(p.dwPreSharedKey, c.psk);
      EXPECT_EQ(p.dwWPA2Mixed, c.mixed);
      EXPECT_EQ(p.dwReserved5, 15u);
      EXPECT_EQ(p.dwSecurityVariant, 0u);
    }
  }
}

TEST_F(StoredProfile, Version5TkipWithoutEapLoadsAsWpaPsk) {
  WYS_Profile p = ConvertWith(5, WYS_ENCRYPTION_TKIP, WYS_AUTH_NONE, Default());
  EXPECT_EQ(p.dwSecurityMode, WYS_SECURITY_WPA_PSK);
  EXPECT_EQ(p.dwPreSharedKey, 1u);
  EXPECT_EQ(p.dwReserved5, 15u);
  EXPECT_EQ(p.dwSecurityVariant, 0u);
}

// Version 7 stores the mode itself, and a stored 7 becomes WPA with variant 1. The other modes
// load as they are with variant 0, and the flag follows the mode: 1 for modes 2 and 3, else 0.
TEST_F(StoredProfile, Version7ModeSevenIsCckmWithWpa) {
  struct Case {
    DWORD stored, mode, variant, psk;
  } cases[] = {
      {7, WYS_SECURITY_WPA, 1, 0},
      {2, 2, 0, 1},
      {3, 3, 0, 1},
      {4, 4, 0, 0},
      {5, 5, 0, 0},
      {1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    WYS_Profile start = Default();
    start.dwSecurityVariant = 1;  // overwritten in every case
    start.dwPreSharedKey = 1;
    // Encryption 4 with authentication 4 would give mode 4 by the rule for older versions, so the
    // rows with another mode show that the stored mode decides.
    WYS_Profile p = ConvertWith(7, 4, 4, start, c.stored, 0);
    EXPECT_EQ(p.dwSecurityMode, c.mode) << c.stored;
    EXPECT_EQ(p.dwSecurityVariant, c.variant) << c.stored;
    EXPECT_EQ(p.dwPreSharedKey, c.psk) << c.stored;
    EXPECT_EQ(p.dwWPA2Mixed, 0u) << c.stored;  // taken as stored
    EXPECT_EQ(p.dwReserved5, 15u);
  }
}

// Mixed becomes 1 only for encryption 5 together with mode 3 or 5; the mode, the flag and
// reserved5 come from the record.
TEST_F(StoredProfile, Version6DerivesOnlyTheMixedMode) {
  struct Case {
    DWORD encryption, mode, mixed;
  } cases[] = {{5, 3, 1}, {5, 5, 1}, {4, 5, 0}, {5, 2, 0}, {5, 4, 0}};
  for (const Case& c : cases) {
    // Hands the fixture the opposite of the expected mixed word, so taking it over could not pass:
    // for encryption 4 and mode 5 the value is 1, and 0 must come out.
    WYS_Profile p = ConvertWith(6, c.encryption, 4, Default(), c.mode, 1 - c.mixed);
    EXPECT_EQ(p.dwSecurityMode, c.mode);
    EXPECT_EQ(p.dwWPA2Mixed, c.mixed) << c.encryption << "/" << c.mode;
    EXPECT_EQ(p.dwPreSharedKey, 0u);  // stored
    EXPECT_EQ(p.dwReserved5, 9u);     // stored
  }
}

// Only a text of exactly two spaces becomes IR, and only with secondRadioType set; a single space
// and DE stay as stored. The rows for versions 7, 5 and 2 show that the change is not tied to one
// layout.
TEST_F(StoredProfile, AnyCountryBecomesIranOnlyWithTheSecondRadioType) {
  struct Case {
    int version;
    const char16_t* stored;
    BOOL secondRadio;
    const char16_t* loaded;
  } cases[] = {
      {8, u"  ", TRUE, u"IR"},  {8, u"  ", FALSE, u"  "}, {8, u"DE", TRUE, u"DE"},
      {7, u"  ", TRUE, u"IR"},  {5, u"  ", TRUE, u"IR"},  {2, u"  ", TRUE, u"IR"},
      {4, u"  ", FALSE, u"  "}, {8, u" ", TRUE, u" "},
  };
  for (const Case& c : cases) {
    ProfileValues v = fixture::SampleProfile();
    v.country = c.stored;
    Bytes stored = fixture::StoredProfile(c.version, v, wys::kProfileRecordTag);
    WYS_Profile p = Default();
    ASSERT_EQ(Decode(stored, &p, WYS_STORED_USE_REGISTRY, c.secondRadio), StoredStatus::kOk);
    EXPECT_EQ(Text(p.pszCountryCode), c.loaded) << c.version;
  }
}

// A registry read takes both the single and the set tag, a set read refuses the single tag, and a
// file-per-profile read refuses the set tag. The options tag is refused even for the registry, and
// use 7 is an invalid argument although its record is sound.
TEST_F(StoredProfile, TagMustFitTheUse) {
  ProfileValues v = fixture::SampleProfile();
  Bytes single = fixture::StoredProfile(8, v, wys::kProfileRecordTag);
  Bytes set = fixture::StoredProfile(8, v, wys::kProfileSetRecordTag);
  Bytes options = fixture::StoredProfile(8, v, wys::kOptionsRecordTag);
  struct Case {
    const Bytes* stored;
    DWORD use;
    StoredStatus status;
  } cases[] = {
      {&single, WYS_STORED_USE_SINGLE_FILE, StoredStatus::kOk},
      {&single, WYS_STORED_USE_PROFILE_SET, StoredStatus::kBadTag},
      {&set, WYS_STORED_USE_PROFILE_SET, StoredStatus::kOk},
      {&set, WYS_STORED_USE_FILE_PER_PROFILE, StoredStatus::kBadTag},
      {&set, WYS_STORED_USE_REGISTRY, StoredStatus::kOk},
      {&options, WYS_STORED_USE_REGISTRY, StoredStatus::kBadTag},
      {&single, 7, StoredStatus::kInvalidArgument},
  };
  for (const Case& c : cases) {
    WYS_Profile p = Default();
    EXPECT_EQ(Decode(*c.stored, &p, c.use), c.status) << c.use;
  }
}

// The header is the version word and an 80-byte tag, so the body starts at 84. A change in the
// body is found by the CRC, a change in the tag by the tag check. A version outside 1 to 8 gives
// kBadVersion, while 1 and 3 are in range but cannot be converted, hence their own status.
TEST_F(StoredProfile, DamagedRecordsAreRefusedAndLeaveTheRecordUntouched) {
  ProfileValues v = fixture::SampleProfile();
  const Bytes good8 = fixture::StoredProfile(8, v, wys::kProfileRecordTag);
  const Bytes good4 = fixture::StoredProfile(4, v, wys::kProfileRecordTag);
  struct Case {
    const char* what;
    const Bytes* base;
    std::function<void(Bytes&)> damage;
    StoredStatus status;
  } cases[] = {
      {"first body byte", &good8, [](Bytes& b) { b[84] ^= 0x01; }, StoredStatus::kBadCrc},
      {"middle body byte", &good8, [](Bytes& b) { b[1200] ^= 0x80; }, StoredStatus::kBadCrc},
      {"block holding the CRC", &good8, [](Bytes& b) { b[2232] ^= 0x10; }, StoredStatus::kBadCrc},
      {"last padding block", &good8, [](Bytes& b) { b[2275] ^= 0x01; }, StoredStatus::kBadCrc},
      {"old version body", &good4, [](Bytes& b) { b[9000] ^= 0x01; }, StoredStatus::kBadCrc},
      {"tag", &good8, [](Bytes& b) { b[20] ^= 0x01; }, StoredStatus::kBadTag},
      {"truncated", &good8, [](Bytes& b) { b.pop_back(); }, StoredStatus::kShortRecord},
      {"header only", &good8, [](Bytes& b) { b.resize(84); }, StoredStatus::kShortRecord},
      {"no version word", &good8, [](Bytes& b) { b.resize(3); }, StoredStatus::kShortRecord},
      {"version 0", &good8, [](Bytes& b) { b[0] = 0; }, StoredStatus::kBadVersion},
      {"version 9", &good8, [](Bytes& b) { b[0] = 9; }, StoredStatus::kBadVersion},
      {"version 1", &good4, [](Bytes& b) { b[0] = 1; }, StoredStatus::kUnreadVersion},
      {"version 3", &good4, [](Bytes& b) { b[0] = 3; }, StoredStatus::kUnreadVersion},
      {"high version byte", &good8, [](Bytes& b) { b[3] = 1; }, StoredStatus::kBadVersion},
      // Read as the (shorter) version 7: the bytes decrypt but the CRC does not hold.
      {"version word 7", &good8, [](Bytes& b) { b[0] = 7; }, StoredStatus::kBadCrc},
  };
  for (const Case& c : cases) {
    Bytes stored = *c.base;
    c.damage(stored);
    WYS_Profile p = Default();
    const WYS_Profile before = p;
    EXPECT_EQ(Decode(stored, &p), c.status) << c.what;
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << c.what;
  }
  WYS_Profile p = Default();
  wys::StoredProfileReadContext ctx;
  EXPECT_EQ(wys::DecodeStoredProfile(nullptr, 10, ctx, &p), StoredStatus::kInvalidArgument);
  EXPECT_EQ(wys::DecodeStoredProfile(good8.data(), good8.size(), ctx, nullptr),
            StoredStatus::kInvalidArgument);
}

TEST_F(StoredProfile, EveryTruncationIsRefused) {
  for (int version : {8, 6, 2}) {
    Bytes good = fixture::StoredProfile(version, fixture::SampleProfile(), wys::kProfileRecordTag);
    // Tries each length below 200, which takes in the header and the start of the body, then steps
    // by 61 through the long rest, up to 12196 bytes for version 2.
    for (size_t len = 0; len < good.size(); len += (len < 200 ? 1 : 61)) {
      WYS_Profile p = Default();
      wys::StoredProfileReadContext ctx;
      EXPECT_NE(wys::DecodeStoredProfile(good.data(), len, ctx, &p), StoredStatus::kOk)
          << version << " " << len;
    }
  }
}

TEST_F(StoredProfile, RecordsUnderAnotherKeyAreRefused) {
  Bytes stored;
  ASSERT_TRUE(wys::BuildStoredProfile(ProfileFrom(fixture::SampleProfile()),
                                      WYS_STORED_USE_REGISTRY, 0, &stored));
  // The record was built under the device's first key. Under another one the tag, which is not
  // encrypted, still fits, but the body decrypts to other bytes, so the CRC fails.
  ASSERT_TRUE(plat::SetDeviceSetting("RecordProtectionKey", "00112233445566778899aabbccddeeff"));
  WYS_Profile p = Default();
  EXPECT_EQ(Decode(stored, &p), StoredStatus::kBadCrc);
  // A key that is too short counts as no key, which gives kNoKey and not a CRC failure. The next
  // decode has to see the changed setting, so a key kept from an earlier call would fail here.
  ASSERT_TRUE(plat::SetDeviceSetting("RecordProtectionKey", "0011"));
  EXPECT_EQ(Decode(stored, &p), StoredStatus::kNoKey);
}

TEST_F(StoredProfile, ScrambledFieldThatFailsItsCheckBecomesEmpty) {
  ProfileValues v = fixture::SampleProfile();
  // The record is still plain here. Changes made before Envelope are covered by its CRC, so the
  // decoder accepts the record and only the checksum of the single scrambled text can fail.
  fixture::Record r = fixture::LayOutProfile(4, v, wys::kProfileRecordTag);
  // Change one digit of the scrambled user password (at 9872) and of WEP key 2 (at 2634).
  r.bytes()[9872 + 2 * 3] ^= 0x01;
  r.bytes()[2634 + 2 * 5] ^= 0x01;
  fixture::VersionSizes s = fixture::ProfileSizes(4);
  Bytes stored = fixture::Envelope(r, s.size, s.crcOffset, s.storedLength);
  WYS_Profile p = Default();
  ASSERT_EQ(Decode(stored, &p), StoredStatus::kOk);
  EXPECT_EQ(Text(p.pszUserPwd), u"");
  EXPECT_EQ(Text(p.pszWEPKey[1]), u"");
  EXPECT_EQ(Text(p.pszIdentity), v.identity);
  EXPECT_EQ(Text(p.pszWEPKey[0]), Wide(v.wepKeys[0]));
}

TEST_F(StoredProfile, ScrambledTextsAreCutToTheirFields) {
  ProfileValues v = fixture::SampleProfile();
  fixture::Record r = fixture::LayOutProfile(2, v, wys::kProfileRecordTag);
  std::string longText(127, 'p');
  r.Scrambled(550, longText, 3, 0x10, 1034);                 // pass phrase: 64 characters kept
  r.Scrambled(9856, longText, 4, 0x10, 1034);                // password: 63 characters kept
  r.Scrambled(11150, std::string(127, 's'), 5, 0x10, 1034);  // server name: all 127
  // 20 bytes of 0x5A unscramble to 40 digits; the field keeps 26 of them, the digits of 13 bytes.
  std::string longKey(20, '\x5A');
  r.Scrambled(1584, longKey, 6, 0x10, 1034);  // WEP key: 26 digits kept
  fixture::VersionSizes s = fixture::ProfileSizes(2);
  Bytes stored = fixture::Envelope(r, s.size, s.crcOffset, s.storedLength);
  WYS_Profile p = Default();
  ASSERT_EQ(Decode(stored, &p), StoredStatus::kOk);
  EXPECT_EQ(Text(p.pszPassphrase), std::u16string(64, u'p'));
  EXPECT_EQ(Text(p.pszUserPwd), std::u16string(63, u'p'));
  EXPECT_EQ(Text(p.pszServerName), std::u16string(127, u's'));
  EXPECT_EQ(Text(p.pszWEPKey[0]), u"5A5A5A5A5A5A5A5A5A5A5A5A5A");
}

TEST_F(StoredProfile, TextsWithoutTerminatorAreCutInsideTheirFields) {
  ProfileValues v = fixture::SampleProfile();
  fixture::Record r = fixture::LayOutProfile(8, v, wys::kProfileRecordTag);
  // The name at 204 takes 128 bytes and ends at 332, where the SSID starts, so a reader that went
  // on to a terminator would take in the SSID. Cutting to one unit less than the field leaves 63
  // characters and a terminator.
  r.Units(204, std::u16string(64, u'N'));    // name: 64 units, no terminator
  r.Units(332, std::u16string(33, u'S'));    // SSID
  r.Units(654, std::u16string(4, u'C'));     // country
  r.Units(1908, std::u16string(160, u'R'));  // server name, up to the word before the CRC
  fixture::VersionSizes s = fixture::ProfileSizes(8);
  Bytes stored = fixture::Envelope(r, s.size, s.crcOffset, s.storedLength);
  WYS_Profile p = Default();
  ASSERT_EQ(Decode(stored, &p), StoredStatus::kOk);
  EXPECT_EQ(Text(p.pszName), std::u16string(63, u'N'));
  EXPECT_EQ(Text(p.pszSSID), std::u16string(32, u'S'));
  EXPECT_EQ(Text(p.pszCountryCode), std::u16string(3, u'C'));
  EXPECT_EQ(Text(p.pszServerName), std::u16string(159, u'R'));
  // The profile is kept, and what it holds can be stored again as it is.
  EXPECT_TRUE(wys::ProfileTextsTerminated(p));
}

TEST_F(StoredProfile, ForgedBodiesWithValidEnvelopesConvertSafely) {
  // A fixed seed makes each run forge the same records, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int version : {8, 7, 6, 5, 4, 2}) {
    fixture::VersionSizes s = fixture::ProfileSizes(version);
    for (int round = 0; round < 8; ++round) {
      fixture::Record r(s.size);
      for (BYTE& b : r.bytes()) b = BYTE(rng());
      // Mostly hex-looking bytes in some rounds so scrambled fields get further.
      if (round % 2) {
        for (size_t i = 84; i + 1 < s.size; i += 2) {
          // Zero comes up about once in 97 units and ends a text there, so texts of different
          // lengths arise; the high byte stays 0 to keep the units ASCII.
          r.bytes()[i] = rng() % 97 ? BYTE("0123456789ABCDEF"[rng() % 16]) : 0;
          r.bytes()[i + 1] = 0;
        }
      }
      // Version and tag must be written after the random fill, and Envelope called after both, or
      // the record would be refused before its fields are converted.
      r.Word(0, DWORD(version));
      r.Tag(wys::kProfileRecordTag);
      Bytes stored = fixture::Envelope(r, s.size, s.crcOffset, s.storedLength);
      WYS_Profile p = Default();
      ASSERT_EQ(Decode(stored, &p), StoredStatus::kOk) << version;
      // The last unit of each of these fields must be the terminator whatever the body held, for
      // example unit 63 of the 64 in the name.
      const WCHAR* ends[] = {&p.pszName[63],       &p.pszSSID[32],           &p.pszWEPKey[3][26],
                             &p.pszPassphrase[64], &p.pszIPV4WINS2[15],      &p.pszCountryCode[3],
                             &p.pszUserPwd[63],    &p.pszServerCertHash[64], &p.pszServerName[159]};
      for (const WCHAR* e : ends) EXPECT_EQ(*e, 0);
      EXPECT_EQ(p.dwFlags & WYS_PROFILE_FLAGS_NEVER_STORED, 0u);
    }
  }
}

// Pieces of stored bytes, as the registry holds them.
wys::StoredPieceReader PiecesOf(const Bytes& stored, std::map<DWORD, Bytes>* pieces) {
  // A version 8 record gives pieces 0 to 4; the last takes what is left, 228 bytes. The map is
  // added to and not cleared, so it should come in empty.
  for (size_t i = 0; i * 512 < stored.size(); ++i)
    (*pieces)[DWORD(i)] = Bytes(stored.begin() + long(i * 512),
                                stored.begin() + long(std::min(stored.size(), (i + 1) * 512)));
  // The reader holds a pointer to the map and not a copy. The map must outlive the reader, and
  // pieces changed afterwards are what it returns. A piece larger than the room is refused and not
  // cut.
  return [pieces](DWORD index, BYTE* dst, DWORD room, DWORD* got) -> BOOL {
    auto it = pieces->find(index);
    if (it == pieces->end() || it->second.size() > room) return FALSE;
    std::memcpy(dst, it->second.data(), it->second.size());
    *got = DWORD(it->second.size());
    return TRUE;
  };
}

TEST_F(StoredProfile, ReadsFromPiecesOfEveryVersion) {
  ProfileValues v = fixture::SampleProfile();
  for (int version : {8, 7, 6, 5, 4, 2}) {
    std::map<DWORD, Bytes> pieces;
    auto reader = PiecesOf(fixture::StoredProfile(version, v, wys::kProfileRecordTag), &pieces);
    WYS_Profile p = Default();
    DWORD seen = 0;
    ASSERT_EQ(wys::ReadStoredProfile(reader, {}, &p, &seen), StoredStatus::kOk) << version;
    EXPECT_EQ(seen, DWORD(version));
    EXPECT_EQ(Text(p.pszIdentity), v.identity);
  }
}

// The version is reported once the first piece holds its four bytes, even if the record is then
// refused: 12 comes back together with kBadVersion. Without those bytes it is 0.
TEST_F(StoredProfile, PieceReadFailures) {
  ProfileValues v = fixture::SampleProfile();
  Bytes good = fixture::StoredProfile(8, v, wys::kProfileRecordTag);
  struct Case {
    const char* what;
    std::function<void(std::map<DWORD, Bytes>&)> change;
    StoredStatus status;
    DWORD version;
  } cases[] = {
      {"missing piece", [](auto& m) { m.erase(3); }, StoredStatus::kShortRecord, 8},
      {"no first piece", [](auto& m) { m.clear(); }, StoredStatus::kShortRecord, 0},
      {"first piece of 3 bytes", [](auto& m) { m[0].resize(3); }, StoredStatus::kShortRecord, 0},
      {"version 3", [](auto& m) { m[0][0] = 3; }, StoredStatus::kUnreadVersion, 3},
      {"version 12", [](auto& m) { m[0][0] = 12; }, StoredStatus::kBadVersion, 12},
      {"flipped byte", [](auto& m) { m[2][7] ^= 4; }, StoredStatus::kBadCrc, 8},
  };
  for (const Case& c : cases) {
    std::map<DWORD, Bytes> pieces;
    auto reader = PiecesOf(good, &pieces);
    c.change(pieces);
    WYS_Profile p = Default();
    const WYS_Profile before = p;
    DWORD seen = 0;
    EXPECT_EQ(wys::ReadStoredProfile(reader, {}, &p, &seen), c.status) << c.what;
    EXPECT_EQ(seen, c.version) << c.what;
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << c.what;
  }
}

TEST(StoredProfileVersions, SizesAndAcceptedVersionWords) {
  struct Case {
    DWORD version;
    // The first number is the plain record, the second its length after the part behind the
    // 84-byte header is rounded up to a multiple of 16: for version 6, 2160 - 84 = 2076 becomes
    // 2080, so 2164 bytes are stored. Both are 0 for versions that cannot be read.
    size_t size, stored;
  } cases[] = {{8, 2264, 2276},   {7, 2164, 2164},   {6, 2160, 2164}, {5, 2148, 2148},
               {4, 12212, 12212}, {2, 12192, 12196}, {3, 0, 0},       {1, 0, 0},
               {0, 0, 0},         {9, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(wys::GetStoredProfileSize(c.version), c.size) << c.version;
    EXPECT_EQ(wys::GetStoredProfileLength(c.version), c.stored) << c.version;
  }
  // Parsing accepts 1 to 8, including 1 and 3, which have no size; the decoder refuses those two
  // as kUnreadVersion.
  for (DWORD v = 0; v <= 10; ++v) {
    BYTE piece[4] = {BYTE(v), 0, 0, 0};
    DWORD out = 99;
    EXPECT_EQ(wys::ParseStoredProfileVersion(piece, 4, &out), v >= 1 && v <= 8) << v;
  }
  BYTE piece[4] = {8, 0, 0, 0};
  DWORD out;
  EXPECT_FALSE(wys::ParseStoredProfileVersion(piece, 3, &out));
}

}  // namespace
