// Every API function of the handlers from a client process: its main answer and its error
// answers (status and information word), and the two-call size protocol on every answer
// whose size the caller must learn first.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "handler_test_support.h"
#include "plat/byteorder.h"
#include "plat/files.h"
#include "service_fixture.h"
#include "wys/export_files.h"
#include "wys/radio_oids.h"
#include "wys/talvex_records.h"
#include "wys/credentials.h"
#include "wys/api_records.h"
#include "wys/service_codes.h"

namespace {

using htest::Api;
using htest::ApiResult;
using htest::Bytes;
using htest::BytesOf;
using htest::IdRecord;
using htest::Words;

// Marks a row whose information word is left unchecked. It cannot be mistaken for an expected
// size, since no answer here comes near that length.
constexpr DWORD kAny = 0xFFFFFFFFu;
// Has the length and the braces of real GUID text, so it has to be refused for what is between
// them and not for its length.
constexpr char16_t kBadGuid[] = u"{not a guid at all, but 38 characters}";
// Well formed but never stored. It passes the check of the text and so reaches the lookup, which
// is why its rows mostly expect a different status from those with kBadGuid.
constexpr char16_t kUnknownGuid[] = u"{00000000-1111-2222-3333-444444444444}";
// Used both as the length of the scripted radio reply and as the data length expected from
// function 14, so the two stay in step.
constexpr DWORD kStatisticsBlock = wys::kTalvexStatisticsMinimum;

// The 220-byte profile-select record.
Bytes SelectRecord(const std::u16string& guid, DWORD persistence) {
  // The record starts out zeroed and at most 39 characters are copied, so the GUID is followed by
  // a zero. A GUID text of 38 characters takes 76 bytes.
  Bytes r(WYS_SELECT_REQUEST_SIZE, 0);
  std::memcpy(r.data() + WYS_SELECT_GUID_OFFSET, guid.data(), std::min<size_t>(guid.size(), 39) * 2);
  plat::StoreLe32(r.data() + WYS_SELECT_PERSISTENCE_OFFSET, persistence);
  return r;
}

// The 304-byte profile-attribute request.
Bytes AttributeRecord(const Bytes& stamp, DWORD priority, DWORD operational, const std::u16string& guid) {
  // Zero filled for the same reason as the select record. The stamp is cut at 80 bytes, and a
  // shorter one would leave zeros behind it.
  Bytes r(WYS_ATTRIBUTE_REQUEST_SIZE, 0);
  std::memcpy(r.data() + WYS_ATTRIBUTE_STAMP_OFFSET, stamp.data(), std::min<size_t>(stamp.size(), 80));
  plat::StoreLe32(r.data() + WYS_ATTRIBUTE_PRIORITY_OFFSET, priority);
  plat::StoreLe32(r.data() + WYS_ATTRIBUTE_OPERATIONAL_OFFSET, operational);
  std::memcpy(r.data() + WYS_ATTRIBUTE_GUID_OFFSET, guid.data(), std::min<size_t>(guid.size(), 39) * 2);
  return r;
}

// The target needs room for the text and one more character; the length is not checked here.
void SetText(WCHAR* to, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) to[i] = text[i];
  to[text.size()] = 0;
}

// All files of this fixture live in \Files, which SetUp creates before the service starts. Mode
// and GUID follow the service's rules: 0 with a GUID exports one profile, 2 handles the set.
WYS_ProfileFileRequest FileRequest(DWORD mode, std::u16string_view name, std::u16string_view guid = u"") {
  WYS_ProfileFileRequest r{};
  r.dwMode = mode;
  SetText(r.pszProfileID, guid);
  SetText(r.pszDirectory, u"\\Files");
  SetText(r.pszFileName, name);
  return r;
}

WYS_OptionsFileRequest OptionsFile(std::u16string_view name) {
  WYS_OptionsFileRequest r{};
  SetText(r.pszDirectory, u"\\Files");
  SetText(r.pszFileName, name);
  return r;
}

// One call and the answer it must give. A row that expects a refusal lists 0 bytes, and its check
// would not be run.
struct Case {
  const char* what;
  DWORD function;
  Bytes data;
  // Size of the caller's buffer, counting the 24-byte header in front of the data: a 4-byte answer
  // needs 28.
  DWORD output;
  DWORD status;
  // The information word, which is not the same as the total length in the header. Functions 0 and
  // 13 both answer 2288 bytes in all, but 0 reports 2288 here and 13 reports 2312, which is 24
  // more. The expected values therefore have to be kept row by row.
  DWORD bytes;                                     // kAny: not checked
  std::function<void(const ApiResult&)> check{};  // more checks of the answer
  bool command = false;                            // sent in the command session
};

// Each test gets a fresh service with two stored profiles, an open command session and a radio
// whose replies are scripted. The tables below rely on exactly this state, so a change in SetUp
// can alter the sizes and values they expect.
class FunctionTableTest : public htest::HandlerTest {
 protected:
  void SetUp() override {
    CreateDirectoryW(u"\\Files", nullptr);
    ASSERT_NO_FATAL_FAILURE(Start());
    h_ = Open();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    // Rows marked as commands send this session's number and the others send 0. A session number
    // of 0 would make the two alike, hence the check that follows.
    command_ = htest::OpenSession(h_, WYS_SESSION_MODE_COMMAND, u"Tables");
    ASSERT_NE(command_, 0u);
    dhcp_ = AddProfile(h_, u"Office", u"office");
    WYS_Profile s = htest::NewProfile(u"Lab", u"lab");
    // Switched off before the profile is written, so that the store holds one DHCP and one static
    // profile. Function 36 answers them differently: Office fails for want of an address and Lab
    // succeeds.
    s.dwDHCP = 0;
    ASSERT_EQ(Api(h_, WYS_API_SET_PROFILE, BytesOf(s)).status, 0u);
    fixed_ = s;
    // The radio's answers.
    ASSERT_TRUE(htest::SetReply(true, OID_802_11_BSSID_LIST_SCAN, 0));
    // The first argument separates setting an OID (true) from querying it (false), so the same OID
    // can have a reply for each. Function 17 uses this one and function 19 the query below.
    ASSERT_TRUE(htest::SetReply(true, OID_TALVEX_MANDATORY_BSSID, 0));
    ASSERT_TRUE(htest::SetReply(false, OID_TALVEX_MANDATORY_BSSID, 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    ASSERT_TRUE(htest::SetReply(true, OID_TALVEX_DEVICE_TUNNEL, 0));
    ASSERT_TRUE(htest::SetReply(true, OID_TALVEX_SET_CHANNEL, 0));
    ASSERT_TRUE(htest::SetReply(false, OID_TALVEX_CHANNEL, 0, Words({11})));
    ASSERT_TRUE(htest::SetReply(false, OID_TALVEX_COUNTRY_CODE, 0, {'D', 'E', 0, 0}));
    // 2048 bytes of list plus the 24-byte header make the 2072 that function 67 needs.
    Bytes countries(2048, 0);
    // The two codes sit four bytes apart, each one byte into its place. The row for function 67
    // looks at byte 5, the D of the second code.
    countries[1] = 'U', countries[2] = 'S', countries[5] = 'D', countries[6] = 'E';
    ASSERT_TRUE(htest::SetReply(false, OID_TALVEX_COUNTRY_LIST, 0, countries));
    // The negative value travels as an unsigned word; the row for function 75 casts it back to
    // LONG before comparing.
    ASSERT_TRUE(htest::SetReply(false, OID_802_11_RSSI, 0, Words({DWORD(-55)})));
    // Every byte is 7, so finding 7 at index 103, the last one, shows that the whole block was
    // passed on. With the header it makes 128 bytes.
    ASSERT_TRUE(htest::SetReply(false, OID_802_11_STATISTICS, 0, Bytes(104, 7)));
    ASSERT_TRUE(htest::SetReply(true, OID_PNP_SET_POWER, 0));
    Bytes statistics(kStatisticsBlock, 0);
    // The radio counts the rate in steps of half a megabit. Function 14 must halve the 22 and give
    // 11 at offset 16 of its data.
    plat::StoreLe32(statistics.data() + 8, 22);  // twice 11 Mbit/s
    ASSERT_TRUE(htest::SetReply(false, OID_TALVEX_RADIO_STATISTICS, 0, statistics));
  }

  HANDLE h_ = INVALID_HANDLE_VALUE;
  DWORD command_ = 0;
  WYS_Profile dhcp_{};
  WYS_Profile fixed_{};
};

TEST_F(FunctionTableTest, EveryFunctionAnswersAndRefuses) {
  const std::u16string office = htest::GuidOf(dhcp_);
  const std::u16string lab = htest::GuidOf(fixed_);
  WYS_Options options{};
  wys::FillDefaultOptions(&options);
  WYS_Options version1 = options;
  // Differs from the accepted options in the version alone, so the refusal can have no other
  // cause. The profiles below are built the same way, each with a single fault.
  version1.dwVersion = 1;
  WYS_Profile badGuid = htest::NewProfile(u"Bad", u"bad");
  // Copies 39 characters, the terminator included, over the valid GUID that NewProfile supplied.
  std::memcpy(badGuid.pszProfileID, kBadGuid, sizeof kBadGuid);
  WYS_Profile version7 = htest::NewProfile(u"Old", u"old");
  version7.dwVersion = 7;
  Bytes credentials(sizeof(WYS_Credentials), 0);
  Bytes override(WYS_OVERRIDE_REQUEST_SIZE, 0);
  const Bytes stamp = Api(h_, WYS_API_GET_PROFILE_DB_STATE, {}, 244).answer;
  // Skips the 24-byte header and takes bytes 136 to 215 of the data, the 80 bytes function 44
  // expects as its stamp. One row of 44 pairs this stamp with an unlisted GUID, another pairs a
  // wrong stamp with a listed one, so each has one fault.
  const Bytes liveStamp(stamp.begin() + 24 + 136, stamp.begin() + 24 + 216);
  // All zero, so both folder and file name are empty. The record has its full size and is refused
  // for the path, unlike the 1111-byte row before it.
  WYS_ProfileFileRequest shortPath{};

  // The rows run in order against one service and later ones depend on earlier ones. Row 1 stores
  // a third profile, which is why the list holds 3 * 212 bytes and the enumeration counts three.
  // The current profile is still empty at 13 because 35 selects one later. Exports come before the
  // imports that read their files, and the set import, which replaces every profile, comes last.
  const std::vector<Case> cases = {
      {"0 profile", 0, IdRecord(office), 2288, 0, 2288,
       [&](const ApiResult& r) {
         EXPECT_EQ(r.Function(), 0u);
         EXPECT_EQ(r.TotalLength(), 2288u);
         // 2288 in all less the 24-byte header leaves the 2264 bytes of the profile record.
         EXPECT_EQ(r.DataLength(), 2264u);
         EXPECT_EQ(htest::GuidOf(r.DataAs<WYS_Profile>()), office);
       }},
      {"0 unknown profile", 0, IdRecord(kUnknownGuid), 2288, WYS_STATUS_FAILURE, 0},
      {"0 not a GUID text", 0, IdRecord(kBadGuid), 2288, WYS_STATUS_INVALID_INPUT, 0},
      {"0 short id", 0, Bytes(211), 2288, WYS_STATUS_INVALID_INPUT, 0},
      {"1 profile", 1, BytesOf(htest::NewProfile(u"New", u"new")), 24, 0, 24},
      {"1 not a GUID text", 1, BytesOf(badGuid), 24, WYS_STATUS_INVALID_INPUT, 0},
      {"1 version 7", 1, BytesOf(version7), 24, WYS_STATUS_INVALID_INPUT, 0},
      {"2 list", 2, {}, 2000, 0, 3 * 212 + 48,
       [](const ApiResult& r) { EXPECT_EQ(r.DataLength(), 3 * 212u); }},
      {"3 options", 3, BytesOf(options), 24, 0, 24},
      {"3 options of version 1", 3, BytesOf(version1), 24, WYS_STATUS_INVALID_INPUT, 0},
      {"4 options", 4, {}, 300, 0, 324, [](const ApiResult& r) { EXPECT_EQ(r.DataWord(0), 2u); }},
      {"5 unknown profile", 5, IdRecord(kUnknownGuid), 24, WYS_ERROR_INVALID_PROFILE_GUID, 0},
      {"5 not a GUID text", 5, IdRecord(kBadGuid), 24, WYS_STATUS_INVALID_INPUT, 0},
      {"6 new profile", 6, {}, 2288, 0, 2312,
       [](const ApiResult& r) {
         WYS_Profile p = r.DataAs<WYS_Profile>();
         EXPECT_EQ(p.dwVersion, 8u);
         EXPECT_EQ(p.pszProfileID[0], u'{');
       }},
      {"7 change profile", 7, IdRecord(office), 24, 0, 24},
      {"7 unknown profile", 7, IdRecord(kUnknownGuid), 24, WYS_ERROR_INVALID_PROFILE_GUID, 0},
      {"8 scan", 8, {}, 24, 0, 0},
      {"11 peers while the current profile is infrastructure", 11, {}, 128, WYS_STATUS_FAILURE, 0},
      {"12 renew while not connected", 12, {}, 24, WYS_ERROR_NO_WLAN_CONNECTION, 0},
      {"13 current profile", 13, {}, 2288, 0, 2312,
       [](const ApiResult& r) { EXPECT_EQ(r.DataAs<WYS_Profile>().pszName[0], 0); }},
      {"14 statistics", 14, {}, 24 + kStatisticsBlock, 0, 24 + kStatisticsBlock,
       [](const ApiResult& r) {
         EXPECT_EQ(r.Function(), 14u);
         // The argument is a byte offset into the data, not an index of words.
         EXPECT_EQ(r.DataWord(16), 11u);  // the current rate
       }},
      {"17 mandatory AP", 17, {1, 2, 3, 4, 5, 6}, 24, 0, kAny},
      {"18 no mandatory AP", 18, {}, 24, 0, kAny},
      {"19 mandatory AP", 19, {}, 30, 0, kAny,
       [](const ApiResult& r) {
         EXPECT_EQ(r.Function(), 19u);
         EXPECT_EQ(r.TotalLength(), 30u);
         EXPECT_EQ(r.DataLength(), 6u);
         EXPECT_EQ(Bytes(r.Data(), r.Data() + 6), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
       }},
      {"20 set channel", 20, Words({6}), 24, 0, kAny},
      {"20 without a channel", 20, {}, 24, WYS_STATUS_INVALID_INPUT, 0},
      {"21 channel", 21, {}, 28, 0, kAny,
       [](const ApiResult& r) {
         EXPECT_EQ(r.Function(), 21u);
         EXPECT_EQ(r.DataWord(0), 11u);
       }},
      {"22 disconnect", 22, {}, 24, 0, 24},
      {"23 adapter info", 23, {}, 224, 0, 248,
       [](const ApiResult& r) {
         // The header gives the true length of 224, although the information word of this function
         // is 248.
         EXPECT_EQ(r.TotalLength(), 224u);
         EXPECT_EQ(r.DataLength(), 200u);
         WYS_AdapterInfo info = r.DataAs<WYS_AdapterInfo>();
         EXPECT_EQ(htest::Text(info.szAdapterName, 32), u"PCI\\TALVEX1");
         EXPECT_EQ(info.MacAddress[1], 0x4B);
       }},
      {"26 service state", 26, {}, 28, 0, 52, [](const ApiResult& r) { EXPECT_EQ(r.DataWord(0), 1u); }},
      {"27 value 2", 27, Words({2}), 24, WYS_STATUS_INVALID_INPUT, 0},
      {"27 enable", 27, Words({1}), 24, 0, 24},
      {"28 credentials", 28, credentials, 24, 0, 24},
      {"28 short credentials", 28, Bytes(595), 24, WYS_STATUS_INVALID_INPUT, 0},
      {"29 move down", 29, IdRecord(office), 24, 0, 24},
      {"29 not a GUID text", 29, IdRecord(kBadGuid), 24, WYS_STATUS_INVALID_INPUT, 0},
      {"30 override", 30, override, 24, 0, 24, {}, true},
      {"30 override without the command session", 30, override, 24, WYS_STATUS_INVALID_INPUT, 0},
      {"31 end the override", 31, {}, 24, 0, 24, {}, true},
      {"32 renew while not connected", 32, {}, 24, WYS_ERROR_NO_WLAN_CONNECTION, 0},
      {"33 adapter present", 33, {}, 24, 0, 24},
      {"34 persistence", 34, {}, 24, 0, 24},
      {"35 select", 35, SelectRecord(lab, 0), 24, 0, 24},
      {"35 select unknown", 35, SelectRecord(kUnknownGuid, 0), 24, WYS_ERROR_INVALID_PROFILE_GUID, 0},
      {"35 short", 35, Bytes(219), 24, WYS_STATUS_INVALID_INPUT, 0},
      {"36 DHCP profile without an address", 36, IdRecord(office), 24, WYS_ERROR_DHCP_RENEW_FAILED, 0},
      {"36 static profile", 36, IdRecord(lab), 24, 0, 24},
      {"36 unknown profile", 36, IdRecord(kUnknownGuid), 24, WYS_ERROR_INVALID_PROFILE_GUID, 0},
      {"37 media not connected", 37, {}, 24, WYS_STATUS_FAILURE, 0},
      {"38 short request", 38, Bytes(1111), 24, WYS_STATUS_INVALID_INPUT, 0},
      {"38 missing file", 38, BytesOf(shortPath), 24, WYS_ERROR_PATH_NOT_FOUND, 0},
      {"40 short request", 40, Bytes(1027), 24, WYS_STATUS_INVALID_INPUT, 0},
      {"43 enumeration", 43, {}, 3 * 356 + 382, 0, 3 * 356 + 382 + 24,
       [](const ApiResult& r) { EXPECT_EQ(r.DataLength(), 3 * 356u + 358); }},
      {"44 unknown profile", 44, AttributeRecord(liveStamp, 0, 0, kUnknownGuid), 24,
       WYS_ERROR_INVALID_PROFILE_GUID, 0},
      {"44 stale stamp", 44, AttributeRecord(Bytes(80, 1), 0, 0, office), 24, WYS_ERROR_STALE_DATA, 0},
      {"45 database state", 45, {}, 244, 0, 268},
      {"48 version table", 48, {}, 5404, 0, 5428},
      {"49 version count", 49, {}, 28, 0, 52, [](const ApiResult& r) { EXPECT_EQ(r.DataWord(0), 10u); }},
      {"53 adapter count", 53, {}, 28, 0, 52, [](const ApiResult& r) { EXPECT_EQ(r.DataWord(0), 1u); }},
      {"54 adapter enumeration", 54, {}, 306, 0, 330,
       [](const ApiResult& r) {
         // The adapter's entry states its own data length: 306 less the 24-byte header is 282.
         EXPECT_EQ(r.DataWord(136), 282u);
         EXPECT_EQ(r.Data()[140], 1);
         EXPECT_EQ(r.DataWord(278), 1u);
       }},
      {"55 not associated", 55, {}, 24, WYS_ERROR_NO_WLAN_CONNECTION, 0},
      {"56 power off", 56, {}, 24, 0, 24},
      {"57 power on", 57, {}, 24, 0, 24},
      {"62 SSID list", 62, Words({0}), WYS_SCAN_ANSWER_SIZE, 0, 24},
      {"63 AP list of the current SSID", 63, Words({1, 0}, Bytes(32)), WYS_SCAN_ANSWER_SIZE, 0, 24},
      {"63 peer list of the current SSID", 63, Words({0, 0}, Bytes(32)), WYS_SCAN_ANSWER_SIZE, WYS_STATUS_FAILURE,
       0},
      {"63 SSID longer than 32", 63, Words({1, 33}, Bytes(32)), WYS_SCAN_ANSWER_SIZE, WYS_STATUS_INVALID_INPUT, 0},
      {"64 radio capabilities", 64, {}, 176, 0, 176,
       [](const ApiResult& r) {
         EXPECT_EQ(r.DataWord(32), 10u);  // the TALVEX radio
         // Known here because the radio is present; without an adapter the same word is 0, as the
         // last test of the file shows.
         EXPECT_EQ(r.DataWord(116), kStatisticsBlock);
       }},
      {"66 country code", 66, {}, 28, 0, kAny,
       [](const ApiResult& r) { EXPECT_EQ(Bytes(r.Data(), r.Data() + 2), (Bytes{'D', 'E'})); }},
      {"67 country list", 67, {}, 2072, 0, kAny, [](const ApiResult& r) { EXPECT_EQ(r.Data()[5], 'D'); }},
      {"68 superset", 68, {}, 2072, WYS_STATUS_NOT_SUPPORTED, 0},
      {"75 RSSI", 75, {}, 28, 0, kAny, [](const ApiResult& r) { EXPECT_EQ(LONG(r.DataWord(0)), -55); }},
      {"76 retries", 76, {}, 128, 0, kAny, [](const ApiResult& r) { EXPECT_EQ(r.Data()[103], 7); }},
      {"77 voice mode", 77, Words({1}), 24, WYS_STATUS_NOT_SUPPORTED, 0},
      {"9 network list", 9, {}, 128, 0, 48, [](const ApiResult& r) { EXPECT_EQ(r.TotalLength(), 24u); }},
      {"10 access points", 10, {}, 128, 0, 48},
      {"39 export of the set", 39, BytesOf(FileRequest(2, u"set.reg")), 24, 0, 24},
      {"58 export of one profile", 58, BytesOf(FileRequest(0, u"one.reg", office)), 24, 0, 24},
      {"41 export of the options", 41, BytesOf(OptionsFile(u"options.reg")), 24, 0, 24},
      {"60 export of the options", 60, BytesOf(OptionsFile(u"options2.reg")), 24, 0, 24},
      {"40 import of the options", 40, BytesOf(OptionsFile(u"options.reg")), 24, 0, 24},
      {"61 import of the options", 61, BytesOf(OptionsFile(u"options2.reg")), 24, 0, 24},
      {"59 import of one profile", 59, BytesOf(FileRequest(0, u"one.reg")), 24, 0, 24},
      {"38 import of the set", 38, BytesOf(FileRequest(2, u"set.reg")), 24, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Function 30 appears twice with the same data, once with the session and once with 0, so its
    // refusal can come only from the missing session.
    ApiResult r = Api(h_, c.function, c.data, c.output, c.command ? command_ : 0);
    EXPECT_EQ(r.status, c.status);
    if (c.bytes != kAny) {
      EXPECT_EQ(r.bytes, c.bytes);
    }
    // Goes by the expected status, so rows for refusals never look for data in an answer that has
    // none.
    if (c.status == 0 && c.check) c.check(r);
  }
}

// Calls each function with a buffer that is too small, takes the size from the information word,
// then calls again with exactly that size.
TEST_F(FunctionTableTest, VariableAnswersTellTheSizeFirst) {
  // (function, request data, the total length the answer needs)
  struct SizeCase {
    const char* what;
    DWORD function;
    Bytes data;
    // Total with the header, for the two profiles of SetUp: the list needs 2 * 212 + 24 = 448
    // bytes and the enumeration 2 * 356 + 382 = 1094. Nothing adds a profile before those rows,
    // unlike in the table above.
    DWORD total;
  };
  const std::vector<SizeCase> cases = {
      {"0 profile", 0, IdRecord(dhcp_.pszProfileID), 2288},
      {"2 list", 2, {}, 2 * 212 + 24},
      {"4 options", 4, {}, 300},
      {"6 new profile", 6, {}, 2288},
      {"13 current profile", 13, {}, 2288},
      {"14 statistics", 14, {}, 24 + kStatisticsBlock},
      {"19 mandatory AP", 19, {}, 30},
      {"21 channel", 21, {}, 28},
      {"23 adapter info", 23, {}, 224},
      {"26 service state", 26, {}, 28},
      {"43 enumeration", 43, {}, 2 * 356 + 382},
      {"45 database state", 45, {}, 244},
      {"48 version table", 48, {}, 5404},
      {"49 version count", 49, {}, 28},
      {"53 adapter count", 53, {}, 28},
      {"54 adapter enumeration", 54, {}, 306},
      {"62 SSID list", 62, Words({0}), WYS_SCAN_ANSWER_SIZE},
      {"63 AP list", 63, Words({1, 0}, Bytes(32)), WYS_SCAN_ANSWER_SIZE},
      {"64 radio capabilities", 64, {}, 176},
      {"66 country code", 66, {}, 28},
      {"67 country list", 67, {}, 2072},
      {"75 RSSI", 75, {}, 28},
      {"76 retries", 76, {}, 128},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Tries the smallest buffer, with no room for data, and one a single byte short, such as 27
    // for the channel's 28. The second catches a size check that is off by one.
    for (DWORD small : {DWORD(WYS_API_REQUEST_OVERHEAD), c.total - 1}) {
      ApiResult first = Api(h_, c.function, c.data, small);
      EXPECT_EQ(first.status, WYS_STATUS_BUFFER_TOO_SMALL) << small;
      // On this failure the information word carries the full size needed, where other refusals
      // report 0.
      EXPECT_EQ(first.bytes, c.total) << small;
      // The buffer is compared in full with its 0xEE filling, so even a header written before the
      // size check would show.
      EXPECT_EQ(first.answer, Bytes(small, 0xEE)) << "nothing is written";
    }
    ApiResult second = Api(h_, c.function, c.data, c.total);
    EXPECT_EQ(second.status, 0u);
    // These two ask for the fixed WYS_SCAN_ANSWER_SIZE however short their list is, so the length
    // in the header need not match the buffer they require.
    if (c.function != 62 && c.function != 63) {
      EXPECT_EQ(second.TotalLength(), c.total);
    }
  }
}

}  // namespace

namespace {

// Derives from the base fixture because SetUp of FunctionTableTest starts the service with a radio
// and needs its adapter.
class NoAdapterTest : public htest::HandlerTest {};

TEST_F(NoAdapterTest, FunctionsWithoutTheAdapterGateStillNeedAnAdapterWhereTheyUseIt) {
  wystest::HostOptions options;
  // Has to be set before Start, which takes the options when it brings up the host.
  options.radio = false;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  HANDLE h = Open();
  // The first five rows use the adapter and must say it is missing; the others answer from what
  // the service itself holds. The profile list fits in 24 bytes, the bare header, because no
  // profile was stored.
  struct Case {
    DWORD function;
    DWORD output;
    DWORD status;
  } cases[] = {
      {WYS_API_GET_ASSOCIATED, 24, WYS_ERROR_ADAPTER_NOT_AVAILABLE},
      {WYS_API_ADAPTER_POWER_OFF, 24, WYS_ERROR_ADAPTER_NOT_AVAILABLE},
      {WYS_API_ADAPTER_POWER_ON, 24, WYS_ERROR_ADAPTER_NOT_AVAILABLE},
      {WYS_API_GET_ADAPTER_PRESENCE, 24, WYS_ERROR_ADAPTER_NOT_AVAILABLE},
      {WYS_API_CHANGE_PROFILE, 24, WYS_ERROR_ADAPTER_NOT_AVAILABLE},
      {WYS_API_GET_RADIO_CAPS, 176, 0},
      {WYS_API_GET_VERSION_COUNT, 28, 0},
      {WYS_API_GET_ADAPTER_COUNT, 28, 0},
      {WYS_API_GET_ADAPTER_ENUM, 306, 0},
      {WYS_API_GET_PROFILE_LIST, 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // Every request is sent without data. Changing the profile normally takes an id record, yet
    // the missing adapter is what gets reported.
    EXPECT_EQ(Api(h, c.function, {}, c.output).status, c.status);
  }
  // Without an adapter the radio's statistics size is not known yet.
  EXPECT_EQ(Api(h, WYS_API_GET_RADIO_CAPS, {}, 176).DataWord(116), 0u);
}

}  // namespace
