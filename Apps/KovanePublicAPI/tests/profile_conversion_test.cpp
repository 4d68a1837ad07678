// The stages of the profile conversion that need no service: the older versions brought to
// version 6, the validation of the combinations, the prompt times, and the enumeration
// answer written from the service's rows with the count bounded by the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kapi/errors.h"
#include "kapi/profiles.h"
#include "kapi_profile_builder.h"

namespace {

using kapitest::EncodeProfile;
using kapitest::ProfileDesc;

// Returns the output even when the conversion refuses the record, so callers look at *result
// before reading any field. The code comes back through a pointer because the ASSERT macros of
// gtest work only in functions returning void, which leaves the checking to the tests.
std::unique_ptr<KAPI_PROFILE_6> Convert(const std::vector<BYTE>& record, DWORD* result) {
  auto out = std::make_unique<KAPI_PROFILE_6>();
  // Filling with 0xEE instead of zero makes an unwritten field visible: a DWORD the conversion
  // skips reads 0xEEEEEEEE, so a test that expects 0 proves that the conversion stored it.
  std::memset(out.get(), 0xEE, sizeof *out);
  *result = kapi::ConvertToProfile6(record.data(), DWORD(record.size()), out.get());
  return out;
}

// Copies up to the terminator, so comparisons go by content instead of by pointer. It also
// requires the field to be terminated; a field filled to its last character would be read past its
// end.
std::u16string Text(const WCHAR* text) { return text; }

// One description is encoded in three layouts, and each must give the same version 6 fields.
// Distinct texts are used throughout, so two swapped fields, such as the user identity and the
// tunnel identity, cannot pass unnoticed.
TEST(ProfileConversion, OlderVersionsMoveEveryFieldToItsVersion6Place) {
  ProfileDesc d;
  d.country = u"DE";
  d.power = KAPI_WLAN_POWERMODE_FAST_POWER_SAVE;
  d.txPower = KAPI_POWER_BSS_PLUS;
  d.addressing = KAPI_ADDR_MODE_IPV4_STATIC;
  d.ip[0] = u"10.0.0.2";
  d.ip[6] = u"10.0.0.9";
  d.authentication = KAPI_PEAP_MSCHAPV2;
  // TKIP suits all three versions in the loop; AES would be refused for version 2, as the security
  // mode test shows.
  d.encryption = KAPI_ENCRYPTION_TKIP;
  d.credentialFlags = KAPI_REQUIRE_SERVER_CERTIFICATE | KAPI_ENABLE_SECURE_TUNNEL_CREDENTIALS;
  d.serverCertName = u"Root CA";
  d.serverCertPath = u"\\certs\\root.cer";
  d.identity = u"alice";
  d.domain = u"corp";
  d.password = u"secret";
  d.cacheOpts = KAPI_CACHE_OPTION_TIME;
  d.timeCacheOpts = KAPI_TIME_CACHE_ABSOLUTE;
  // The index counts from zero: entry 1 comes out as the second login prompt time.
  d.promptTimes[1] = u"12:30";
  d.tunnelIdentity = u"anon";
  d.tunnelDomain = u"outer";
  for (DWORD version : {2u, 3u, 4u}) {
    SCOPED_TRACE(version);
    // 99 is neither success nor the refusal code 28, so a conversion that returns without setting
    // the result fails the next check.
    DWORD result = 99;
    auto p = Convert(EncodeProfile(d, version), &result);
    ASSERT_EQ(result, 0u);
    // After conversion the layout is that of version 6 while dwVersion still says 2, 3 or 4, so
    // code that receives the converted profile cannot tell the layout from this field.
    EXPECT_EQ(DWORD(p->dwVersion), version);  // the caller's words stay
    EXPECT_EQ(DWORD(p->dwType), DWORD(KAPI_PROFILE_TYPE));
    EXPECT_EQ(Text(p->pszName), d.name);
    EXPECT_EQ(Text(p->pszSSID), d.ssid);
    EXPECT_EQ(Text(p->pszCountryCode), u"DE");
    EXPECT_EQ(DWORD(p->dwPowerIndex), d.power);
    EXPECT_EQ(DWORD(p->dwTxPower), d.txPower);
    EXPECT_EQ(DWORD(p->dwIPAddressingMode), d.addressing);
    EXPECT_EQ(Text(p->StaticIPSettings.IPV4Settings.pszIPV4Address), u"10.0.0.2");
    EXPECT_EQ(Text(p->StaticIPSettings.IPV4Settings.pszIPV4WINS2), u"10.0.0.9");
    EXPECT_EQ(DWORD(p->dwEncryption), DWORD(KAPI_ENCRYPTION_TKIP));
    EXPECT_EQ(DWORD(p->NetworkType.Infrastructure.dwSecurityMode), 3u);  // TKIP with 802.1X: WPA enterprise
    EXPECT_EQ(DWORD(p->NetworkType.Infrastructure.dwAuthentication), DWORD(KAPI_PEAP_MSCHAPV2));
    EXPECT_EQ(DWORD(p->CredentialSettings.dwCredentialFlags), d.credentialFlags);
    EXPECT_EQ(Text(p->ServerCertInstall.FileCertInstall.pszServerCertFName), u"Root CA");
    EXPECT_EQ(Text(p->ServerCertInstall.FileCertInstall.pszServerCertPath), u"\\certs\\root.cer");
    EXPECT_EQ(Text(p->UserCredSettings.pszIdentity), u"alice");
    EXPECT_EQ(Text(p->UserCredSettings.pszDomain), u"corp");
    EXPECT_EQ(Text(p->UserCredSettings.pszUserPwd), u"secret");
    EXPECT_EQ(DWORD(p->CredentialPromptOption.dwCacheOpts), DWORD(KAPI_CACHE_OPTION_TIME));
    EXPECT_EQ(DWORD(p->CredentialPromptOption.dwTimeCacheOpts), DWORD(KAPI_TIME_CACHE_ABSOLUTE));
    EXPECT_EQ(Text(p->CredentialPromptOption.TimePromptOption.AbsoluteTime.pszSecondLoginPromptTime), u"12:30");
    EXPECT_EQ(Text(p->IEEE8021X_CredSettings.psz802_1xUserIdentity), u"anon");
    EXPECT_EQ(Text(p->IEEE8021X_CredSettings.psz802_1xDomain), u"outer");
  }
}

// The description sets no security mode; the conversion derives it from the other two values. TKIP
// gives 1 without 802.1X and 3 with it, AES gives 2 and 4, and the key-based encryptions give 0.
TEST(ProfileConversion, SecurityModeAndMixedModeFollowEncryptionAndAuthentication) {
  struct Case {
    DWORD version, encryption, authentication;
    // In rows with result 28 the last three columns are fillers that no check reads.
    DWORD result, securityMode, encryptionAfter, mixed;
  };
  const Case cases[] = {
      {4, KAPI_ENCRYPTION_TKIP, KAPI_AUTH_NONE, 0, 1, KAPI_ENCRYPTION_TKIP, 0},
      {4, KAPI_ENCRYPTION_TKIP, KAPI_LEAP, 0, 3, KAPI_ENCRYPTION_TKIP, 0},
      {3, KAPI_ENCRYPTION_AES, KAPI_AUTH_NONE, 0, 2, KAPI_ENCRYPTION_AES, 1},
      {4, KAPI_ENCRYPTION_AES, KAPI_EAP_TLS, 0, 4, KAPI_ENCRYPTION_AES, 1},
      {2, KAPI_ENCRYPTION_AES, KAPI_AUTH_NONE, 28, 0, 0, 0},  // version 2 has no AES member
      {4, KAPI_ENCRYPTION_40BIT_HEX, KAPI_AUTH_NONE, 0, 0, KAPI_ENCRYPTION_40BIT_HEX, 0},
      {3, KAPI_ENCRYPTION_128BIT_HEX, KAPI_AUTH_NONE, 0, 0, KAPI_ENCRYPTION_128BIT_HEX, 0},
      // With 802.1X the 104-bit keys come from the authentication.
      {3, KAPI_ENCRYPTION_128BIT_HEX, KAPI_PEAP_MSCHAPV2, 0, 0, KAPI_ENCRYPTION_128BIT_PASSPH, 0},
      {4, KAPI_ENCRYPTION_AES + 1, KAPI_AUTH_NONE, 28, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << c.version << " encryption " << c.encryption << " auth "
                                      << c.authentication);
    ProfileDesc d;
    d.encryption = c.encryption;
    d.authentication = c.authentication;
    DWORD result = 99;
    auto p = Convert(EncodeProfile(d, c.version), &result);
    ASSERT_EQ(result, c.result);
    if (result != 0) continue;
    EXPECT_EQ(DWORD(p->NetworkType.Infrastructure.dwSecurityMode), c.securityMode);
    EXPECT_EQ(DWORD(p->dwEncryption), c.encryptionAfter);
    // Mixed mode is compared for AES rows only, so the 0 in the last column of the other rows
    // makes no statement about that field.
    if (c.encryption == KAPI_ENCRYPTION_AES) {
      EXPECT_EQ(DWORD(p->EncryptionAlgorithm.AESType.dwAllowMixedMode), c.mixed);
    }
  }
}

// Overlong texts are shortened without an error: the result stays 0. The lengths sit around the
// limit of 63 characters: the domain has exactly 63 and survives whole, the password has 64 and
// loses one, and the identities are far over. Reading the fields with Text also shows that each is
// terminated after the cut.
TEST(ProfileConversion, LongLegacyCredentialsAreCutToTheVersion6Fields) {
  ProfileDesc d;
  d.authentication = KAPI_PEAP_MSCHAPV2;
  d.identity = std::u16string(150, u'i');
  d.domain = std::u16string(63, u'd');
  d.password = std::u16string(64, u'p');
  d.tunnelIdentity = std::u16string(159, u't');
  DWORD result = 99;
  auto p = Convert(EncodeProfile(d, 3), &result);
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(Text(p->UserCredSettings.pszIdentity), std::u16string(63, u'i'));
  EXPECT_EQ(Text(p->UserCredSettings.pszDomain), std::u16string(63, u'd'));
  EXPECT_EQ(Text(p->UserCredSettings.pszUserPwd), std::u16string(63, u'p'));
  EXPECT_EQ(Text(p->IEEE8021X_CredSettings.psz802_1xUserIdentity), std::u16string(63, u't'));
}

TEST(ProfileConversion, AdHocKeepsTheChannelAndVersion6IsTakenAsItIs) {
  ProfileDesc d;
  d.opMode = KAPI_NDIS802_11IBSS;
  d.channel = 7;
  d.authentication = KAPI_EAP_TLS;  // not part of an ad-hoc record
  DWORD result = 99;
  auto p = Convert(EncodeProfile(d, 4), &result);
  ASSERT_EQ(result, 0u);
  EXPECT_EQ(DWORD(p->NetworkType.Adhoc.dwChannel), 7u);
  // The description asks for EAP-TLS and the buffer started as 0xEE, so a zero here means the
  // conversion cleared the field instead of copying or skipping it.
  EXPECT_EQ(DWORD(p->NetworkType.Infrastructure.dwAuthentication), 0u);
  EXPECT_EQ(DWORD(p->CredentialSettings.dwCredentialFlags), 0u);

  const std::vector<BYTE> six = EncodeProfile(d, 6);
  p = Convert(six, &result);
  ASSERT_EQ(result, 0u);
  // A comparison of the whole record, so even a single normalised or cleared byte in a version 6
  // profile would fail.
  EXPECT_EQ(std::memcmp(p.get(), six.data(), six.size()), 0);
}

// Versions 5 and 1 lie next to accepted ones, so the check has to name the known versions; a
// simple range from 2 to 6 would let 5 through.
TEST(ProfileConversion, UnknownVersionsAndOperationModesAreRefused) {
  ProfileDesc d;
  DWORD result = 0;
  Convert(EncodeProfile(d, 5), &result);
  EXPECT_EQ(result, 28u);
  Convert(EncodeProfile(d, 1), &result);
  EXPECT_EQ(result, 28u);
  d.opMode = KAPI_NDIS802_11AUTOUNKNOWN;
  for (DWORD version : {2u, 3u, 4u}) {
    Convert(EncodeProfile(d, version), &result);
    EXPECT_EQ(result, 28u) << version;
  }
  // Version 6 with an unknown mode passes stages 1 and 2; filling the service record fails.
  Convert(EncodeProfile(d, 6), &result);
  // The variable still holds 28 from the loop, so this 0 was written by the last call.
  EXPECT_EQ(result, 0u);
}

// The table pins which triples are accepted. Modes 1 and 2 go without 802.1X, modes 3 and 4 need
// it; 1 and 3 take TKIP alone, while 2 and 4 take TKIP or AES. Mode 5 is shown with LEAP and TKIP,
// and 6 is refused. An authentication one past KAPI_EAP_FAST_GTC is refused even with an
// encryption that mode 0 accepts.
TEST(ProfileValidation, ModesAuthenticationAndEncryptionGoTogether) {
  struct Case {
    DWORD opMode, securityMode, authentication, encryption;
    bool ok;
  };
  const DWORD adhoc = KAPI_NDIS802_11IBSS, infra = KAPI_NDIS802_11INFRASTRUCTURE;
  const Case cases[] = {
      {adhoc, 0, 0, KAPI_ENCRYPTION_128BIT_PASSPH, true},
      {adhoc, 0, 0, KAPI_ENCRYPTION_TKIP, false},
      {infra, 0, KAPI_AUTH_NONE, KAPI_ENCRYPTION_NONE, true},
      {infra, 0, KAPI_AUTH_NONE, KAPI_ENCRYPTION_128BIT_PASSPH, true},
      {infra, 0, KAPI_AUTH_NONE, KAPI_ENCRYPTION_TKIP, false},
      {infra, 0, KAPI_PEAP_MSCHAPV2, KAPI_ENCRYPTION_128BIT_PASSPH, true},
      {infra, 0, KAPI_PEAP_MSCHAPV2, KAPI_ENCRYPTION_128BIT_HEX, false},
      {infra, 0, KAPI_EAP_FAST_GTC + 1, KAPI_ENCRYPTION_128BIT_PASSPH, false},
      {infra, 1, KAPI_AUTH_NONE, KAPI_ENCRYPTION_TKIP, true},
      {infra, 1, KAPI_AUTH_NONE, KAPI_ENCRYPTION_AES, false},
      {infra, 1, KAPI_LEAP, KAPI_ENCRYPTION_TKIP, false},
      {infra, 2, KAPI_AUTH_NONE, KAPI_ENCRYPTION_TKIP, true},
      {infra, 2, KAPI_AUTH_NONE, KAPI_ENCRYPTION_AES, true},
      {infra, 2, KAPI_EAP_TLS, KAPI_ENCRYPTION_AES, false},
      {infra, 3, KAPI_EAP_TLS, KAPI_ENCRYPTION_TKIP, true},
      {infra, 3, KAPI_EAP_TLS, KAPI_ENCRYPTION_AES, false},
      {infra, 3, KAPI_AUTH_NONE, KAPI_ENCRYPTION_TKIP, false},
      {infra, 4, KAPI_EAP_TTLS_PAP, KAPI_ENCRYPTION_AES, true},
      {infra, 4, KAPI_EAP_TTLS_PAP, KAPI_ENCRYPTION_TKIP, true},
      {infra, 4, KAPI_AUTH_NONE, KAPI_ENCRYPTION_AES, false},
      {infra, 5, KAPI_LEAP, KAPI_ENCRYPTION_TKIP, true},
      {infra, 5, KAPI_LEAP, KAPI_ENCRYPTION_AES, false},
      {infra, 6, KAPI_LEAP, KAPI_ENCRYPTION_TKIP, false},
      {KAPI_NDIS802_11AUTOUNKNOWN, 9, 99, 99, true},  // refused when the service record is filled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "op " << c.opMode << " security " << c.securityMode << " auth "
                                      << c.authentication << " encryption " << c.encryption);
    auto p = std::make_unique<KAPI_PROFILE_6>();
    // No conversion runs here, so zeroing gives every field the table does not set a defined
    // value.
    std::memset(p.get(), 0, sizeof *p);
    p->dwOpMode = KAPI_WLAN_NETWORK_TYPE(c.opMode);
    p->dwEncryption = KAPI_WLAN_ENCRYPTION_TYPE(c.encryption);
    // Ad-hoc rows leave the infrastructure fields at zero. The row with the unknown mode does
    // store its 9 and 99, so its success shows that they are not judged for such a mode.
    if (c.opMode != adhoc) {
      p->NetworkType.Infrastructure.dwSecurityMode = c.securityMode;
      p->NetworkType.Infrastructure.dwAuthentication = KAPI_WLAN_AUTHENTICATION_TYPE(c.authentication);
    }
    EXPECT_EQ(kapi::ValidateProfile6(*p), c.ok ? 0u : 28u);
  }
}

TEST(ProfileConversion, PromptTimes) {
  struct Case {
    const char16_t* text;
    bool ok;
    // Hour in the high byte and minute in the low one: 08:30 is 8 * 256 + 30 = 2078, and 23:59 is
    // 5947. An empty text is valid too and has its own value, distinct from a refusal; midnight is
    // plain 0.
    DWORD value;
  };
  const Case cases[] = {
      {u"08:30", true, 8 * 256 + 30},
      {u"0:0", true, 0},
      {u"23:59", true, 23 * 256 + 59},
      {u"", true, WYS_PROMPT_TIME_EMPTY},
      {u"24:00", false, 0},
      {u"12:60", false, 0},
      {u"1230", false, 0},
      {u"12:", false, 0},
      {u":30", false, 0},
      {u"1a:30", false, 0},
      {u"12:30:00", false, 0},
      {u"123:00", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // The zero fill terminates the shorter texts. The copy below is capped at the field length and
    // doubled because each character takes two bytes.
    WCHAR field[KAPI_MAX_TIME_STR_LEN] = {};
    // Texts longer than the field fill it without a terminator.
    std::memcpy(field, c.text, std::min<size_t>(std::char_traits<char16_t>::length(c.text), KAPI_MAX_TIME_STR_LEN) * 2);
    DWORD value = 0x12345678;
    ASSERT_EQ(kapi::ParsePromptTime(field, KAPI_MAX_TIME_STR_LEN, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  // A text that fills its field is read only within the field.
  WCHAR full[KAPI_MAX_TIME_STR_LEN] = {u'1', u'1', u':', u'1', u'1', u'1'};
  DWORD value = 0;
  // The first five characters, 11:11, would be a valid time by themselves. The sixth has to cause
  // the refusal, with no terminator there to stop the reading.
  EXPECT_FALSE(kapi::ParsePromptTime(full, KAPI_MAX_TIME_STR_LEN, &value));
}

// A service answer of count rows in an answer buffer of rows rows.
std::vector<BYTE> ServiceAnswer(WORD count, DWORD rows) {
  // The count stored in the header and the number of rows present are separate parameters, so a
  // test can build an answer that claims more rows than it has, or fewer.
  std::vector<BYTE> answer(kapi::kServiceEnumHeaderSize + rows * kapi::kServiceEnumRowSize, 0);
  std::memcpy(answer.data() + kapi::kServiceEnumCountOffset, &count, 2);
  // The stamp bytes run from 1 to 80, all different, so a copy that is shifted or too short shows
  // up in the comparison.
  for (DWORD i = 0; i < 80; ++i) answer[kapi::kServiceEnumStampOffset + i] = BYTE(i + 1);
  for (DWORD i = 0; i < rows; ++i) {
    BYTE* row = answer.data() + kapi::kServiceEnumHeaderSize + i * kapi::kServiceEnumRowSize;
    const std::u16string guid = u"{GUID-" + std::u16string(1, char16_t(u'A' + i)) + u"}";
    const std::u16string name(63 + 10, char16_t(u'a' + i));  // longer than the field
    std::memcpy(row + offsetof(KAPI_WLANProfile_1, pszProfileID), guid.data(), guid.size() * 2);
    // Copies 64 of the 73 characters, which leaves the name without a terminator. The code under
    // test has to cut it itself, hence the 63 characters expected later.
    std::memcpy(row + offsetof(KAPI_WLANProfile_1, pszProfileName), name.data(), 64 * 2);
    // One copy fills three consecutive DWORDs starting at dwSSIDPriority: the priority, the
    // operational status and the adapter handle. Reordering those members would break this helper.
    const DWORD words[3] = {i, i % 2, 1};
    std::memcpy(row + offsetof(KAPI_WLANProfile_1, dwSSIDPriority), words, sizeof words);
  }
  return answer;
}

// The output is a header of 142 bytes, then all links of 144 bytes, then all entries of 356 bytes.
// Each profile thus adds 500 bytes, and two profiles fill 1142.
TEST(ProfileEnumeration, TheAnswerIsWrittenWithLinksToItsEntries) {
  const std::vector<BYTE> answer = ServiceAnswer(2, 2);
  // The extra byte is included in the size passed on, so the writer would be allowed to touch it;
  // the last check of the test shows that it stays 0xCC.
  std::vector<BYTE> out(kapi::EnumerationSize(2) + 1, 0xCC);
  kapi::KAPI_Context ctx{};
  ASSERT_EQ(kapi::WriteEnumeration(answer.data(), DWORD(answer.size()), out.data(), DWORD(out.size()), &ctx), 0u);
  EXPECT_EQ(std::memcmp(ctx.DatabaseStamp, answer.data() + kapi::kServiceEnumStampOffset, 80), 0);
  KAPI_ProfileHeader_1 header;
  std::memcpy(&header, out.data(), sizeof header);
  EXPECT_EQ(header.dwType, DWORD(KAPI_PROFILE_HEADER_TYPE));
  EXPECT_EQ(Text(header.pszFName), u"Condensed WirelessLAN Profile Generic Header");
  EXPECT_EQ(header.dwBufferSizeFilled, 2 * 500u + 142);
  EXPECT_EQ(header.numProfiles, 2);
  for (DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    KAPI_ProfileLink_1 link;
    // Records are copied out instead of being read through a cast pointer, because offsets such as
    // 142 and 430 are not aligned for DWORD members.
    std::memcpy(&link, out.data() + 142 + i * 144, sizeof link);
    EXPECT_EQ(link.dwType, DWORD(KAPI_PROFILE_LINK_TYPE));
    EXPECT_EQ(link.profileType, DWORD(PROFILE_TYPE_WLAN));
    // The link holds an offset from the start of the buffer, not an address: 430 for the first
    // entry and 786 for the second. The ASSERT stops the test before a wrong offset is used in the
    // copy below.
    ASSERT_EQ(link.Pointer.pWLANProfile, 142 + 2 * 144 + i * 356);
    KAPI_WLANProfile_1 entry;
    std::memcpy(&entry, out.data() + link.Pointer.pWLANProfile, sizeof entry);
    EXPECT_EQ(entry.dwType, DWORD(KAPI_WLAN_PROFILE_TYPE));
    EXPECT_EQ(Text(entry.pszFName), u"Condensed WirelessLAN Profile");
    EXPECT_EQ(Text(entry.pszProfileID), u"{GUID-" + std::u16string(1, char16_t(u'A' + i)) + u"}");
    EXPECT_EQ(Text(entry.pszProfileName), std::u16string(63, char16_t(u'a' + i)));
    EXPECT_EQ(entry.dwSSIDPriority, i);
    EXPECT_EQ(entry.dwProfileOperationalStatus, i % 2);
    EXPECT_EQ(entry.dwCurrentAdapterHandle, 1u);
  }
  EXPECT_EQ(out.back(), 0xCC);  // nothing past the size it reports
}

TEST(ProfileEnumeration, TheCountIsBoundedByTheAnswerAndTheOutput) {
  kapi::KAPI_Context ctx{};
  // Room for 40 entries keeps the output from being the limit for the small answers; the case that
  // is short of room passes its own size.
  std::vector<BYTE> out(kapi::EnumerationSize(40), 0);
  // A count the answer has no rows for is refused before anything is written.
  std::vector<BYTE> answer = ServiceAnswer(3, 2);
  EXPECT_EQ(kapi::WriteEnumeration(answer.data(), DWORD(answer.size()), out.data(), DWORD(out.size()), &ctx), 6u);
  answer = ServiceAnswer(0xFFFF, 1);
  // 65535 entries would not fit this output either, yet the code is 6 and not 25, so the answer is
  // checked before the room in the output.
  EXPECT_EQ(kapi::WriteEnumeration(answer.data(), DWORD(answer.size()), out.data(), DWORD(out.size()), &ctx), 6u);
  // The buffer is unchanged and only the length passed is cut to 100 bytes, so the bound must come
  // from that argument.
  EXPECT_EQ(kapi::WriteEnumeration(answer.data(), 100, out.data(), DWORD(out.size()), &ctx), 6u);
  EXPECT_EQ(out[0], 0);
  // An output one byte short of the rows the answer holds.
  answer = ServiceAnswer(2, 2);
  // Here the answer is consistent and only the output is too small, which has its own code, 25.
  // Together with the sentinel test this fixes EnumerationSize as the exact minimum.
  EXPECT_EQ(kapi::WriteEnumeration(answer.data(), DWORD(answer.size()), out.data(), kapi::EnumerationSize(2) - 1, &ctx),
            25u);
  // Fewer rows than room: the answer's count is what counts.
  answer = ServiceAnswer(1, 3);
  ASSERT_EQ(kapi::WriteEnumeration(answer.data(), DWORD(answer.size()), out.data(), DWORD(out.size()), &ctx), 0u);
  KAPI_ProfileHeader_1 header;
  std::memcpy(&header, out.data(), sizeof header);
  EXPECT_EQ(header.numProfiles, 1);
  // One entry gives 142 + 500 = 642, although the answer has three rows and the output has room
  // for 40.
  EXPECT_EQ(header.dwBufferSizeFilled, 642u);
}

}  // namespace
