// The profile wizard's pages on stored records, against a device with the suite's own radio:
// round trips of stored profiles (open, walk with Next to the last page, Finish, read back),
// the user's walks, the passkey, the key entry, addresses and times, modes and countries,
// authentication and encryption, the certificate pages and "Install Certificate".
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cm/certificates.h"
#include "editor_fixture.h"
#include "editor_state.h"
#include "pages.h"
#include "plat/device.h"
#include "plat/wincrypt.h"
#include "profile_entry.h"
#include "profile_wizard.h"
#include "resource_ids.h"
#include "test_certs.h"

using namespace edtest;
using Page = CProfileWizard::Page;

namespace {

void SetText(WCHAR* field, size_t units, const std::u16string& text) {
  std::memset(field, 0, units * sizeof(WCHAR));
  text.copy(field, std::min(text.size(), units - 1));
}
#define SET(field, text) SetText(field, sizeof(field) / sizeof(WCHAR), text)

// Every field of the record with its name, to say which ones differ.
struct Field {
  const char* name;
  size_t offset, size;
};
#define F(m) Field{#m, offsetof(WYS_Profile, m), sizeof(WYS_Profile::m)}
const Field kFields[] = {
    F(dwVersion),        F(dwFlags),           F(dwOpMode),          F(dwLongPreamble),    F(dwChannel),
    F(dwCountryIsIR),    F(dwEncryption),      F(dwAuthentication),  F(dwWEPKeyIndex),     F(dwPowerIndex),
    F(dwTxPower),        F(dwDHCP),            F(dwBandMask),        F(pszProfileID),      F(pszName),
    F(pszSSID),          F(pszWEPKey),         F(pszPassphrase),     F(pszIPV4Address),    F(pszIPV4SubnetMask),
    F(pszIPV4Gateway),   F(pszIPV4Gateway2),   F(pszIPV4DNS1),       F(pszIPV4DNS2),       F(pszIPV4WINS1),
    F(pszIPV4WINS2),     F(pszCountryCode),    F(psz802_1xUserIdentity), F(psz802_1xDomain), F(pszIdentity),
    F(pszDomain),        F(pszUserPwd),        F(pszUserCertHash),   F(pszServerCertHash), F(pszServerName),
    F(dwValidateServer), F(dwServerNameMatch), F(dwInnerMethod),     F(dwCacheOpts),       F(dwCacheRT),
    F(dwPromptTime),     F(dwSmartScan),       F(dwScanMode),        F(dwChannelMask24),   F(dwChannelMask5),
    F(dwTokenPassword),  F(dwReserved5),       F(dwSecurityMode),    F(dwWPA2Mixed),       F(dwSecurityVariant),
};
#undef F

std::string Differences(const WYS_Profile& a, const WYS_Profile& b) {
  std::string out;
  for (const Field& f : kFields)
    if (std::memcmp(reinterpret_cast<const BYTE*>(&a) + f.offset, reinterpret_cast<const BYTE*>(&b) + f.offset,
                    f.size) != 0)
      out += std::string(out.empty() ? "" : ", ") + f.name;
  return out;
}

kvcerts::Bytes MakeCert(const std::string& cn, long serial, bool ca) {
  kvcerts::CertRecipe recipe;
  recipe.subject = {{{"O", "Kovane Editor Test"}}, {{"CN", cn}}};
  recipe.key = kvcerts::TestKey(3);
  recipe.serial = serial;
  recipe.ca = ca;
  recipe.basicConstraints = ca;
  return kvcerts::MakeCert(recipe);
}

// Adds a certificate to a store of the device and answers its thumbprint.
std::vector<BYTE> AddCert(const char16_t* store, const kvcerts::Bytes& der) {
  std::vector<BYTE> hash;
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  if (!s) return hash;
  PCCERT_CONTEXT c = nullptr;
  if (CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), DWORD(der.size()), CERT_STORE_ADD_ALWAYS,
                                       &c)) {
    BYTE h[20] = {};
    DWORD n = sizeof h;
    if (CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, h, &n)) hash.assign(h, h + n);
    CertFreeCertificateContext(c);
  }
  CertCloseStore(s, 0);
  return hash;
}

[[maybe_unused]] void RemoveCert(const char16_t* store, const std::vector<BYTE>& hash) {
  HCERTSTORE s = CertOpenSystemStoreW(0, store);
  if (!s) return;
  CRYPT_HASH_BLOB blob{DWORD(hash.size()), const_cast<BYTE*>(hash.data())};
  if (PCCERT_CONTEXT c = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr))
    CertDeleteCertificateFromStore(c);
  CertCloseStore(s, 0);
}

std::u16string Hex(const std::vector<BYTE>& hash, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string s;
  for (BYTE b : hash) {
    s += char16_t(digits[b >> 4]);
    s += char16_t(digits[b & 15]);
  }
  return s;
}

class WizardPages : public EditorDeviceTest {
 protected:
  static void SetUpTestSuite() {
    EditorDeviceTest::SetUpTestSuite();
    userHash_ = AddCert(u"MY", MakeCert("Editor User", 7001, false));
    rootHash_ = AddCert(u"ROOT", MakeCert("Editor Root", 7002, true));
  }
  void TearDown() override {
    host_.reset();
    for (const WYS_ProfileId& id : stored_) api().DeleteProfile(&id);
    stored_.clear();
    EditorDeviceTest::TearDown();
  }
  // Every inner method and encryption, whatever the radio offers.
  static void FullMasks() {
    WYS_RadioCaps& c = wyconfiged::Editor().radioCaps;
    c.dwTtlsInnerMethods = 0x7C;
    c.dwPeapInnerMethods = 0x92;
    c.dwFastInnerMethods = 0x92;
    c.dwEncryptions = 0x1F;
  }
  HWND Open(const WYS_Profile& record, std::function<void()> before = FullMasks) {
    host_.reset();
    host_ = std::make_unique<ProfileEditorHost>();
    EXPECT_TRUE(host_->ok());
    dlg_ = host_->Open(record, std::move(before));
    EXPECT_NE(dlg_, nullptr);
    return dlg_;
  }
  // Stores the record through the services API and answers it as the service reads it back.
  WYS_Profile Store(WYS_Profile p) {
    p.dwVersion = WYS_PROFILE_VERSION;
    EXPECT_EQ(api().SetProfile(&p), 0u);
    WYS_ProfileId id{};
    std::memcpy(id.pszName, p.pszName, sizeof id.pszName);
    std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
    stored_.push_back(id);
    return Read(p);
  }
  WYS_Profile Read(const WYS_Profile& p) {
    WYS_Profile r{};
    r.dwVersion = WYS_PROFILE_VERSION;
    std::memcpy(r.pszProfileID, p.pszProfileID, sizeof r.pszProfileID);
    EXPECT_EQ(api().GetProfile(&r), 0u);
    return r;
  }
  bool At(Page p) { return host_->wizard().current() == &host_->wizard().page(p); }
  HWND Item(int id) { return GetDlgItem(dlg_, id); }
  void Next() { kvwin::Click(Item(wyconfiged::IDC_NEXT)); }
  void Back() { kvwin::Click(Item(wyconfiged::IDC_BACK)); }
  void Finish() { kvwin::Click(Item(wyconfiged::IDC_FINISH)); }
  LRESULT SelData(int id) {
    const LRESULT sel = SendMessageW(Item(id), CB_GETCURSEL, 0, 0);
    return sel == CB_ERR ? CB_ERR : SendMessageW(Item(id), CB_GETITEMDATA, sel, 0);
  }
  // Walks with Next to the last page, recording the pages; stops at a box or a page that stays.
  std::vector<Page> WalkToEnd() {
    std::vector<Page> seen;
    for (int i = 0; i < 30; ++i) {
      for (int p = 0; p < Page::kPageCount; ++p)
        if (At(Page(p))) seen.push_back(Page(p));
      if (At(Page::kBatteryUsage) || kvwin::MessageBoxWindow()) break;
      Next();
      if (kvwin::MessageBoxWindow()) break;
    }
    return seen;
  }
  void Close() {
    if (host_ && host_->Running()) {
      PostMessageW(dlg_, WM_CLOSE, wyconfiged::kProfileStored, 0);
      host_->Wait();
    }
  }

  std::unique_ptr<ProfileEditorHost> host_;
  HWND dlg_ = nullptr;
  std::vector<WYS_ProfileId> stored_;
  static std::vector<BYTE> userHash_, rootHash_;
};
std::vector<BYTE> WizardPages::userHash_, WizardPages::rootHash_;

// Opening a stored profile, walking with Next to the last page and pressing Finish stores it
// again unchanged, except where saving says otherwise.
TEST_F(WizardPages, RoundTripsOfStoredProfiles) {
  ASSERT_EQ(userHash_.size(), 20u);
  ASSERT_EQ(rootHash_.size(), 20u);
  struct Case {
    const char* what;
    std::function<void(WYS_Profile&)> make;    // the stored profile
    std::function<void(WYS_Profile&)> expect;  // what saving changes beyond the common rules
  };
  const std::u16string user = Hex(userHash_, false), root = Hex(rootHash_, false);
  auto infra = [](WYS_Profile& p) {
    p.dwOpMode = 1;
    p.dwChannel = 2412;
    p.dwTxPower = 0;
    p.dwPowerIndex = 2;
    p.dwCacheRT = 30;
    p.dwCacheOpts = 2;
  };
  const std::vector<Case> cases = {
      {"open", [&](WYS_Profile& p) { infra(p); }, nullptr},
      {"WEP-40 keys",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwEncryption = 2;
         p.dwWEPKeyIndex = 2;
         SET(p.pszWEPKey[0], u"0123456789");
         SET(p.pszWEPKey[1], u"abcdefABCD");
         SET(p.pszWEPKey[2], u"1111122222");
         SET(p.pszWEPKey[3], u"FFFFFFFFFF");
       },
       nullptr},
      {"WEP-104 keys",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwEncryption = 3;
         p.dwWEPKeyIndex = 1;
         for (int i = 0; i < 4; ++i) SET(p.pszWEPKey[i], u"0123456789abcdef0123456789");
       },
       nullptr},
      {"WPA-PSK",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwSecurityMode = 2;
         p.dwEncryption = 4;
         SET(p.pszPassphrase, u"secret passphrase");
       },
       nullptr},
      {"WPA2-PSK",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwSecurityMode = 3;
         p.dwEncryption = 5;
         p.dwWPA2Mixed = 1;
         SET(p.pszPassphrase, u"********");
       },
       nullptr},
      {"CCKM",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwSecurityMode = 4;
         p.dwSecurityVariant = 1;
         p.dwAuthentication = 5;
         p.dwEncryption = 4;
         SET(p.pszIdentity, u"leapuser");
         SET(p.pszUserPwd, u"leappass");
       },
       nullptr},
      {"PEAP MS-CHAPv2",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwSecurityMode = 5;
         p.dwAuthentication = 4;
         p.dwInnerMethod = 26;
         p.dwEncryption = 5;
         SET(p.pszIdentity, u"peapuser");
         SET(p.pszDomain, u"CORP");
         SET(p.pszUserPwd, u"pw");
         SET(p.pszServerCertHash, root);
         p.dwValidateServer = 1;
         SET(p.pszServerName, u"radius.example");
         p.dwServerNameMatch = 1;
       },
       nullptr},
      {"PEAP GTC token",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwSecurityMode = 4;
         p.dwAuthentication = 4;
         p.dwInnerMethod = 6;
         p.dwEncryption = 4;
         p.dwTokenPassword = 1;
         SET(p.pszIdentity, u"tokenuser");
         SET(p.pszServerCertHash, root);
         p.dwCacheOpts = 2;
       },
       [](WYS_Profile& e) { e.dwCacheOpts = 2 | 4; }},
      {"EAP-TLS",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwSecurityMode = 5;
         p.dwAuthentication = 3;
         p.dwEncryption = 5;
         SET(p.pszUserCertHash, user);
         SET(p.pszServerCertHash, root);
         SET(p.pszIdentity, u"tlsuser");
       },
       nullptr},
      {"TTLS",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwSecurityMode = 4;
         p.dwAuthentication = 6;
         p.dwInnerMethod = 4;
         p.dwEncryption = 4;
         SET(p.pszIdentity, u"ttlsuser");
         SET(p.pszUserPwd, u"ttlspass");
         SET(p.pszServerCertHash, root);
         SET(p.psz802_1xUserIdentity, u"anonymous");
       },
       nullptr},
      {"LEAP with time prompts",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwSecurityMode = 1;
         p.dwAuthentication = 5;
         p.dwEncryption = 3;
         SET(p.pszIdentity, u"leap");
         SET(p.pszServerCertHash, root);
         p.dwCacheOpts = 8 | 32;
         p.dwPromptTime[0] = 0x061E;
         p.dwPromptTime[1] = 0x1200;
       },
       [](WYS_Profile& e) { std::memset(e.pszServerCertHash, 0, sizeof e.pszServerCertHash); }},
      {"EAP-FAST without a user name",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwSecurityMode = 5;
         p.dwAuthentication = 8;
         p.dwInnerMethod = 26;
         p.dwEncryption = 5;
         p.dwValidateServer = 2;
         p.dwCacheRT = WYS_CACHE_RT_NONE;
         p.dwCacheOpts = 0xFFFFFFFFu;
       },
       [](WYS_Profile& e) {
         e.dwCacheRT = 15;
         e.dwCacheOpts = 0;
       }},
      {"static IP with gateway and dual DNS",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwDHCP = 0;
         SET(p.pszIPV4Address, u"10.1.2.3");
         SET(p.pszIPV4SubnetMask, u"255.255.255.0");
         SET(p.pszIPV4Gateway, u"10.1.2.1");
         SET(p.pszIPV4DNS1, u"10.1.2.53");
         SET(p.pszIPV4WINS1, u"0.0.0.0");
         SET(p.pszIPV4DNS2, u"10.1.3.53");
         SET(p.pszIPV4WINS2, u"10.1.3.54");
       },
       nullptr},
      {"DHCP keeps the addresses",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwDHCP = 1;
         SET(p.pszIPV4Address, u"10.9.9.9");
         SET(p.pszIPV4Gateway, u"10.9.9.1");
       },
       nullptr},
      {"ad hoc",
       [&](WYS_Profile& p) {
         p.dwOpMode = 0;
         p.dwChannel = 2437;
         p.dwTxPower = 15;
         p.dwPowerIndex = 1;
         p.dwEncryption = 1;
         SET(p.pszCountryCode, u"US");
       },
       [](WYS_Profile& e) { e.dwPowerIndex = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile p = NewProfile();
    SET(p.pszName, std::u16string(u"RT ") + std::u16string(c.what, c.what + std::strlen(c.what)).substr(0, 40));
    SET(p.pszSSID, u"roundtrip");
    c.make(p);
    const WYS_Profile original = Store(p);
    Open(original);
    const std::vector<Page> walk = WalkToEnd();
    ASSERT_TRUE(At(Page::kBatteryUsage)) << "stopped at page " << (walk.empty() ? -1 : int(walk.back()))
                                         << (kvwin::MessageBoxWindow() ? " with a box" : "");
    const LRESULT channel = SelData(1019);
    Finish();
    DWORD cancelled = 7;
    EXPECT_EQ(host_->Wait(&cancelled), wyconfiged::kProfileStored);
    const WYS_Profile saved = Read(original);

    WYS_Profile e = original;
    e.dwVersion = WYS_PROFILE_VERSION;
    e.dwReserved5 = 15;
    e.dwSmartScan = e.dwScanMode = e.dwChannelMask24 = e.dwChannelMask5 = 0;
    if (e.dwCacheRT == WYS_CACHE_RT_NONE) e.dwCacheRT = 15;
    if (e.dwCacheOpts == 0xFFFFFFFFu) e.dwCacheOpts = 0;
    const DWORD a = e.dwAuthentication;
    if (a >= 3 && a <= 8 && !e.pszIdentity[0])
      e.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
    else
      e.dwFlags &= ~WYS_PROFILE_FLAG_PROMPT;
    if (channel != CB_ERR) e.dwChannel = DWORD(channel);
    if (c.expect) c.expect(e);
    EXPECT_EQ(Differences(e, saved), "");
    if (std::string(c.what) == "CCKM") {
      EXPECT_EQ(saved.dwSecurityMode, 4u);
      EXPECT_EQ(saved.dwSecurityVariant, 1u);
    }
    if (std::string(c.what) == "ad hoc") {
      EXPECT_EQ(saved.dwChannel, 2437u);
    }
  }
}

}  // namespace
