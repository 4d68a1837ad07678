// The profile wizard's pages on stored records, against a device with the suite's own radio:
// round trips of stored profiles (open, walk with Next to the last page, Finish, read back),
// the user's walks, the passkey, the key entry, addresses and times, modes and countries,
// authentication and encryption, the certificate pages and "Install Certificate".
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "cm/certificates.h"
#include "editor_fixture.h"
#include "editor_state.h"
#include "pages.h"
#include "plat/device.h"
#include "plat/gdi.h"
#include "plat/msgqueue.h"
#include "plat/wincrypt.h"
#include "profile_entry.h"
#include "profile_wizard.h"
#include "regulatory/tables.h"
#include "resource_ids.h"
#include "store_certs.h"

using namespace edtest;
using Page = CProfileWizard::Page;

namespace {

// The whole field is zeroed before the copy, and at most units - 1 characters are copied, so the
// text stays terminated and no older bytes remain behind it. Differences compares whole arrays
// byte by byte, so a leftover tail would count as a difference. units must be at least 1, since
// units - 1 would wrap at 0.
void SetText(WCHAR* field, size_t units, const std::u16string& text) {
  std::memset(field, 0, units * sizeof(WCHAR));
  text.copy(field, std::min(text.size(), units - 1));
}
// The argument has to be the array itself, not a pointer to it, because sizeof supplies the
// length. An element of a two-dimensional member such as pszWEPKey[2] works too, as it is still an
// array.
#define SET(field, text) SetText(field, sizeof(field) / sizeof(WCHAR), text)

// Every field of the record with its name, to say which ones differ.
struct Field {
  const char* name;
  // Byte position and width within WYS_Profile. An array member is one entry over its full width,
  // so a change in any of the four WEP keys is reported as pszWEPKey without an index.
  size_t offset, size;
};
// Name, offset and size come from the same token, so an entry cannot pair the name of one member
// with the bytes of another.
#define F(m) Field{#m, offsetof(WYS_Profile, m), sizeof(WYS_Profile::m)}
// The list is kept by hand. A member of WYS_Profile that is not entered here is not compared, so a
// new one needs its own F() line for the round trips to cover it.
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

// Compares the raw bytes of each listed field and joins the names of those that differ in the
// order of kFields, for example "dwChannel, pszSSID". An empty result means that the records
// agree, so comparing it with "" makes a failing test print the names. Text after a terminator
// counts as well.
std::string Differences(const WYS_Profile& a, const WYS_Profile& b) {
  std::string out;
  for (const Field& f : kFields)
    if (std::memcmp(reinterpret_cast<const BYTE*>(&a) + f.offset, reinterpret_cast<const BYTE*>(&b) + f.offset,
                    f.size) != 0)
      out += std::string(out.empty() ? "" : ", ") + f.name;
  return out;
}

// Writes two digits for each byte, the high half first, so 0x3F becomes "3f" or "3F" and a 20-byte
// hash becomes 40 characters. The wizard saves thumbprints in lower case; the upper-case form
// serves to check that it also recognises that one.
std::u16string Hex(const std::vector<BYTE>& hash, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string s;
  for (BYTE b : hash) {
    s += char16_t(digits[b >> 4]);
    s += char16_t(digits[b & 15]);
  }
  return s;
}

// Runs one editor at a time for a test. The usual course is Store, Open, a walk with Next, Finish,
// host_->Wait() and then Read to see what the service now holds. Tests that don't finish the
// wizard end it with Close. Item, At and the buttons work on the host and window of the latest
// Open, so they need one before them.
class WizardPages : public EditorDeviceTest {
 protected:
  static void SetUpTestSuite() {
    // This static method hides the one of the base class and gtest calls only this one, so the
    // base's set-up has to be called here, before the certificates are added.
    EditorDeviceTest::SetUpTestSuite();
    // The certificates are added once for the suite and the tests refer to them by these hashes.
    // AddCert answers an empty hash when it fails, which the round trips check before they use
    // them.
    userHash_ = AddCert(u"MY", MakeCert("Editor User", 7001, false));
    rootHash_ = AddCert(u"ROOT", MakeCert("Editor Root", 7002, true));
  }
  // The editor goes first, so that it no longer runs when the stored profiles are deleted, and the
  // base's clean-up comes last because the deletions still need the services API. The results of
  // the deletions are ignored, so an entry that is already gone does not fail a test.
  void TearDown() override {
    host_.reset();
    for (const WYS_ProfileId& id : stored_) api().DeleteProfile(&id);
    stored_.clear();
    EditorDeviceTest::TearDown();
  }
  // Every inner method and encryption, whatever the radio offers.
  static void FullMasks() {
    // This is a reference into the editor's state, which is one per process, so the masks written
    // here stay in force until something sets them anew. Tests that need a narrower mask call this
    // first and then overwrite the one member.
    WYS_RadioCaps& c = wyconfiged::Editor().radioCaps;
    c.dwTtlsInnerMethods = 0x7C;
    // 0x92 sets bits 1, 4 and 7. With it the PEAP list shows MS CHAP v2, TLS and EAP-GTC;
    // AuthenticationAndEncryption reduces it to 0x80, bit 7 alone, and only EAP-GTC is left.
    c.dwPeapInnerMethods = 0x92;
    c.dwFastInnerMethods = 0x92;
    // 0x1F sets bits 0 to 4. A bit's number is one less than the value in dwEncryption: 40-bit WEP
    // is stored as 2 and disappears with bit 1 (mask 0x1D), TKIP is 4 and disappears with bit 3
    // (0x17), AES is 5 and disappears with bit 4 (0x0F).
    c.dwEncryptions = 0x1F;
  }
  // Replaces any editor still open and shows the given record, which need not be stored
  // beforehand. The default callback makes the pages independent of what the radio offers. A
  // failure is only reported, not thrown, so a test goes on with a null dlg_. The call does not
  // come back while a box waits for an answer during opening; such tests call host_->Open on a
  // thread of their own.
  HWND Open(const WYS_Profile& record, std::function<void()> before = FullMasks) {
    // make_unique builds the new host before the assignment destroys the old one, so without this
    // reset two editors would exist at once over the same process-wide state.
    host_.reset();
    host_ = std::make_unique<ProfileEditorHost>();
    EXPECT_TRUE(host_->ok());
    dlg_ = host_->Open(record, std::move(before));
    EXPECT_NE(dlg_, nullptr);
    return dlg_;
  }
  // Stores the record through the services API and answers it as the service reads it back.
  WYS_Profile Store(WYS_Profile p) {
    // p is a copy, so the version set here does not reach the caller's record.
    p.dwVersion = WYS_PROFILE_VERSION;
    EXPECT_EQ(api().SetProfile(&p), 0u);
    WYS_ProfileId id{};
    std::memcpy(id.pszName, p.pszName, sizeof id.pszName);
    std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
    // Remembered for TearDown, whether or not the call above succeeded.
    stored_.push_back(id);
    // The tests compare with what the service gives back, not with what was handed in, so anything
    // the service itself changes while storing is not blamed on the wizard.
    return Read(p);
  }
  // Only the version and the profile ID are filled in before the call; the ID alone finds the
  // profile, and the name and the rest come from the service. A record that the wizard saved under
  // another name would therefore still be found.
  WYS_Profile Read(const WYS_Profile& p) {
    WYS_Profile r{};
    r.dwVersion = WYS_PROFILE_VERSION;
    std::memcpy(r.pszProfileID, p.pszProfileID, sizeof r.pszProfileID);
    EXPECT_EQ(api().GetProfile(&r), 0u);
    return r;
  }
  // Compares the address of the wizard's current page with that of the page asked for. No control
  // is looked at, so it also answers while a message box is up.
  bool At(Page p) { return host_->wizard().current() == &host_->wizard().page(p); }
  // The controls of all pages are children of the one dialog, so those of a page that is not shown
  // can be read and set as well. The round trips use this to read the channel list from the last
  // page.
  HWND Item(int id) { return GetDlgItem(dlg_, id); }
  // The click itself reports nothing. Whether the page moved on has to be asked with At, and a
  // refusal shows as a message box that must be answered before the walk can continue.
  void Next() { kvwin::Click(Item(wyconfiged::IDC_NEXT)); }
  void Back() { kvwin::Click(Item(wyconfiged::IDC_BACK)); }
  void Finish() { kvwin::Click(Item(wyconfiged::IDC_FINISH)); }
  // The focus on a control, as a tap puts it there.
  void FocusOn(int id) {
    kvwin::Click(Item(id));
    // kvwin::Type names no control, its keys go to the one with the focus, so the focus change has
    // to be finished before a test types.
    kvwin::WaitIdle();
  }
  // Answers the value attached to the selected entry, or CB_ERR when nothing is selected. The
  // tests check this rather than the index because the lists lose entries with the mode and the
  // radio's masks, which shifts the positions.
  LRESULT SelData(int id) {
    const LRESULT sel = SendMessageW(Item(id), CB_GETCURSEL, 0, 0);
    return sel == CB_ERR ? CB_ERR : SendMessageW(Item(id), CB_GETITEMDATA, sel, 0);
  }
  // Walks with Next to the last page, recording the pages; stops at a box or a page that stays.
  std::vector<Page> WalkToEnd() {
    std::vector<Page> seen;
    // The bound ends the loop on a page that stays without showing a box. Such a page is then
    // recorded once for each attempt, so it shows up as repeats at the end of the result.
    for (int i = 0; i < 30; ++i) {
      for (int p = 0; p < Page::kPageCount; ++p)
        if (At(Page(p))) seen.push_back(Page(p));
      // This comes after the recording and before Next, so the last page is in the result but is
      // not pressed on.
      if (At(Page::kBatteryUsage) || kvwin::MessageBoxWindow()) break;
      Next();
      if (kvwin::MessageBoxWindow()) break;
    }
    return seen;
  }
  // Ends a dialog that is still running without pressing Finish. The message is posted and Wait
  // then blocks until the dialog has ended. With no host, or with one that has ended by itself,
  // nothing happens, so a second call does no harm.
  void Close() {
    if (host_ && host_->Running()) {
      PostMessageW(dlg_, WM_CLOSE, wyconfiged::kProfileStored, 0);
      host_->Wait();
    }
  }

  std::unique_ptr<ProfileEditorHost> host_;
  // Set by Open and owned by the host; the handle is stale once the dialog has ended.
  HWND dlg_ = nullptr;
  std::vector<WYS_ProfileId> stored_;
  // Static because the certificates are added once per suite while gtest makes a new fixture
  // object for each test.
  static std::vector<BYTE> userHash_, rootHash_;
};
std::vector<BYTE> WizardPages::userHash_, WizardPages::rootHash_;

// Opening a stored profile, walking with Next to the last page and pressing Finish stores it
// again unchanged, except where saving says otherwise.
TEST_F(WizardPages, RoundTripsOfStoredProfiles) {
  // SHA-1 thumbprints have 20 bytes. Without this check a failed set-up would turn the certificate
  // cases into cases with empty hashes, which could pass without testing anything.
  ASSERT_EQ(userHash_.size(), 20u);
  ASSERT_EQ(rootHash_.size(), 20u);
  struct Case {
    const char* what;
    std::function<void(WYS_Profile&)> make;    // the stored profile
    std::function<void(WYS_Profile&)> expect;  // what saving changes beyond the common rules
  };
  const std::u16string user = Hex(userHash_, false), root = Hex(rootHash_, false);
  // The infrastructure settings shared by all the cases but "ad hoc". A case calls it first, so
  // that its own assignments, such as the cache values of the EAP-FAST case, win over these.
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
         // 40-bit keys have ten hex digits. Upper and lower case are mixed on purpose here, since
         // the comparison is by bytes and shows it if saving changes the case.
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
         // 26 hex digits are 13 bytes, or 104 bits, the key length that the wizard's pages call
         // 128-bit WEP.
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
         // The secret itself consists of eight stars and so looks the same as its masked display.
         // It must come back as the stored secret and not be taken for a mask.
         SET(p.pszPassphrase, u"********");
       },
       nullptr},
      {"CCKM",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwSecurityMode = 4;
         // CCKM is stored as security mode 4 with variant 1, while the wizard's list gives it a
         // value of its own, 7. Loading has to combine the two fields and saving has to split them
         // again.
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
         // The expected record gains bit 4 in the cache options: 2 goes in, 6 comes back. This
         // goes with the password page, where "Token" forces "On Resume" for the cache.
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
         // Saving with LEAP drops the server certificate, so the expectation clears the field, and
         // clears it over its full width because the comparison covers the bytes after the
         // terminator too.
         SET(p.pszServerCertHash, root);
         p.dwCacheOpts = 8 | 32;
         // A prompt time holds the hour in the high byte and the minute in the low one: 0x061E is
         // 6 and 30, so 06:30, and 0x1200 is 18:00.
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
         // Both cache fields carry their "not set" values here and come back as the defaults the
         // wizard shows, 15 minutes and no options. As no user name is set either, the common
         // rules below also expect the prompt flag for this case.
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
      {"open with what 802.1X left",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwAuthentication = 1;
         // These are leftovers of an earlier 802.1X set-up in a profile whose authentication is
         // now 1, None. Saving has to remove them, so that no user name or password stays in an
         // open profile.
         SET(p.pszServerName, u"old.example");
         SET(p.pszIdentity, u"olduser");
         SET(p.pszDomain, u"OLD");
         SET(p.pszUserPwd, u"oldpass");
         SET(p.pszServerCertHash, root);
         SET(p.pszUserCertHash, user);
         SET(p.psz802_1xUserIdentity, u"anonymous");
       },
       [](WYS_Profile& e) {
         SET(e.pszServerName, u"");
         SET(e.pszIdentity, u"");
         SET(e.pszDomain, u"");
         SET(e.pszUserPwd, u"");
         SET(e.pszServerCertHash, u"");
         SET(e.pszUserCertHash, u"");  // the outer identity stays: "Advanced ID" was loaded checked
       }},
      {"static IP without Advanced",
       [&](WYS_Profile& p) {
         infra(p);
         p.dwDHCP = 0;
         SET(p.pszIPV4Address, u"10.1.2.3");
         SET(p.pszIPV4SubnetMask, u"255.255.255.0");
         SET(p.pszIPV4Gateway, u"0.0.0.0");
         SET(p.pszIPV4DNS2, u"10.1.3.53");
         SET(p.pszIPV4WINS2, u"10.1.3.54");
       },
       [](WYS_Profile& e) {
         SET(e.pszIPV4Gateway, u"");
         SET(e.pszIPV4DNS1, u"");
         SET(e.pszIPV4WINS1, u"");
         SET(e.pszIPV4DNS2, u"");
         SET(e.pszIPV4WINS2, u"");
       }},
      {"DHCP keeps the addresses",
       [&](WYS_Profile& p) {
         infra(p);
         // With DHCP on, the addresses have no effect, but saving leaves them in the record, so
         // that switching back to static addressing finds them again.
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
         // In ad hoc mode the battery page of this suite's radio is fixed to CAM, so the stored 1
         // comes back as 0.
         p.dwPowerIndex = 1;
         p.dwEncryption = 1;
         SET(p.pszCountryCode, u"US");
       },
       [](WYS_Profile& e) { e.dwPowerIndex = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile p = NewProfile();
    // The narrow case name is widened character by character, which is right for ASCII only, and
    // cut to 40 characters so that it fits the name field together with "RT ".
    SET(p.pszName, std::u16string(u"RT ") + std::u16string(c.what, c.what + std::strlen(c.what)).substr(0, 40));
    SET(p.pszSSID, u"roundtrip");
    // Runs after the common name and SSID have been set, so a case may replace them.
    c.make(p);
    const WYS_Profile original = Store(p);
    Open(original);
    const std::vector<Page> walk = WalkToEnd();
    // An ASSERT, because Finish and Wait below make no sense unless the walk got to the last page;
    // the message tells where it stopped and whether a box was the reason.
    ASSERT_TRUE(At(Page::kBatteryUsage)) << "stopped at page " << (walk.empty() ? -1 : int(walk.back()))
                                         << (kvwin::MessageBoxWindow() ? " with a box" : "");
    // Has to be read before Finish, since the dialog and its lists are gone afterwards.
    const LRESULT channel = SelData(1019);
    Finish();
    DWORD cancelled = 7;
    EXPECT_EQ(host_->Wait(&cancelled), wyconfiged::kProfileStored);
    const WYS_Profile saved = Read(original);

    // The expected record starts from the stored one and then gets the changes that saving makes
    // in every profile. Whatever is not named here has to come back byte for byte.
    WYS_Profile e = original;
    e.dwVersion = WYS_PROFILE_VERSION;
    e.dwReserved5 = 15;
    e.dwSmartScan = e.dwScanMode = e.dwChannelMask24 = e.dwChannelMask5 = 0;
    // A record without a cache time or options is saved with the defaults, since the page has no
    // way to show "not set".
    if (e.dwCacheRT == WYS_CACHE_RT_NONE) e.dwCacheRT = 15;
    if (e.dwCacheOpts == 0xFFFFFFFFu) e.dwCacheOpts = 0;
    const DWORD a = e.dwAuthentication;
    // Authentication values 3 to 8 are the 802.1X types, and for them a missing user name means
    // that the user is to be prompted. EAP-FAST (8) without a name gets the flag, while the open
    // case (1) loses it even if it was stored.
    if (a >= 3 && a <= 8 && !e.pszIdentity[0])
      e.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
    else
      e.dwFlags &= ~WYS_PROFILE_FLAG_PROMPT;
    // Saving takes the channel from the list's selection, whatever the mode. Without a selection
    // there is no value to take and the stored channel remains.
    if (channel != CB_ERR) e.dwChannel = DWORD(channel);
    // Applied last, so that a case can override the common rules.
    if (c.expect) c.expect(e);
    EXPECT_EQ(Differences(e, saved), "");
    // The comparison above starts from what the service read back, so it would not notice if
    // storing itself had lost the variant; these fixed values would show it.
    if (std::string(c.what) == "CCKM") {
      EXPECT_EQ(saved.dwSecurityMode, 4u);
      EXPECT_EQ(saved.dwSecurityVariant, 1u);
    }
    if (std::string(c.what) == "ad hoc") {
      // The expected channel above was taken from the wizard's own list, so this pins it to the
      // number the case stored.
      EXPECT_EQ(saved.dwChannel, 2437u);
    }
  }
}

// Walks with Next until the page shows (at most 20 steps); false when a box or a page that
// stays stops it.
#define WALK_TO(page)                                                               \
  do {                                                                              \
    for (int i_ = 0; i_ < 20 && !At(page) && !kvwin::MessageBoxWindow(); ++i_) Next(); \
    ASSERT_TRUE(At(page));                                                          \
  } while (0)

// The passkey: WEP takes 4 to 32 characters, TKIP 8 to 63, each refused below with the
// passkey error; "abcd" with 128-bit WEP stores the keys of that pass phrase.
TEST_F(WizardPages, PasskeyLengthsAndKeys) {
  struct Case {
    const char* what;
    DWORD security, encryption;
    std::u16string tooShort, enough;
    // The longest text the edit control lets the user type, in characters.
    int limit;
  };
  const std::vector<Case> cases = {
      {"128-bit WEP", 1, 3, u"abc", u"abcd", 32},
      {"TKIP", 2, 4, u"1234567", u"12345678", 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Passkey");
    p.dwSecurityMode = c.security;
    p.dwEncryption = c.encryption;
    Open(p);
    // WALK_TO contains an ASSERT, which returns from the function around it, so it only fits where
    // nothing is returned, as in a test body. It does nothing when the page is already shown.
    WALK_TO(Page::kEncryption);
    // With WEP the walk would otherwise go on to the page for hex keys. TKIP needs no click, as
    // its page always asks for the passkey.
    if (c.encryption == 3) kvwin::Click(Item(1056));  // "Use Passkey"
    Next();
    ASSERT_TRUE(At(Page::kPasskey));
    FocusOn(1023);
    kvwin::Type(c.tooShort);
    Next();
    Box b = WaitBox();
    EXPECT_EQ(b.caption, u"Error");
    EXPECT_EQ(b.text, u"Passkey Error\nWEP Passkey: 4 to 32; Other Passkey: 8 to 63");
    EXPECT_TRUE(Answer(IDOK));
    EXPECT_TRUE(At(Page::kPasskey));
    SetDlgItemTextW(dlg_, 1023, u"");
    FocusOn(1023);
    // 70 characters are more than either limit, 32 or 63, so the length left in the control is the
    // limit itself.
    kvwin::Type(std::u16string(70, u'x'));
    EXPECT_EQ(GetWindowTextLengthW(Item(1023)), c.limit);
    SetDlgItemTextW(dlg_, 1023, u"");
    FocusOn(1023);
    kvwin::Type(c.enough);
    Next();
    EXPECT_TRUE(At(Page::kIpConfig));
    WALK_TO(Page::kBatteryUsage);
    Finish();
    EXPECT_EQ(host_->Wait(), wyconfiged::kProfileStored);
    // The wizard and not Store created this profile, so its ID has to be entered for TearDown by
    // hand. p can be used because saving keeps the ID that NewProfile gave.
    WYS_ProfileId id{};
    std::memcpy(id.pszName, p.pszName, sizeof id.pszName);
    std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
    stored_.push_back(id);
    const WYS_Profile saved = Read(p);
    if (c.encryption == 3) {
      // The four keys that the pass phrase "abcd" gives, 26 hex digits each. No two are alike, so
      // keys stored under the wrong index fail as well.
      const char16_t* keys[] = {u"804DB11F3425157F48185C80A1", u"B64848923BD40AE9BF155AC307",
                                u"CF766EF035806A941DA57B0041", u"A51735FE16357FB8890AAD2314"};
      for (int i = 0; i < 4; ++i) EXPECT_EQ(std::u16string(saved.pszWEPKey[i]), keys[i]) << i;
    } else {
      EXPECT_EQ(std::u16string(saved.pszPassphrase), c.enough);
    }
  }
}

// A stored WEP profile reopened with "Use Passkey" checked: the empty passkey is refused at
// Enter, and a Finish with an unusable passkey shows the passkey error and stores nothing.
TEST_F(WizardPages, AnEmptyPasskeyNeverGivesEmptyKeys) {
  WYS_Profile p = NewProfile();
  SET(p.pszName, u"WEP kept");
  p.dwEncryption = 3;
  for (int i = 0; i < 4; ++i) SET(p.pszWEPKey[i], u"0123456789abcdef0123456789");
  const WYS_Profile original = Store(p);
  Open(original);
  WALK_TO(Page::kEncryption);
  kvwin::Click(Item(1056));
  Next();
  ASSERT_TRUE(At(Page::kPasskey));
  // Enter acts like Next on this page, so the refusal must not depend on the button being clicked.
  kvwin::Key(VK_RETURN);
  Box b = WaitBox();
  EXPECT_EQ(b.text, u"Passkey Error\nWEP Passkey: 4 to 32; Other Passkey: 8 to 63");
  EXPECT_TRUE(Answer(IDOK));
  EXPECT_TRUE(At(Page::kPasskey));
  // Past the page with a usable passkey, then the text emptied behind it.
  FocusOn(1023);
  kvwin::Type(u"abcd");
  Next();
  WALK_TO(Page::kBatteryUsage);
  // The control still exists although its page is no longer shown. The passkey page accepted
  // "abcd" earlier, so Finish has to check the text again and not rely on the page having let the
  // user pass.
  SetDlgItemTextW(dlg_, 1023, u"");
  Finish();
  b = WaitBox();
  EXPECT_EQ(b.text, u"Passkey Error\nWEP Passkey: 4 to 32; Other Passkey: 8 to 63");
  EXPECT_TRUE(Answer(IDOK));
  // The refused Finish must leave the dialog open, so that the user can correct the passkey.
  EXPECT_TRUE(host_->Running());
  const WYS_Profile now = Read(original);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::u16string(now.pszWEPKey[i]), u"0123456789abcdef0123456789");
  // The editor's own record must be untouched as well; otherwise a later Finish could store keys
  // derived from the empty passkey.
  EXPECT_EQ(std::u16string(host_->Record().pszWEPKey[0]), u"0123456789abcdef0123456789");
  Close();
}

// Secrets typed of "*" only are stored as typed; the untouched masked text keeps the stored
// one; an emptied password keeps it too.
TEST_F(WizardPages, TypedStarsAreStoredAsTyped) {
  struct Case {
    const char* what;
    // When this is false the control is not touched at all and the typed text is not used.
    bool type;
    std::u16string typed, expected;
  };
  const std::vector<Case> cases = {
      {"eight stars typed", true, u"********", u"********"},
      {"untouched", false, u"", u"oldphrase"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Stars");
    p.dwSecurityMode = 2;
    p.dwEncryption = 4;
    SET(p.pszPassphrase, u"oldphrase");
    const WYS_Profile original = Store(p);
    Open(original);
    WALK_TO(Page::kPasskey);
    // The mask has one star for each stored character, nine for "oldphrase". The eight stars typed
    // in the first case are thus a different text, while the password cases below type exactly
    // what the mask already shows.
    EXPECT_EQ(TextOf(dlg_, 1023), u"*********");
    if (c.type) {
      FocusOn(1023);
      // Select all and Backspace go through the keyboard like a user's edit. Setting the text from
      // outside would not show how the page tells typed stars from the mask.
      SendMessageW(Item(1023), EM_SETSEL, 0, -1);
      kvwin::Key(VK_BACK);
      kvwin::Type(c.typed);
    }
    WALK_TO(Page::kBatteryUsage);
    Finish();
    EXPECT_EQ(host_->Wait(), wyconfiged::kProfileStored);
    EXPECT_EQ(std::u16string(Read(original).pszPassphrase), c.expected);
  }
  // The password of a user name: four stars untouched keep it, emptied keeps it, typed replaces.
  const std::vector<Case> passwords = {
      {"password untouched", false, u"", u"pass"},
      {"password emptied", true, u"", u"pass"},
      {"password of stars typed", true, u"****", u"****"},
      {"password typed", true, u"new", u"new"},
  };
  for (const auto& c : passwords) {
    SCOPED_TRACE(c.what);
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Password");
    p.dwSecurityMode = 4;
    p.dwAuthentication = 5;
    p.dwEncryption = 4;
    SET(p.pszIdentity, u"user");
    SET(p.pszUserPwd, u"pass");
    const WYS_Profile original = Store(p);
    Open(original);
    WALK_TO(Page::kPassword);
    EXPECT_EQ(TextOf(dlg_, 1116), u"****");
    // "****" is both the mask of "pass" and one of the typed texts, so the page cannot tell the
    // two by comparing; only the fact that the user typed makes the difference.
    if (c.type) {
      FocusOn(1116);
      SendMessageW(Item(1116), EM_SETSEL, 0, -1);
      kvwin::Key(VK_BACK);
      kvwin::Type(c.typed);
    }
    WALK_TO(Page::kBatteryUsage);
    Finish();
    EXPECT_EQ(host_->Wait(), wyconfiged::kProfileStored);
    // An emptied password keeps the stored one: after Backspace and no typing, "pass" is still
    // there.
    EXPECT_EQ(std::u16string(Read(original).pszUserPwd), c.expected);
  }
}

// The minutes: 0, 1441 and 14400 refused, 1440 accepted; a number typed and then "At (hh:mm)"
// chosen leaves the stored interval. Times: valid ones added as "%02d:%02d", the rest refused
// with the three lines, no fifth, stored in the list's order.
TEST_F(WizardPages, IntervalsAndTimes) {
  WYS_Profile p = NewProfile();
  SET(p.pszName, u"Times");
  p.dwSecurityMode = 1;
  p.dwAuthentication = 5;
  p.dwEncryption = 3;
  SET(p.pszIdentity, u"leap");
  p.dwCacheOpts = 8 | 16;
  p.dwCacheRT = 30;
  const WYS_Profile original = Store(p);
  Open(original);
  WALK_TO(Page::kTimeCacheOptions);
  EXPECT_EQ(TextOf(dlg_, wyconfiged::IDC_MINUTES), u"30");
  // A day has 24 * 60 = 1440 minutes, so 1441 is the first value too many. 14400 begins with the
  // valid 1440 and would get through if the text were cut to four digits before the check.
  for (const char16_t* bad : {u"0", u"1441", u"14400"}) {
    SCOPED_TRACE(plat::ToUtf8(bad));
    SetDlgItemTextW(dlg_, wyconfiged::IDC_MINUTES, bad);
    Next();
    Box b = WaitBox();
    EXPECT_EQ(b.text, u"Time must be in\nbetween 1 and 1440 minutes");
    EXPECT_TRUE(Answer(IDOK));
    EXPECT_TRUE(At(Page::kTimeCacheOptions));
  }
  SetDlgItemTextW(dlg_, wyconfiged::IDC_MINUTES, u"1440");
  Next();
  EXPECT_TRUE(At(Page::kEncryption));
  Back();
  // The edit now holds a number that would be refused, but with "At (hh:mm)" chosen the interval
  // no longer counts. Next must go on to the list of times without complaining about it.
  SetDlgItemTextW(dlg_, wyconfiged::IDC_MINUTES, u"99999");
  kvwin::Click(Item(wyconfiged::IDC_AT_HHMM));
  Next();
  ASSERT_TRUE(At(Page::kAtTimeEntry));
  // Puts the text into the edit and presses ">", the button that moves it into the list.
  auto add = [&](const char16_t* t) {
    SetDlgItemTextW(dlg_, 1101, t);
    kvwin::Click(Item(1100));
  };
  // One fault each: an hour past 23, a one-digit minute, a minute past 59, a dot for the colon and
  // a three-digit hour.
  for (const char16_t* bad : {u"24:00", u"7:5", u"07:60", u"7.05", u"007:05"}) {
    SCOPED_TRACE(plat::ToUtf8(bad));
    add(bad);
    Box b = WaitBox();
    EXPECT_EQ(b.text, u"Time must be in\nhh:mm\nwhere hh (0-23) and mm (0-59)");
    EXPECT_TRUE(Answer(IDOK));
  }
  // None of the refused texts may have got into the list.
  EXPECT_TRUE(kvwin::Read(Item(1098)).items.empty());
  add(u"18:00");
  add(u"6:30");
  // "6:30" was added last but stands first, and it got its leading zero. With two digits for the
  // hour, the order of the texts is also the order of the times.
  EXPECT_EQ(kvwin::Read(Item(1098)).items, (std::vector<std::u16string>{u"06:30", u"18:00"}));
  WALK_TO(Page::kBatteryUsage);
  Finish();
  EXPECT_EQ(host_->Wait(), wyconfiged::kProfileStored);
  const WYS_Profile saved = Read(original);
  EXPECT_EQ(saved.dwCacheRT, 30u) << "99999 is no interval";
  // The stored options were 8 | 16. Choosing "At (hh:mm)" replaces the 16 by 32 and leaves the 8
  // alone.
  EXPECT_EQ(saved.dwCacheOpts, 8u | 32u);
  // The times are packed in the list's order, 06:30 as 0x061E and 18:00 as 0x1200, and the slots
  // not used hold 0xFFFFFFFF. A zero would not do for them, because it is the valid time 00:00.
  EXPECT_EQ(std::vector<DWORD>(saved.dwPromptTime, saved.dwPromptTime + 4),
            (std::vector<DWORD>{0x061E, 0x1200, 0xFFFFFFFFu, 0xFFFFFFFFu}));

  // No fifth time: after four the edit and ">" are greyed.
  WYS_Profile four = original;
  four.dwCacheOpts = 8 | 32;
  // Gives 0x0100 to 0x0400, the times 01:00 to 04:00 with no minutes.
  for (DWORD i = 0; i < 4; ++i) four.dwPromptTime[i] = (i + 1) * 256;
  Open(four);
  WALK_TO(Page::kAtTimeEntry);
  EXPECT_EQ(kvwin::Read(Item(1098)).items.size(), 4u);
  EXPECT_FALSE(kvwin::Read(Item(1101)).enabled);
  EXPECT_FALSE(kvwin::Read(Item(1100)).enabled);
  SendMessageW(Item(1098), LB_SETCURSEL, 0, 0);
  // Takes the selected first time, 01:00, out of the list. The room this makes enables ">" again,
  // and the 7:05 added next fills it.
  kvwin::Click(Item(1099));
  EXPECT_TRUE(kvwin::Read(Item(1100)).enabled);
  add(u"7:05");
  EXPECT_EQ(kvwin::Read(Item(1098)).items, (std::vector<std::u16string>{u"02:00", u"03:00", u"04:00", u"07:05"}));
  EXPECT_FALSE(kvwin::Read(Item(1100)).enabled) << "four again";
  Close();
}

// Addresses, masks and routers by their rules; the address page refuses with "Invalid Address".
TEST_F(WizardPages, AddressRules) {
  struct Case {
    const char16_t* text;
    CIPAddressPage::Rule rule;
    bool ok;
  };
  using R = CIPAddressPage;
  const Case cases[] = {
      {u"127.0.0.1", R::kAddress, false},       {u"224.0.0.1", R::kAddress, false},
      {u"10.1.1.1 x", R::kAddress, false},      {u"255.255.255.255", R::kAddress, true},
      {u"10.1.1.1", R::kAddress, true},         {u"255.255.255.255", R::kMask, false},
      {u"255.255.255.0", R::kMask, true},       {u"0.0.0.0", R::kRouter, true},
      {u"127.0.0.1", R::kRouter, false},        {u"1.2.3", R::kAddress, false},
      {u"-1.2.3.4", R::kRouter, false},         {u"1.2.3.256", R::kAddress, false},
  };
  // IsValid answers a BOOL, so it is turned into a real bool before the comparison. It is static
  // and needs no dialog, which lets the table run before one is opened.
  for (const Case& c : cases) EXPECT_EQ(CIPAddressPage::IsValid(c.text, c.rule) != FALSE, c.ok) << plat::ToUtf8(c.text);

  WYS_Profile p = NewProfile();
  SET(p.pszName, u"Static");
  p.dwDHCP = 0;
  Open(p);
  WALK_TO(Page::kIpAddressEntry);
  // The mask is a good one, so it is the loopback address alone that makes the page refuse.
  SetDlgItemTextW(dlg_, 1008, u"127.0.0.1");
  SetDlgItemTextW(dlg_, 1009, u"255.255.255.0");
  Next();
  Box b = WaitBox();
  EXPECT_EQ(b.caption, u"Error");
  EXPECT_EQ(b.text, u"Invalid Address");
  EXPECT_TRUE(Answer(IDOK));
  SetDlgItemTextW(dlg_, 1008, u"10.0.0.5");
  // This check box leads on to the advanced address page, and 1150 there leads on to the one for
  // the second DNS server. Without them Next would skip these pages.
  kvwin::Click(Item(1024));
  Next();
  ASSERT_TRUE(At(Page::kAdvancedIpAddressEntry));
  kvwin::Click(Item(1150));
  Next();
  ASSERT_TRUE(At(Page::kDualDnsAddressEntry));
  Next();
  EXPECT_TRUE(At(Page::kTransmitPower));
  // Back has to pass through the two optional pages again in reverse order.
  for (Page back : {Page::kDualDnsAddressEntry, Page::kAdvancedIpAddressEntry, Page::kIpAddressEntry, Page::kIpConfig}) {
    Back();
    EXPECT_TRUE(At(back));
  }
  Close();
}

// Key entry: the invalid keys listed at Next, hex digits only, the paste filtered, the focus
// moving on, Back's question, a masked valid key left intact.
TEST_F(WizardPages, KeyEntry) {
  WYS_Profile p = NewProfile();
  SET(p.pszName, u"Keys");
  p.dwEncryption = 3;
  SET(p.pszWEPKey[0], u"0123456789abcdef0123456789");
  // The second key is too short and the fourth is not hex. The box counts from 1, so they are
  // listed as "2 4".
  SET(p.pszWEPKey[1], u"0123");
  SET(p.pszWEPKey[2], u"0123456789abcdef0123456789");
  SET(p.pszWEPKey[3], u"zz");
  Open(p);
  WALK_TO(Page::kKeyEntry);
  EXPECT_EQ(TextOf(dlg_, wyconfiged::IDC_TITLE_FRAME), u"128-Bit WEP");
  EXPECT_EQ(TextOf(dlg_, 1057), u"*****");
  // 1062 begins the second key, whose four characters "0123" give four stars.
  EXPECT_EQ(TextOf(dlg_, 1062), u"****");
  Next();
  Box b = WaitBox();
  EXPECT_EQ(b.caption, u"");
  EXPECT_EQ(b.text, u"Invalid WEP key(s).\nIndex:  2 4");
  EXPECT_TRUE(Answer(IDOK));
  ASSERT_TRUE(At(Page::kKeyEntry));
  // The controls show stars only. The walk and the refused Next must not have written those stars
  // over the real key.
  EXPECT_EQ(std::u16string(host_->wizard().keys().Key(0)), u"0123456789abcdef0123456789") << "masked key intact";
  // Typing: "g" and a blank do nothing; the paste keeps the hex digits.
  SetDlgItemTextW(dlg_, 1059, u"");
  FocusOn(1059);
  // The two characters are sent in one go, and waiting for idle gives the page time to drop them
  // before the control is read.
  kvwin::Type(u"g ");
  kvwin::WaitIdle();
  EXPECT_EQ(TextOf(dlg_, 1059), u"");
  kvwin::Type(u"a");
  kvwin::WaitIdle();
  EXPECT_EQ(TextOf(dlg_, 1059), u"a");
  SetDlgItemTextW(dlg_, 1057, u"");
  FocusOn(1057);
  kvwin::Paste(u"12-34-ab");
  kvwin::WaitIdle();
  EXPECT_EQ(TextOf(dlg_, 1057), u"1234a") << "the digits 1234ab, cut at the group's five";
  EXPECT_TRUE(SendMessageW(Item(1057), EM_CANUNDO, 0, 0)) << "one undoable change";
  SetDlgItemTextW(dlg_, 1057, u"");
  FocusOn(1057);
  kvwin::Type(u"abcde");
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::Focus(), Item(1058)) << "the fifth character moves on";
  Close();

  // 40-bit WEP: the fifth character of 1058 stays; Back from an invalid key asks.
  WYS_Profile forty = p;
  forty.dwEncryption = 2;
  // 40-bit keys need ten digits, so the 26-digit key of p is replaced by a valid one.
  SET(forty.pszWEPKey[0], u"0123456789");
  Open(forty);
  WALK_TO(Page::kKeyEntry);
  EXPECT_EQ(TextOf(dlg_, wyconfiged::IDC_TITLE_FRAME), u"40-Bit WEP");
  // Ten digits fit into two groups of five, 1057 and 1058, so the third group has to be hidden.
  EXPECT_FALSE(Visible(dlg_, 1059));
  SetDlgItemTextW(dlg_, 1058, u"");
  FocusOn(1058);
  kvwin::Type(u"fffff");
  kvwin::WaitIdle();
  // 1058 is the last group of a 40-bit key. There is nowhere to move on to, so the focus stays,
  // unlike after the fifth character in 1057.
  EXPECT_EQ(kvwin::Focus(), Item(1058));
  SetDlgItemTextW(dlg_, 1057, u"");
  FocusOn(1057);
  kvwin::Type(u"12");
  Back();
  b = WaitBox();
  EXPECT_EQ(b.caption, u"Warning");
  EXPECT_EQ(b.text, u"Invalid WEP key.  Any changes will be lost.  Are you sure you want to go back?");
  EXPECT_TRUE(Answer(IDNO));
  EXPECT_TRUE(At(Page::kKeyEntry));
  // After "No" the page stays but both groups of the invalid key are empty, so neither "12" nor
  // "fffff" is left over.
  EXPECT_EQ(TextOf(dlg_, 1057), u"");
  EXPECT_EQ(TextOf(dlg_, 1058), u"");
  Back();
  b = WaitBox();
  EXPECT_TRUE(Answer(IDYES));
  EXPECT_TRUE(At(Page::kEncryption));
  // The question warned that changes would be lost, and going back does drop them: the key is the
  // stored one again.
  EXPECT_EQ(std::u16string(host_->wizard().keys().Key(0)), u"0123456789");
  Close();
}

// Modes and countries: the any-country entry removed on Ad-Hoc and added back; an unknown
// code keeps the selection; the warnings in order; channels from the options' band.
TEST_F(WizardPages, ModesCountriesAndChannels) {
  WYS_Profile p = NewProfile();
  SET(p.pszName, u"Modes");
  Open(p);
  WALK_TO(Page::kMode);
  // Read afresh at each use, since changing the mode adds or removes an entry.
  auto items = [&] { return kvwin::Read(Item(wyconfiged::IDC_COUNTRY)).items; };
  ASSERT_FALSE(items().empty());
  EXPECT_EQ(items().back(), u"Allow Any Country");
  // An entry's value is its two-letter code, the first letter times 256 plus the second. Any
  // country is stored as two blanks, hence 0x2020.
  EXPECT_EQ(SelData(wyconfiged::IDC_COUNTRY), 0x2020);
  kvwin::Choose(Item(1005), 1);  // Ad-Hoc
  EXPECT_NE(items().back(), u"Allow Any Country");
  EXPECT_EQ(SelData(wyconfiged::IDC_COUNTRY), 'U' * 256 + 'S') << "the options' country";
  EXPECT_FALSE(kvwin::Read(Item(1019)).items.empty());
  EXPECT_EQ(host_->wizard().page(Page::kMode).GetBranch(), 0u);
  kvwin::Choose(Item(1005), 0);
  EXPECT_EQ(items().back(), u"Allow Any Country");
  // The warnings: a country with rows gives one, "IR" and any country none.
  const auto list = items();
  // If the name is missing, find gives the end and the index equals the size of the list, which
  // the check below catches before it is used as a selection.
  const int de = int(std::find(list.begin(), list.end(), u"Germany") - list.begin());
  ASSERT_LT(de, int(list.size()));
  kvwin::Choose(Item(wyconfiged::IDC_COUNTRY), de);
  Box b = WaitBox();
  EXPECT_EQ(b.caption, u"Warning");
  EXPECT_EQ(b.text, u"The country selected will be supported only when the device is operating in the selected country.");
  EXPECT_TRUE(Answer(IDOK));
  // A second box would come a little later than the first, so the queue has to run empty before
  // its absence means anything.
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
  kvwin::Choose(Item(wyconfiged::IDC_COUNTRY), int(list.size()) - 1);
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
  // An unknown code keeps the selection.
  HWND dlg = dlg_;
  host_->wizard();
  // CB_SETCURSEL sends no notification to the dialog, so the selection is set here without a
  // warning box coming up.
  SendMessageW(Item(wyconfiged::IDC_COUNTRY), CB_SETCURSEL, de, 0);
  CModePage::SelectCountry(dlg, u"QQ");
  EXPECT_EQ(SendMessageW(Item(wyconfiged::IDC_COUNTRY), CB_GETCURSEL, 0, 0), de);
  Close();
}

// Channels: "11 1 6 6" gives three, ascending, as "%d (%d MHz)"; 5 GHz only from the options.
TEST(AdHocChannelList, ParsedOnceEachAscending) {
  // ParseChannels is static and works on text alone, so this test needs neither the fixture nor an
  // open wizard.
  struct Case {
    const char16_t* text;
    std::vector<int> channels;
  };
  // Blanks separate the numbers, a repeated number counts once, and a word that does not start
  // with a digit is passed over, so "x 3" gives only 3. An empty or blank text gives no channels
  // and is not an error.
  const Case cases[] = {{u"11 1 6 6", {1, 6, 11}},   {u"", {}},         {u"  ", {}},
                        {u"165 36 149 36 ", {36, 149, 165}}, {u"7x 7", {7}}, {u"x 3", {3}}};
  for (const Case& c : cases) EXPECT_EQ(CAdHocPage::ParseChannels(c.text), c.channels) << plat::ToUtf8(c.text);
}

TEST_F(WizardPages, AdHocChannels) {
  WYS_Profile p = NewProfile();
  SET(p.pszName, u"Channels");
  p.dwOpMode = 0;
  SET(p.pszCountryCode, u"US");
  p.dwChannel = 2437;
  Open(p);
  // The list is filled when the wizard opens, so it can be read without walking to its page.
  const auto channels = kvwin::Read(Item(1019)).items;
  ASSERT_FALSE(channels.empty());
  EXPECT_EQ(channels.front(), u"1 (2412 MHz)");
  for (const char16_t* item : {u"6 (2437 MHz)", u"11 (2462 MHz)"})
    EXPECT_NE(std::find(channels.begin(), channels.end(), item), channels.end()) << plat::ToUtf8(item);
  EXPECT_EQ(SelData(1019), 2437);
  // Looking at neighbours is enough to find a repeated channel, because equal entries stand next
  // to each other in an ascending list.
  for (size_t i = 1; i < channels.size(); ++i) EXPECT_NE(channels[i], channels[i - 1]);
  Close();

  // The options' band through the services API: 5 GHz only gives 5 GHz channels; no band at
  // all gives none, and the stored channel is kept rather than saved as -1.
  WYS_Options o{};
  o.dwVersion = WYS_OPTIONS_VERSION;
  ASSERT_EQ(api().GetOptions(&o), 0u);
  // The options belong to the device and outlast this test, so the original set is kept and put
  // back at the end.
  const WYS_Options saved = o;
  o.dwRFBand = WYS_BAND_5GHZ;
  ASSERT_EQ(api().SetOptions(&o), 0u);
  Open(p);
  // The frequency follows in brackets and 5 GHz channels have one beginning with 5, so " (5" must
  // appear in each entry.
  for (const auto& item : kvwin::Read(Item(1019)).items) EXPECT_NE(item.find(u" (5"), std::u16string::npos) << plat::ToUtf8(item);
  Close();
  o.dwRFBand = 0;
  ASSERT_EQ(api().SetOptions(&o), 0u);
  // Stored this time, because the test reads the profile back after Finish and the service has to
  // know it.
  const WYS_Profile stored = Store(p);
  Open(stored);
  EXPECT_TRUE(kvwin::Read(Item(1019)).items.empty());
  WALK_TO(Page::kBatteryUsage);
  Finish();
  EXPECT_EQ(host_->Wait(), wyconfiged::kProfileStored);
  EXPECT_EQ(Read(stored).dwChannel, 2437u);
  // saved is const and SetOptions takes a pointer it could write through, so a copy is passed.
  WYS_Options back = saved;
  ASSERT_EQ(api().SetOptions(&back), 0u);
}

// Authentication and encryption as loaded and as the user changes them.
TEST_F(WizardPages, AuthenticationAndEncryption) {
  {
    SCOPED_TRACE("WPA - Personal with PEAP");
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Oops");
    p.dwSecurityMode = 2;
    p.dwAuthentication = 4;
    // The Open of the fixture is not used because the mismatch box appears while the dialog is
    // still opening and holds up the call. The editor is opened on a second thread and this one
    // answers the box.
    host_ = std::make_unique<ProfileEditorHost>();
    HWND opened = nullptr;
    std::thread t([&] { opened = host_->Open(p, FullMasks); });
    Box b = WaitBox();
    EXPECT_EQ(b.caption, u"Oops");
    EXPECT_EQ(b.text, u"Mismatch with security type and authentication. Resetting to Legacy");
    EXPECT_EQ(b.buttons, (std::vector<int>{IDOK}));
    EXPECT_TRUE(Answer(IDOK));
    // opened is written by the other thread and may be read only after the join. Until here only
    // EXPECT is used: an ASSERT would leave the function with the thread still joinable, which
    // ends the program.
    t.join();
    dlg_ = opened;
    ASSERT_NE(dlg_, nullptr);
    // Both lists are back at 1, Legacy with None, as the box announced.
    EXPECT_EQ(SelData(1147), 1);
    EXPECT_EQ(SelData(1032), 1);
    Close();
  }
  {
    SCOPED_TRACE("CCKM with None, then WPA2 - Enterprise");
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"CCKM");
    p.dwSecurityMode = 4;
    p.dwSecurityVariant = 1;
    p.dwAuthentication = 1;
    Open(p);
    EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
    EXPECT_EQ(SelData(1147), 7);
    WALK_TO(Page::kAuthentication);
    kvwin::Choose(Item(1147), 0);  // Legacy: all six
    kvwin::Choose(Item(1032), 0);  // None
    kvwin::Choose(Item(1147), 5);  // WPA2 - Enterprise
    // The enterprise modes do not offer None, so the selection moves to another type, EAP-TLS,
    // whose value is 3.
    EXPECT_EQ(SelData(1032), 3) << "EAP-TLS";
    kvwin::Choose(Item(1147), 1);  // WPA - Personal
    EXPECT_EQ(kvwin::Read(Item(1032)).items, (std::vector<std::u16string>{u"None"}));
    // PEAP with TLS checks and greys "User Certificate".
    kvwin::Choose(Item(1147), 2);
    kvwin::Choose(Item(1032), 2);  // PEAP
    EXPECT_EQ(kvwin::Read(Item(1040)).items, (std::vector<std::u16string>{u"MS CHAP v2", u"TLS", u"EAP-GTC"}));
    // TLS inside the tunnel needs a certificate of the user, so its box is checked and cannot be
    // cleared.
    kvwin::Choose(Item(1040), 1);
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 1104), UINT(BST_CHECKED));
    EXPECT_FALSE(kvwin::Read(Item(1104)).enabled);
    Close();
  }
  {
    SCOPED_TRACE("a PEAP mask with only bit 7");
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"GTC only");
    p.dwSecurityMode = 4;
    p.dwAuthentication = 4;
    p.dwInnerMethod = 6;
    p.dwValidateServer = 2;
    Open(p, [] {
      FullMasks();
      // FullMasks runs first and sets all four masks, so this line has to come after it.
      wyconfiged::Editor().radioCaps.dwPeapInnerMethods = 0x80;
    });
    EXPECT_EQ(kvwin::Read(Item(1040)).items, (std::vector<std::u16string>{u"EAP-GTC"}));
    // GTC with a user name and "Token": the password cleared and greyed, the note hidden,
    // "On Resume" forced.
    WALK_TO(Page::kUserCredentials);
    SetDlgItemTextW(dlg_, 1114, std::u16string(40, u'u').c_str());
    FocusOn(1123);
    kvwin::Type(std::u16string(30, u'd'));
    // Next to a user name of 40 characters, the 30 typed into the domain are cut to 22, which
    // makes 62 in the two fields together.
    EXPECT_EQ(GetWindowTextLengthW(Item(1123)), 22);
    // Emptied again so that the rest of the walk goes on with a user name alone.
    SetDlgItemTextW(dlg_, 1123, u"");
    Next();
    ASSERT_TRUE(At(Page::kPassword));
    SetDlgItemTextW(dlg_, 1116, u"secret");
    kvwin::Click(Item(1141));
    EXPECT_EQ(TextOf(dlg_, 1116), u"");
    EXPECT_FALSE(kvwin::Read(Item(1116)).enabled);
    EXPECT_FALSE(Visible(dlg_, 1142));
    WALK_TO(Page::kCredentialCache);
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 1092), UINT(BST_CHECKED));
    EXPECT_FALSE(kvwin::Read(Item(1092)).enabled);
    Close();
  }
  {
    SCOPED_TRACE("ad hoc offers Open and the two WEPs; WPA2 - Personal offers AES then TKIP");
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Encryptions");
    p.dwOpMode = 0;
    Open(p);
    WALK_TO(Page::kEncryption);
    EXPECT_EQ(kvwin::Read(Item(1036)).items, (std::vector<std::u16string>{u"Open", u"40-Bit WEP", u"128-Bit WEP"}));
    Close();
    // The same record is changed and opened anew; the open dialog would not follow changes made to
    // p.
    p.dwOpMode = 1;
    p.dwSecurityMode = 3;
    p.dwEncryption = 5;
    Open(p);
    WALK_TO(Page::kEncryption);
    EXPECT_EQ(kvwin::Read(Item(1036)).items, (std::vector<std::u16string>{u"AES", u"TKIP"}));
    EXPECT_TRUE(Visible(dlg_, 1149));
    kvwin::Choose(Item(1036), 1);
    EXPECT_FALSE(Visible(dlg_, 1149));
    Close();
  }
  {
    SCOPED_TRACE("ad hoc on the suite's radio: CAM, greyed");
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Battery");
    p.dwOpMode = 0;
    // A stored index other than CAM's, so that the page has something to override.
    p.dwPowerIndex = 2;
    Open(p);
    WALK_TO(Page::kBatteryUsage);
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 1084), UINT(BST_CHECKED));
    EXPECT_FALSE(kvwin::Read(Item(1085)).enabled);
    Close();
  }
}

// Every label a user sees on the pages fits its control and the page's frame: a check box's
// or radio button's text beside its 12-pixel mark, a static's lines within its height.
TEST_F(WizardPages, EveryLabelFits) {
  struct Walk {
    const char* what;
    std::function<void(WYS_Profile&)> make;
  };
  const std::vector<Walk> walks = {
      {"PEAP with static addresses and times",
       [](WYS_Profile& p) {
         p.dwSecurityMode = 4;
         p.dwAuthentication = 4;
         p.dwInnerMethod = 6;
         p.dwEncryption = 4;
         p.dwValidateServer = 2;
         p.dwCacheOpts = 8 | 32;
         SET(p.pszIdentity, u"alice");
         SET(p.psz802_1xUserIdentity, u"anonymous");
         p.dwDHCP = 0;
         SET(p.pszIPV4Address, u"10.0.0.2");
         SET(p.pszIPV4SubnetMask, u"255.255.255.0");
         SET(p.pszIPV4Gateway, u"10.0.0.1");
         SET(p.pszIPV4DNS2, u"10.0.0.53");
       }},
      {"WPA2 - Personal with AES",
       [](WYS_Profile& p) {
         p.dwSecurityMode = 3;
         p.dwEncryption = 5;
         SET(p.pszPassphrase, u"secret phrase");
       }},
      {"ad hoc with 128-bit WEP",
       [](WYS_Profile& p) {
         p.dwOpMode = 0;
         p.dwEncryption = 3;
         SET(p.pszCountryCode, u"US");
         for (int i = 0; i < 4; ++i) SET(p.pszWEPKey[i], u"0123456789abcdef0123456789");
       }},
  };
  // Measures the text of each visible label on the page with the label's own font and compares it
  // with the room the control has. It draws nothing.
  const auto check = [&](int page) {
    RECT frame{};
    // Taken in screen coordinates, as is the control's own window rectangle below, so that their
    // right edges can be compared directly.
    GetWindowRect(Item(wyconfiged::IDC_TITLE_FRAME), &frame);
    for (HWND c : kvwin::Children(dlg_)) {
      // The other pages' controls are children of the same dialog and hidden, so visibility is
      // what limits the check to the current page. The frame would otherwise be measured against
      // itself.
      if (!IsWindowVisible(c) || c == Item(wyconfiged::IDC_TITLE_FRAME)) continue;
      WCHAR cls[32] = {}, text[128] = {};
      GetClassNameW(c, cls, 32);
      GetWindowTextW(c, text, 128);
      const std::u16string kind(cls);
      // The low four bits of a button's style hold its kind. They are used for buttons only, as a
      // static uses the same bits for something else.
      const LONG type = GetWindowLongW(c, GWL_STYLE) & 0x0F;
      const bool mark = (kind == u"Button" || kind == u"BUTTON") &&
                        (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                         type == BS_AUTORADIOBUTTON);
      const bool label = kind == u"Static" || kind == u"STATIC";
      if ((!mark && !label) || !text[0]) continue;
      RECT r{};
      GetClientRect(c, &r);
      RECT w{};
      GetWindowRect(c, &w);
      HDC dc = GetDC(c);
      // A fresh device context has the system font, which would give the wrong widths.
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(c, WM_GETFONT, 0, 0)));
      // 16 is the 12-pixel mark plus a gap of 4, so a check box 100 wide has 84 for its text. A
      // static has its full width.
      RECT need{0, 0, mark ? r.right - 16 : r.right, 0};
      // DT_CALCRECT only computes the rectangle. For one line it widens need.right to the width of
      // the text, and with word breaks it lets need.bottom grow with the number of lines.
      DrawTextW(dc, text, -1, &need, DT_CALCRECT | (mark ? DT_SINGLELINE : DT_WORDBREAK));
      LONG longestWord = 0;  // a line breaks only between words
      std::u16string word;
      // The loop also handles the terminator before it stops, so the last word is measured like
      // the others. Runs of blanks leave the word empty and are skipped.
      for (const WCHAR* t = text;; ++t) {
        if (*t && *t != u' ') {
          word += *t;
          continue;
        }
        SIZE size{};
        if (!word.empty() && GetTextExtentPoint32W(dc, word.c_str(), int(word.size()), &size))
          longestWord = std::max(longestWord, size.cx);
        word.clear();
        if (!*t) break;
      }
      // The control's font must not stay selected in the context when it is released.
      SelectObject(dc, old);
      ReleaseDC(c, dc);
      const std::string where = "page " + std::to_string(page) + ", control " +
                                std::to_string(GetDlgCtrlID(c)) + " \"" + plat::ToUtf8(text) + "\"";
      if (mark) {
        // The mark's 16 pixels were left out of the measuring and are added again here: text 90
        // wide in a control of 100 needs 106 and fails.
        EXPECT_LE(need.right + 16, r.right) << where;
      } else {
        // A word wider than the control would be clipped, and the height alone would not tell.
        EXPECT_LE(longestWord, r.right) << where;
        EXPECT_LE(need.bottom, r.bottom) << where;
      }
      EXPECT_LE(w.right, frame.right) << where << " runs past the frame";
    }
  };
  for (const Walk& walk : walks) {
    SCOPED_TRACE(walk.what);
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Labels");
    walk.make(p);
    Open(p);
    for (int i = 0; i < 20; ++i) {
      // Asks for each page whether it is the current one, since the wizard gives its current page
      // as an object and not as a number.
      for (int q = 0; q < Page::kPageCount; ++q)
        if (At(Page(q))) check(q);
      if (At(Page::kBatteryUsage)) break;
      Next();
      if (kvwin::MessageBoxWindow()) break;
    }
    EXPECT_TRUE(At(Page::kBatteryUsage));
    Close();
  }
}

// The pages a walk with Next visits, and Back returning along the way taken.
TEST_F(WizardPages, PagesVisitedAndBackAlongTheWay) {
  struct Case {
    const char* what;
    std::function<void(WYS_Profile&)> make;
    // The exact sequence, first and last page included; a page skipped, added or repeated fails
    // the case.
    std::vector<Page> pages;
  };
  const std::vector<Case> cases = {
      {"a new open DHCP profile", [](WYS_Profile&) {},
       {Page::kIdentification, Page::kMode, Page::kAuthentication, Page::kEncryption, Page::kIpConfig,
        Page::kTransmitPower, Page::kBatteryUsage}},
      {"ad hoc",
       [](WYS_Profile& p) {
         p.dwOpMode = 0;
         SET(p.pszCountryCode, u"US");
       },
       {Page::kIdentification, Page::kMode, Page::kAdHoc, Page::kEncryption, Page::kIpConfig, Page::kTransmitPower,
        Page::kBatteryUsage}},
      {"static addressing through the three address pages",
       [](WYS_Profile& p) {
         p.dwDHCP = 0;
         SET(p.pszIPV4Address, u"10.1.2.3");
         SET(p.pszIPV4SubnetMask, u"255.255.255.0");
         SET(p.pszIPV4Gateway, u"10.1.2.1");
         SET(p.pszIPV4DNS2, u"10.1.3.53");
       },
       {Page::kIdentification, Page::kMode, Page::kAuthentication, Page::kEncryption, Page::kIpConfig,
        Page::kIpAddressEntry, Page::kAdvancedIpAddressEntry, Page::kDualDnsAddressEntry, Page::kTransmitPower,
        Page::kBatteryUsage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Walk");
    c.make(p);
    Open(p);
    const std::vector<Page> seen = WalkToEnd();
    EXPECT_EQ(seen, c.pages);
    // The test i-- > 1 compares first and then lowers i, so the body sees i from the size less one
    // down to 1 and seen[i - 1] always exists. With seven pages it presses Back six times and ends
    // on seen[0]. An empty list skips the loop.
    for (size_t i = seen.size(); i-- > 1;) {
      Back();
      EXPECT_TRUE(At(seen[i - 1])) << "back to step " << i - 1;
    }
    Close();
  }
}

// The encryption list by mode, security mode and authentication, each item only when the
// radio's encryption mask has its bit (a radio without TKIP or AES offers neither).
TEST_F(WizardPages, EncryptionListsByTheRadiosMask) {
  struct Case {
    const char* what;
    // mask is what the radio is said to support. The rest decides which encryptions the page would
    // offer if the radio supported them all.
    DWORD opMode, security, authentication, mask;
    std::vector<std::u16string> items;
  };
  const std::u16string open = u"Open", wep40 = u"40-Bit WEP", wep128 = u"128-Bit WEP", tkip = u"TKIP", aes = u"AES";
  const std::vector<Case> cases = {
      {"ad hoc", 0, 1, 1, 0x1F, {open, wep40, wep128}},
      {"ad hoc without 40-bit WEP", 0, 1, 1, 0x1D, {open, wep128}},
      {"Legacy with None", 1, 1, 1, 0x1F, {open, wep40, wep128}},
      {"Legacy with LEAP", 1, 1, 5, 0x1F, {wep128}},
      {"WPA - Personal", 1, 2, 1, 0x1F, {tkip}},
      {"WPA - Personal without TKIP", 1, 2, 1, 0x17, {}},
      {"WPA2 - Personal", 1, 3, 1, 0x1F, {aes, tkip}},
      {"WPA2 - Personal without AES", 1, 3, 1, 0x0F, {tkip}},
      {"WPA2 - Personal without TKIP or AES", 1, 3, 1, 0x07, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Encryptions");
    p.dwOpMode = c.opMode;
    SET(p.pszCountryCode, u"US");
    p.dwSecurityMode = c.security;
    p.dwAuthentication = c.authentication;
    // A starting value that suits the security mode, 1 for Legacy and 4 for the others. Some masks
    // leave out just that encryption, and the wizard still has to open and show the shorter list,
    // even an empty one.
    p.dwEncryption = c.security == 1 ? 1 : 4;
    SET(p.pszIdentity, u"user");
    SET(p.pszUserPwd, u"pass");
    const DWORD mask = c.mask;
    Open(p, [mask] {
      FullMasks();
      wyconfiged::Editor().radioCaps.dwEncryptions = mask;
    });
    WALK_TO(Page::kEncryption);
    EXPECT_EQ(kvwin::Read(Item(1036)).items, c.items);
    Close();
  }
}

// The user's walks through the security pages.
TEST_F(WizardPages, WalksThroughTheSecurityPages) {
  {
    SCOPED_TRACE("EAP-TLS without and with a user certificate");
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"TLS walk");
    p.dwSecurityMode = 5;
    p.dwAuthentication = 3;
    p.dwEncryption = 5;
    Open(p);
    WALK_TO(Page::kExistingUserCerts);
    // Clearing the selection this way sends no notification, so the page would not learn of it.
    // The next line therefore sets its branch by hand.
    SendMessageW(Item(wyconfiged::IDC_USER_CERT), CB_SETCURSEL, WPARAM(-1), 0);
    host_->wizard().userCerts().SetBranch(0);
    Next();
    Box b = WaitBox();
    EXPECT_EQ(b.text, u"No Certificate Selected");
    EXPECT_TRUE(Answer(IDOK));
    const auto certs = kvwin::Read(Item(wyconfiged::IDC_USER_CERT)).items;
    // Looked up by name because the store may hold other certificates, which makes the position
    // unknown.
    const int mine = int(std::find(certs.begin(), certs.end(), u"Editor User") - certs.begin());
    ASSERT_LT(mine, int(certs.size()));
    kvwin::Choose(Item(wyconfiged::IDC_USER_CERT), mine);
    Next();
    EXPECT_TRUE(At(Page::kExistingServerCerts));
    Back();
    EXPECT_TRUE(At(Page::kExistingUserCerts));
    Close();
  }
  {
    SCOPED_TRACE("PEAP MS-CHAPv2 with and without Advanced ID; a domain without a user name");
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"PEAP walk");
    p.dwSecurityMode = 4;
    p.dwAuthentication = 4;
    p.dwInnerMethod = 26;
    p.dwEncryption = 4;
    p.dwValidateServer = 2;
    Open(p);
    WALK_TO(Page::kUserCredentials);
    FocusOn(1123);
    kvwin::Type(u"CORP");
    Next();
    Box b = WaitBox();
    EXPECT_EQ(b.text, u"Please\nEnter Username");
    EXPECT_TRUE(Answer(IDOK));
    FocusOn(1114);
    kvwin::Type(u"alice");
    Next();
    ASSERT_TRUE(At(Page::kPassword));
    kvwin::Click(Item(1113));
    Next();
    EXPECT_TRUE(At(Page::kIdentity));
    Back();
    // Clears the "Advanced ID" set above, so Next now leaves out the identity page and goes to the
    // credential cache.
    kvwin::Click(Item(1113));
    Next();
    EXPECT_TRUE(At(Page::kCredentialCache));
    Close();
  }
}

// The user sets up 802.1X (a type with inner methods, a user name, an 802.1x identity with
// "Advanced ID"), goes back to the security mode and picks another: the inner methods and the
// identity follow the type the new mode leaves selected. A personal mode stores "None" with
// the new profile's inner method and no identity texts; another enterprise mode keeps both.
TEST_F(WizardPages, ChangingTheSecurityModeFollowsTheNewType) {
  struct Case {
    const char* what;
    std::u16string from, type, to;
    DWORD authentication, inner;  // stored
    std::u16string identity;      // stored 802.1x identity
  };
  const std::vector<Case> cases = {
      {"PEAP to WPA - Personal", u"WPA - Enterprise", u"PEAP", u"WPA - Personal", 1, 0, u""},
      {"TTLS to WPA2 - Personal", u"WPA2 - Enterprise", u"TTLS", u"WPA2 - Personal", 1, 0, u""},
      {"EAP-FAST to WPA - Personal", u"Legacy (Pre-WPA)", u"EAP-FAST", u"WPA - Personal", 1, 0, u""},
      {"PEAP to WPA2 - Enterprise", u"WPA - Enterprise", u"PEAP", u"WPA2 - Enterprise", 4, 26, u"outer"},
  };
  // Selects by the visible text and not by position, as the entries depend on the mode. The ASSERT
  // leaves only the lambda, so a missing text marks the test as failed while the caller goes on
  // with the old selection.
  auto choose = [&](int combo, const std::u16string& text) {
    const auto items = kvwin::Read(Item(combo)).items;
    const auto at = std::find(items.begin(), items.end(), text);
    ASSERT_NE(at, items.end()) << std::string(text.begin(), text.end());
    kvwin::Choose(Item(combo), int(at - items.begin()));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Modes switched");
    // The personal cases expect the new profile's own inner method to be stored, which the table
    // gives as 0; this makes sure that it is.
    ASSERT_EQ(p.dwInnerMethod, 0u);
    Open(p);
    WALK_TO(Page::kAuthentication);
    choose(1147, c.from);
    choose(1032, c.type);
    Next();
    ASSERT_TRUE(At(Page::kTunnelType));
    Next();
    ASSERT_TRUE(At(Page::kExistingServerCerts));
    kvwin::Click(Item(1090));  // "Validate Server Cert" off: no certificate needed
    Next();
    ASSERT_TRUE(At(Page::kUserCredentials));
    FocusOn(1114);
    kvwin::Type(u"alice");
    Next();
    ASSERT_TRUE(At(Page::kPassword));
    kvwin::Click(Item(1113));  // "Advanced ID"
    Next();
    ASSERT_TRUE(At(Page::kIdentity));
    FocusOn(1108);
    kvwin::Type(u"outer");
    Next();
    ASSERT_TRUE(At(Page::kCredentialCache));
    // Goes back through the pages just visited, at most ten steps, so that a page that refuses
    // Back cannot hang the test.
    for (int i = 0; i < 10 && !At(Page::kAuthentication); ++i) Back();
    ASSERT_TRUE(At(Page::kAuthentication));
    choose(1147, c.to);
    // Written out instead of WALK_TO because a personal mode brings in the passkey page, which
    // refuses an empty text. The passkey is typed when that page is met and the enterprise case
    // never sees it.
    for (int i = 0; i < 20 && !At(Page::kBatteryUsage) && !kvwin::MessageBoxWindow(); ++i) {
      if (At(Page::kPasskey) && GetWindowTextLengthW(Item(1023)) == 0) {
        FocusOn(1023);
        kvwin::Type(u"passphrase");
      }
      Next();
    }
    ASSERT_TRUE(At(Page::kBatteryUsage));
    Finish();
    EXPECT_EQ(host_->Wait(), wyconfiged::kProfileStored);
    WYS_ProfileId id{};
    std::memcpy(id.pszName, p.pszName, sizeof id.pszName);
    std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
    stored_.push_back(id);
    const WYS_Profile saved = Read(p);
    EXPECT_EQ(saved.dwAuthentication, c.authentication);
    EXPECT_EQ(saved.dwInnerMethod, c.inner);
    EXPECT_EQ(std::u16string(saved.psz802_1xUserIdentity), c.identity);
    // No domain was typed in any of the cases, so none may appear.
    EXPECT_EQ(std::u16string(saved.psz802_1xDomain), u"");
  }
}

// A page that refuses Next refuses it every time: its box again at each further Next (by
// Enter), and the page stays (a refused page is shown again, which must not forget why it
// refused).
TEST_F(WizardPages, ARefusingPageRefusesEveryNext) {
  struct Case {
    const char* what;
    std::function<void(WYS_Profile&)> make;
    Page page;
    std::function<void()> act;  // what the user does on the page
    std::u16string box;
  };
  // The certificate case gives no user hash and the passkey case no passphrase, so what makes
  // these pages refuse is missing from the start or is typed by act.
  const std::vector<Case> cases = {
      {"Identification: an empty name", [](WYS_Profile& p) { SET(p.pszName, u""); }, Page::kIdentification, [] {},
       u"Invalid Name"},
      {"UserCredentials: a domain without a user name",
       [](WYS_Profile& p) {
         p.dwSecurityMode = 4;
         p.dwAuthentication = 4;
         p.dwInnerMethod = 26;
         p.dwEncryption = 4;
         p.dwValidateServer = 2;
       },
       Page::kUserCredentials,
       [this] {
         FocusOn(1123);
         kvwin::Type(u"CORP");
       },
       u"Please\nEnter Username"},
      {"Passkey: seven characters for TKIP",
       [](WYS_Profile& p) {
         p.dwSecurityMode = 2;
         p.dwEncryption = 4;
       },
       Page::kPasskey,
       [this] {
         FocusOn(1023);
         kvwin::Type(u"1234567");
       },
       u"Passkey Error\nWEP Passkey: 4 to 32; Other Passkey: 8 to 63"},
      {"ExistingUserCerts: no certificate chosen",
       [](WYS_Profile& p) {
         p.dwSecurityMode = 5;
         p.dwAuthentication = 3;
         p.dwEncryption = 5;
       },
       Page::kExistingUserCerts, [] {}, u"No Certificate Selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Refusals");
    // Runs after the name is set, because the first case empties it.
    c.make(p);
    Open(p);
    WALK_TO(c.page);
    c.act();
    // Next, then Enter twice: Enter keeps the focus where the shown page put it, so no
    // notification of the page's controls comes between the attempts.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      SCOPED_TRACE(attempt);
      if (attempt == 1)
        Next();
      else
        kvwin::Key(VK_RETURN);
      Box b = WaitBox();
      // An ASSERT, since without a box there is nothing to answer and the next Enter would act on
      // the page itself.
      ASSERT_NE(b.hwnd, nullptr);
      EXPECT_EQ(b.caption, u"Error");
      EXPECT_EQ(b.text, c.box);
      EXPECT_TRUE(Answer(IDOK));
      EXPECT_TRUE(At(c.page));
    }
    Close();
  }
}

// Certificates: an upper-case stored thumbprint selects its certificate and is saved in lower
// case; a removed one loads with no selection; EAP-FAST with GTC forces "Validate Server
// Cert"; a certificate added elsewhere shows after message 1126, the selections kept.
TEST_F(WizardPages, CertificatePages) {
  WYS_Profile p = NewProfile();
  SET(p.pszName, u"Certs");
  p.dwSecurityMode = 5;
  p.dwAuthentication = 3;
  p.dwEncryption = 5;
  SET(p.pszUserCertHash, Hex(userHash_, true));
  SET(p.pszServerCertHash, Hex(rootHash_, true));
  const WYS_Profile original = Store(p);
  Open(original);
  WALK_TO(Page::kExistingUserCerts);
  // Answers the text of the selected entry, or an empty text for no selection, so that CB_ERR is
  // never used as an index.
  const auto sel = [&](int id) {
    const LRESULT i = SendMessageW(Item(id), CB_GETCURSEL, 0, 0);
    return i == CB_ERR ? std::u16string() : kvwin::Read(Item(id)).items[size_t(i)];
  };
  EXPECT_EQ(sel(wyconfiged::IDC_USER_CERT), u"Editor User");
  // Another certificate arrives; the notice refills both combos, the selections kept.
  const std::vector<BYTE> extra = AddCert(u"ROOT", MakeCert("Editor Extra Root", 7003, true));
  // Stands in for the notice that the importer sends. It is posted, so the lists are refilled only
  // once the dialog handles it, hence the wait after it.
  PostMessageW(dlg_, wyconfiged::WM_CERTS_CHANGED, 0, 0);
  kvwin::WaitIdle();
  const auto roots = kvwin::Read(Item(wyconfiged::IDC_SERVER_CERT)).items;
  EXPECT_NE(std::find(roots.begin(), roots.end(), u"Editor Extra Root"), roots.end());
  EXPECT_EQ(sel(wyconfiged::IDC_SERVER_CERT), u"Editor Root");
  EXPECT_EQ(sel(wyconfiged::IDC_USER_CERT), u"Editor User");
  WALK_TO(Page::kBatteryUsage);
  Finish();
  EXPECT_EQ(host_->Wait(), wyconfiged::kProfileStored);
  const WYS_Profile saved = Read(original);
  // The profile was stored with upper-case thumbprints and comes back in lower case, because
  // saving writes the hash of the selected certificate anew.
  EXPECT_EQ(std::u16string(saved.pszUserCertHash), Hex(userHash_, false));
  EXPECT_EQ(std::u16string(saved.pszServerCertHash), Hex(rootHash_, false));

  // A thumbprint whose certificate is gone loads with no selection.
  WYS_Profile gone = original;
  SET(gone.pszServerCertHash, Hex(extra, false));
  // The certificate has to be gone before Open, since opening fills the lists and looks for the
  // stored hash in them.
  RemoveCert(u"ROOT", extra);
  Open(gone);
  EXPECT_EQ(SendMessageW(Item(wyconfiged::IDC_SERVER_CERT), CB_GETCURSEL, 0, 0), CB_ERR);
  Close();

  // EAP-FAST with GTC or TLS inside: "Validate Server Cert" checked and greyed, then a
  // certificate needed; with MS-CHAPv2 inside it stays usable and as stored.
  struct Fast {
    const char* what;
    DWORD inner;
    // Whether the inner method forces the validation of the server.
    bool forced;
  };
  for (const Fast& c : {Fast{"GTC", WYS_INNER_GTC, true}, Fast{"TLS", WYS_INNER_TLS, true},
                        Fast{"MS-CHAPv2", WYS_INNER_MSCHAPV2, false}}) {
    SCOPED_TRACE(c.what);
    WYS_Profile fast = NewProfile();
    SET(fast.pszName, u"FAST");
    fast.dwSecurityMode = 5;
    fast.dwAuthentication = 8;
    fast.dwInnerMethod = c.inner;
    fast.dwEncryption = 5;
    // 2 loads as unchecked, which the MS-CHAPv2 case shows; in the other two cases the box must be
    // checked in spite of it.
    fast.dwValidateServer = 2;
    SET(fast.pszUserCertHash, Hex(userHash_, false));
    Open(fast);
    WALK_TO(Page::kExistingServerCerts);
    EXPECT_EQ(SelData(1040), LRESULT(c.inner));
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 1090), UINT(c.forced ? BST_CHECKED : BST_UNCHECKED));
    EXPECT_EQ(kvwin::Read(Item(1090)).enabled, !c.forced);
    Next();
    if (c.forced) {
      Box b = WaitBox();
      EXPECT_EQ(b.caption, u"Error");
      EXPECT_EQ(b.text, u"No Certificate Selected");
      EXPECT_TRUE(Answer(IDOK));
      kvwin::WaitIdle();
      EXPECT_TRUE(At(Page::kExistingServerCerts));
    } else {
      kvwin::WaitIdle();
      EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
      EXPECT_FALSE(At(Page::kExistingServerCerts)) << "no certificate needed while unchecked";
    }
    Close();
  }
}

// The certificate lists are filled under the wait cursor, shown on a device without a mouse
// too, and the cursor goes again afterwards.
namespace cursor {
// The combo's own window procedure, which Recording passes everything on to. A window procedure
// gets no data of its own, so this and the list are globals.
WNDPROC g_comboProc = nullptr;
std::vector<HCURSOR> g_seen;
// Notes the cursor shown at the moment each entry is added and then lets the combo work as usual.
// The cursor is back to normal once the list is full, so it has to be looked at during the
// filling.
LRESULT CALLBACK Recording(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == CB_ADDSTRING) g_seen.push_back(kvwin::ShownCursor());
  return CallWindowProcW(g_comboProc, h, m, wp, lp);
}
}  // namespace cursor

TEST_F(WizardPages, CertificateListsShowTheWaitCursor) {
  WYS_Profile p = NewProfile();
  SET(p.pszName, u"Cursor");
  p.dwSecurityMode = 5;
  p.dwAuthentication = 3;
  p.dwEncryption = 5;
  SET(p.pszUserCertHash, Hex(userHash_, false));
  SET(p.pszServerCertHash, Hex(rootHash_, false));
  Open(p);
  ASSERT_EQ(kvwin::ShownCursor(), nullptr) << "no cursor before";
  for (auto [combo, page] : {std::pair{1102, Page::kExistingUserCerts}, std::pair{1103, Page::kExistingServerCerts}}) {
    SCOPED_TRACE(combo);
    // Installed before the walk, because arriving at the page is what fills the list.
    cursor::g_comboProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(Item(combo), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&cursor::Recording)));
    ASSERT_NE(cursor::g_comboProc, nullptr);
    cursor::g_seen.clear();
    WALK_TO(page);
    kvwin::WaitIdle();
    // Taken out again before the next combo, as g_comboProc has room for only one original
    // procedure.
    SetWindowLongPtrW(Item(combo), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(cursor::g_comboProc));
    // With nothing recorded, the loop below would pass without having checked anything.
    ASSERT_FALSE(cursor::g_seen.empty());
    for (HCURSOR c : cursor::g_seen) EXPECT_EQ(c, LoadCursorW(nullptr, IDC_WAIT));
    EXPECT_EQ(kvwin::ShownCursor(), nullptr) << "the cursor goes again";
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW)) << "the cursor before is back";
  }
  Close();
}

// The country warnings on the second radio type: a country with channel rows gets one; one
// that no channel table holds (Kuwait and Belarus of that radio's list) a second; the
// international entry none.
TEST_F(WizardPages, CountryWarningsOfTheSecondRadioType) {
  const std::u16string first =
      u"The country selected will be supported only when the device is operating in the selected country.";
  const std::u16string second =
      u"The country selected may not be supported on this device.  Continuing to use this country may prevent "
      u"WLAN from connecting.";
  struct Case {
    const char* code;
    std::vector<std::u16string> warnings;
  };
  const std::vector<Case> cases = {{"DE", {first}}, {"KW", {first, second}}, {"BL", {first, second}}, {"IR", {}}};
  WYS_Profile p = NewProfile();
  SET(p.pszName, u"Countries");
  Open(p, [] {
    FullMasks();
    // The radio type and the country list have to change together, since the list is built for one
    // type and the warnings depend on both.
    wyconfiged::Editor().radioCaps.dwHardwareType = WYS_RADIO_HW_MORAVEL;
    wyconfiged::Editor().countries = regulatory::BuildCountryList(true);
  });
  WALK_TO(Page::kMode);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The same packing as the entries' values: "DE" is 68 * 256 + 69 = 17477.
    const LRESULT data = c.code[0] * 256 + c.code[1];
    int index = -1;
    const LRESULT n = SendMessageW(Item(wyconfiged::IDC_COUNTRY), CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i)
      if (SendMessageW(Item(wyconfiged::IDC_COUNTRY), CB_GETITEMDATA, WPARAM(i), 0) == data) index = int(i);
    ASSERT_GE(index, 0);
    kvwin::Choose(Item(wyconfiged::IDC_COUNTRY), index);
    // The boxes come one after the other, the second only after the first has been answered, so
    // the order in the table is checked too.
    for (const auto& text : c.warnings) {
      Box b = WaitBox();
      EXPECT_EQ(b.caption, u"Warning");
      EXPECT_EQ(b.text, text);
      EXPECT_TRUE(Answer(IDOK));
    }
    kvwin::WaitIdle();
    EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr) << "no further warning";
    EXPECT_EQ(SelData(wyconfiged::IDC_COUNTRY), data);
  }
  Close();
}

// A certificate added by another process, which then posts message 1126 to "Profile Entry",
// shows in both lists whatever page is shown, the selections kept.
KV_CHILD(add_certificates_and_notify) {
  // Runs in a process of its own. Each step that can fail has its own exit code, so the parent's
  // check for 0 tells which one it was.
  if (AddCert(u"ROOT", MakeCert("Editor Child Root", 7201, true)).empty()) return 2;
  if (AddCert(u"MY", MakeCert("Editor Child User", 7202, false)).empty()) return 3;
  // The other process has no handle to the dialog and finds it by its title, as an importer would.
  HWND editor = FindWindowW(nullptr, u"Profile Entry");
  if (!editor) return 4;
  return PostMessageW(editor, wyconfiged::WM_CERTS_CHANGED, 0, 0) ? 0 : 5;
}

TEST_F(WizardPages, CertificatesAddedByAnotherProcess) {
  WYS_Profile p = NewProfile();
  SET(p.pszName, u"Notice");
  p.dwSecurityMode = 5;
  p.dwAuthentication = 3;
  p.dwEncryption = 5;
  SET(p.pszUserCertHash, Hex(userHash_, false));
  SET(p.pszServerCertHash, Hex(rootHash_, false));
  const auto has = [&](int combo, const std::u16string& name) {
    const auto items = kvwin::Read(Item(combo)).items;
    return std::find(items.begin(), items.end(), name) != items.end();
  };
  const auto sel = [&](int id) {
    const LRESULT i = SendMessageW(Item(id), CB_GETCURSEL, 0, 0);
    return i == CB_ERR ? std::u16string() : kvwin::Read(Item(id)).items[size_t(i)];
  };
  struct Case {
    const char* what;
    Page page;
  };
  for (const Case& c : {Case{"the first page", Page::kIdentification}, Case{"the user page", Page::kExistingUserCerts}}) {
    SCOPED_TRACE(c.what);
    Open(p);
    WALK_TO(c.page);
    // Shows that the round before cleaned up; otherwise the wait below would succeed without any
    // notice having arrived.
    ASSERT_FALSE(has(wyconfiged::IDC_SERVER_CERT, u"Editor Child Root"));
    kvtest::Child child = kvtest::StartChild("add_certificates_and_notify");
    ASSERT_EQ(child.waitFor(60000), 0);
    // The child ends as soon as the message is posted, which may be before the dialog has handled
    // it, so the lists are polled.
    EXPECT_TRUE(kvtest::WaitUntil(
        [&] { return has(wyconfiged::IDC_SERVER_CERT, u"Editor Child Root") && has(wyconfiged::IDC_USER_CERT, u"Editor Child User"); }));
    EXPECT_EQ(sel(wyconfiged::IDC_SERVER_CERT), u"Editor Root");
    EXPECT_EQ(sel(wyconfiged::IDC_USER_CERT), u"Editor User");
    EXPECT_TRUE(At(c.page));
    Close();
    for (const char16_t* store : {u"ROOT", u"MY"}) {
      HCERTSTORE s = CertOpenSystemStoreW(0, store);
      ASSERT_NE(s, nullptr);
      // The hashes are collected first and the certificates removed after the store is closed,
      // because removing them during the enumeration would disturb it.
      std::vector<std::vector<BYTE>> children;
      // Each call frees the context passed to it, and the loop runs to the end, so no context is
      // left over to be freed.
      for (PCCERT_CONTEXT ctx = CertEnumCertificatesInStore(s, nullptr); ctx; ctx = CertEnumCertificatesInStore(s, ctx)) {
        WCHAR name[128] = {};
        CertGetNameStringW(ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 128);
        BYTE h[20] = {};
        DWORD hn = sizeof h;
        // rfind with position 0 only matches at the start, so this takes the certificates whose
        // name begins with "Editor Child" and leaves the suite's own alone.
        if (std::u16string(name).rfind(u"Editor Child", 0) == 0 && CertGetCertificateContextProperty(ctx, CERT_SHA1_HASH_PROP_ID, h, &hn))
          children.emplace_back(h, h + hn);
      }
      CertCloseStore(s, 0);
      for (const auto& h : children) RemoveCert(store, h);
    }
  }
}

// The importer's side of the password hand-over: one message of the queue, the password with
// its terminator, and nothing after it.
KV_CHILD(read_password_queue) {
  if (args.empty()) return 2;
  // One message of at most 256 bytes, opened for reading. 256 bytes are 128 characters, the size
  // of the buffers below.
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), 0, 1, 256, TRUE};
  HANDLE q = CreateMsgQueue(CCertListPage::kPasswordQueue, &o);
  if (!q) return 3;
  WCHAR got[128] = {};
  WCHAR after[128] = {};
  DWORD n = 0, m = 0, flags = 0;
  // The timeout is 0, so the password has to be in the queue already when this process starts.
  const bool read = ReadMsgQueue(q, got, sizeof got, &n, 0, &flags);
  const bool more = ReadMsgQueue(q, after, sizeof after, &m, 0, &flags);
  CloseMsgQueue(q);
  if (!read) return 4;
  if (plat::ToUtf8(got) != args[0]) return 5;
  // The length is in bytes and includes the terminator: "pa ss -x /y" has 11 characters, so the
  // message must be (11 + 1) * 2 = 24 bytes long.
  if (n != (std::u16string(got).size() + 1) * sizeof(WCHAR)) return 6;
  if (more) return 7;
  return 0;
}

// "Install Certificate": one start a click, "/GUIIMPORT", or "/GUIIMPORT P" with the password
// handed over in the queue, never on the command line.
TEST_F(WizardPages, InstallCertificateStartsTheImporter) {
  const auto log = plat::DeviceRoot() / "run" / "shell" / "launches.log";
  // Reads the log anew at each call and keeps only the lines about CertKeeper. A log that does not
  // exist yet gives an empty list.
  auto lines = [&] {
    std::ifstream f(log);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);)
      if (l.rfind("CertKeeper.exe", 0) == 0) out.push_back(l);
    return out;
  };
  struct Case {
    const char* what;
    std::u16string password;
    std::string parameters;
  };
  // CertKeeper itself is not started: the program folder is an empty one for this test, so
  // the start is recorded as missing and the queue's message stays for this test to read.
  const std::filesystem::path none = plat::DeviceRoot() / "no-programs";
  std::filesystem::create_directories(none);
  const char* had = std::getenv("KOVANE_BIN_DIR");
  // Copied before setenv, which may invalidate the pointer that getenv gave.
  const std::string saved = had ? had : "";
  setenv("KOVANE_BIN_DIR", none.c_str(), 1);
  const std::vector<Case> cases = {
      {"no password", u"", "/GUIIMPORT"},
      {"a password with a blank, - and /", u"pa ss -x /y", "/GUIIMPORT P"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SetPassword(c.password));
    // The log may hold starts from earlier cases, so only the growth counts: exactly one line for
    // one click.
    const size_t before = lines().size();
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Install");
    p.dwSecurityMode = 5;
    p.dwAuthentication = 3;
    p.dwEncryption = 5;
    Open(p);
    WALK_TO(Page::kExistingUserCerts);
    kvwin::Click(Item(1109));
    kvwin::WaitIdle();
    const auto now = lines();
    ASSERT_EQ(now.size(), before + 1);
    // A log line has the program, its parameters and the outcome, separated by tabs.
    EXPECT_EQ(now.back(), "CertKeeper.exe\t" + c.parameters + "\tmissing");
    if (!c.password.empty()) {
      // The password must not appear anywhere in the line, which is the reason for the "P" and the
      // queue.
      EXPECT_EQ(now.back().find(plat::ToUtf8(c.password)), std::string::npos);
      // Read whole and once by another process, as CertKeeper reads it.
      kvtest::Child reader = kvtest::StartChild("read_password_queue", {plat::ToUtf8(c.password)});
      EXPECT_EQ(reader.waitFor(60000), 0);
    }
    Close();
  }
  // A variable that was not set has to be removed again and not set to an empty text, so the
  // pointer decides and not the saved string.
  if (had)
    setenv("KOVANE_BIN_DIR", saved.c_str(), 1);
  else
    unsetenv("KOVANE_BIN_DIR");
  // The password outlasts the wizard, so it is cleared for the tests that follow.
  ASSERT_TRUE(SetPassword(u""));
}

// Snapshots through kvsnap, at 1x and 3x, of every page a user can reach, the key page masked
// and unmasked with both titles, the "Oops" box and the key page's Back question.
// KV_SNAPSHOT_DIR keeps them.
// A suite of its own (a CTest test of its own): kvsnap runs once a picture.
class WizardSnapshots : public WizardPages {};
TEST_F(WizardSnapshots, PagesAndBoxes) {
  // A picture that fails is reported by its name and the walk goes on, so one run shows all the
  // failures.
  auto snap = [&](const std::string& name) { EXPECT_TRUE(KvSnap(u"Profile Entry", name)) << name; };
  struct Walk {
    const char* what;
    std::function<void(WYS_Profile&)> make;
  };
  const std::vector<Walk> walks = {
      {"peap",
       [](WYS_Profile& p) {
         p.dwSecurityMode = 4;
         p.dwAuthentication = 4;
         p.dwInnerMethod = 26;
         p.dwEncryption = 4;
         p.dwDHCP = 0;
         p.dwCacheOpts = 8 | 32;
         p.dwValidateServer = 2;
         SET(p.pszIdentity, u"alice");
         SET(p.psz802_1xUserIdentity, u"anonymous");
         SET(p.pszIPV4Address, u"10.0.0.2");
         SET(p.pszIPV4SubnetMask, u"255.255.255.0");
         SET(p.pszIPV4Gateway, u"10.0.0.1");
         SET(p.pszIPV4DNS2, u"10.0.0.53");
       }},
      {"tls",
       [&](WYS_Profile& p) {
         p.dwSecurityMode = 5;
         p.dwAuthentication = 3;
         p.dwEncryption = 5;
         SET(p.pszUserCertHash, Hex(userHash_, false));
         SET(p.pszServerCertHash, Hex(rootHash_, false));
       }},
      {"wep128",
       [](WYS_Profile& p) {
         p.dwEncryption = 3;
         p.dwCacheOpts = 8 | 16;
         for (int i = 0; i < 4; ++i) SET(p.pszWEPKey[i], u"0123456789abcdef0123456789");
       }},
      {"wpa-passkey",
       [](WYS_Profile& p) {
         p.dwSecurityMode = 2;
         p.dwEncryption = 4;
         SET(p.pszPassphrase, u"secret phrase");
       }},
      {"adhoc-wep40",
       [](WYS_Profile& p) {
         p.dwOpMode = 0;
         p.dwEncryption = 2;
         SET(p.pszCountryCode, u"US");
         // Too short and not hex, so that Back on the key page has an invalid key to ask about.
         SET(p.pszWEPKey[0], u"01234zz");
       }},
  };
  for (const auto& w : walks) {
    SCOPED_TRACE(w.what);
    WYS_Profile p = NewProfile();
    SET(p.pszName, u"Snapshot");
    w.make(p);
    Open(p);
    for (int i = 0; i < 20; ++i) {
      // The page's number becomes part of the picture's name, as in "page-tls-0", which keeps the
      // pictures of different walks apart.
      int page = -1;
      for (int q = 0; q < Page::kPageCount; ++q)
        if (At(Page(q))) page = q;
      snap(std::string("page-") + w.what + "-" + std::to_string(page));
      if (At(Page::kBatteryUsage)) break;
      // This walk ends at the key page with the picture of its question. The Close after the loop
      // finds the editor already ended and does nothing.
      if (At(Page::kKeyEntry) && std::string(w.what) == "adhoc-wep40") {
        Back();
        kvwin::WaitIdle();
        EXPECT_TRUE(KvSnap(u"Warning", "key-back-question"));
        Answer(IDYES);
        Close();
        break;
      }
      Next();
      // Some walks meet a page that refuses, for instance because something is not filled in. The
      // box is answered and the walk ends there with the pictures taken so far.
      if (kvwin::MessageBoxWindow()) {
        Answer(IDOK);
        break;
      }
    }
    Close();
  }
  WYS_Profile p = NewProfile();
  SET(p.pszName, u"Oops");
  p.dwSecurityMode = 2;
  p.dwAuthentication = 4;
  host_.reset();  // the editor's state is one per process
  host_ = std::make_unique<ProfileEditorHost>();
  // Opened on a second thread because the mismatch box holds up the opening. dlg_ is written there
  // and is read again only after the join.
  std::thread t([&] { dlg_ = host_->Open(p, FullMasks); });
  // The picture is taken by window title, so the box has to be up before kvsnap looks for it.
  WaitBox();
  EXPECT_TRUE(KvSnap(u"Oops", "oops-box"));
  Answer(IDOK);
  t.join();
  Close();
}

}  // namespace
