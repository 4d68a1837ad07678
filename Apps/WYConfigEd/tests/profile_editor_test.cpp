// The profile editor "Profile Entry" on a record from WYS_InitProfile, against a device with
// the suite's own radio: its buttons, the walk along the page graph and back, the name rule,
// the quit question, help, the country controls, its placement, Enter, the branch rules,
// the certificate notice, and Finish storing the record or failing to.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "cm/certificates.h"
#include "editor_fixture.h"
#include "editor_state.h"
#include "plat/device.h"
#include "plat/metrics.h"
#include "plat/sync.h"
#include "profile_entry.h"
#include "profile_wizard.h"
#include "resource_ids.h"

using namespace edtest;
using Page = CProfileWizard::Page;

namespace {

class ProfileEditor : public EditorDeviceTest {
 protected:
  void TearDown() override {
    host_.reset();
    plat::SetDeviceSetting("PlatformType", "PocketPC");
    plat::SetDeviceSetting("ScreenWidth", "240");
    plat::SetDeviceSetting("ScreenHeight", "320");
    EditorDeviceTest::TearDown();
  }
  HWND Open(const WYS_Profile& record, std::function<void()> before = nullptr) {
    host_.reset();  // the editor's state is one per process
    host_ = std::make_unique<ProfileEditorHost>();
    EXPECT_TRUE(host_->ok());
    dlg_ = host_->Open(record, std::move(before));
    EXPECT_NE(dlg_, nullptr);
    return dlg_;
  }
  bool At(Page p) { return host_->wizard().current() == &host_->wizard().page(p); }
  HWND Item(int id) { return GetDlgItem(dlg_, id); }
  void Next() { kvwin::Click(Item(wyconfiged::IDC_NEXT)); }
  void Back() { kvwin::Click(Item(wyconfiged::IDC_BACK)); }
  // Which of Back, Next and Finish show.
  std::string Buttons() {
    std::string s;
    if (Visible(dlg_, wyconfiged::IDC_BACK)) s += "B";
    if (Visible(dlg_, wyconfiged::IDC_NEXT)) s += "N";
    if (Visible(dlg_, wyconfiged::IDC_FINISH)) s += "F";
    return s;
  }
  static std::u16string Name(const WYS_Profile& p) { return std::u16string(p.pszName); }
  static WYS_ProfileId IdOf(const WYS_Profile& p) {
    WYS_ProfileId id{};
    std::memcpy(id.pszName, p.pszName, sizeof id.pszName);
    std::memcpy(id.pszProfileID, p.pszProfileID, sizeof id.pszProfileID);
    return id;
  }

  std::unique_ptr<ProfileEditorHost> host_;
  HWND dlg_ = nullptr;
};

// Only "&Next>>>" on the first page, Back and Next between, Back and Finish on the last; the
// walk of a new profile along the pages' branches and Back along it; a close request with
// 1001 ends the editor without asking.
TEST_F(ProfileEditor, TheDefaultWalkAndBackAlongIt) {
  struct Case {
    const char* what;
    DWORD dhcp;
    std::vector<Page> walk;
  };
  const std::vector<Case> cases = {
      {"DHCP",
       1,
       {Page::kIdentification, Page::kMode, Page::kAuthentication, Page::kEncryption, Page::kIpConfig,
        Page::kTransmitPower, Page::kBatteryUsage}},
      {"static addresses",
       0,
       {Page::kIdentification, Page::kMode, Page::kAuthentication, Page::kEncryption, Page::kIpConfig,
        Page::kIpAddressEntry, Page::kTransmitPower, Page::kBatteryUsage}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile record = NewProfile();
    EXPECT_EQ(Name(record), u"101");
    record.dwDHCP = c.dhcp;
    Open(record);
    ASSERT_TRUE(At(Page::kIdentification));
    EXPECT_EQ(Buttons(), "N");
    EXPECT_EQ(TextOf(dlg_, wyconfiged::IDC_TITLE_FRAME), u"Profile ID:");
    EXPECT_EQ(TextOf(dlg_, wyconfiged::IDC_NAME), u"101");
    EXPECT_EQ(kvwin::Focus(), Item(wyconfiged::IDC_NAME));
    for (size_t i = 1; i < c.walk.size(); ++i) {
      if (At(Page::kIpAddressEntry)) {
        SetDlgItemTextW(dlg_, 1008, u"10.0.0.2");
        SetDlgItemTextW(dlg_, 1009, u"255.255.255.0");
      }
      Next();
      ASSERT_TRUE(At(c.walk[i])) << "step " << i;
      EXPECT_EQ(Buttons(), i + 1 == c.walk.size() ? "BF" : "BN") << "step " << i;
    }
    EXPECT_EQ(TextOf(dlg_, wyconfiged::IDC_TITLE_FRAME), u"Battery Usage:");
    for (size_t i = c.walk.size() - 1; i-- > 0;) {
      Back();
      ASSERT_TRUE(At(c.walk[i])) << "back to step " << i;
    }
    EXPECT_EQ(Buttons(), "N");
    PostMessageW(dlg_, WM_CLOSE, wyconfiged::kProfileStored, 0);
    DWORD cancelled = 7;
    EXPECT_EQ(host_->Wait(&cancelled), wyconfiged::kProfileStored);
    EXPECT_EQ(cancelled, 0u);
    EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
  }
}

// Enter presses the visible one of "&Next>>>" and "Finish", whatever the template makes the
// default; Finish stores the record (read back: version 8, the name typed) and ends with 1001.
TEST_F(ProfileEditor, EnterGivesNextAndFinishStores) {
  WYS_Profile record = NewProfile();
  Open(record);
  kvwin::Type(u"Enter walk");
  kvwin::Key(VK_RETURN);
  ASSERT_TRUE(At(Page::kMode)) << "Enter gave Next";
  for (int i = 0; i < 10 && !At(Page::kBatteryUsage); ++i) kvwin::Key(VK_RETURN);
  ASSERT_TRUE(At(Page::kBatteryUsage));
  EXPECT_EQ(host_->Record().dwVersion, WYS_PROFILE_VERSION);
  kvwin::Key(VK_RETURN);
  DWORD cancelled = 7;
  EXPECT_EQ(host_->Wait(&cancelled), wyconfiged::kProfileStored);
  EXPECT_EQ(cancelled, 0u);
  WYS_Profile stored{};
  stored.dwVersion = WYS_PROFILE_VERSION;
  std::memcpy(stored.pszProfileID, record.pszProfileID, sizeof stored.pszProfileID);
  ASSERT_EQ(api().GetProfile(&stored), 0u);
  EXPECT_EQ(stored.dwVersion, WYS_PROFILE_VERSION);
  EXPECT_EQ(Name(stored), u"Enter walk");
  EXPECT_EQ(std::u16string(stored.pszProfileID), std::u16string(record.pszProfileID));
  const WYS_ProfileId id = IdOf(stored);
  EXPECT_EQ(api().DeleteProfile(&id), 0u);
}

// A name that is empty (untouched or cleared) or starts with a blank or a tab is refused at
// Next with "Error" / "Invalid Name"; the page stays with its name edit focused.
TEST_F(ProfileEditor, InvalidNamesAreRefusedAtNext) {
  struct Case {
    const char* what;
    std::u16string stored;
    std::function<void(HWND dlg)> edit;
    bool enter = false;
  };
  const std::vector<Case> cases = {
      {"an empty name never touched", u"", [](HWND) {}},
      // Enter keeps the focus in the name edit, so the edit tells nothing before Next.
      {"an empty name never touched, Next by Enter", u"", [](HWND) {}, true},
      {"a blank first, never touched, Next by Enter", u" Lab", [](HWND) {}, true},
      {"a name cleared", u"Lab", [](HWND) { kvwin::Key(VK_BACK); }},
      {"a blank first", u"", [](HWND) { kvwin::Type(u" Lab"); }},
      {"a tab first", u"", [](HWND dlg) { SetDlgItemTextW(dlg, wyconfiged::IDC_NAME, u"\tLab"); }},
      {"a blank first, never touched", u" Lab", [](HWND) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WYS_Profile record = NewProfile();
    std::memset(record.pszName, 0, sizeof record.pszName);
    c.stored.copy(record.pszName, c.stored.size());
    Open(record);
    c.edit(dlg_);
    if (c.enter)
      kvwin::Key(VK_RETURN);
    else
      Next();
    Box b = WaitBox();
    EXPECT_EQ(b.caption, u"Error");
    EXPECT_EQ(b.text, u"Invalid Name");
    EXPECT_EQ(b.icon, UINT(MB_ICONHAND));
    EXPECT_TRUE(Answer(IDOK));
    EXPECT_TRUE(At(Page::kIdentification));
    EXPECT_EQ(kvwin::Focus(), Item(wyconfiged::IDC_NAME));
    // A proper name then passes.
    SetDlgItemTextW(dlg_, wyconfiged::IDC_NAME, u"Lab");
    Next();
    EXPECT_TRUE(At(Page::kMode));
    PostMessageW(dlg_, WM_CLOSE, wyconfiged::kProfileStored, 0);
    host_->Wait();
  }
}

// Cancel, Esc and the caption's close ask "Quit Without Saving": No keeps every page as it
// was, Yes ends the editor cancelled.
TEST_F(ProfileEditor, LeavingAsksTheQuitQuestion) {
  struct Case {
    const char* what;
    std::function<void(HWND)> leave;
  };
  const std::vector<Case> cases = {
      {"Cancel", [](HWND dlg) { PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }},
      {"Esc", [](HWND) { kvwin::Key(VK_ESCAPE); }},
      {"the caption's close", [](HWND dlg) { kvwin::TapCaptionButton(dlg, kvwin::CaptionButton::Close); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Open(NewProfile());
    SetDlgItemTextW(dlg_, wyconfiged::IDC_NAME, u"Kept");
    Next();
    ASSERT_TRUE(At(Page::kMode));
    for (int answer : {IDNO, IDYES}) {
      c.leave(dlg_);
      Box b = WaitBox();
      EXPECT_EQ(b.caption, u"Profile Not Complete");
      EXPECT_EQ(b.text, u"Quit Without Saving\nAre You Sure?");
      EXPECT_EQ(b.icon, UINT(MB_ICONQUESTION));
      EXPECT_TRUE(Answer(answer));
      if (answer == IDNO) {
        kvwin::WaitIdle();
        EXPECT_TRUE(host_->Running());
        EXPECT_TRUE(At(Page::kMode));
        EXPECT_EQ(TextOf(dlg_, wyconfiged::IDC_NAME), u"Kept");
        EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
      }
    }
    DWORD cancelled = 0;
    EXPECT_EQ(host_->Wait(&cancelled), wyconfiged::kProfileCancelled);
    EXPECT_EQ(cancelled, 1u);
  }
}

// Off the Pocket PC form the caption has a help button; help starts the help viewer with the
// current page's anchor, which the viewer records.
TEST_F(ProfileEditor, HelpRecordsThePagesAnchor) {
  plat::SetDeviceSetting("PlatformType", "WinCE");
  Open(NewProfile());
  EXPECT_TRUE(GetWindowLongW(dlg_, GWL_EXSTYLE) & WS_EX_CONTEXTHELP);
  const auto log = plat::DeviceRoot() / "run" / "help" / "requests.log";
  auto logged = [&](const std::string& topic) {
    std::ifstream f(log);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text.find(topic) != std::string::npos;
  };
  ASSERT_TRUE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Help));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] { return logged("file:\\Windows\\KovaneHelp\\WYConfigEd.htm#Identification"); }));
  Next();
  ASSERT_TRUE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Help));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return logged("WYConfigEd.htm#Mode"); }));
  PostMessageW(dlg_, WM_CLOSE, wyconfiged::kProfileStored, 0);
  host_->Wait();

  // The Pocket PC form has no help button.
  plat::SetDeviceSetting("PlatformType", "PocketPC");
  Open(NewProfile());
  EXPECT_FALSE(GetWindowLongW(dlg_, GWL_EXSTYLE) & WS_EX_CONTEXTHELP);
  EXPECT_FALSE(kvwin::HasCaptionButton(dlg_, kvwin::CaptionButton::Help));
  PostMessageW(dlg_, WM_CLOSE, wyconfiged::kProfileStored, 0);
  host_->Wait();
}

// Byte 40 of the radio capabilities 0 hides the country label and list, whatever the page
// lists; the dialog sits at (0, 0) on a 160 x 160 screen and otherwise at x 40, its caption
// bar below the task bar (y 52), 160 x 160.
TEST_F(ProfileEditor, CountryControlsAndPlacement) {
  struct Case {
    const char* what;
    DWORD countryControls;
    const char* width;
    const char* height;
    LONG x, y;
  };
  const std::vector<Case> cases = {
      {"countries offered, 240 x 320", 1, "240", "320", 40, 52},
      {"no country controls, 160 x 160", 0, "160", "160", 0, 0},
      {"160 x 240", 1, "160", "240", 40, 52},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::SetDeviceSetting("ScreenWidth", c.width);
    plat::SetDeviceSetting("ScreenHeight", c.height);
    Open(NewProfile(), [&] { wyconfiged::Editor().radioCaps.dwCountryControls = c.countryControls; });
    RECT r{};
    GetWindowRect(dlg_, &r);
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.top, c.y);
    if (c.y) {
      EXPECT_GE(r.top - GetSystemMetrics(SM_CYCAPTION), 26) << "the caption bar clear of the task bar";
    }
    EXPECT_EQ(r.right - r.left, 160);
    EXPECT_EQ(r.bottom - r.top, 160);
    auto place = [&](int id) {
      RECT p{};
      GetWindowRect(Item(id), &p);
      return std::vector<LONG>{p.left - r.left, p.top - r.top, p.right - p.left, p.bottom - p.top};
    };
    EXPECT_EQ(place(1054), (std::vector<LONG>{4, 4, 145, 100}));
    EXPECT_EQ(place(1048), (std::vector<LONG>{15, 108, 60, 20}));
    EXPECT_EQ(place(1049), (std::vector<LONG>{80, 108, 60, 20}));
    EXPECT_EQ(place(1050), (std::vector<LONG>{80, 108, 60, 20}));
    EXPECT_EQ(place(1003), (std::vector<LONG>{45, 22, 99, 20}));
    EXPECT_EQ(place(1062), (std::vector<LONG>{70, 74, 55, 20}));
    Next();
    ASSERT_TRUE(At(Page::kMode));
    EXPECT_TRUE(Visible(dlg_, 1005));
    EXPECT_EQ(Visible(dlg_, wyconfiged::IDC_COUNTRY_LABEL), c.countryControls != 0);
    EXPECT_EQ(Visible(dlg_, wyconfiged::IDC_COUNTRY), c.countryControls != 0);
    // A control a page marked invisible stays hidden: "Long Preamble" on the ad hoc page.
    kvwin::Choose(Item(1005), 1);
    Next();
    ASSERT_TRUE(At(Page::kAdHoc));
    EXPECT_FALSE(Visible(dlg_, wyconfiged::IDC_LONG_PREAMBLE));
    EXPECT_TRUE(Visible(dlg_, 1019));
    PostMessageW(dlg_, WM_CLOSE, wyconfiged::kProfileStored, 0);
    host_->Wait();
  }
}

// The branch rules of the controls this dialog watches: the addressing choice, "At Time",
// "Interval" / "At (hh:mm)" with the minutes edit, and the two band boxes.
TEST_F(ProfileEditor, BranchRulesFollowTheControls) {
  Open(NewProfile());
  CProfileWizard& w = host_->wizard();
  auto click = [&](int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); };
  struct Case {
    const char* what;
    int control;
    Page page;
    DWORD branch;
  };
  const std::vector<Case> cases = {
      {"At Time checked", 1093, Page::kCredentialCache, 1},
      {"At Time cleared", 1093, Page::kCredentialCache, 0},
      {"At (hh:mm)", 1094, Page::kTimeCacheOptions, 1},
      {"Interval", 1095, Page::kTimeCacheOptions, 0},
      {"2.4 GHz cleared", 1128, Page::kBand, 0},
      {"5 GHz checked", 1129, Page::kBand, 1},
      {"5 GHz cleared", 1129, Page::kBand, 0},
      {"2.4 GHz checked", 1128, Page::kBand, 1},
  };
  // The band page starts from its initial branch 1 with 2.4 GHz checked.
  SendMessageW(Item(1128), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(Item(1129), BM_SETCHECK, BST_UNCHECKED, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    click(c.control);
    kvwin::WaitIdle();
    EXPECT_EQ(w.page(c.page).GetBranch(), c.branch);
    if (c.control == 1094 || c.control == 1095) {
      const kvwin::ControlInfo minutes = kvwin::Read(Item(wyconfiged::IDC_MINUTES));
      EXPECT_EQ(minutes.enabled, c.control == 1095);
      EXPECT_EQ((minutes.style & ES_READONLY) != 0, c.control == 1094);
    }
  }
  // The addressing choice on the IP configuration page: Static goes on to the address page.
  SetDlgItemTextW(dlg_, wyconfiged::IDC_NAME, u"Branches");
  while (!At(Page::kIpConfig)) Next();
  EXPECT_EQ(kvwin::Read(Item(wyconfiged::IDC_ADDRESSING)).items, (std::vector<std::u16string>{u"Static", u"DHCP"}));
  EXPECT_EQ(w.page(Page::kIpConfig).GetBranch(), 1u) << "loaded from the record's DHCP";
  kvwin::Choose(Item(wyconfiged::IDC_ADDRESSING), 0);
  EXPECT_EQ(w.page(Page::kIpConfig).GetBranch(), 0u);
  Next();
  EXPECT_TRUE(At(Page::kIpAddressEntry));
  PostMessageW(dlg_, WM_CLOSE, wyconfiged::kProfileStored, 0);
  host_->Wait();
}

// The certificate importer's notice (message 1126, posted to the window titled "Profile
// Entry") refills both certificate lists on any page.
TEST_F(ProfileEditor, TheCertificateNoticeRefillsBothLists) {
  Open(NewProfile());
  EXPECT_EQ(FindWindowW(nullptr, u"Profile Entry"), dlg_);
  SendMessageW(Item(wyconfiged::IDC_SERVER_CERT), CB_RESETCONTENT, 0, 0);
  CM_CertNode* roots = nullptr;
  ASSERT_EQ(CM_GetListFromStore(CM_LIST_ROOT, &roots), 0u);
  std::vector<std::u16string> expected;
  for (CM_CertNode* n = roots; n; n = n->pNext) expected.push_back(n->pszDisplayName);
  CM_FreeCertList(&roots);
  ASSERT_FALSE(expected.empty()) << "the scenario trusts its test authority";
  SetDlgItemTextW(dlg_, wyconfiged::IDC_NAME, u"Certs");
  Next();
  ASSERT_TRUE(At(Page::kMode));
  PostMessageW(dlg_, wyconfiged::WM_CERTS_CHANGED, 0, 0);
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::Read(Item(wyconfiged::IDC_SERVER_CERT)).items, expected);
  EXPECT_TRUE(At(Page::kMode)) << "the page stays";
  PostMessageW(dlg_, WM_CLOSE, wyconfiged::kProfileStored, 0);
  host_->Wait();
}

// With 32 profiles stored the store refuses another: "Profile Creation" / "Profile" / "Not
// Written", then one quit question; No leaves the editor on its last page with no second
// question, Yes ends it cancelled.
TEST_F(ProfileEditor, FinishOnAFullStoreAsksOnce) {
  std::vector<WYS_ProfileId> made;
  for (int i = 0; i < 40; ++i) {
    DWORD size = 0;
    if (api().GetProfileList(nullptr, &size) == 0xC0000023 && size / sizeof(WYS_ProfileId) >= 32) break;
    WYS_Profile p = NewProfile();
    const std::u16string name = u"Full " + std::u16string(1, char16_t(u'A' + i));
    std::memset(p.pszName, 0, sizeof p.pszName);
    name.copy(p.pszName, name.size());
    ASSERT_EQ(api().SetProfile(&p), 0u);
    made.push_back(IdOf(p));
  }
  WYS_Profile record = NewProfile();
  Open(record);
  SetDlgItemTextW(dlg_, wyconfiged::IDC_NAME, u"One too many");
  while (!At(Page::kBatteryUsage)) Next();
  for (int answer : {IDNO, IDYES}) {
    kvwin::Click(Item(wyconfiged::IDC_FINISH));
    Box error = WaitBox();
    EXPECT_EQ(error.caption, u"Profile Creation");
    EXPECT_EQ(error.text, u"Profile\nNot Written");
    EXPECT_TRUE(Answer(IDOK));
    Box question = WaitBox();
    EXPECT_EQ(question.caption, u"Profile Not Complete");
    EXPECT_EQ(question.text, u"Quit Without Saving\nAre You Sure?");
    EXPECT_TRUE(Answer(answer));
    kvwin::WaitIdle();
    if (answer == IDNO) {
      EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr) << "no second question";
      EXPECT_TRUE(host_->Running());
      EXPECT_TRUE(At(Page::kBatteryUsage));
    }
  }
  DWORD cancelled = 0;
  EXPECT_EQ(host_->Wait(&cancelled), wyconfiged::kProfileCancelled);
  EXPECT_EQ(cancelled, 1u);
  for (const auto& id : made) EXPECT_EQ(api().DeleteProfile(&id), 0u);
}

}  // namespace
