// The public records byte for byte: the sizes and offsets the C compiler sees match the C++
// ones, fields land at their offsets in little-endian order, and the country constants are
// the 80 distinct two-letter codes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KovanePublicAPI.h"
#include "c_header_check.h"

namespace {

// Every record with the size the interface gives it.
const std::map<std::string, std::pair<size_t, size_t>> kSizes = {
    // name: {C++ sizeof, interface size}
    {"KAPI_StructHeader", {sizeof(KAPI_StructHeader), 136}},
    {"KAPI_PROFILE_2", {sizeof(KAPI_PROFILE_2), 3366}},
    {"KAPI_PROFILE_3", {sizeof(KAPI_PROFILE_3), 3366}},
    {"KAPI_PROFILE_4", {sizeof(KAPI_PROFILE_4), 2406}},
    {"KAPI_PROFILE_6", {sizeof(KAPI_PROFILE_6), 2410}},
    {"KAPI_AdapterNDISStat_1", {sizeof(KAPI_AdapterNDISStat_1), 144}},
    {"KAPI_AdapterProfileSetting_1", {sizeof(KAPI_AdapterProfileSetting_1), 141}},
    {"KAPI_KovaneVersionHeader_1", {sizeof(KAPI_KovaneVersionHeader_1), 140}},
    {"KAPI_KovaneVersionInfo_1", {sizeof(KAPI_KovaneVersionInfo_1), 520}},
    {"KAPI_KovaneVersionExQuery_1", {sizeof(KAPI_KovaneVersionExQuery_1), 144}},
    {"KAPI_KovaneVersionExHeader_1", {sizeof(KAPI_KovaneVersionExHeader_1), 164}},
    {"KAPI_KovaneVersionExInfo_1", {sizeof(KAPI_KovaneVersionExInfo_1), 528}},
    {"KAPI_AdapterInfo_1", {sizeof(KAPI_AdapterInfo_1), 788}},
    {"KAPI_AdapterIDHeader_1", {sizeof(KAPI_AdapterIDHeader_1), 142}},
    {"KAPI_AdapterLink_1", {sizeof(KAPI_AdapterLink_1), 144}},
    {"KAPI_WLANAdapterID_1", {sizeof(KAPI_WLANAdapterID_1), 140}},
    {"KAPI_ProfileHeader_1", {sizeof(KAPI_ProfileHeader_1), 142}},
    {"KAPI_ProfileLink_1", {sizeof(KAPI_ProfileLink_1), 144}},
    {"KAPI_WLANProfile_1", {sizeof(KAPI_WLANProfile_1), 356}},
    {"KAPI_ExportProfile_1", {sizeof(KAPI_ExportProfile_1), 1248}},
    {"KAPI_ImportProfile_1", {sizeof(KAPI_ImportProfile_1), 1168}},
    {"KAPI_ExportOptions_1", {sizeof(KAPI_ExportOptions_1), 1164}},
    {"KAPI_ImportOptions_1", {sizeof(KAPI_ImportOptions_1), 1164}},
    {"KAPI_WLANProfileAttribute_1", {sizeof(KAPI_WLANProfileAttribute_1), 224}},
    {"KAPI_AccessControl_1", {sizeof(KAPI_AccessControl_1), 460}},
    {"KAPI_AccessControl_2", {sizeof(KAPI_AccessControl_2), 268}},
    {"KAPI_UserCredential_1", {sizeof(KAPI_UserCredential_1), 1104}},
    {"KAPI_UserCredential_2", {sizeof(KAPI_UserCredential_2), 528}},
    {"KAPI_AdapterStat_1", {sizeof(KAPI_AdapterStat_1), 344}},
    {"KAPI_SelectAndConnectParams_1", {sizeof(KAPI_SelectAndConnectParams_1), 220}},
    {"KAPI_AddedWLANProfileParams_1", {sizeof(KAPI_AddedWLANProfileParams_1), 216}},
    {"KAPI_SSIDListQuery_1", {sizeof(KAPI_SSIDListQuery_1), 144}},
    {"KAPI_SSIDListHeader_1", {sizeof(KAPI_SSIDListHeader_1), 142}},
    {"KAPI_APorPeerListQuery_1", {sizeof(KAPI_APorPeerListQuery_1), 210}},
    {"KAPI_APorPeerListHeader_1", {sizeof(KAPI_APorPeerListHeader_1), 208}},
    {"KAPI_SSIDInformation_1", {sizeof(KAPI_SSIDInformation_1), 240}},
    {"KAPI_RFBand_1", {sizeof(KAPI_RFBand_1), 144}},
    {"KAPI_AutoTimeConfig_1", {sizeof(KAPI_AutoTimeConfig_1), 144}},
    {"KAPI_IPManagement_1", {sizeof(KAPI_IPManagement_1), 144}},
    {"KAPI_802_11d_1", {sizeof(KAPI_802_11d_1), 144}},
    {"KAPI_CountryCode_1", {sizeof(KAPI_CountryCode_1), 152}},
    {"KAPI_PACAutoProvisioning_1", {sizeof(KAPI_PACAutoProvisioning_1), 144}},
    {"KAPI_PACAutoRefreshing_1", {sizeof(KAPI_PACAutoRefreshing_1), 144}},
    {"KAPI_PAC_1", {sizeof(KAPI_PAC_1), 740}},
    {"KAPI_PACFile_1", {sizeof(KAPI_PACFile_1), 780}},
};

// Joins three sources for each record: the size the C compiler reports in kapi_c_sizes, the C++
// sizeof, and the literal interface size in kSizes. Comparing C with C++ alone would let both
// drift together; the literal holds them to the published layout. A new record therefore needs a
// row in the C table and one in kSizes.
TEST(PublicHeader, CAndCppAgreeOnEveryRecordSize) {
  // Equal counts, together with the lookup of each C row below, leave no record covered on one
  // side only, as long as the C table has no duplicate names.
  ASSERT_EQ(kapi_c_size_count, kSizes.size());
  for (unsigned i = 0; i < kapi_c_size_count; ++i) {
    SCOPED_TRACE(kapi_c_sizes[i].name);
    auto it = kSizes.find(kapi_c_sizes[i].name);
    // Has to stop the test, because the lines below use the iterator.
    ASSERT_NE(it, kSizes.end());
    EXPECT_EQ(kapi_c_sizes[i].size, it->second.second);
    // first is the C++ size and second the interface size. For KAPI_PROFILE_6 both must be 2410,
    // four bytes more than the 2406 of KAPI_PROFILE_4.
    EXPECT_EQ(it->second.first, it->second.second);
  }
  // Sizes cannot reveal two fields that changed places, so some offsets in the version 6 record
  // are compared as well, this one against C++ and as a number.
  EXPECT_EQ(kapi_c_profile6_offsets[0], offsetof(KAPI_PROFILE_6, EncryptionAlgorithm.AESType.dwAllowMixedMode));
  // The AES pass phrase starts at 578, so 706 leaves it 128 bytes, which is 64 two-byte
  // characters.
  EXPECT_EQ(kapi_c_profile6_offsets[0], 706u);
  EXPECT_EQ(kapi_c_profile6_offsets[1], 806u);
  EXPECT_EQ(kapi_c_profile6_offsets[2], 2142u);
  // The record is 2410 bytes long, so 128 bytes remain from here to its end. The next test reads
  // the 802.1x domain at this offset.
  EXPECT_EQ(kapi_c_profile6_offsets[3], 2282u);
  EXPECT_EQ(kapi_c_constants[0], 11u);
  EXPECT_EQ(kapi_c_constants[1], 16142u);
  EXPECT_EQ(kapi_c_constants[2], 0xFFu);
  EXPECT_EQ(kapi_c_constants[3], 1000u);
  EXPECT_EQ(kapi_c_constants[4], 0x00200002u);
  // The string is built up to the first zero, so this needs the C side to use two-byte characters
  // and to end the text with a zero.
  EXPECT_EQ(std::u16string(kapi_c_country), u"US");
}

// Reads a little-endian u32 at an offset of a record's bytes.
template <class T>
DWORD U32At(const T& record, size_t offset) {
  // Any object may be read through a byte pointer, and no alignment is needed, which matters for
  // offsets such as 574 that are not multiples of 4.
  const auto* b = reinterpret_cast<const BYTE*>(&record);
  // Each byte is widened to DWORD before the shift, so a high byte of 0x80 or more does not shift
  // into the sign of an int. Bytes 04 03 02 01 give 0x01020304 whatever the host's own byte order.
  return DWORD(b[offset]) | DWORD(b[offset + 1]) << 8 | DWORD(b[offset + 2]) << 16 | DWORD(b[offset + 3]) << 24;
}
// Collects two-byte characters from the offset up to the first zero. There is no length limit, so
// the offset must point at text that ends with a zero inside the record.
template <class T>
std::u16string TextAt(const T& record, size_t offset) {
  const auto* b = reinterpret_cast<const BYTE*>(&record) + offset;
  std::u16string s;
  for (size_t i = 0;; i += 2) {
    // Low byte first: 6E 00 becomes the letter n. The shift binds tighter than the |, so no
    // brackets are needed.
    char16_t c = char16_t(b[i] | b[i + 1] << 8);
    if (!c) return s;
    s += c;
  }
}

// Writes fields by name and reads them back by byte offset, so a field that moved fails even when
// the size of the record stayed the same.
TEST(PublicHeader, ProfileSixFieldsLandAtTheirBytes) {
  KAPI_PROFILE_6 p;
  // Zeroes the whole record so that text ends where expected and bytes left over from the stack
  // cannot pass for a value.
  std::memset(&p, 0, sizeof p);
  p.dwVersion = KAPI_PROFILE_6_VERSION;
  p.dwType = KAPI_PROFILE_TYPE;
  // Eight bytes are three characters and the terminating zero, two bytes each. The other copies
  // count the same way: 6 for two spaces, 14 for "secret".
  std::memcpy(p.pszSSID, u"net", 8);
  std::memcpy(p.pszCountryCode, KAPI_ALLOW_ANY_COUNTRY, 6);
  p.dwEncryption = KAPI_ENCRYPTION_AES;
  std::memcpy(p.EncryptionAlgorithm.AESType.pszAESPassphrase, u"secret", 14);
  p.EncryptionAlgorithm.AESType.dwAllowMixedMode = 1;
  p.dwOpMode = KAPI_NDIS802_11INFRASTRUCTURE;
  // Four different bytes, so a swapped byte order cannot read back as the same number.
  p.NetworkType.Infrastructure.dwSecurityMode = 0x01020304;
  p.NetworkType.Infrastructure.dwAuthentication = KAPI_EAP_FAST_GTC;
  p.CredentialSettings.dwCredentialFlags = KAPI_USE_TOKEN_PASSWORD | KAPI_REQUIRE_USER_CERTIFICATE;
  std::memcpy(p.IEEE8021X_CredSettings.psz802_1xDomain, u"dom", 8);

  EXPECT_EQ(U32At(p, 0), 6u);
  EXPECT_EQ(U32At(p, 4), 1u);
  // From here to the country code at 330 there are 66 bytes, room for 33 two-byte characters.
  EXPECT_EQ(TextAt(p, 264), u"net");
  EXPECT_EQ(TextAt(p, 330), u"  ");
  // The encryption type takes the four bytes up to 578, where the encryption union begins with the
  // pass phrase.
  EXPECT_EQ(U32At(p, 574), 6u);
  EXPECT_EQ(TextAt(p, 578), u"secret");
  EXPECT_EQ(U32At(p, 706), 1u);
  // Operating mode, security mode, authentication and credential flags follow each other without
  // gaps at 798, 802, 806 and 810.
  EXPECT_EQ(U32At(p, 798), 1u);
  EXPECT_EQ(U32At(p, 802), 0x01020304u);
  EXPECT_EQ(U32At(p, 806), 13u);
  // KAPI_USE_TOKEN_PASSWORD is bit 7, or 0x80, and the certificate flag supplies the 0x01.
  EXPECT_EQ(U32At(p, 810), 0x81u);
  EXPECT_EQ(TextAt(p, 2282), u"dom");
  // The ad-hoc channel shares its word with the security mode.
  DWORD channel = p.NetworkType.Adhoc.dwChannel;
  // The value was written as the security mode and is read as the channel. The local copy gives
  // EXPECT_EQ an aligned DWORD to refer to, while the field itself sits at 802, which is not a
  // multiple of 4.
  EXPECT_EQ(channel, 0x01020304u);
}

// Builds a list answer the way it lies in a buffer, with the entry directly behind a header of 142
// bytes. As 142 is two past a multiple of 4, the entry's fields cannot be assumed to be aligned.
TEST(PublicHeader, ListHeadersLeaveTheFirstEntryUnaligned) {
  BYTE answer[sizeof(KAPI_SSIDListHeader_1) + sizeof(KAPI_SSIDInformation_1)] = {};
  KAPI_SSIDListHeader_1 header = {};
  header.numEntries = 0x0102;
  // Copied as bytes; using a struct pointer into the buffer would assume an alignment that it does
  // not have.
  std::memcpy(answer, &header, sizeof header);
  KAPI_SSIDInformation_1 entry = {};
  entry.nSignalStrength = -70;
  entry.dw80211Type = KAPI_802_11g;
  std::memcpy(answer + sizeof header, &entry, sizeof entry);
  // The count is the last two bytes of the header, at 140 and 141, and 0x0102 is stored low byte
  // first.
  EXPECT_EQ(answer[140], 0x02);
  EXPECT_EQ(answer[141], 0x01);
  // The entry's fields at 142 + their offsets.
  EXPECT_EQ(answer[142 + 212], 0xBA);  // -70 little-endian
  EXPECT_EQ(answer[142 + 228], 0x04);
  // Buffer sizes for full lists: 128 entries of 240 bytes are 30720, plus 208 for this header or
  // 142 for the one below. Padding in a header or an entry would change the totals.
  EXPECT_EQ(sizeof(KAPI_APorPeerListHeader_1) + 128 * sizeof(KAPI_SSIDInformation_1), 30928u);
  EXPECT_EQ(sizeof(KAPI_SSIDListHeader_1) + 128 * sizeof(KAPI_SSIDInformation_1), 30862u);
  // Two extended entries need 1056 + 164 = 1220 bytes, and two plain ones 1040 + 140 = 1180, each
  // behind its own header.
  EXPECT_EQ(sizeof(KAPI_KovaneVersionExHeader_1) + 2 * sizeof(KAPI_KovaneVersionExInfo_1), 2 * 528u + 164);
  EXPECT_EQ(sizeof(KAPI_KovaneVersionHeader_1) + 2 * sizeof(KAPI_KovaneVersionInfo_1), 2 * 520u + 140);
}

// Uses the constants by name, so one that was renamed or removed stops the build, while a wrong
// value fails below.
TEST(PublicHeader, CountryConstantsAreTheEightyCodes) {
  const std::vector<std::u16string> codes = {KAPI_ANTIGUA_AND_BARBUDA,
                                             KAPI_ARGENTINA,
                                             KAPI_ARUBA,
                                             KAPI_AUSTRALIA,
                                             KAPI_AUSTRIA,
                                             KAPI_BAHAMAS,
                                             KAPI_BARBADOS,
                                             KAPI_BELGIUM,
                                             KAPI_BERMUDA,
                                             KAPI_BRAZIL,
                                             KAPI_BULGARIA,
                                             KAPI_CANADA,
                                             KAPI_CAYMAN_ISLANDS,
                                             KAPI_CHILE,
                                             KAPI_CHINA,
                                             KAPI_COLOMBIA,
                                             KAPI_COSTA_RICA,
                                             KAPI_CYPRUS,
                                             KAPI_CZECH_REPUBLIC,
                                             KAPI_DENMARK,
                                             KAPI_DOMINICAN_REPUBLIC,
                                             KAPI_ECUADOR,
                                             KAPI_EGYPT,
                                             KAPI_EL_SALVADOR,
                                             KAPI_ESTONIA,
                                             KAPI_FINLAND,
                                             KAPI_FRANCE,
                                             KAPI_GERMANY,
                                             KAPI_GREECE,
                                             KAPI_GUAM,
                                             KAPI_GUATEMALA,
                                             KAPI_HAITI,
                                             KAPI_HONDURAS,
                                             KAPI_HONG_KONG,
                                             KAPI_HUNGARY,
                                             KAPI_ICELAND,
                                             KAPI_INDIA,
                                             KAPI_INDONESIA,
                                             KAPI_IRELAND,
                                             KAPI_ISRAEL,
                                             KAPI_ITALY,
                                             KAPI_JAPAN,
                                             KAPI_JORDAN,
                                             KAPI_KOREA_REPUBLIC_OF,
                                             KAPI_LATVIA,
                                             KAPI_LIECHTENSTEIN,
                                             KAPI_LITHUANIA,
                                             KAPI_LUXEMBOURG,
                                             KAPI_MALAYSIA,
                                             KAPI_MALTA,
                                             KAPI_MEXICO,
                                             KAPI_MONTENEGRO,
                                             KAPI_MOROCCO,
                                             KAPI_NETHERLANDS,
                                             KAPI_NETHERLANDS_ANTILLES,
                                             KAPI_NEW_ZEALAND,
                                             KAPI_NORWAY,
                                             KAPI_PERU,
                                             KAPI_PHILIPPINES,
                                             KAPI_POLAND,
                                             KAPI_PORTUGAL,
                                             KAPI_ROMANIA,
                                             KAPI_RUSSIAN_FEDERATION,
                                             KAPI_SAUDI_ARABIA,
                                             KAPI_SERBIA,
                                             KAPI_SINGAPORE,
                                             KAPI_SLOVAKIA,
                                             KAPI_SLOVENIA,
                                             KAPI_SOUTH_AFRICA,
                                             KAPI_SPAIN,
                                             KAPI_SWEDEN,
                                             KAPI_SWITZERLAND,
                                             KAPI_TAIWAN_PROVINCE_OF_CHINA,
                                             KAPI_THAILAND,
                                             KAPI_TURKEY,
                                             KAPI_UKRAINE,
                                             KAPI_UNITED_ARAB_EMIRATES,
                                             KAPI_UNITED_KINGDOM,
                                             KAPI_UNITED_STATES,
                                             KAPI_VENEZUELA};
  // Guards the list above against a dropped or added line; the set below then looks at the values.
  EXPECT_EQ(codes.size(), 80u);
  std::set<std::u16string> distinct(codes.begin(), codes.end());
  // A set keeps equal strings once, so two countries given the same code would bring this below
  // 80.
  EXPECT_EQ(distinct.size(), 80u);
  for (const auto& c : codes) {
    // Comes before the letters are read, because indexing c[1] needs at least two characters.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(c[0] >= u'A' && c[0] <= u'Z' && c[1] >= u'A' && c[1] <= u'Z');
  }
  // The code for any country is two spaces. It has the right length but must not equal a real
  // country's code, or a profile could not tell the two apart.
  EXPECT_FALSE(distinct.count(KAPI_ALLOW_ANY_COUNTRY));
}

}  // namespace
