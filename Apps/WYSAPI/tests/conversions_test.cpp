// The conversions that need no service: access codes, signal quality, version text,
// widening, profile ids and import requests; and the layouts the exports rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conversions.h"
#include "wys/export_files.h"
#include "wys/credentials.h"
#include "wys/api_records.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"

namespace {

using namespace wysapi;

// Each code is 36 UTF-16 units with its letters in upper case. Both matter below: a 35-unit cut
// and a lower-cased copy are expected to fall back to level 1.
const std::u16string kCode4 = u"9F6C2E71-4B0A-8D3C-E57F-A19C0D6B2E48";
const std::u16string kCode2 = u"3A7F91BE-62C4-4E58-B9D1-07F4A2C81E5D";
const std::u16string kCode3 = u"E8B06D3F-71A2-4C9E-A5F3-2D9B8E04C617";

// The records the exports pass through keep the sizes and offsets the service reads.
static_assert(sizeof(WYS_Profile) == 2264);
// The name starts 80 bytes after the profile id, so the id has room for at most 40 units; a braced
// GUID needs 38 and a terminator.
static_assert(offsetof(WYS_Profile, pszProfileID) == 76);
static_assert(offsetof(WYS_Profile, pszName) == 156);
static_assert(sizeof(WYS_ProfileId) == 212);
static_assert(offsetof(WYS_ProfileId, pszProfileID) == 128);
static_assert(sizeof(WYS_Options) == 276);
static_assert(sizeof(WYS_RadioCaps) == 152);
static_assert(offsetof(WYS_RadioCaps, dwExtraDataBytes) == 108);
static_assert(offsetof(WYS_RadioCaps, dwStatisticsSize) == 116);
static_assert(sizeof(WYS_Statistics) == 88);
static_assert(offsetof(WYS_Statistics, dwCurrentRate) == 16);
static_assert(offsetof(WYS_Statistics, dwRoamingCount) == 40);
static_assert(offsetof(WYS_Statistics, dwMissedBeacons) == 44);
static_assert(offsetof(WYS_Statistics, dwRetryPercent) == 48);
// The options request is a 4-byte format and two fields of 256 units (4 + 512 + 512 = 1028). The
// profile request adds 84 bytes for its mode and profile id.
static_assert(sizeof(WYS_ProfileFileRequest) == 1112);
static_assert(sizeof(WYS_OptionsFileRequest) == 1028);
// The two records the library passes by size only are the service's.
static_assert(sizeof(WYS_Credentials) == WYSAPI_CREDENTIALS_SIZE);
static_assert(sizeof(WYS_AdapterInfo) == WYSAPI_ADAPTER_INFO_SIZE);

TEST(AccessCodes, DefaultsAreTheCodesClientsPresent) {
  EXPECT_EQ(plat::ToUtf16(WYSAPI_ACCESS_CODE_4_DEFAULT), kCode4);
  EXPECT_EQ(plat::ToUtf16(WYSAPI_ACCESS_CODE_2_DEFAULT), kCode2);
  EXPECT_EQ(plat::ToUtf16(WYSAPI_ACCESS_CODE_3_DEFAULT), kCode3);
}

// Level 1 is the answer when no code matches. The first 36 units are compared exactly as written:
// text after them is ignored, while a missing unit, another case or a leading brace spoils the
// match.
TEST(AccessCodes, LevelOfEachText) {
  const std::u16string longer = kCode4 + u"-and-more";
  const std::u16string shorter = kCode4.substr(0, 35);
  const std::u16string braced = u"{" + kCode4 + u"}";
  std::u16string lower = kCode4;
  for (auto& c : lower)
    if (c >= u'A' && c <= u'F') c = char16_t(c - u'A' + u'a');
  struct Case {
    const char* what;
    const char16_t* text;
    DWORD level;
  };
  const Case cases[] = {
      {"NULL", nullptr, 1},
      {"empty", u"", 1},
      {"level 4", kCode4.c_str(), 4},
      {"level 2", kCode2.c_str(), 2},
      {"level 3", kCode3.c_str(), 3},
      {"level 4 code followed by more", longer.c_str(), 4},
      {"35 units of the level 4 code", shorter.c_str(), 1},
      {"level 4 code in lower case", lower.c_str(), 1},
      {"braced level 4 code", braced.c_str(), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(AccessLevelForCode(c.text, kCode4, kCode2, kCode3), c.level) << c.what;
}

TEST(AccessCodes, CodesAreComparedInTheOrderFourTwoThree) {
  // The same code configured for two levels: the first in the order wins.
  EXPECT_EQ(AccessLevelForCode(kCode3.c_str(), kCode4, kCode3, kCode3), 2u);
  // With the code in all three places level 4 wins. The call before this one has it in the last
  // two and gives level 2, although 3 is higher.
  EXPECT_EQ(AccessLevelForCode(kCode3.c_str(), kCode3, kCode3, kCode3), 4u);
  // A configured code that is not 36 units long is never matched.
  EXPECT_EQ(AccessLevelForCode(u"", u"", kCode2, kCode3), 1u);
  EXPECT_EQ(AccessLevelForCode(u"short", u"short", kCode2, kCode3), 1u);
}

// Thresholds are tested from both sides: -81 gives 1 and -80 gives 2, so a bound belongs to the
// better quality. From -50 up, positive values included, the answer stays at 5.
TEST(SignalQuality, ThresholdsFromRssi) {
  const std::pair<LONG, DWORD> cases[] = {{-100, 1}, {-81, 1}, {-80, 2}, {-71, 2}, {-70, 3}, {-61, 3},
                                          {-60, 4},  {-51, 4}, {-50, 5}, {-10, 5}, {0, 5},   {40, 5}};
  for (auto [rssi, quality] : cases) EXPECT_EQ(SignalQualityFromRssi(rssi), quality) << rssi;
}

TEST(VersionText, FormatsTheFourPartsAndRefusesWhatDoesNotFit) {
  WCHAR out[WYSAPI_VERSION_TEXT_UNITS];
  // MAKELONG takes the low word first, so MAKELONG(57, 2) is 0x00020039 and prints as 2.57, high
  // word before low.
  ASSERT_TRUE(FormatFileVersion(MAKELONG(57, 2), MAKELONG(3, 0), out, WYSAPI_VERSION_TEXT_UNITS));
  EXPECT_EQ(std::u16string(out), u"2.57.0.3");
  // 11 characters fit into 12 units with the terminator, 12 do not.
  ASSERT_TRUE(FormatFileVersion(MAKELONG(10, 10), MAKELONG(10, 10), out, WYSAPI_VERSION_TEXT_UNITS));
  EXPECT_EQ(std::u16string(out), u"10.10.10.10");
  EXPECT_FALSE(FormatFileVersion(MAKELONG(10, 10), MAKELONG(100, 10), out, WYSAPI_VERSION_TEXT_UNITS));
  EXPECT_EQ(out[0], u'\0');
  EXPECT_FALSE(FormatFileVersion(MAKELONG(65535, 65535), MAKELONG(65535, 65535), out, WYSAPI_VERSION_TEXT_UNITS));
}

TEST(Widening, StaysInsideTheAnswerAndTheCallersUnits) {
  const BYTE bytes[] = {'U', 'S', 0, 0, 'D', 'E', 0, 0};
  WCHAR out[16];
  // Fills the buffer with a marker before a call, so that a unit the call left alone can be told
  // from a zero it wrote.
  auto fresh = [&] {
    for (auto& u : out) u = 0x7777;
  };
  fresh();
  // The count leaves out the added terminator, and the zero bytes inside the answer do not end the
  // copy.
  EXPECT_EQ(WidenBytes(bytes, 8, out, 16, 2048), 8u);
  EXPECT_EQ(out[0], u'U');
  EXPECT_EQ(out[4], u'D');
  EXPECT_EQ(out[8], u'\0');    // terminated after the answer
  EXPECT_EQ(out[9], 0x7777);   // nothing beyond
  fresh();
  EXPECT_EQ(WidenBytes(bytes, 8, out, 4, 2048), 4u);  // the caller's units bound it
  // This zero is the answer's own fourth byte, not a terminator.
  EXPECT_EQ(out[3], u'\0');
  EXPECT_EQ(out[4], 0x7777);                          // no terminator without room
  fresh();
  EXPECT_EQ(WidenBytes(bytes, 8, out, 16, 6), 6u);    // the maximum bounds it
  EXPECT_EQ(out[6], u'\0');
  fresh();
  // As a signed char, 0xE9 would widen to 0xFFE9.
  const BYTE high[] = {0xE9};
  WidenBytes(high, 1, out, 16, 2048);
  EXPECT_EQ(out[0], 0x00E9);  // a byte becomes one unit, not sign-extended
}

TEST(ProfileId, TakesNameAndGuidTextOfTheRecordCutToTheirFields) {
  WYS_Profile p;
  std::memset(&p, 0x41, sizeof p);  // no terminator anywhere
  const char16_t guid[] = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";
  // Copies the terminator too (39 units), so the id ends inside its field while the name has no
  // end and must be cut.
  std::memcpy(p.pszProfileID, guid, sizeof guid);
  WYS_ProfileId id;
  ProfileIdOfRecord(p, &id);
  EXPECT_EQ(std::u16string(id.pszProfileID), guid);
  EXPECT_EQ(std::u16string(id.pszName).size(), size_t(WYS_PROFILE_NAME_LEN - 1));
  EXPECT_EQ(id.dwFlags, 0u);
}

TEST(ImportRequests, SplitThePathAtItsLastBackslash) {
  WYS_ProfileFileRequest p;
  // A field the builder skipped would still show 0x55 bytes, so the zero checks below prove that
  // it writes them.
  std::memset(&p, 0x55, sizeof p);
  ASSERT_EQ(BuildProfileImportRequest(u"\\Windows\\Exports\\home.reg", &p), 0u);
  EXPECT_EQ(p.dwMode, 0u);
  EXPECT_EQ(p.dwFileFormat, 0u);
  EXPECT_EQ(p.pszProfileID[0], u'\0');
  EXPECT_EQ(std::u16string(p.pszDirectory), u"\\Windows\\Exports");
  EXPECT_EQ(std::u16string(p.pszFileName), u"home.reg");
  EXPECT_EQ(p.pszFileName[255], u'\0');  // zero-filled, not left over

  WYS_OptionsFileRequest o;
  ASSERT_EQ(BuildOptionsImportRequest(u"\\opts.reg", &o), 0u);
  EXPECT_EQ(o.dwFileFormat, 0u);
  // A path whose sole backslash comes first gives an empty directory, just like the path without a
  // backslash below.
  EXPECT_EQ(std::u16string(o.pszDirectory), u"");
  EXPECT_EQ(std::u16string(o.pszFileName), u"opts.reg");
  ASSERT_EQ(BuildOptionsImportRequest(u"plain.reg", &o), 0u);
  EXPECT_EQ(std::u16string(o.pszDirectory), u"");
  EXPECT_EQ(std::u16string(o.pszFileName), u"plain.reg");
}

TEST(ImportRequests, RefuseWhatTheirFieldsCannotHold) {
  const std::u16string dir255(255, u'd');
  const std::u16string name255(255, u'n');
  WYS_ProfileFileRequest p;
  WYS_OptionsFileRequest o;
  // 255 units each still fit (with their terminators).
  EXPECT_EQ(BuildProfileImportRequest((dir255 + u"\\" + name255).c_str(), &p), 0u);
  EXPECT_EQ(std::u16string(p.pszDirectory), dir255);
  EXPECT_EQ(std::u16string(p.pszFileName), name255);
  // 256 units and a terminator need 257, one more than a field holds. The very long path has no
  // backslash, so all its 5000 units count as the file name.
  const struct {
    const char* what;
    std::u16string path;
  } bad[] = {
      {"empty", u""},
      {"no file name", u"\\Windows\\"},
      {"directory of 256", std::u16string(256, u'd') + u"\\x.reg"},
      {"file name of 256", u"\\d\\" + std::u16string(256, u'n')},
      {"very long", std::u16string(5000, u'x')},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(BuildProfileImportRequest(c.path.c_str(), &p), WYSAPI_STATUS_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(BuildOptionsImportRequest(c.path.c_str(), &o), WYSAPI_STATUS_INVALID_PARAMETER) << c.what;
  }
  EXPECT_EQ(BuildProfileImportRequest(nullptr, &p), WYSAPI_STATUS_INVALID_PARAMETER);
}

}  // namespace
