// ADD_WLAN_PROFILE against the real services API and core service: public profiles of every
// version stored and read back through the services API field by field, with certificates
// from stores and files made at test time; every refusal with its public error and nothing
// stored; certificates a failed conversion installed taken out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// OpenSSL's headers before the platform's certificate header, whose names overlap.
#include "test_certs.h"
// clang-format off
#include "kapi_profile_builder.h"
#include "kapi_service_fixture.h"
#include "kapi_wysapi_client.h"
#include "kvtest/test_ca.h"
#include "cm/certificates.h"
#include "plat/crypt32_hooks.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/wincrypt.h"
// clang-format on

namespace {

using namespace kapitest;

// These must equal the CN strings SetUp puts in the certificates: a profile picks its certificate
// by this name, while the stored record is checked by thumbprint.
constexpr char16_t kRootName[] = u"Kovane Test Root";
constexpr char16_t kUserName[] = u"Kovane Test User";
constexpr char16_t kFileRootName[] = u"Kovane File Root";
constexpr char16_t kFileRootPath[] = u"\\certs\\file-root.cer";

// SHA-1 of the DER bytes as 40 lower-case digits without separators, high nibble first, so byte
// 0x3F becomes "3f". ExpectSameProfile compares this text exactly with the stored hash fields, so
// the case of the digits matters.
std::u16string Thumbprint(const kvcerts::Bytes& der) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  for (uint8_t b : kvcerts::OpenSslSha1(der)) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// CERT_STORE_ADD_REPLACE_EXISTING lets a second add of the same certificate succeed. The last
// argument is null because no context is wanted back, which leaves only the store handle to
// release.
bool AddToStore(const char16_t* store, const kvcerts::Bytes& der) {
  HCERTSTORE h = CertOpenSystemStoreW(0, store);
  if (!h) return false;
  BOOL ok = CertAddEncodedCertificateToStore(h, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(h, 0);
  return ok != FALSE;
}

// Looks the certificate up by its SHA-1 hash and not by name, so another certificate with the same
// subject does not count. The result is also false when the store cannot be opened.
bool InStore(const char16_t* store, const kvcerts::Bytes& der) {
  HCERTSTORE h = CertOpenSystemStoreW(0, store);
  if (!h) return false;
  auto sha = kvcerts::OpenSslSha1(der);
  CRYPT_HASH_BLOB blob{DWORD(sha.size()), sha.data()};
  PCCERT_CONTEXT c = CertFindCertificateInStore(h, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
  if (c) CertFreeCertificateContext(c);
  CertCloseStore(h, 0);
  return c != nullptr;
}

void WriteDeviceFile(const std::u16string& path, const kvcerts::Bytes& bytes) {
  std::string relative = plat::ToUtf8(path);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // The leading separator has to go: joining an absolute path would replace the root instead of
  // extending it. "\certs\file-root.cer" is turned into "/certs/file-root.cer" and then
  // "certs/file-root.cer" below the root. The device path must therefore begin with a backslash.
  const std::filesystem::path host = plat::FileSystemRoot() / relative.substr(1);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Clears the whole field before copying, so the terminator and the unused tail are zero. The copy
// adds no terminator of its own, which is why a text may have at most N - 1 units. The length is
// doubled because a unit is two bytes.
template <size_t N>
void SetText(WCHAR (&field)[N], const std::u16string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), text.size() * 2);
}

// The four WEP keys PassPhraseGenerateKey makes, as 26-digit texts.
std::vector<std::u16string> WepKeys(DWORD mode, const std::u16string& phrase) {
  // Starting from zeros makes a refused phrase come out as four empty texts, not as leftovers.
  WCHAR keys[KAPI_WEP_KEYS_TEXT_UNITS] = {};
  PassPhraseGenerateKey(mode, u"", phrase.c_str(), keys);
  std::vector<std::u16string> out;
  // Slot k begins at k times the slot width, and each string is read up to the terminator inside
  // its slot.
  for (int k = 0; k < 4; ++k) out.emplace_back(keys + k * KAPI_WEP_HEX_KEY_104_BIT_UNITS);
  return out;
}

// Every field of the record but the service's own bookkeeping (list link, order, not-seen
// mark) and the GUID text.
void ExpectSameProfile(const WYS_Profile& got, const WYS_Profile& want) {
// Expectations, not assertions, so one run reports every differing field, each by its name. Texts
// are compared up to their terminator, so units behind it do not count. A field added to
// WYS_Profile is checked only once it is listed here.
#define KAPI_EXPECT_WORD(f) EXPECT_EQ(got.f, want.f) << #f
#define KAPI_EXPECT_TEXT(f) EXPECT_EQ(std::u16string(got.f), std::u16string(want.f)) << #f
  KAPI_EXPECT_WORD(dwVersion);
  KAPI_EXPECT_WORD(dwFlags);
  KAPI_EXPECT_WORD(dwOpMode);
  KAPI_EXPECT_WORD(dwLongPreamble);
  KAPI_EXPECT_WORD(dwChannel);
  KAPI_EXPECT_WORD(dwCountryIsIR);
  KAPI_EXPECT_WORD(dwReserved2);
  KAPI_EXPECT_WORD(dwEncryption);
  KAPI_EXPECT_WORD(dwAuthentication);
  KAPI_EXPECT_WORD(dwWEPKeyIndex);
  KAPI_EXPECT_WORD(dwReserved3);
  KAPI_EXPECT_WORD(dwPowerIndex);
  KAPI_EXPECT_WORD(dwTxPower);
  KAPI_EXPECT_WORD(dwDHCP);
  KAPI_EXPECT_WORD(dwBandMask);
  KAPI_EXPECT_TEXT(pszName);
  KAPI_EXPECT_TEXT(pszSSID);
  for (int k = 0; k < 4; ++k) KAPI_EXPECT_TEXT(pszWEPKey[k]);
  KAPI_EXPECT_TEXT(pszPassphrase);
  KAPI_EXPECT_TEXT(pszIPV4Address);
  KAPI_EXPECT_TEXT(pszIPV4SubnetMask);
  KAPI_EXPECT_TEXT(pszIPV4Gateway);
  KAPI_EXPECT_TEXT(pszIPV4Gateway2);
  KAPI_EXPECT_TEXT(pszIPV4DNS1);
  KAPI_EXPECT_TEXT(pszIPV4DNS2);
  KAPI_EXPECT_TEXT(pszIPV4WINS1);
  KAPI_EXPECT_TEXT(pszIPV4WINS2);
  KAPI_EXPECT_TEXT(pszCountryCode);
  KAPI_EXPECT_TEXT(psz802_1xUserIdentity);
  KAPI_EXPECT_TEXT(psz802_1xDomain);
  KAPI_EXPECT_TEXT(pszIdentity);
  KAPI_EXPECT_TEXT(pszDomain);
  KAPI_EXPECT_TEXT(pszUserPwd);
  KAPI_EXPECT_TEXT(pszUserCertHash);
  KAPI_EXPECT_TEXT(pszServerCertHash);
  KAPI_EXPECT_TEXT(pszServerName);
  KAPI_EXPECT_WORD(dwValidateServer);
  KAPI_EXPECT_WORD(dwServerNameMatch);
  KAPI_EXPECT_WORD(dwReserved4);
  KAPI_EXPECT_WORD(dwInnerMethod);
  KAPI_EXPECT_WORD(dwCacheOpts);
  KAPI_EXPECT_WORD(dwCacheRT);
  for (int t = 0; t < 4; ++t) KAPI_EXPECT_WORD(dwPromptTime[t]);
  KAPI_EXPECT_WORD(dwSmartScan);
  KAPI_EXPECT_WORD(dwScanMode);
  KAPI_EXPECT_WORD(dwChannelMask24);
  KAPI_EXPECT_WORD(dwChannelMask5);
  KAPI_EXPECT_WORD(dwTokenPassword);
  KAPI_EXPECT_WORD(dwExportedCurrent);
  KAPI_EXPECT_WORD(dwPreSharedKey);
  KAPI_EXPECT_WORD(dwReserved5);
  KAPI_EXPECT_WORD(dwSecurityMode);
  KAPI_EXPECT_WORD(dwWPA2Mixed);
  KAPI_EXPECT_WORD(dwSecurityVariant);
#undef KAPI_EXPECT_WORD
#undef KAPI_EXPECT_TEXT
}

// Each test gets an open session, a client of the services API to read the store back, and three
// new certificates. Add sends a record through the public API, and Expected builds the record the
// service should hold from its own defaults. A root and a user certificate are already in the
// system stores, while a second root exists only as a device file.
class ProfileAddTest : public KapiServiceTest {
 protected:
  void SetUp() override {
    KapiServiceTest::SetUp();
    // A failed assertion in the base SetUp returns only from that function, so without this check
    // the session would be opened on a host that never started.
    if (HasFatalFailure()) return;
    session_ = Open(COMMAND_MODE);
    ASSERT_TRUE(wysapi_.Load());
    ASSERT_TRUE(wysapi_.WaitForStore());
    // Taken from the service itself, so the cases need to state only what differs from its
    // defaults.
    ASSERT_EQ(wysapi_.InitProfile(&default_), 0u);

    // The user certificate names the root as issuer and is signed with the root's key. The file
    // root has a key, a name and a serial of its own, so its thumbprint cannot be confused with
    // that of root_.
    EVP_PKEY* rootKey = kvcerts::TestKey(0);
    kvcerts::CertRecipe root;
    root.subject = {{{"CN", "Kovane Test Root"}}};
    root.key = rootKey;
    root.ca = true;
    root_ = kvcerts::MakeCert(root);
    kvcerts::CertRecipe user;
    user.subject = {{{"CN", "Kovane Test User"}}};
    user.issuer = root.subject;
    user.key = kvcerts::TestKey(1);
    user.issuerKey = rootKey;
    user.serial = 2;
    user_ = kvcerts::MakeCert(user);
    kvcerts::CertRecipe file;
    file.subject = {{{"CN", "Kovane File Root"}}};
    file.key = kvcerts::TestKey(2);
    file.ca = true;
    file.serial = 3;
    fileRoot_ = kvcerts::MakeCert(file);
    // fileRoot_ is deliberately left out of the stores: when a test finds it in ROOT without
    // having added it, a profile conversion installed it.
    ASSERT_TRUE(AddToStore(u"ROOT", root_));
    ASSERT_TRUE(AddToStore(u"MY", user_));
    WriteDeviceFile(kFileRootPath, fileRoot_);
  }
  void TearDown() override {
    // The hook may hold references to locals of the test that has just ended, so it is cleared
    // before anything else is torn down.
    plat::crypt::SetRootConfirmation(nullptr);
    wysapi_.Release();
    EXPECT_EQ(CloseKovaneAPI(session_), DWORD(KAPI_SUCCESS));
    KapiServiceTest::TearDown();
  }

  // ADD_WLAN_PROFILE with the record; the result, and the new GUID text on success.
  DWORD Add(const std::vector<BYTE>& record, std::u16string* guid = nullptr) {
    // The command takes a writable buffer, so it gets a copy and the caller's record stays as it
    // was.
    std::vector<BYTE> in = record;
    KAPI_AddedWLANProfileParams_1 out;
    // The fill makes untouched bytes visible: with zeros, a friendly name that was never written
    // would look the same as one written empty.
    std::memset(&out, 0xCC, sizeof out);
    DWORD result = CommandKovaneAPI(session_, ADD_WLAN_PROFILE, in.data(), DWORD(in.size()), &out, sizeof out, nullptr);
    if (result == KAPI_SUCCESS) {
      EXPECT_EQ(out.dwVersion, 1u);
      EXPECT_EQ(out.dwType, DWORD(KAPI_ADDED_WLAN_PROFILE_PARAMS_TYPE));
      EXPECT_EQ(reinterpret_cast<const BYTE*>(out.pszFName)[0], 0xCC) << "the friendly name is not written";
      if (guid) *guid = out.pszProfileID;
    }
    return result;
  }

  // The expected record: the service's default with the description's name and SSID.
  WYS_Profile Expected(const ProfileDesc& d) const {
    // Starts from the service's defaults, so a field that neither this function nor the case
    // changes must come back exactly as InitProfile gave it.
    WYS_Profile p = default_;
    SetText(p.pszName, d.name);
    SetText(p.pszSSID, d.ssid);
    return p;
  }

  // The public API session that Add sends its commands on and LastErrorText reads the error from.
  DWORD session_ = 0;
  WysApiClient wysapi_;
  WYS_Profile default_{};
  kvcerts::Bytes root_, user_, fileRoot_;
};

// One accepted profile. The describe function changes a default description, which EncodeProfile
// turns into a record of the given version, and the expect function makes the matching changes to
// the record from Expected. The thumbprints are passed in because the certificates are made anew
// in SetUp, after which their hashes are known.
struct AddCase {
  const char* what;
  DWORD version;
  std::function<void(ProfileDesc&)> describe;
  // The fields that differ from the default record; the certificates' thumbprints given.
  std::function<void(WYS_Profile&, const std::u16string& root, const std::u16string& user,
                     const std::u16string& fileRoot)>
      expect;
};

// Both sit on the upper limit: 63 characters for a WPA pass phrase and 32 for a WEP one. The
// refusal test sends a WEP phrase of 33.
const std::u16string kPass63(63, u'w');
const std::u16string kWep32 = u"thirty-two characters of phrase!";

std::vector<AddCase> AddCases() {
  return {
      {"open network", 6, [](ProfileDesc&) {},
       [](WYS_Profile& p, auto&, auto&, auto&) {
         p.dwPowerIndex = WYS_POWER_CAM;
         p.dwEncryption = WYS_ENCRYPTION_NONE;
         p.dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
       }},
      {"WPA personal with static addresses", 4,
       [](ProfileDesc& d) {
         d.country = u"DE";
         d.power = KAPI_WLAN_POWERMODE_FAST_POWER_SAVE;
         d.txPower = KAPI_POWER_BSS_PLUS;
         d.addressing = KAPI_ADDR_MODE_IPV4_STATIC;
         const char16_t* ip[7] = {u"10.1.0.5", u"255.255.0.0", u"10.1.0.1", u"10.1.0.2",
                                  u"10.1.0.3", u"10.1.0.4",    u"10.1.0.6"};
         for (int i = 0; i < 7; ++i) d.ip[i] = ip[i];
         d.encryption = KAPI_ENCRYPTION_TKIP;
         d.passPhrase = u"correct horse battery";
       },
       [](WYS_Profile& p, auto&, auto&, auto&) {
         SetText(p.pszCountryCode, u"DE");
         p.dwPowerIndex = WYS_POWER_FAST_SAVE;
         p.dwTxPower = 1;
         p.dwDHCP = 0;
         SetText(p.pszIPV4Address, u"10.1.0.5");
         SetText(p.pszIPV4SubnetMask, u"255.255.0.0");
         SetText(p.pszIPV4Gateway, u"10.1.0.1");
         SetText(p.pszIPV4DNS1, u"10.1.0.2");
         SetText(p.pszIPV4DNS2, u"10.1.0.3");
         SetText(p.pszIPV4WINS1, u"10.1.0.4");
         SetText(p.pszIPV4WINS2, u"10.1.0.6");
         p.dwEncryption = WYS_ENCRYPTION_TKIP;
         SetText(p.pszPassphrase, u"correct horse battery");
         // The description names no security mode. TKIP with a pass phrase and no authentication
         // method is expected as WPA personal, and AES in the next case as WPA2 personal.
         p.dwSecurityMode = WYS_SECURITY_WPA_PSK;
         p.dwPreSharedKey = 1;
       }},
      {"WPA2 personal, version 3: mixed mode allowed", 3,
       [](ProfileDesc& d) {
         d.power = KAPI_WLAN_POWERMODE_MAX_POWER_SAVE;
         d.encryption = KAPI_ENCRYPTION_AES;
         d.passPhrase = kPass63;
       },
       [](WYS_Profile& p, auto&, auto&, auto&) {
         p.dwPowerIndex = WYS_POWER_MAX_SAVE;
         p.dwEncryption = WYS_ENCRYPTION_AES;
         SetText(p.pszPassphrase, kPass63);
         p.dwSecurityMode = WYS_SECURITY_WPA2_PSK;
         p.dwPreSharedKey = 1;
         // The description says nothing about mixed mode, yet 1 is expected for this version. The
         // version 6 case that follows sets allowMixed to 0 and expects 0.
         p.dwWPA2Mixed = 1;
       }},
      {"WPA2 personal, version 6 without mixed mode", 6,
       [](ProfileDesc& d) {
         d.securityMode = 2;
         d.encryption = KAPI_ENCRYPTION_AES;
         d.passPhrase = u"8 chars!";
         d.allowMixed = 0;
       },
       [](WYS_Profile& p, auto&, auto&, auto&) {
         p.dwPowerIndex = WYS_POWER_CAM;
         p.dwEncryption = WYS_ENCRYPTION_AES;
         SetText(p.pszPassphrase, u"8 chars!");
         p.dwSecurityMode = WYS_SECURITY_WPA2_PSK;
         p.dwPreSharedKey = 1;
         p.dwWPA2Mixed = 0;
       }},
      {"40-bit hex keys: an invalid key not in use is skipped", 2,
       [](ProfileDesc& d) {
         d.encryption = KAPI_ENCRYPTION_40BIT_HEX;
         d.keyIndex = 1;
         d.keys[0] = u"0123456789";
         d.keys[1] = u"ABCDEFabcd";
         // The x makes this key invalid, but keyIndex is 1, so the key is left out and not
         // refused. Slot 2 is missing from the expected keys below and keeps its default. An
         // invalid key in the slot in use is among the refusals.
         d.keys[2] = u"0123x56789";
         d.keys[3] = u"13579BDF02";
       },
       [](WYS_Profile& p, auto&, auto&, auto&) {
         p.dwPowerIndex = WYS_POWER_CAM;
         p.dwEncryption = WYS_ENCRYPTION_WEP40;
         p.dwWEPKeyIndex = 1;
         SetText(p.pszWEPKey[0], u"0123456789");
         SetText(p.pszWEPKey[1], u"ABCDEFabcd");
         SetText(p.pszWEPKey[3], u"13579BDF02");
         p.dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
       }},
      {"104-bit keys from a 32-character pass phrase", 4,
       [](ProfileDesc& d) {
         d.encryption = KAPI_ENCRYPTION_128BIT_PASSPH;
         d.keyIndex = 3;
         d.passPhrase = kWep32;
       },
       [](WYS_Profile& p, auto&, auto&, auto&) {
         p.dwPowerIndex = WYS_POWER_CAM;
         p.dwEncryption = WYS_ENCRYPTION_WEP104;
         p.dwWEPKeyIndex = 3;
         auto keys = WepKeys(3, kWep32);
         for (int k = 0; k < 4; ++k) SetText(p.pszWEPKey[k], keys[k]);
         p.dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
       }},
      {"ad hoc on channel 11 with 40-bit keys from a 4-character pass phrase", 6,
       [](ProfileDesc& d) {
         d.opMode = KAPI_NDIS802_11IBSS;
         d.channel = 11;
         d.txPower = KAPI_POWER_IBSS_15MW;
         d.encryption = KAPI_ENCRYPTION_40BIT_PASSPH;
         d.passPhrase = u"four";
       },
       [](WYS_Profile& p, auto&, auto&, auto&) {
         p.dwOpMode = WYS_OPMODE_ADHOC;
         p.dwLongPreamble = 0;
         // The stored channel is the centre frequency in MHz: 2407 + 5 * 11 = 2462.
         p.dwChannel = 2462;
         SetText(p.pszCountryCode, u"US");
         p.dwAuthentication = WYS_AUTH_NONE;
         p.dwTxPower = 15;
         p.dwPowerIndex = WYS_POWER_CAM;
         p.dwEncryption = WYS_ENCRYPTION_WEP40;
         // Keys made from a phrase are expected just as the generator returns them, not cut to the
         // 10 digits of a 40-bit hex key.
         auto keys = WepKeys(2, u"four");
         for (int k = 0; k < 4; ++k) SetText(p.pszWEPKey[k], keys[k]);
       }},
      {"PEAP with dynamic WEP, a local server certificate and tunnel credentials", 4,
       [](ProfileDesc& d) {
         d.authentication = KAPI_PEAP_MSCHAPV2;
         d.encryption = KAPI_ENCRYPTION_128BIT_HEX;
         // Not a hex key, and in slot 0, so it would be refused if it were read. With an
         // authentication method the WEP keys are dynamic and the static ones are ignored.
         d.keys[0] = u"not read at all";
         d.credentialFlags = KAPI_REQUIRE_SERVER_CERTIFICATE | KAPI_SPECIFY_SERVER_CERTIFICATE_LOCAL |
                             KAPI_VALIDATE_SERVER_CERTIFICATE | KAPI_ENABLE_SECURE_TUNNEL_CREDENTIALS;
         d.serverCertName = kRootName;
         d.identity = u"alice";
         d.domain = u"corp";
         d.password = u"s3cret";
         d.cacheOpts = KAPI_CACHE_OPTION_CONNECT | KAPI_CACHE_OPTION_TIME;
         d.timeCacheOpts = KAPI_TIME_CACHE_INTERVAL;
         d.cacheInterval = 30;
         d.tunnelIdentity = u"anonymous";
         d.tunnelDomain = u"outer";
       },
       [](WYS_Profile& p, const std::u16string& root, auto&, auto&) {
         p.dwPowerIndex = WYS_POWER_CAM;
         p.dwAuthentication = WYS_AUTH_PEAP;
         p.dwInnerMethod = WYS_INNER_MSCHAPV2;
         p.dwEncryption = WYS_ENCRYPTION_WEP104;
         SetText(p.pszServerCertHash, root);
         p.dwValidateServer = 1;
         SetText(p.pszIdentity, u"alice");
         SetText(p.pszDomain, u"corp");
         SetText(p.pszUserPwd, u"s3cret");
         // The timed option needs a second bit that tells its kind. KAPI_TIME_CACHE_INTERVAL adds
         // the interval bit and puts the 30 in dwCacheRT, while the EAP-TLS case uses absolute
         // times and fills dwPromptTime instead.
         p.dwCacheOpts = WYS_CACHE_PROMPT_CONNECT | WYS_CACHE_PROMPT_TIMED | WYS_CACHE_PROMPT_INTERVAL;
         p.dwCacheRT = 30;
         // The tunnel credentials go to the 802.1X fields and the inner login to pszIdentity and
         // pszDomain. The distinct values would show the two pairs being exchanged.
         SetText(p.psz802_1xUserIdentity, u"anonymous");
         SetText(p.psz802_1xDomain, u"outer");
         p.dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
       }},
      {"EAP-TLS user profile, version 3: certificates from the stores, prompt times", 3,
       [](ProfileDesc& d) {
         d.authentication = KAPI_EAP_TLS;
         d.encryption = KAPI_ENCRYPTION_TKIP;
         // The pass phrase and the identity are filled in to prove they are ignored: the expected
         // record leaves pszPassphrase and pszIdentity at their defaults.
         d.passPhrase = u"not read";
         d.credentialFlags = KAPI_REQUIRE_USER_CERTIFICATE | KAPI_SPECIFY_USER_CERTIFICATE_LOCAL |
                             KAPI_SPECIFY_SERVER_CERTIFICATE_LOCAL | KAPI_SPECIFY_PROFILE_TYPE_AS_USER_PROFILE;
         d.userCertName = kUserName;
         d.serverCertName = kRootName;
         d.identity = u"not copied";
         d.cacheOpts = KAPI_CACHE_OPTION_RESUME | KAPI_CACHE_OPTION_TIME;
         d.timeCacheOpts = KAPI_TIME_CACHE_ABSOLUTE;
         d.promptTimes[0] = u"08:30";
         d.promptTimes[2] = u"23:59";
         d.promptTimes[3] = u"0:0";
       },
       [](WYS_Profile& p, const std::u16string& root, const std::u16string& user, auto&) {
         p.dwPowerIndex = WYS_POWER_CAM;
         p.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
         p.dwAuthentication = WYS_AUTH_EAP_TLS;
         p.dwEncryption = WYS_ENCRYPTION_TKIP;
         SetText(p.pszUserCertHash, user);
         SetText(p.pszServerCertHash, root);
         // Here a root thumbprint is stored and the value is still 2, because
         // KAPI_REQUIRE_SERVER_CERTIFICATE is not among the flags. The PEAP and EAP-FAST cases set
         // that flag and expect 1.
         p.dwValidateServer = 2;
         p.dwCacheOpts = WYS_CACHE_PROMPT_RESUME | WYS_CACHE_PROMPT_TIMED | WYS_CACHE_PROMPT_ABSOLUTE;
         // A time is packed as hour * 256 + minute: 08:30 gives 2048 + 30 = 2078 and 23:59 gives
         // 5888 + 59 = 5947. "0:0" packs to 0, which is midnight, so a slot without a time needs
         // the separate WYS_PROMPT_TIME_EMPTY.
         p.dwPromptTime[0] = 8 * 256 + 30;
         p.dwPromptTime[1] = WYS_PROMPT_TIME_EMPTY;
         p.dwPromptTime[2] = 23 * 256 + 59;
         p.dwPromptTime[3] = 0;
         p.dwSecurityMode = WYS_SECURITY_WPA;
       }},
      {"EAP-FAST GTC with CCKM, a token password and a server certificate from a file", 6,
       [](ProfileDesc& d) {
         // Mode 5 is split over two fields: dwSecurityMode holds plain WPA and dwSecurityVariant
         // marks CCKM.
         d.securityMode = 5;
         d.authentication = KAPI_EAP_FAST_GTC;
         d.encryption = KAPI_ENCRYPTION_TKIP;
         d.credentialFlags = KAPI_REQUIRE_SERVER_CERTIFICATE | KAPI_USE_TOKEN_PASSWORD;
         d.serverCertName = kFileRootName;
         // Without KAPI_SPECIFY_SERVER_CERTIFICATE_LOCAL the certificate is read from this file
         // and installed in ROOT, so the expected hash is that of the file's certificate.
         d.serverCertPath = kFileRootPath;
         d.identity = u"bob";
         d.password = u"123456";
       },
       [](WYS_Profile& p, auto&, auto&, const std::u16string& fileRoot) {
         p.dwPowerIndex = WYS_POWER_CAM;
         p.dwAuthentication = WYS_AUTH_EAP_FAST;
         p.dwInnerMethod = WYS_INNER_GTC;
         p.dwEncryption = WYS_ENCRYPTION_TKIP;
         SetText(p.pszServerCertHash, fileRoot);
         p.dwValidateServer = 1;
         SetText(p.pszIdentity, u"bob");
         // With a token password only this mark is expected. The "123456" of the description must
         // not appear in pszUserPwd, which stays at its default.
         p.dwTokenPassword = 1;
         p.dwCacheOpts = 0;
         p.dwSecurityMode = WYS_SECURITY_WPA;
         p.dwSecurityVariant = WYS_SECURITY_VARIANT_CCKM;
       }},
      {"TTLS-PAP WPA2 enterprise: a password beginning with * is not stored", 6,
       [](ProfileDesc& d) {
         d.securityMode = 4;
         d.authentication = KAPI_EAP_TTLS_PAP;
         d.encryption = KAPI_ENCRYPTION_AES;
         d.allowMixed = 1;
         d.identity = u"carol";
         d.password = u"*unchanged";
         // Left out because KAPI_ENABLE_SECURE_TUNNEL_CREDENTIALS is not set. The PEAP case sets
         // it and expects its tunnel identity to be stored.
         d.tunnelIdentity = u"not copied";
       },
       [](WYS_Profile& p, auto&, auto&, auto&) {
         p.dwPowerIndex = WYS_POWER_CAM;
         p.dwAuthentication = WYS_AUTH_EAP_TTLS;
         p.dwInnerMethod = WYS_TTLS_INNER_PAP;
         p.dwEncryption = WYS_ENCRYPTION_AES;
         p.dwWPA2Mixed = 1;
         p.dwValidateServer = 2;
         SetText(p.pszIdentity, u"carol");
         p.dwCacheOpts = 0;
         p.dwSecurityMode = WYS_SECURITY_WPA2;
       }},
      {"LEAP, version 2: no certificates", 2,
       [](ProfileDesc& d) {
         d.authentication = KAPI_LEAP;
         d.encryption = KAPI_ENCRYPTION_TKIP;
         // No certificate has this name, so the add would fail if LEAP looked it up.
         d.serverCertName = u"ignored";
         d.identity = u"dave";
         d.domain = u"corp";
         d.password = u"pw";
       },
       [](WYS_Profile& p, auto&, auto&, auto&) {
         p.dwPowerIndex = WYS_POWER_CAM;
         p.dwAuthentication = WYS_AUTH_LEAP;
         p.dwEncryption = WYS_ENCRYPTION_TKIP;
         SetText(p.pszIdentity, u"dave");
         SetText(p.pszDomain, u"corp");
         SetText(p.pszUserPwd, u"pw");
         p.dwCacheOpts = 0;
         p.dwSecurityMode = WYS_SECURITY_WPA;
       }},
  };
}

TEST_F(ProfileAddTest, EachVersionIsStoredAndReadsBackFieldByField) {
  const std::u16string root = Thumbprint(root_), user = Thumbprint(user_), fileRoot = Thumbprint(fileRoot_);
  for (const AddCase& c : AddCases()) {
    SCOPED_TRACE(::testing::Message() << c.what << " (version " << c.version << ")");
    ProfileDesc d;
    // The letter comes from the number of profiles stored so far: the first is "Case A", the next
    // "Case B". Names stay distinct because each pass must store exactly one profile before the
    // next begins.
    d.name = u"Case " + std::u16string(1, char16_t(u'A' + wysapi_.ProfileGuids().size()));
    c.describe(d);
    std::u16string guid;
    ASSERT_EQ(Add(EncodeProfile(d, c.version), &guid), DWORD(KAPI_SUCCESS)) << plat::ToUtf8(LastErrorText(session_));
    // A GUID in braces: 32 digits, 4 hyphens and 2 braces.
    EXPECT_EQ(guid.size(), 38u);
    WYS_Profile stored;
    ASSERT_EQ(wysapi_.GetProfile(guid, &stored), 0u);
    WYS_Profile want = Expected(d);
    c.expect(want, root, user, fileRoot);
    ExpectSameProfile(stored, want);
  }
  EXPECT_EQ(wysapi_.ProfileGuids().size(), AddCases().size());
  EXPECT_TRUE(InStore(u"ROOT", fileRoot_)) << "the certificate of a stored profile stays";
}

TEST_F(ProfileAddTest, EveryRefusalHasItsErrorAndStoresNothing) {
  struct Refusal {
    const char* what;
    DWORD version;
    std::function<void(ProfileDesc&)> describe;
    // The number of the public error text, turned into the text by TextOf. A case names it only
    // when it expects something other than 28.
    DWORD index = 28;
  };
  // A base for cases that test credentials, certificates or cache options. Each calls it first and
  // then adds the one thing that must be refused.
  auto dot1x = [](ProfileDesc& d) {
    d.authentication = KAPI_PEAP_MSCHAPV2;
    d.encryption = KAPI_ENCRYPTION_TKIP;
  };
  const Refusal refusals[] = {
      {"version 5", 5, [](ProfileDesc&) {}},
      {"operation mode 2", 4, [](ProfileDesc& d) { d.opMode = KAPI_NDIS802_11AUTOUNKNOWN; }},
      {"operation mode 2 in version 6", 6, [](ProfileDesc& d) { d.opMode = KAPI_NDIS802_11AUTOUNKNOWN; }},
      {"ad hoc channel 12", 4,
       [](ProfileDesc& d) {
         d.opMode = KAPI_NDIS802_11IBSS;
         // One past the last accepted channel; the ad hoc case among the accepted profiles uses
         // 11.
         d.channel = 12;
         d.txPower = KAPI_POWER_IBSS_FULL;
       }},
      {"ad hoc channel 0", 6,
       [](ProfileDesc& d) {
         d.opMode = KAPI_NDIS802_11IBSS;
         d.channel = 0;
         d.txPower = KAPI_POWER_IBSS_FULL;
       }},
      {"ad hoc with an infrastructure power", 6,
       [](ProfileDesc& d) {
         d.opMode = KAPI_NDIS802_11IBSS;
         d.txPower = KAPI_POWER_BSS_AUTO;
       }},
      {"ad hoc with WPA", 4,
       [](ProfileDesc& d) {
         d.opMode = KAPI_NDIS802_11IBSS;
         d.txPower = KAPI_POWER_IBSS_FULL;
         d.encryption = KAPI_ENCRYPTION_TKIP;
         d.passPhrase = u"longenough";
       }},
      {"AES in version 2", 2,
       [](ProfileDesc& d) {
         // The same encryption with a pass phrase is accepted from a version 3 record, so it is
         // the version that is refused.
         d.encryption = KAPI_ENCRYPTION_AES;
         d.passPhrase = u"longenough";
       }},
      {"encryption 7", 4, [](ProfileDesc& d) { d.encryption = 7; }},
      {"version 6 with 104-bit hex keys and PEAP", 6,
       [](ProfileDesc& d) {
         // Version 4 takes this pair as dynamic WEP, as the accepted PEAP case shows; version 6
         // does not.
         d.authentication = KAPI_PEAP_MSCHAPV2;
         d.encryption = KAPI_ENCRYPTION_128BIT_HEX;
       }},
      {"security mode 6", 6,
       [](ProfileDesc& d) {
         d.securityMode = 6;
         d.authentication = KAPI_LEAP;
         d.encryption = KAPI_ENCRYPTION_TKIP;
       }},
      {"authentication 14", 6,
       [](ProfileDesc& d) {
         d.securityMode = 3;
         d.authentication = 14;
         d.encryption = KAPI_ENCRYPTION_TKIP;
       }},
      {"identity 40 and domain 24 characters", 4,
       [&](ProfileDesc& d) {
         dot1x(d);
         // Identity and domain share one limit of 63 characters, and 40 + 24 = 64 is one too many.
         // The end of this test shows 40 + 23 being accepted.
         d.identity = std::u16string(40, u'i');
         d.domain = std::u16string(24, u'd');
       }},
      {"tunnel identity 40 and domain 24 characters", 4,
       [&](ProfileDesc& d) {
         dot1x(d);
         d.credentialFlags = KAPI_ENABLE_SECURE_TUNNEL_CREDENTIALS;
         d.tunnelIdentity = std::u16string(40, u'i');
         d.tunnelDomain = std::u16string(24, u'd');
       }},
      {"WEP pass phrase of 3 characters", 4,
       [](ProfileDesc& d) {
         d.encryption = KAPI_ENCRYPTION_40BIT_PASSPH;
         d.passPhrase = u"abc";
       }},
      {"WEP pass phrase of 33 characters", 4,
       [](ProfileDesc& d) {
         d.encryption = KAPI_ENCRYPTION_128BIT_PASSPH;
         d.passPhrase = std::u16string(33, u'p');
       }},
      {"WPA pass phrase of 7 characters", 4,
       [](ProfileDesc& d) {
         d.encryption = KAPI_ENCRYPTION_TKIP;
         d.passPhrase = u"seven77";
       }},
      {"WEP key index 4", 4,
       [](ProfileDesc& d) {
         d.encryption = KAPI_ENCRYPTION_40BIT_HEX;
         d.keyIndex = 4;
         d.keys[0] = u"0123456789";
       }},
      {"the WEP key in use is not hex", 3,
       [](ProfileDesc& d) {
         d.encryption = KAPI_ENCRYPTION_128BIT_HEX;
         // The key in use decides: a valid key in slot 0 does not make up for a bad one in slot 1.
         d.keyIndex = 1;
         d.keys[0] = u"0123456789ABCDEF0123456789";
         d.keys[1] = u"0123456789ABCDEF012345678";  // one digit short
       }},
      {"EAP-TLS without a user certificate", 4,
       [](ProfileDesc& d) {
         d.authentication = KAPI_EAP_TLS;
         d.encryption = KAPI_ENCRYPTION_TKIP;
       }},
      {"PEAP-TLS without a user certificate", 4,
       [](ProfileDesc& d) {
         d.authentication = KAPI_PEAP_TLS;
         d.encryption = KAPI_ENCRYPTION_TKIP;
       }},
      {"EAP-FAST TLS without a server certificate", 6,
       [](ProfileDesc& d) {
         d.securityMode = 3;
         d.authentication = KAPI_EAP_FAST_TLS;
         d.encryption = KAPI_ENCRYPTION_TKIP;
         // The user certificate is given and can be found, so only the absent server certificate
         // is left as the reason to refuse.
         d.credentialFlags = KAPI_REQUIRE_USER_CERTIFICATE | KAPI_SPECIFY_USER_CERTIFICATE_LOCAL;
         d.userCertName = kUserName;
       }},
      {"a user certificate that is not in the store", 4,
       [](ProfileDesc& d) {
         d.authentication = KAPI_EAP_TLS;
         d.encryption = KAPI_ENCRYPTION_TKIP;
         d.credentialFlags = KAPI_REQUIRE_USER_CERTIFICATE | KAPI_SPECIFY_USER_CERTIFICATE_LOCAL;
         // This is the stored name without its last letter, so a substring search such as
         // CERT_FIND_SUBJECT_STR would find the certificate.
         d.userCertName = u"Kovane Test Use";  // names must match whole
       }},
      {"a server certificate of the root store named by the user store's", 4,
       [&](ProfileDesc& d) {
         dot1x(d);
         d.credentialFlags = KAPI_REQUIRE_SERVER_CERTIFICATE | KAPI_SPECIFY_SERVER_CERTIFICATE_LOCAL;
         // This certificate exists, but in MY. A server certificate is looked for in ROOT alone.
         d.serverCertName = kUserName;
       }},
      {"a server certificate file that does not exist", 3,
       [&](ProfileDesc& d) {
         dot1x(d);
         d.serverCertName = kFileRootName;
         d.serverCertPath = u"\\certs\\missing.cer";
       }},
      {"time cache option 2", 4,
       [&](ProfileDesc& d) {
         dot1x(d);
         d.cacheOpts = KAPI_CACHE_OPTION_TIME;
         d.timeCacheOpts = 2;
       }},
      {"prompt time 24:00", 4,
       [&](ProfileDesc& d) {
         dot1x(d);
         d.cacheOpts = KAPI_CACHE_OPTION_TIME;
         d.timeCacheOpts = KAPI_TIME_CACHE_ABSOLUTE;
         d.promptTimes[3] = u"24:00";
       }},
      {"prompt time 12:60", 4,
       [&](ProfileDesc& d) {
         dot1x(d);
         d.cacheOpts = KAPI_CACHE_OPTION_TIME;
         d.timeCacheOpts = KAPI_TIME_CACHE_ABSOLUTE;
         d.promptTimes[0] = u"12:60";
       }},
      {"infrastructure transmit power 2", 4, [](ProfileDesc& d) { d.txPower = KAPI_POWER_IBSS_FULL; }},
      {"addressing mode 2", 4, [](ProfileDesc& d) { d.addressing = 2; }},
      {"power mode 3", 4, [](ProfileDesc& d) { d.power = 3; }},
      {"a version-6 record of another type", 6, [](ProfileDesc&) {}, 37},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    ProfileDesc d;
    r.describe(d);
    std::vector<BYTE> record = EncodeProfile(d, r.version);
    // The type word is at byte 4 of the record. It is overwritten after encoding, so the record
    // still claims version 6 but carries another type, and that has an error of its own.
    if (r.index == 37) {
      const DWORD type = KAPI_WLAN_PROFILE_TYPE;
      std::memcpy(record.data() + 4, &type, 4);
    }
    EXPECT_EQ(Add(record), DWORD(KAPI_FAILURE));
    EXPECT_EQ(LastErrorText(session_), TextOf(r.index));
  }
  // Checked once after the whole list, so a profile left behind by any refusal fails here.
  EXPECT_TRUE(wysapi_.ProfileGuids().empty());
  // The bounds themselves are accepted.
  ProfileDesc d;
  d.encryption = KAPI_ENCRYPTION_40BIT_PASSPH;
  d.passPhrase = u"four";
  EXPECT_EQ(Add(EncodeProfile(d, 4)), DWORD(KAPI_SUCCESS));
  d.passPhrase = kWep32;
  EXPECT_EQ(Add(EncodeProfile(d, 4)), DWORD(KAPI_SUCCESS));
  d.encryption = KAPI_ENCRYPTION_TKIP;
  d.passPhrase = kPass63;
  EXPECT_EQ(Add(EncodeProfile(d, 4)), DWORD(KAPI_SUCCESS));
  d.encryption = KAPI_ENCRYPTION_NONE;
  d.country = u"US";
  d.authentication = KAPI_PEAP_MSCHAPV2;
  // The pass phrase still has 63 characters, far over the 32 allowed for WEP. The add succeeds
  // because the PEAP method makes the WEP keys dynamic and the phrase goes unread.
  d.encryption = KAPI_ENCRYPTION_128BIT_PASSPH;
  d.identity = std::u16string(40, u'i');
  d.domain = std::u16string(23, u'd');
  EXPECT_EQ(Add(EncodeProfile(d, 4)), DWORD(KAPI_SUCCESS)) << "63 characters together";
}

// A profile whose server certificate comes from a file, failing after the install.
ProfileDesc FileCertProfile(bool failLater) {
  ProfileDesc d;
  d.authentication = KAPI_PEAP_MSCHAPV2;
  d.encryption = KAPI_ENCRYPTION_TKIP;
  d.credentialFlags = KAPI_REQUIRE_SERVER_CERTIFICATE;
  d.serverCertName = kFileRootName;
  d.serverCertPath = kFileRootPath;
  // Hour 25 is refused only when the prompt times are read. The tests that pass true rely on the
  // conversion handling certificates before prompt times, so that there is an installed
  // certificate to take out again.
  if (failLater) {
    d.cacheOpts = KAPI_CACHE_OPTION_TIME;
    d.timeCacheOpts = KAPI_TIME_CACHE_ABSOLUTE;
    d.promptTimes[0] = u"25:00";
  }
  return d;
}

TEST_F(ProfileAddTest, AServerCertificateFileGoesThroughThePlatformsConfirmation) {
  int asked = 0;
  // Answers the platform's question about adding a root certificate, and counts how often it is
  // put. TearDown removes the hook, since it refers to a local of this test.
  plat::crypt::SetRootConfirmation([&](PCCERT_CONTEXT) {
    ++asked;
    return false;
  });
  EXPECT_EQ(Add(EncodeProfile(FileCertProfile(false), 4)), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastErrorText(session_), TextOf(28));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(InStore(u"ROOT", fileRoot_));

  plat::crypt::SetRootConfirmation([&](PCCERT_CONTEXT) {
    ++asked;
    return true;
  });
  std::u16string guid;
  ASSERT_EQ(Add(EncodeProfile(FileCertProfile(false), 4), &guid), DWORD(KAPI_SUCCESS));
  // The counter runs on from the refused attempt, so 2 means one question for each add.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(InStore(u"ROOT", fileRoot_));
  WYS_Profile stored;
  ASSERT_EQ(wysapi_.GetProfile(guid, &stored), 0u);
  EXPECT_EQ(std::u16string(stored.pszServerCertHash), Thumbprint(fileRoot_));
}

// Runs the same failing profile twice, first with the file's certificate absent from ROOT and then
// with it present. The end state must equal the start state both times, so the clean-up has to
// know whether the conversion really added the certificate.
TEST_F(ProfileAddTest, AFailedConversionTakesOutOnlyTheCertificatesItInstalled) {
  EXPECT_EQ(Add(EncodeProfile(FileCertProfile(true), 3)), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastErrorText(session_), TextOf(28));
  EXPECT_FALSE(InStore(u"ROOT", fileRoot_)) << "installed by the failed conversion";
  EXPECT_TRUE(InStore(u"ROOT", root_));

  // The same certificate already trusted before: the failed conversion leaves it.
  ASSERT_TRUE(AddToStore(u"ROOT", fileRoot_));
  // The add fails in the same way as before; only the earlier presence of the certificate differs.
  EXPECT_EQ(Add(EncodeProfile(FileCertProfile(true), 3)), DWORD(KAPI_FAILURE));
  EXPECT_TRUE(InStore(u"ROOT", fileRoot_));
  EXPECT_TRUE(wysapi_.ProfileGuids().empty());
}

TEST_F(ProfileAddTest, ALockedDatabaseRefusesBeforeAnythingIsDone) {
  // The options are read first and written back whole, so only the lock password changes. Setting
  // it is enough to lock the database.
  WYS_Options options = wysapi_.Options();
  SetText(options.pszLockPassword, u"lock");
  ASSERT_EQ(wysapi_.SetOptions(options), 0u);
  // The profile itself is valid and would install a certificate from its file. The absence of that
  // certificate below shows that the lock is checked before the conversion starts.
  EXPECT_EQ(Add(EncodeProfile(FileCertProfile(false), 4)), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastErrorText(session_), TextOf(32));
  EXPECT_FALSE(InStore(u"ROOT", fileRoot_));
  EXPECT_TRUE(wysapi_.ProfileGuids().empty());
}

// A user certificate enrolled from the certificate authority with the profile's remote
// login: stored by its thumbprint when the profile is, taken out of "MY" (with its kept
// record) when the conversion fails after the enrolment.
TEST_F(ProfileAddTest, AUserCertificateIsEnrolledWithTheRemoteLogin) {
  kvtest::TestCa ca;
  ASSERT_TRUE(ca.Start());
  kvtest::TestCa::Options options;
  options.user = "alice";  // the authority names the certificate after its user
  options.password = "enrol-pw";
  ca.SetOptions(options);
  // The test authority listens on a port of its own, so enrolment has to be pointed there before
  // the first add.
  ASSERT_TRUE(plat::SetDeviceSetting(CM_ENROLL_PORT_SETTING, std::to_string(ca.port())));
  auto enrolProfile = [](const std::u16string& certName, bool failLater) {
    ProfileDesc d;
    d.authentication = KAPI_EAP_TLS;
    d.encryption = KAPI_ENCRYPTION_TKIP;
    d.credentialFlags = KAPI_REQUIRE_USER_CERTIFICATE | KAPI_REQUIRE_SERVER_CERTIFICATE |
                        KAPI_SPECIFY_SERVER_CERTIFICATE_LOCAL | KAPI_SPECIFY_PROFILE_TYPE_AS_USER_PROFILE;
    d.userCertName = certName;
    // A remote server and no KAPI_SPECIFY_USER_CERTIFICATE_LOCAL make the conversion enrol a
    // certificate instead of looking for one in MY.
    d.remoteServer = u"127.0.0.1";
    d.remoteUser = u"alice";
    d.remotePassword = u"enrol-pw";
    d.serverCertName = kRootName;
    if (failLater) {
      d.cacheOpts = KAPI_CACHE_OPTION_TIME;
      // Not a known time option. It is refused after the certificates have been dealt with, so the
      // enrolment has already taken place.
      d.timeCacheOpts = 7;
    }
    return EncodeProfile(d, 4);
  };
  auto userCertRecords = [] {
    size_t n = 0;
    std::error_code ec;
    // The error code overload yields an empty range when the directory does not exist, so the
    // count is then 0 and nothing is thrown.
    for (const auto& e :
         std::filesystem::directory_iterator(plat::FileSystemRoot() / "Application" / "UserCerts", ec)) {
      n += e.path().extension() == ".ucs" ? 1 : 0;
    }
    return n;
  };

  std::u16string guid;
  ASSERT_EQ(Add(enrolProfile(u"alice", false), &guid), DWORD(KAPI_SUCCESS)) << plat::ToUtf8(LastErrorText(session_));
  const kvcerts::Bytes first = ca.Issued(17);  // the authority numbers its requests from 17
  ASSERT_FALSE(first.empty());
  // The authority turned away at least one request without valid credentials before it issued the
  // certificate, so the login was really needed.
  EXPECT_GE(ca.seen().unauthorized, 1) << "the login was asked for and given";
  EXPECT_TRUE(InStore(u"MY", first));
  WYS_Profile stored;
  ASSERT_EQ(wysapi_.GetProfile(guid, &stored), 0u);
  EXPECT_EQ(std::u16string(stored.pszUserCertHash), Thumbprint(first));
  EXPECT_EQ(userCertRecords(), 1u);

  // Enrolled, then refused: the new certificate goes again, the first one stays.
  EXPECT_EQ(Add(enrolProfile(u"alice", true)), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastErrorText(session_), TextOf(28));
  // Request 18 must have produced a certificate. Without this check, its absence from MY could
  // simply mean that nothing was enrolled.
  const kvcerts::Bytes second = ca.Issued(18);
  ASSERT_FALSE(second.empty());
  EXPECT_FALSE(InStore(u"MY", second));
  EXPECT_TRUE(InStore(u"MY", first));
  EXPECT_EQ(userCertRecords(), 1u);
  // An enrolled certificate of another name is not the one asked for.
  EXPECT_EQ(Add(enrolProfile(u"bob", false)), DWORD(KAPI_FAILURE));
  EXPECT_EQ(LastErrorText(session_), TextOf(28));
  // The authority names the certificate after its user, alice, so a profile asking for "bob" does
  // not match it. The certificate of request 19 has to leave MY again.
  EXPECT_FALSE(InStore(u"MY", ca.Issued(19)));
  // Of the three adds only the first may leave a profile.
  EXPECT_EQ(wysapi_.ProfileGuids(), std::vector<std::u16string>{guid});
  ca.Stop();
}

}  // namespace
