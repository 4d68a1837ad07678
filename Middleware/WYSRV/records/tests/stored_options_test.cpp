// Stored options: the current writer, round trips, the version 1 forms and damaged records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "fixtures/stored_fixture.h"
#include "plat/byteorder.h"
#include "records_test_support.h"
#include "wys/stored_record.h"
#include "wys/stored_tags.h"

namespace {

using fixture::Bytes;
using fixture::OptionsValues;
using records_test::SetText;
using records_test::Text;
using wys::StoredStatus;

// Checks that device options survive being written to and read from their stored form. OptionsFrom
// fills a WYS_Options from the fixture's values, and ExpectOptions compares a decoded one with the
// same values. The fixture lays out the stored bytes itself, for the current version 2 and for two
// version 1 forms, one enveloped and one unprotected. DetectStoredOptionsForm tells the forms
// apart by their first bytes. A refused record must leave the caller's options as they were.
WYS_Options OptionsFrom(const OptionsValues& v) {
  WYS_Options o{};
  o.dwVersion = 2;
  o.dwAPNetworks = v.apNetworks;
  o.dwAdHocNetworks = v.adHocNetworks;
  o.dwProfileRoaming = v.profileRoaming;
  o.dwRFBand = v.rfBand;
  SetText(o.pszLockPassword, v.lockPassword);
  o.bIPManagement = v.ipManagement;
  o.bAutoTimeConfig = v.autoTimeConfig;
  SetText(o.pszCountryCode, v.country);
  o.b802_11d = v.d80211;
  o.dwPACAutoProvisioning = v.pacProvisioning;
  o.dwPACAutoRefreshing = v.pacRefreshing;
  return o;
}

// Version 1 records give no PAC words, so with hasPac false both must load as 0 whatever the
// fixture holds. The version is 2 and the reserved bytes are 0 for each form, because a decoded
// record is in the current form.
void ExpectOptions(const WYS_Options& o, const OptionsValues& v, bool hasPac) {
  EXPECT_EQ(o.dwVersion, 2u);
  EXPECT_EQ(o.dwAPNetworks, v.apNetworks);
  EXPECT_EQ(o.dwAdHocNetworks, v.adHocNetworks);
  EXPECT_EQ(o.dwProfileRoaming, v.profileRoaming);
  EXPECT_EQ(o.dwRFBand, v.rfBand);
  EXPECT_EQ(Text(o.pszLockPassword), v.lockPassword);
  EXPECT_EQ(o.bIPManagement, v.ipManagement);
  EXPECT_EQ(o.bAutoTimeConfig, v.autoTimeConfig);
  EXPECT_EQ(Text(o.pszCountryCode), v.country);
  EXPECT_EQ(o.b802_11d, v.d80211);
  EXPECT_EQ(o.dwPACAutoProvisioning, hasPac ? v.pacProvisioning : 0u);
  EXPECT_EQ(o.dwPACAutoRefreshing, hasPac ? v.pacRefreshing : 0u);
  for (BYTE b : o.Reserved) ASSERT_EQ(b, 0);
}

// The fresh device of the base class gives each test its own record key. Writer, fixture and
// decoder must all use that same key, or the CRC check fails.
class StoredOptions : public records_test::DeviceTest {
 protected:
  StoredStatus Decode(const Bytes& stored, WYS_Options* o) {
    return wys::DecodeStoredOptions(stored.data(), stored.size(), o);
  }
};

TEST_F(StoredOptions, WriterLaysOutEveryFieldAtItsDocumentedOffset) {
  OptionsValues v = fixture::SampleOptions();
  WYS_Options o = OptionsFrom(v);
  std::memset(o.Reserved, 0x77, sizeof o.Reserved);  // never stored
  Bytes mine;
  ASSERT_TRUE(wys::BuildStoredOptions(o, &mine));
  EXPECT_EQ(mine.size(), 260u);
  // Equal bytes are possible only because the envelope has no random part: the same values and key
  // give the same record.
  EXPECT_EQ(mine, fixture::StoredOptionsV2(v, wys::kOptionsRecordTag));
}

TEST_F(StoredOptions, RoundTripKeepsTheKeptFieldsAndDropsTheReservedBytes) {
  OptionsValues v = fixture::SampleOptions();
  WYS_Options o = OptionsFrom(v);
  std::memset(o.Reserved, 0x77, sizeof o.Reserved);
  Bytes stored;
  ASSERT_TRUE(wys::BuildStoredOptions(o, &stored));
  WYS_Options loaded;
  // The 0xCC fill shows up in any field the decoder fails to set, the reserved bytes among them.
  std::memset(&loaded, 0xCC, sizeof loaded);
  ASSERT_EQ(Decode(stored, &loaded), StoredStatus::kOk);
  ExpectOptions(loaded, v, true);
}

TEST_F(StoredOptions, EnvelopedVersion1ConvertsWithItsPasswordUnscrambled) {
  OptionsValues v = fixture::SampleOptions();
  Bytes stored = fixture::StoredOptionsV1(v, wys::kOptionsRecordTag);
  ASSERT_EQ(stored.size(), 1172u);
  WYS_Options o;
  ASSERT_EQ(Decode(stored, &o), StoredStatus::kOk);
  ExpectOptions(o, v, false);
}

TEST_F(StoredOptions, UnprotectedVersion1ConvertsWithoutEnvelope) {
  OptionsValues v = fixture::SampleOptions();
  // These values pass the test for the unprotected form: words of 0 or 1 at 4, 8 and 12, and a
  // band from 1 to 7.
  v.apNetworks = 1;
  v.adHocNetworks = 1;
  v.profileRoaming = 0;
  v.rfBand = 5;
  Bytes stored = fixture::StoredOptionsV1Unprotected(v);
  ASSERT_EQ(stored.size(), 1076u);
  wys::StoredOptionsForm form;
  ASSERT_TRUE(wys::DetectStoredOptionsForm(stored.data(), 512, &form));
  EXPECT_EQ(form, wys::StoredOptionsForm::kVersion1Unprotected);
  WYS_Options o;
  ASSERT_EQ(Decode(stored, &o), StoredStatus::kOk);
  ExpectOptions(o, v, false);
}

// Version 1 counts as unprotected only if all 20 bytes are there, the words at 4 and 12 are 0 or 1
// and the word at 16 is 1 to 7. Otherwise a version 1 piece is taken as enveloped: band 8 or a
// length of 19 gives kVersion1, not a refusal. What is refused is a missing version word or a
// version such as 0 or 3.
TEST(StoredOptionsForm, DetectionFromTheFirstPiece) {
  struct Case {
    const char* what;
    DWORD words[5];  // version, then the words at 4, 8, 12, 16
    size_t len;
    BOOL ok;
    wys::StoredOptionsForm form;
  } cases[] = {
      {"version 2", {2, 7, 7, 7, 7}, 20, TRUE, wys::StoredOptionsForm::kVersion2},
      {"unprotected", {1, 1, 1, 0, 5}, 20, TRUE, wys::StoredOptionsForm::kVersion1Unprotected},
      {"unprotected band 1",
       {1, 0, 0, 0, 1},
       20,
       TRUE,
       wys::StoredOptionsForm::kVersion1Unprotected},
      {"unprotected band 7",
       {1, 0, 1, 1, 7},
       20,
       TRUE,
       wys::StoredOptionsForm::kVersion1Unprotected},
      {"band 0", {1, 1, 1, 0, 0}, 20, TRUE, wys::StoredOptionsForm::kVersion1},
      {"band 8", {1, 1, 1, 0, 8}, 20, TRUE, wys::StoredOptionsForm::kVersion1},
      {"negative band", {1, 1, 1, 0, 0xFFFFFFFF}, 20, TRUE, wys::StoredOptionsForm::kVersion1},
      {"word 4 is 2", {1, 2, 1, 0, 5}, 20, TRUE, wys::StoredOptionsForm::kVersion1},
      {"word 12 is 2", {1, 1, 1, 2, 5}, 20, TRUE, wys::StoredOptionsForm::kVersion1},
      {"short piece", {1, 1, 1, 0, 5}, 19, TRUE, wys::StoredOptionsForm::kVersion1},
      {"version 0", {0, 1, 1, 0, 5}, 20, FALSE, {}},
      {"version 3", {3, 1, 1, 0, 5}, 20, FALSE, {}},
      {"no version word", {2, 0, 0, 0, 0}, 3, FALSE, {}},
  };
  for (const Case& c : cases) {
    BYTE piece[20];
    for (int i = 0; i < 5; ++i) plat::StoreLe32(piece + 4 * i, c.words[i]);
    wys::StoredOptionsForm form = wys::StoredOptionsForm::kVersion2;
    EXPECT_EQ(wys::DetectStoredOptionsForm(piece, c.len, &form), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(form, c.form) << c.what;
    }
  }
  // An enveloped version 1 record never looks unprotected: its tag text is at 4 to 83.
  Bytes v1 = fixture::StoredOptionsV1(fixture::SampleOptions(), wys::kOptionsRecordTag);
  wys::StoredOptionsForm form;
  ASSERT_TRUE(wys::DetectStoredOptionsForm(v1.data(), 512, &form));
  EXPECT_EQ(form, wys::StoredOptionsForm::kVersion1);
  EXPECT_EQ(wys::GetStoredOptionsLength(wys::StoredOptionsForm::kVersion2), 260u);
  EXPECT_EQ(wys::GetStoredOptionsLength(wys::StoredOptionsForm::kVersion1), 1172u);
  EXPECT_EQ(wys::GetStoredOptionsLength(wys::StoredOptionsForm::kVersion1Unprotected), 1076u);
}

// Each row changes a copy of a sound record, so rows do not affect each other. With its version
// byte set to 1, the 260-byte record is taken as an enveloped version 1 and is too short for 1172
// bytes, hence kShortRecord and not kBadVersion.
TEST_F(StoredOptions, DamagedRecordsAreRefusedAndLeaveTheOptionsUntouched) {
  OptionsValues v = fixture::SampleOptions();
  const Bytes good2 = fixture::StoredOptionsV2(v, wys::kOptionsRecordTag);
  const Bytes good1 = fixture::StoredOptionsV1(v, wys::kOptionsRecordTag);
  const Bytes profileTag = fixture::StoredOptionsV2(v, wys::kProfileRecordTag);
  const Bytes unprotected = fixture::StoredOptionsV1Unprotected(v);
  struct Case {
    const char* what;
    const Bytes* base;
    std::function<void(Bytes&)> damage;
    StoredStatus status;
  } cases[] = {
      {"flipped body byte", &good2, [](Bytes& b) { b[150] ^= 1; }, StoredStatus::kBadCrc},
      {"flipped CRC block", &good2, [](Bytes& b) { b[257] ^= 1; }, StoredStatus::kBadCrc},
      {"flipped version 1 byte", &good1, [](Bytes& b) { b[600] ^= 1; }, StoredStatus::kBadCrc},
      {"profile tag", &profileTag, [](Bytes&) {}, StoredStatus::kBadTag},
      {"truncated", &good2, [](Bytes& b) { b.resize(259); }, StoredStatus::kShortRecord},
      {"truncated version 1", &good1, [](Bytes& b) { b.resize(1160); }, StoredStatus::kShortRecord},
      {"truncated unprotected", &unprotected, [](Bytes& b) { b.resize(1075); },
       StoredStatus::kShortRecord},
      {"version 3", &good2, [](Bytes& b) { b[0] = 3; }, StoredStatus::kBadVersion},
      {"version 0", &good2, [](Bytes& b) { b[0] = 0; }, StoredStatus::kBadVersion},
      {"version 2 read as 1", &good2, [](Bytes& b) { b[0] = 1; }, StoredStatus::kShortRecord},
  };
  for (const Case& c : cases) {
    Bytes stored = *c.base;
    c.damage(stored);
    WYS_Options o;
    std::memset(&o, 0xCC, sizeof o);
    WYS_Options before = o;
    EXPECT_EQ(Decode(stored, &o), c.status) << c.what;
    EXPECT_EQ(std::memcmp(&o, &before, sizeof o), 0) << c.what;
  }
  // A profile record is not options.
  Bytes profile;
  WYS_Profile p{};
  ASSERT_TRUE(wys::BuildStoredProfile(p, WYS_STORED_USE_REGISTRY, 0, &profile));
  // The version word lies outside the encrypted part, so setting it to 2 lets the record pass as
  // options by version and length (2276 bytes against 260). The tag is then what refuses it.
  profile[0] = 2;
  WYS_Options o{};
  EXPECT_EQ(Decode(profile, &o), StoredStatus::kBadTag);
}

TEST_F(StoredOptions, BadScrambledPasswordLoadsEmptyAndTheRestStays) {
  OptionsValues v = fixture::SampleOptions();
  Bytes stored = fixture::StoredOptionsV1Unprotected(v);
  // Byte 28 is the low half of the fifth UTF-16 unit of the password at 20. The flip turns 0 into
  // 1, for example, and breaks the password's own checksum; this form has no CRC, so the record
  // still loads.
  stored[20 + 2 * 4] ^= 0x01;  // a digit of the scrambled password
  WYS_Options o;
  ASSERT_EQ(Decode(stored, &o), StoredStatus::kOk);
  EXPECT_EQ(Text(o.pszLockPassword), u"");
  EXPECT_EQ(Text(o.pszCountryCode), v.country);
  EXPECT_EQ(o.dwRFBand, v.rfBand);
}

TEST_F(StoredOptions, ReadsFromPieces) {
  OptionsValues v = fixture::SampleOptions();
  const Bytes forms[] = {fixture::StoredOptionsV2(v, wys::kOptionsRecordTag),
                         fixture::StoredOptionsV1(v, wys::kOptionsRecordTag)};
  for (const Bytes& stored : forms) {
    std::map<DWORD, Bytes> pieces;
    // 260 bytes make one piece; 1172 bytes make three, of 512, 512 and 148.
    for (size_t i = 0; i * 512 < stored.size(); ++i)
      pieces[DWORD(i)] = Bytes(stored.begin() + long(i * 512),
                               stored.begin() + long(std::min(stored.size(), (i + 1) * 512)));
    // The map is captured by reference, so erasing a piece further down changes what the reader
    // finds. A missing piece, or one larger than the room offered, is a failed read.
    auto reader = [&pieces](DWORD index, BYTE* dst, DWORD room, DWORD* got) -> BOOL {
      auto it = pieces.find(index);
      if (it == pieces.end() || it->second.size() > room) return FALSE;
      std::memcpy(dst, it->second.data(), it->second.size());
      *got = DWORD(it->second.size());
      return TRUE;
    };
    WYS_Options o;
    ASSERT_EQ(wys::ReadStoredOptions(reader, &o), StoredStatus::kOk) << stored.size();
    ExpectOptions(o, v, stored.size() == 260);
    // Indexes start at 0, so size - 1 is the last piece. Without it the single-piece record has
    // nothing left, and the longer one ends 148 bytes early.
    pieces.erase(DWORD(pieces.size() - 1));
    EXPECT_EQ(wys::ReadStoredOptions(reader, &o), StoredStatus::kShortRecord);
  }
}

}  // namespace
