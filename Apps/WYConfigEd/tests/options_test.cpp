// The Options window against the core service on the suite's own radio, opened from the main
// dialog as a user opens it: the categories by the radio's capabilities, the band rules, the
// password change, the country, Save read back from the service, closing with changes, the
// two exports taken back by the service's imports, help, and snapshots of every category.
// Other radios' capabilities come from the scripted service (options_scripted_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "editor_fixture.h"
#include "editor_state.h"
#include "kvtest/registry.h"
#include "options_driving.h"
#include "options_model.h"
#include "plat/commdlg.h"
#include "plat/device.h"
#include "resource_ids.h"
#include "wys/service_codes.h"

using namespace edtest;
using namespace wyconfiged::options;
using wyconfiged::Editor;

namespace {

const std::u16string kVarianceKey = u"SOFTWARE\\Ordane Technologies, Inc.\\KOVANE\\Operating Variance";

// Every control a category shows or hides.
const std::vector<int> kCategoryControls = {
    IDC_OPT_AP_NETWORKS,        IDC_OPT_ADHOC_NETWORKS, IDC_OPT_COUNTRY,        IDC_OPT_80211D,
    IDC_OPT_BAND_24,            IDC_OPT_BAND_5,         IDC_OPT_PROFILE_ROAMING, IDC_OPT_IP_MGMT,
    IDC_OPT_AUTO_TIME_CONFIG,   IDC_OPT_ROGUE_APS,      IDC_OPT_PROVISIONING_LABEL, IDC_OPT_PAC_PROVISIONING,
    IDC_OPT_REFRESHING_LABEL,   IDC_OPT_PAC_REFRESHING, IDC_OPT_CURRENT,        IDC_OPT_CURRENT_LABEL,
    IDC_OPT_NEW,                IDC_OPT_NEW_LABEL,      IDC_OPT_CONFIRM,        IDC_OPT_CONFIRM_LABEL,
    IDC_OPT_EXPORT_OPTIONS,     IDC_OPT_EXPORT_PROFILES};

const std::vector<std::u16string> kAllCategories = {u"OP Mode Filtering", u"Regulatory",       u"Band Selection",
                                                    u"System Options",    u"Auto PAC Settings", u"Change Password",
                                                    u"Export"};

class OptionsFixture : public EditorDeviceTest, public OptionsDriving {
 protected:
  static void SetUpTestSuite() {
    EditorDeviceTest::SetUpTestSuite();
    original_ = WYS_Options{};
    original_.dwVersion = WYS_OPTIONS_VERSION;
    if (radio_started()) api().GetOptions(&original_);
    posted_ = 0;
    base_ = radio().Count(WYS_EVENT_CM_SET_OPTIONS);
  }
  void TearDown() override {
    Finish();
    kvtest::DeleteValue(kVarianceKey, u"Disable11a");
    WYS_Options o = original_;
    const WYS_Options now = Stored();
    if (std::memcmp(&now, &o, WYS_OPTIONS_KEPT_SIZE) != 0) {
      EXPECT_EQ(api().SetOptions(&o), 0u);
      Posted();
    }
    EditorDeviceTest::TearDown();
  }
  static bool radio_started() {
    WYS_Options o{};
    o.dwVersion = WYS_OPTIONS_VERSION;
    return api().GetOptions(&o) == 0;
  }

  // Starts the editor on its main dialog, runs `before` (on the test's thread while the
  // editor's thread waits for input) and opens Options with its button.
  HWND Open(std::function<void()> before = nullptr) {
    run_ = std::make_unique<EditorRun>();
    main_ = WaitWindow(u"Config Editor");
    EXPECT_NE(main_, nullptr);
    if (!main_) return nullptr;
    if (before) before();
    kvwin::Click(GetDlgItem(main_, wyconfiged::IDC_OPTIONS));
    dlg_ = WaitWindow(u"Options");
    EXPECT_NE(dlg_, nullptr);
    return dlg_;
  }
  // Closes Options (answering its question with Yes) and the editor.
  void Finish() {
    if (!run_) return;
    CloseOptions();
    if (main_ && IsWindow(main_)) PostMessageW(main_, WM_CLOSE, 0, 0);
    EXPECT_EQ(run_->Join(), 0);
    run_.reset();
    dlg_ = main_ = nullptr;
  }


 public:
  // The box the last action showed, answered with OK (a save's box counts its event).
  Box TakeBox() {
    Box b = OptionsDriving::TakeBox();
    if (b.text == u"Options Saved") Posted();
    return b;
  }
  // Each stored change of the options posts an event to the connection manager, which takes
  // one between its radio rounds; with its queue full the service's calls would wait for
  // room on a device clock that does not move. So the clock moves until the manager took
  // every event posted so far.
  static void Posted() {
    ++posted_;
    EXPECT_TRUE(radio().host().WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS, base_ + posted_));
  }
  static bool StorePassword(const std::u16string& password) {
    if (std::u16string(Stored().pszLockPassword) == password) return true;
    if (!SetPassword(password)) return false;
    Posted();
    return true;
  }
 protected:
  static WYS_Options Stored() {
    WYS_Options o{};
    o.dwVersion = WYS_OPTIONS_VERSION;
    EXPECT_EQ(api().GetOptions(&o), 0u);
    return o;
  }
  static void Store(const std::function<void(WYS_Options&)>& change) {
    WYS_Options o = Stored();
    change(o);
    ASSERT_EQ(api().SetOptions(&o), 0u);
    Posted();
  }
  std::set<int> Shown() {
    std::set<int> shown;
    for (int id : kCategoryControls)
      if (Read(id).visible) shown.insert(id);
    return shown;
  }

  static WYS_Options original_;
  static int base_;
  static int posted_;
  std::unique_ptr<EditorRun> run_;
  HWND main_ = nullptr;
};

WYS_Options OptionsFixture::original_{};
int OptionsFixture::base_ = 0;
int OptionsFixture::posted_ = 0;

// Four suites, each on a device of its own: every stored change of the options costs a round
// of the connection manager on the device clock.
class OptionsWindow : public OptionsFixture {};
class OptionsBands : public OptionsFixture {};
class OptionsPasswords : public OptionsFixture {};
class OptionsSnapshots : public OptionsFixture {};

// The categories offered by the radio's capabilities, and the controls each shows. The
// suite's radio has regulatory settings (word 36) and bit 0 of word 68 ("Auto Time Config").
TEST_F(OptionsWindow, CategoriesFollowTheRadiosCapabilities) {
  struct Case {
    const char* name;
    std::vector<std::u16string> categories;
    std::vector<std::pair<std::u16string, std::set<int>>> shown;
  };
  const std::set<int> band = {IDC_OPT_BAND_24, IDC_OPT_BAND_5};
  const std::set<int> system = {IDC_OPT_PROFILE_ROAMING, IDC_OPT_IP_MGMT, IDC_OPT_AUTO_TIME_CONFIG};
  const std::vector<Case> cases = {
      {"the suite's radio",
       kAllCategories,
       {{u"OP Mode Filtering", {IDC_OPT_AP_NETWORKS, IDC_OPT_ADHOC_NETWORKS}},
        {u"Regulatory", {IDC_OPT_COUNTRY, IDC_OPT_80211D}},
        {u"Band Selection", band},
        {u"System Options", system},
        {u"Auto PAC Settings",
         {IDC_OPT_PROVISIONING_LABEL, IDC_OPT_PAC_PROVISIONING, IDC_OPT_REFRESHING_LABEL, IDC_OPT_PAC_REFRESHING}},
        {u"Change Password", {IDC_OPT_NEW, IDC_OPT_NEW_LABEL, IDC_OPT_CONFIRM, IDC_OPT_CONFIRM_LABEL}},
        {u"Export", {IDC_OPT_EXPORT_OPTIONS, IDC_OPT_EXPORT_PROFILES}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Read(IDC_OPT_CATEGORY).items, c.categories);
    EXPECT_EQ(Read(IDC_OPT_CATEGORY).current, 0);
    // The first category shows at once.
    EXPECT_EQ(Shown(), (std::set<int>{IDC_OPT_AP_NETWORKS, IDC_OPT_ADHOC_NETWORKS}));
    for (const auto& [category, shown] : c.shown) {
      SCOPED_TRACE(std::string(category.begin(), category.end()));
      Category(category);
      EXPECT_EQ(Shown(), shown);
      for (int id : {IDC_OPT_CATEGORY, IDC_OPT_SETTINGS, IDC_OPT_SAVE}) EXPECT_TRUE(Read(id).visible) << id;
    }
    Finish();
  }
}

// Both forms: 160 x 160 pixels at x 40 on the device's 240 x 320 screen, its caption bar below
// the task bar (y 52), the controls at
// their fixed places; off the Pocket PC form the caption has the help button, and help
// starts the viewer on the window's topic.
TEST_F(OptionsWindow, BothFormsAndHelp) {
  struct Case {
    const char* platform;
    bool helpButton;
  };
  for (const Case& c : {Case{"PocketPC", false}, Case{"WinCE", true}}) {
    SCOPED_TRACE(c.platform);
    plat::SetDeviceSetting("PlatformType", c.platform);
    ASSERT_NE(Open(), nullptr);
    RECT r{};
    GetWindowRect(dlg_, &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 52);
    EXPECT_EQ(r.right - r.left, 160);
    EXPECT_EQ(r.bottom - r.top, 160);
    EXPECT_EQ((GetWindowLongW(dlg_, GWL_EXSTYLE) & WS_EX_CONTEXTHELP) != 0, c.helpButton);
    EXPECT_EQ(kvwin::HasCaptionButton(dlg_, kvwin::CaptionButton::Help), c.helpButton);
    // Save and the export buttons at their places in the window's client area.
    struct Place {
      int id;
      RECT rect;
    };
    // A drop-down's window is its field (the template's height is its list's room).
    for (const Place& p : {Place{IDC_OPT_SAVE, {55, 105, 105, 125}}, Place{IDC_OPT_CATEGORY, {6, 8, 148, 28}},
                           Place{IDC_OPT_NEW, {58, 64, 144, 79}}}) {
      RECT cr{};
      GetWindowRect(Item(p.id), &cr);
      POINT origin{0, 0};
      ClientToScreen(dlg_, &origin);
      EXPECT_EQ(cr.left - origin.x, p.rect.left) << p.id;
      EXPECT_EQ(cr.top - origin.y, p.rect.top) << p.id;
      EXPECT_EQ(cr.right - origin.x, p.rect.right) << p.id;
      EXPECT_EQ(cr.bottom - origin.y, p.rect.bottom) << p.id;
    }
    if (c.helpButton) {
      const auto log = plat::DeviceRoot() / "run" / "help" / "requests.log";
      ASSERT_TRUE(kvwin::TapCaptionButton(dlg_, kvwin::CaptionButton::Help));
      EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] {
        std::ifstream f(log);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return text.find("file:\\Windows\\KovaneHelp\\WYConfigEd.htm#Options") != std::string::npos;
      }));
    }
    Finish();
  }
  plat::SetDeviceSetting("PlatformType", "PocketPC");
}

// The band boxes of the suite's radio (both bands) with and without "Disable11a", and what
// Save stores. Radios with one band: options_scripted_test.cpp.
TEST_F(OptionsBands, BandRules) {
  struct BoxState {
    bool visible, enabled, checked;
  };
  struct Case {
    const char* name;
    bool disable11a;
    DWORD storedBand;
    BoxState box24, box5;
    int click;  // a box to click before Save (0: none)
    bool warning;
    DWORD savedBand;
  };
  const std::vector<Case> cases = {
      {"both bands", false, 5, {true, true, true}, {true, true, false}, IDC_OPT_BAND_5, false, 7},
      {"both bands, 2.4 GHz taken away", false, 7, {true, true, true}, {true, true, true}, IDC_OPT_BAND_24, false, 2},
      {"both bands, none left", false, 2, {true, true, false}, {true, true, true}, IDC_OPT_BAND_5, true, 5},
      {"Disable11a", true, 7, {true, true, true}, {false, true, false}, IDC_OPT_AP_NETWORKS, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.disable11a) {
      ASSERT_TRUE(kvtest::SetDword(kVarianceKey, u"Disable11a", 1));
    }
    Store([&](WYS_Options& o) { o.dwRFBand = c.storedBand; });
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(Editor().radioCaps.dwBands, 7u) << "the suite's radio has both bands";
    Category(u"Band Selection");
    for (auto [id, want] : {std::pair{IDC_OPT_BAND_24, c.box24}, std::pair{IDC_OPT_BAND_5, c.box5}}) {
      const kvwin::ControlInfo box = Read(id);
      EXPECT_EQ(box.visible, want.visible) << id;
      EXPECT_EQ(box.enabled, want.enabled) << id;
      if (want.visible) {
        EXPECT_EQ(box.check == BST_CHECKED, want.checked) << id;
      }
    }
    if (c.click == IDC_OPT_AP_NETWORKS) Category(u"OP Mode Filtering");
    if (c.click) kvwin::Click(Item(c.click));
    Save();
    if (c.warning) {
      const Box warning = TakeBox();
      EXPECT_EQ(warning.caption, u"Band Selection");
      EXPECT_EQ(warning.text, u"Default of 2.4 GHz is selected");
      EXPECT_EQ(warning.icon, static_cast<UINT>(MB_ICONWARNING));
      EXPECT_EQ(Read(IDC_OPT_BAND_24).check, static_cast<UINT>(BST_CHECKED));
    }
    const Box done = TakeBox();
    EXPECT_EQ(done.caption, u"Success");
    EXPECT_EQ(done.text, u"Options Saved");
    EXPECT_EQ(Stored().dwRFBand, c.savedBand);
    Finish();
    if (c.disable11a) {
      ASSERT_TRUE(kvtest::DeleteValue(kVarianceKey, u"Disable11a"));
    }
  }
}

// The password change: each rule's refusal (the edits keep their text), a change, a removal
// with the matching Current only; the service's options read back; the edits are password
// edits and empty after a save.
TEST_F(OptionsPasswords, PasswordChange) {
  struct Case {
    std::u16string stored, current, typed, confirm;
    std::u16string caption, text;  // the box Save shows
    std::u16string storedAfter;
  };
  const std::u16string ok = u"Options Saved";
  const std::vector<Case> cases = {
      {u"", u"", u" abc", u" abc", u"Password", u"New Password contains\nLeading spaces", u""},
      {u"", u"", u"abc ", u"abc ", u"Password", u"New Password contains\nTrailing spaces", u""},
      {u"", u"", u"abc", u"abd", u"Password", u"New and Confirm Passwords\nDo not match", u""},
      {u"secret", u"wrong", u"x", u"x", u"Password", u"Current Password and database\nDo not match", u"secret"},
      {u"secret", u"", u"x", u"x", u"Password", u"Current Password and database\nDo not match", u"secret"},
      {u"", u"", u"a b", u"a b", u"Success", ok, u"a b"},
      {u"secret", u"secret", u"", u"", u"Success", ok, u""},
      {u"secret", u"secret", u"newer", u"newer", u"Success", ok, u"newer"},
      {u"", u"", std::u16string(63, u'p'), std::u16string(63, u'p'), u"Success", ok, std::u16string(63, u'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current.begin(), c.current.end()) + "/" + std::string(c.typed.begin(), c.typed.end()) +
                 "/" + std::string(c.confirm.begin(), c.confirm.end()));
    // The password is set once the editor runs, so the start asks for none.
    ASSERT_NE(Open([&] { ASSERT_TRUE(StorePassword(c.stored)); }), nullptr);
    Category(u"Change Password");
    EXPECT_EQ(Read(IDC_OPT_CURRENT).visible, !c.stored.empty());
    EXPECT_EQ(Read(IDC_OPT_CURRENT_LABEL).visible, !c.stored.empty());
    if (!c.current.empty()) TypeInto(IDC_OPT_CURRENT, c.current);
    if (!c.typed.empty()) TypeInto(IDC_OPT_NEW, c.typed);
    if (!c.confirm.empty()) TypeInto(IDC_OPT_CONFIRM, c.confirm);
    for (int id : {IDC_OPT_CURRENT, IDC_OPT_NEW, IDC_OPT_CONFIRM}) {
      const kvwin::ControlInfo edit = Read(id);
      EXPECT_TRUE(edit.style & ES_PASSWORD);
      if (!edit.text.empty()) {
        EXPECT_NE(edit.display, edit.text);
      }
    }
    Save();
    const Box box = TakeBox();
    EXPECT_EQ(box.caption, c.caption);
    EXPECT_EQ(box.text, c.text);
    const bool saved = c.caption == u"Success";
    EXPECT_EQ(Read(IDC_OPT_NEW).text.empty(), saved || c.typed.empty());
    EXPECT_EQ(Read(IDC_OPT_CONFIRM).text.empty(), saved || c.confirm.empty());
    EXPECT_EQ(std::u16string(Stored().pszLockPassword), c.storedAfter);
    Finish();
    ASSERT_TRUE(StorePassword(u""));
  }
}

// A password of 64 typed characters is cut to 63 by the edit.
TEST_F(OptionsWindow, PasswordEditsHoldSixtyThreeCharacters) {
  ASSERT_NE(Open(), nullptr);
  Category(u"Change Password");
  TypeInto(IDC_OPT_NEW, std::u16string(64, u'q'));
  EXPECT_EQ(Read(IDC_OPT_NEW).text, std::u16string(63, u'q'));
}

// Save stores exactly the fields changed in the window (read back from the service); a
// second Save without changes shows nothing.
TEST_F(OptionsWindow, SaveStoresExactlyTheChangedFields) {
  const WYS_Options before = Stored();
  ASSERT_NE(Open(), nullptr);
  kvwin::Click(Item(IDC_OPT_ADHOC_NETWORKS));
  Category(u"Regulatory");
  kvwin::Click(Item(IDC_OPT_80211D));
  Category(u"System Options");
  kvwin::Click(Item(IDC_OPT_PROFILE_ROAMING));
  kvwin::Click(Item(IDC_OPT_AUTO_TIME_CONFIG));
  Category(u"Auto PAC Settings");
  kvwin::Choose(Item(IDC_OPT_PAC_REFRESHING), 1 - static_cast<int>(before.dwPACAutoRefreshing));
  Save();
  const Box box = TakeBox();
  EXPECT_EQ(box.caption, u"Success");
  EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONINFORMATION));
  WYS_Options want = before;
  want.dwAdHocNetworks = before.dwAdHocNetworks ? 0 : 1;
  want.b802_11d = before.b802_11d ? 0 : 1;
  want.dwProfileRoaming = before.dwProfileRoaming ? 0 : 1;
  want.bAutoTimeConfig = before.bAutoTimeConfig ? 0 : 1;
  want.dwPACAutoRefreshing = 1 - before.dwPACAutoRefreshing;
  const WYS_Options after = Stored();
  EXPECT_EQ(std::memcmp(&after, &want, WYS_OPTIONS_KEPT_SIZE), 0);
  EXPECT_EQ(after.dwAdHocNetworks, want.dwAdHocNetworks);
  EXPECT_EQ(after.dwPACAutoRefreshing, want.dwPACAutoRefreshing);
  // Nothing changed since: no box, nothing stored.
  Save();
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
}

// A country code not in the list (stored through the services API, as another program may
// store it) selects "US"; choosing a country warns; Save stores the chosen code.
TEST_F(OptionsWindow, CountryChoice) {
  Store([](WYS_Options& o) {
    std::memset(o.pszCountryCode, 0, sizeof o.pszCountryCode);
    std::memcpy(o.pszCountryCode, u"QQ", 4);
  });
  ASSERT_EQ(std::u16string(Stored().pszCountryCode), u"QQ");
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(std::u16string(Editor().optionsModel->Record()->pszCountryCode), u"QQ");
  Category(u"Regulatory");
  const kvwin::ControlInfo combo = Read(IDC_OPT_COUNTRY);
  ASSERT_GE(combo.current, 0);
  EXPECT_EQ(SendMessageW(Item(IDC_OPT_COUNTRY), CB_GETITEMDATA, combo.current, 0), 0x5553);
  EXPECT_EQ(combo.items.size() + 1, Editor().countries.size());
  int other = -1;
  for (int i = 0; i < static_cast<int>(combo.items.size()) && other < 0; ++i)
    if (SendMessageW(Item(IDC_OPT_COUNTRY), CB_GETITEMDATA, i, 0) == 'D' * 256 + 'E') other = i;
  ASSERT_GE(other, 0);
  kvwin::Choose(Item(IDC_OPT_COUNTRY), other);
  // While the warning is open the window is busy: a Save that comes meanwhile is not handled.
  ASSERT_NE(kvwin::MessageBoxWindow(), nullptr);
  PostMessageW(dlg_, WM_COMMAND, IDC_OPT_SAVE, reinterpret_cast<LPARAM>(Item(IDC_OPT_SAVE)));
  kvwin::WaitIdle();
  const Box warning = TakeBox();
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr) << "a Save ran under the warning";
  EXPECT_EQ(std::u16string(Stored().pszCountryCode), u"QQ") << "nothing stored";
  EXPECT_EQ(warning.caption, u"Adapter Status");
  EXPECT_EQ(warning.text,
            u"WARNING: Select only the country in which you are using the device.  Any other selection will make the "
            u"operation of this device illegal.");
  EXPECT_EQ(warning.icon, static_cast<UINT>(MB_ICONWARNING));
  Save();
  EXPECT_EQ(TakeBox().text, u"Options Saved");
  EXPECT_EQ(std::u16string(Stored().pszCountryCode), u"DE");
}

// A stored PAC value above 1 selects nothing and survives a save of another change.
TEST_F(OptionsBands, PacValueAboveOneIsKept) {
  Store([](WYS_Options& o) { o.dwPACAutoProvisioning = 2; });
  if (Stored().dwPACAutoProvisioning != 2) GTEST_SKIP() << "the service does not keep a PAC value of 2";
  ASSERT_NE(Open(), nullptr);
  Category(u"Auto PAC Settings");
  EXPECT_EQ(Read(IDC_OPT_PAC_PROVISIONING).current, -1);
  Category(u"OP Mode Filtering");
  kvwin::Click(Item(IDC_OPT_AP_NETWORKS));
  Save();
  EXPECT_EQ(TakeBox().text, u"Options Saved");
  EXPECT_EQ(Stored().dwPACAutoProvisioning, 2u);
}

// Closing asks "Quit Without Saving" when something differs from the record or a password
// edit holds text; No keeps the window, Yes closes it; without changes it just closes.
TEST_F(OptionsWindow, ClosingWithChangesAsks) {
  struct Case {
    const char* name;
    std::function<void(OptionsFixture&)> change;
    bool asks;
  };
  const std::vector<Case> cases = {
      {"nothing", [](OptionsFixture&) {}, false},
      {"a check box", [](OptionsFixture& t) { kvwin::Click(t.Item(IDC_OPT_AP_NETWORKS)); }, true},
      {"a password edit",
       [](OptionsFixture& t) {
         t.Category(u"Change Password");
         t.TypeInto(IDC_OPT_CONFIRM, u"z");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Open(), nullptr);
    c.change(*this);
    PostMessageW(dlg_, WM_CLOSE, 0, 0);
    kvwin::WaitIdle();
    if (c.asks) {
      Box q = WaitBox();
      EXPECT_EQ(q.caption, u"Change Detected");
      EXPECT_EQ(q.text, u"Quit Without Saving\nAre You Sure?");
      EXPECT_EQ(q.buttons, (std::vector<int>{IDYES, IDNO}));
      Answer(IDNO);
      kvwin::WaitIdle();
      EXPECT_TRUE(IsWindowVisible(dlg_));
      kvwin::Key(VK_ESCAPE);  // Cancel asks again
      q = WaitBox();
      EXPECT_EQ(q.caption, u"Change Detected");
      Answer(IDYES);
    }
    EXPECT_TRUE(WaitGone(dlg_));
    Finish();
  }
}

// Both exports: the save dialog with its preset name, the file written, the service's
// imports take it back; a cancelled dialog does nothing; a folder that does not exist fails.
TEST_F(OptionsWindow, ExportsAreTakenBackByTheImports) {
  WYS_Profile p = NewProfile();
  std::memcpy(p.pszName, u"Exported", 18);
  std::memcpy(p.pszSSID, u"KV-EXPORT", 20);
  const WYS_ProfileId id = radio().Store(p);
  ASSERT_NE(id.pszProfileID[0], 0);

  ASSERT_NE(Open(), nullptr);
  Category(u"Export");
  struct Case {
    int button;
    std::u16string preset, path, caption, text;
  };
  const std::vector<Case> cases = {
      {IDC_OPT_EXPORT_OPTIONS, u"\\Application\\WYS_OPTIONS.REG", u"\\Application\\opts.reg", u"Success",
       u"Options Exported."},
      {IDC_OPT_EXPORT_PROFILES, u"\\Application\\WYS_PROFILES.REG", u"\\Application\\profiles.reg", u"Success",
       u"Profile Exported."},
      {IDC_OPT_EXPORT_OPTIONS, u"\\Application\\WYS_OPTIONS.REG", u"\\NoSuchFolder\\opts.reg", u"WYSAPI Error",
       u"ExportOptions\nFailed"},
      {IDC_OPT_EXPORT_PROFILES, u"\\Application\\WYS_PROFILES.REG", u"\\NoSuchFolder\\profiles.reg", u"WYSAPI Error",
       u"ExportProfile\nFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    kvwin::Click(Item(c.button));
    HWND save = nullptr;
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (save = kvwin::SaveDialogWindow()) != nullptr; }));
    kvwin::WaitIdle();
    EXPECT_EQ(kvwin::Read(GetDlgItem(save, IDC_SAVE_FILE_NAME)).text, c.preset);
    ASSERT_TRUE(kvwin::AnswerSaveDialog(c.path));
    const Box box = WaitBox();
    EXPECT_EQ(box.caption, c.caption);
    EXPECT_EQ(box.text, c.text);
    Answer(IDOK);
    kvwin::WaitIdle();
  }
  // Cancelled: no box.
  kvwin::Click(Item(IDC_OPT_EXPORT_OPTIONS));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::SaveDialogWindow() != nullptr; }));
  ASSERT_TRUE(kvwin::CancelSaveDialog());
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
  Finish();

  // The options come back from their file.
  const WYS_Options exported = Stored();
  Store([](WYS_Options& o) { o.dwAdHocNetworks = o.dwAdHocNetworks ? 0 : 1; });
  ASSERT_EQ(api().ImportOptions(0, u"\\Application\\opts.reg"), 0u);
  Posted();
  EXPECT_EQ(Stored().dwAdHocNetworks, exported.dwAdHocNetworks);
  // The profile comes back from its file.
  ASSERT_EQ(api().DeleteProfile(&id), 0u);
  ASSERT_EQ(api().ImportProfile(u"\\Application\\profiles.reg"), 0u);
  std::vector<WYS_ProfileId> list(32);
  DWORD size = static_cast<DWORD>(list.size() * sizeof(WYS_ProfileId));
  ASSERT_EQ(api().GetProfileList(list.data(), &size), 0u);
  list.resize(size / sizeof(WYS_ProfileId));
  bool found = false;
  for (WYS_ProfileId& entry : list) {
    if (std::u16string(entry.pszName) != u"Exported") continue;
    found = true;
    WYS_Profile back{};
    back.dwVersion = WYS_PROFILE_VERSION;
    std::memcpy(back.pszProfileID, entry.pszProfileID, sizeof back.pszProfileID);
    ASSERT_EQ(api().GetProfile(&back), 0u);
    EXPECT_EQ(std::u16string(back.pszSSID), u"KV-EXPORT");
    api().DeleteProfile(&entry);
  }
  EXPECT_TRUE(found);
}

// Every category of both forms, and the boxes of the window, through kvsnap at 1x and 3x.
TEST_F(OptionsSnapshots, EveryCategoryAndTheBoxes) {
  for (const char* platform : {"PocketPC", "WinCE"}) {
    plat::SetDeviceSetting("PlatformType", platform);
    // The password is set once the editor runs: the Current edit shows.
    ASSERT_NE(Open([] { ASSERT_TRUE(StorePassword(u"secret")); }), nullptr);
    const std::string form = std::string(platform) == "PocketPC" ? "105" : "239";
    int n = 0;
    for (const std::u16string& category : kAllCategories) {
      Category(category);
      const std::string name = "options-" + form + "-" + std::to_string(n++);
      EXPECT_TRUE(KvSnap(u"Options", name)) << name;
    }
    Finish();
    // Removed again, so the next start asks for no password.
    ASSERT_TRUE(StorePassword(u""));
  }
  plat::SetDeviceSetting("PlatformType", "PocketPC");
  // The boxes.
  ASSERT_NE(Open(), nullptr);
  Category(u"Change Password");
  TypeInto(IDC_OPT_NEW, u" abc");
  TypeInto(IDC_OPT_CONFIRM, u" abc");
  Save();
  WaitBox();
  EXPECT_TRUE(KvSnap(u"Password", "options-password-box"));
  Answer(IDOK);
  kvwin::WaitIdle();
  PostMessageW(dlg_, WM_CLOSE, 0, 0);
  WaitBox();
  EXPECT_TRUE(KvSnap(u"Change Detected", "options-quit-question"));
  Answer(IDNO);
  kvwin::WaitIdle();
  Category(u"Regulatory");
  kvwin::Choose(Item(IDC_OPT_COUNTRY), 2);
  WaitBox();
  EXPECT_TRUE(KvSnap(u"Adapter Status", "options-country-warning"));
  Answer(IDOK);
  kvwin::WaitIdle();
  Category(u"Export");
  kvwin::Click(Item(IDC_OPT_EXPORT_OPTIONS));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::SaveDialogWindow() != nullptr; }));
  kvwin::WaitIdle();
  EXPECT_TRUE(KvSnap(u"Save As", "options-export-save-dialog"));
  ASSERT_TRUE(kvwin::AnswerSaveDialog(u"\\Application\\snap.reg"));
  WaitBox();
  EXPECT_TRUE(KvSnap(u"Success", "options-exported-box"));
  Answer(IDOK);
  kvwin::WaitIdle();
}

}  // namespace
