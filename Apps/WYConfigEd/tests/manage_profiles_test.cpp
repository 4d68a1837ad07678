// Manage Profiles against the core service on the suite's own radio: the rows and their
// icons, the menu's states, each command end to end, the refresh on the virtual clock, the
// keys and taps, and the export's preset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "editor_fixture.h"
#include "editor_state.h"
#include "kvtest/registry.h"
#include "manage_profiles.h"
#include "profile_wizard.h"
#include "plat/air.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/sync.h"
#include "resource_ids.h"

using namespace edtest;
using wyconfiged::Editor;

namespace {

constexpr int kList = 1016;
constexpr UINT ID_CONNECT = 40003, ID_DELETE = 40004, ID_ADD = 40005, ID_EDIT = 40008, ID_ENABLE = 40010,
               ID_MOVE_UP = 40011, ID_MOVE_DOWN = 40012, ID_EXPORT = 40013;
const std::u16string kEditorKey = u"SOFTWARE\\Ordane Technologies, Inc.\\Configuration Editor";

std::u16string Name(const WCHAR* field) { return std::u16string(field); }

// The window opened by the command line "-I MANAGE", its list, and what a person reads.
class Window {
 public:
  Window() : run_(u"-I MANAGE") {
    dlg_ = WaitWindow(u"Manage Profiles");
    list_ = dlg_ ? GetDlgItem(dlg_, kList) : nullptr;
  }
  ~Window() {
    if (kvwin::MenuWindow()) kvwin::CancelMenu();
    if (IsWindow(dlg_)) PostMessageW(dlg_, WM_CLOSE, 0, 0);
  }
  bool ok() const { return list_ != nullptr; }
  HWND dlg() const { return dlg_; }
  HWND list() const { return list_; }
  EditorRun& run() { return run_; }
  std::vector<kvwin::ListRow> Rows() const { return kvwin::Read(list_).rows; }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const auto& r : Rows()) names.push_back(r.cells.empty() ? u"" : TrimRight(r.cells[0]));
    return names;
  }
  std::vector<int> Icons() const {
    std::vector<int> icons;
    for (const auto& r : Rows()) icons.push_back(r.image);
    return icons;
  }
  // Taps the row and opens the menu as a tap and hold does; answers the items' states.
  std::vector<kvwin::MenuItemState> MenuOn(int row) {
    if (row >= 0) kvwin::SelectRow(list_, row);
    kvwin::ContextMenu(list_);
    return kvwin::MenuItemStates();
  }
  bool Choose(int row, UINT id) {
    MenuOn(row);
    return kvwin::ChooseMenuItem(id);
  }
  static std::u16string TrimRight(std::u16string s) {
    while (!s.empty() && s.back() == u' ') s.pop_back();
    return s;
  }

 private:
  EditorRun run_;
  HWND dlg_ = nullptr;
  HWND list_ = nullptr;
};

bool Grayed(const std::vector<kvwin::MenuItemState>& items, UINT id) {
  for (const auto& i : items)
    if (i.id == id) return i.grayed;
  ADD_FAILURE() << "no menu item " << id;
  return false;
}

std::u16string TextOfItem(const std::vector<kvwin::MenuItemState>& items, UINT id) {
  for (const auto& i : items)
    if (i.id == id) return i.text;
  return u"";
}

class ManageProfiles : public EditorDeviceTest {
 protected:
  void SetUp() override {
    EditorDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    for (const auto* name : {u"MenuShortCut", u"RefreshTime", u"RefreshFactor"}) kvtest::DeleteValue(kEditorKey, name);
    ClearProfiles();
  }
  void TearDown() override {
    for (const auto* name : {u"MenuShortCut", u"RefreshTime", u"RefreshFactor"}) kvtest::DeleteValue(kEditorKey, name);
    EditorDeviceTest::TearDown();
  }
  // The service's list in its order.
  static std::vector<WYS_ProfileId> List() {
    DWORD size = 0;
    if (api().GetProfileList(nullptr, &size) != 0xC0000023) return {};
    std::vector<WYS_ProfileId> rows(size / sizeof(WYS_ProfileId));
    if (api().GetProfileList(rows.data(), &size) != 0) return {};
    rows.resize(size / sizeof(WYS_ProfileId));
    return rows;
  }
  static std::vector<std::u16string> ServiceNames() {
    std::vector<std::u16string> names;
    for (const auto& r : List()) names.push_back(Name(r.pszName));
    return names;
  }
  static void ClearProfiles() {
    for (const auto& r : List()) EXPECT_EQ(api().DeleteProfile(&r), 0u);
  }
  static WYS_ProfileId Store(const WYS_Profile& p) {
    WYS_ProfileId id = radio().Store(p);
    EXPECT_NE(id.pszProfileID[0], 0) << "not stored";
    return id;
  }
  static WYS_ProfileId StoreOpen(const std::string& name, bool enabled = true) {
    WYS_Profile p = ownradio::OpenProfile(name, ownradio::kOpenSsid);
    if (!enabled) p.dwFlags &= ~WYS_PROFILE_FLAG_ENABLED;
    return Store(p);
  }
  static WYS_Profile Stored(const WYS_ProfileId& id) {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    std::memcpy(p.pszProfileID, id.pszProfileID, sizeof p.pszProfileID);
    EXPECT_EQ(api().GetProfile(&p), 0u);
    return p;
  }
  static std::u16string CurrentId() {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    if (api().GetCurrentProfile(0, &p) != 0) return u"";
    return Name(p.pszProfileID);
  }
  // Asks the service to connect and waits (moving the device clock) until it names the
  // profile current.
  static bool ConnectAndWait(const WYS_ProfileId& id) {
    if (radio().Connect(id) != 0) return false;
    return kvtest::WaitUntil([&] { return CurrentId() == Name(id.pszProfileID); });
  }
  // Clears the stored profile's enabled flag through the service (the clock held).
  static void Disable(const WYS_ProfileId& id) {
    WYS_Profile p = Stored(id);
    p.dwFlags &= ~WYS_PROFILE_FLAG_ENABLED;
    EXPECT_EQ(api().SetProfile(&p), 0u);
  }
};

// ---- Pure rules ---------------------------------------------------------------------------

TEST(ManageProfileRules, IconsByFlagsModeAndEncryption) {
  struct Case {
    const char* what;
    DWORD flags;
    int row;
  };
  const std::vector<Case> rows = {
      {"enabled", 0x1, 0},           {"disabled", 0x0, 1},
      {"enabled, cancelled", 0x3, 7}, {"disabled, cancelled", 0x2, 1},
      {"not usable here", 0x9, 6},   {"not usable here, disabled", 0x8, 6},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wyconfiged::RowIcon(c.flags), c.row);
  }
  struct Current {
    const char* what;
    DWORD flags, mode, encryption;
    int icon;
  };
  const std::vector<Current> current = {
      {"ad hoc, open", 1, WYS_OPMODE_ADHOC, WYS_ENCRYPTION_NONE, 2},
      {"ad hoc, WEP", 1, WYS_OPMODE_ADHOC, WYS_ENCRYPTION_WEP40, 3},
      {"infrastructure, open", 1, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_NONE, 4},
      {"infrastructure, AES", 1, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_AES, 5},
      {"a mode other than 1 counts as ad hoc", 1, 7, WYS_ENCRYPTION_TKIP, 3},
      {"disabled", 0, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_AES, 1},
      {"not usable here beats the rest", 9, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_NONE, 6},
  };
  for (const auto& c : current) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wyconfiged::CurrentIcon(c.flags, c.mode, c.encryption), c.icon);
  }
}

// The export's preset never leaves "\Application": separators, ":" and ".." of the name
// become "_" (the user may still type any name into the save dialog).
TEST(ManageProfileRules, ExportPresetStaysInTheApplicationFolder) {
  struct Case {
    std::u16string name, preset;
  };
  const std::vector<Case> cases = {
      {u"Office", u"\\Application\\WYS_PROFILE_Office.reg"},
      {u"a.b", u"\\Application\\WYS_PROFILE_a.b.reg"},
      {u"..\\..\\Windows\\x", u"\\Application\\WYS_PROFILE__.__._Windows_x.reg"},
      {u"a/b:c", u"\\Application\\WYS_PROFILE_a_b_c.reg"},
      {u"x...y", u"\\Application\\WYS_PROFILE_x__.y.reg"},
      {u"end.", u"\\Application\\WYS_PROFILE_end_.reg"},
      {u"", u"\\Application\\WYS_PROFILE_.reg"},
  };
  for (const auto& c : cases) {
    const std::u16string preset = wyconfiged::ExportPreset(c.name.c_str());
    EXPECT_EQ(preset, c.preset);
    EXPECT_EQ(preset.find(u".."), std::u16string::npos);
    EXPECT_EQ(preset.find(u':'), std::u16string::npos);
    EXPECT_EQ(preset.find(u'/'), std::u16string::npos);
  }
}

// The short-cut: "ALT-x" on WM_SYSCHAR in either case, any other text its first character on
// WM_CHAR.
TEST(ManageProfileRules, ShortCutMatching) {
  struct Case {
    const char16_t* shortCut;
    UINT msg;
    char16_t ch;
    bool match;
  };
  const std::vector<Case> cases = {
      {u"ALT-M", WM_SYSCHAR, u'm', true}, {u"ALT-M", WM_SYSCHAR, u'M', true}, {u"ALT-M", WM_CHAR, u'm', false},
      {u"ALT-M", WM_SYSCHAR, u'q', false}, {u"ALT-Q", WM_SYSCHAR, u'q', true}, {u"X", WM_CHAR, u'X', true},
      {u"X", WM_SYSCHAR, u'X', false},    {u"X", WM_CHAR, u'x', false},      {u"ALT-", WM_SYSCHAR, 0, false},
      {u"", WM_CHAR, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shortCut, c.shortCut + std::char_traits<char16_t>::length(c.shortCut)));
    EXPECT_EQ(wyconfiged::ShortCutMatches(c.shortCut, c.msg, c.ch), c.match) << static_cast<int>(c.ch);
  }
}

// ---- The window on the service ------------------------------------------------------------

// An empty store shows the one row "No Profiles Defined..."; its menu greys everything but Add.
TEST_F(ManageProfiles, AnEmptyListOffersOnlyAdd) {
  Window w;
  ASSERT_TRUE(w.ok());
  const auto rows = w.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cells[0], u"No Profiles Defined...");
  EXPECT_EQ(rows[0].image, 0);
  EXPECT_EQ(kvwin::Read(w.dlg()).text, u"Manage Profiles");
  const auto items = w.MenuOn(0);
  for (UINT id : {ID_CONNECT, ID_EDIT, ID_DELETE, ID_ENABLE, ID_MOVE_UP, ID_MOVE_DOWN, ID_EXPORT})
    EXPECT_TRUE(Grayed(items, id)) << id;
  EXPECT_FALSE(Grayed(items, ID_ADD));
  kvwin::CancelMenu();
}

// The service's order and the icons: enabled, disabled, and the current profile by its mode
// and encryption.
TEST_F(ManageProfiles, RowsInTheServicesOrderWithTheirIcons) {
  StoreOpen("Alpha");
  StoreOpen("Bravo", false);
  const WYS_ProfileId psk = Store(ownradio::PskProfile("Charlie", ownradio::kPskSsid, ownradio::kPskPassphrase));
  ASSERT_TRUE(ConnectAndWait(psk));
  Window w;
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.Names(), ServiceNames());
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"Alpha", u"Bravo", u"Charlie"}));
  EXPECT_EQ(w.Icons(), (std::vector<int>{0, 1, 5}));
  // The first item holds the focus state only: the menu acts on nothing until a tap.
  for (const auto& r : w.Rows()) EXPECT_FALSE(r.state & LVIS_SELECTED);
}

// The menu as a table of cases: first, last and only item; a disabled profile; 31 and 32
// profiles.
TEST_F(ManageProfiles, MenuStates) {
  StoreOpen("One");
  {
    Window w;
    ASSERT_TRUE(w.ok());
    const auto only = w.MenuOn(0);
    EXPECT_TRUE(Grayed(only, ID_MOVE_UP));
    EXPECT_TRUE(Grayed(only, ID_MOVE_DOWN));
    EXPECT_FALSE(Grayed(only, ID_CONNECT));
    EXPECT_EQ(TextOfItem(only, ID_ENABLE), u"D&isable");
    kvwin::CancelMenu();
  }
  StoreOpen("Two", false);
  StoreOpen("Three");
  {
    Window w;
    ASSERT_TRUE(w.ok());
    struct Case {
      int row;
      bool up, down, connect;
      std::u16string enable;
    };
    const std::vector<Case> cases = {
        {0, true, false, false, u"D&isable"},
        {1, false, false, true, u"E&nable"},
        {2, false, true, false, u"D&isable"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.row);
      const auto items = w.MenuOn(c.row);
      EXPECT_EQ(Grayed(items, ID_MOVE_UP), c.up);
      EXPECT_EQ(Grayed(items, ID_MOVE_DOWN), c.down);
      EXPECT_EQ(Grayed(items, ID_CONNECT), c.connect);
      EXPECT_EQ(TextOfItem(items, ID_ENABLE), c.enable);
      for (UINT id : {ID_ADD, ID_EDIT, ID_DELETE, ID_ENABLE, ID_EXPORT}) EXPECT_FALSE(Grayed(items, id)) << id;
      kvwin::CancelMenu();
    }
  }
  for (int i = 3; i < 31; ++i) {
    std::string name = "P";
    name += std::to_string(i);
    StoreOpen(name);
  }
  for (int count : {31, 32}) {
    SCOPED_TRACE(count);
    if (count == 32) StoreOpen("P31");
    Window w;
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(w.Rows().size(), static_cast<size_t>(count));
    EXPECT_EQ(Grayed(w.MenuOn(0), ID_ADD), count == 32);
    kvwin::CancelMenu();
  }
}

// Connect makes the row the service's current profile and marks it at once.
TEST_F(ManageProfiles, ConnectMakesTheProfileCurrent) {
  StoreOpen("Home");
  const WYS_ProfileId open = StoreOpen("Open air");
  Window w;
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w.Choose(1, ID_CONNECT));
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
  ASSERT_TRUE(radio().WaitFor([&] { return CurrentId() == Name(open.pszProfileID); }));
  kvwin::AdvanceClock(4000);
  EXPECT_EQ(w.Icons(), (std::vector<int>{0, 4}));
  ASSERT_TRUE(radio().WaitFor([] { return radio().Associated() == 1; })) << "the radio did not associate";
}

// Delete asks first; No keeps the profile, Yes deletes it in the service and the list.
TEST_F(ManageProfiles, DeleteAsksAndDeletes) {
  StoreOpen("Keep");
  StoreOpen("Old office");
  Window w;
  ASSERT_TRUE(w.ok());
  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(w.Choose(1, ID_DELETE));
    Box box = WaitBox();
    EXPECT_EQ(box.caption, u"Confirm Delete");
    EXPECT_EQ(box.text, u"Deleting Old office\nAre You Sure?");
    EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO}));
    ASSERT_TRUE(Answer(answer));
    kvwin::WaitIdle();
  }
  EXPECT_EQ(ServiceNames(), (std::vector<std::u16string>{u"Keep"}));
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"Keep"}));
}

// Enable/Disable flips bit 0 of the stored profile and nothing else.
TEST_F(ManageProfiles, EnableDisableFlipsTheStoredFlag) {
  const WYS_ProfileId id = StoreOpen("Flip");
  const WYS_Profile before = Stored(id);
  Window w;
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w.Choose(0, ID_ENABLE));
  kvwin::WaitIdle();
  WYS_Profile after = Stored(id);
  EXPECT_EQ(after.dwFlags, before.dwFlags ^ WYS_PROFILE_FLAG_ENABLED);
  EXPECT_EQ(w.Icons(), (std::vector<int>{1}));
  EXPECT_EQ(TextOfItem(w.MenuOn(0), ID_ENABLE), u"E&nable");
  ASSERT_TRUE(kvwin::ChooseMenuItem(ID_ENABLE));
  kvwin::WaitIdle();
  after = Stored(id);
  EXPECT_EQ(after.dwFlags, before.dwFlags);
  after.dwFlags = before.dwFlags;
  EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << "only the flag changed";
}

// Move Up and Move Down change the service's order and the highlight follows the profile
// moved, so a second Move moves it again; the ends are refused with a box.
TEST_F(ManageProfiles, MoveChangesTheServicesOrder) {
  StoreOpen("A");
  StoreOpen("B");
  StoreOpen("C");
  Window w;
  ASSERT_TRUE(w.ok());
  auto highlighted = [&] {
    std::vector<std::u16string> names;
    const auto rows = w.Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].state & LVIS_SELECTED) names.push_back(w.Names()[i]);
    return names;
  };
  ASSERT_TRUE(w.Choose(2, ID_MOVE_UP));
  kvwin::WaitIdle();
  EXPECT_EQ(ServiceNames(), (std::vector<std::u16string>{u"A", u"C", u"B"}));
  EXPECT_EQ(w.Names(), ServiceNames());
  EXPECT_EQ(highlighted(), std::vector<std::u16string>{u"C"});
  ASSERT_TRUE(w.Choose(-1, ID_MOVE_UP));
  kvwin::WaitIdle();
  EXPECT_EQ(ServiceNames(), (std::vector<std::u16string>{u"C", u"A", u"B"}));
  EXPECT_EQ(highlighted(), std::vector<std::u16string>{u"C"});
  ASSERT_TRUE(w.Choose(-1, ID_MOVE_DOWN));
  kvwin::WaitIdle();
  EXPECT_EQ(ServiceNames(), (std::vector<std::u16string>{u"A", u"C", u"B"}));
  EXPECT_EQ(highlighted(), std::vector<std::u16string>{u"C"});
  ASSERT_TRUE(w.Choose(0, ID_MOVE_DOWN));
  kvwin::WaitIdle();
  EXPECT_EQ(ServiceNames(), (std::vector<std::u16string>{u"C", u"A", u"B"}));
  EXPECT_EQ(w.Names(), ServiceNames());
  EXPECT_EQ(highlighted(), std::vector<std::u16string>{u"A"});
  // The ends: the menu greys them; a command that comes anyway is refused with its box.
  kvwin::SelectRow(w.list(), 0);
  PostMessageW(w.dlg(), WM_COMMAND, ID_MOVE_UP, 0);
  Box box = WaitBox();
  EXPECT_EQ(box.caption, u"Function Canceled");
  EXPECT_EQ(box.text, u"Can't Move Profile");
  ASSERT_TRUE(Answer(IDOK));
  EXPECT_EQ(ServiceNames(), (std::vector<std::u16string>{u"C", u"A", u"B"}));
}

// Export presets the file name, writes the file, and the service takes it back as the same
// profile; a name with "\" and ".." gives a preset without them.
TEST_F(ManageProfiles, ExportWritesAFileTheServiceImports) {
  const WYS_ProfileId psk = Store(ownradio::PskProfile("Branch", ownradio::kPskSsid, ownradio::kPskPassphrase));
  StoreOpen("..\\evil");
  const WYS_Profile original = Stored(psk);
  Window w;
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w.Choose(1, ID_EXPORT));
  HWND save = nullptr;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (save = kvwin::SaveDialogWindow()) != nullptr; }, kShowBoundMs));
  kvwin::WaitIdle();
  EXPECT_EQ(TextOf(save, 0x480), u"\\Application\\WYS_PROFILE__._evil.reg");
  ASSERT_TRUE(kvwin::CancelSaveDialog());
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr) << "cancelling exports nothing";

  ASSERT_TRUE(w.Choose(0, ID_EXPORT));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return (save = kvwin::SaveDialogWindow()) != nullptr; }, kShowBoundMs));
  kvwin::WaitIdle();
  const std::u16string preset = TextOf(save, 0x480);
  EXPECT_EQ(preset, u"\\Application\\WYS_PROFILE_Branch.reg");
  ASSERT_TRUE(kvwin::AnswerSaveDialog(preset));
  Box box = WaitBox();
  EXPECT_EQ(box.caption, u"Success");
  EXPECT_EQ(box.text, u"Profile Exported.");
  ASSERT_TRUE(Answer(IDOK));
  kvwin::WaitIdle();
  const auto file = plat::ResolvePlatformPath(preset.c_str(), false);
  ASSERT_TRUE(file && std::filesystem::exists(*file));

  ASSERT_EQ(api().DeleteProfile(&psk), 0u);
  ASSERT_EQ(api().ImportProfile(preset.c_str()), 0u) << std::ifstream(*file).rdbuf();
  // The import stores it as a new profile (a GUID of its own) with the same fields.
  const auto rows = List();
  ASSERT_EQ(rows.size(), 2u);
  WYS_Profile imported = Stored(rows[1]);
  EXPECT_EQ(Name(imported.pszName), u"Branch");
  EXPECT_EQ(Name(imported.pszSSID), u"KV-WPA2");
  WYS_Profile expected = original;
  std::memcpy(expected.pszProfileID, imported.pszProfileID, sizeof expected.pszProfileID);
  expected.dwOrder = imported.dwOrder;
  EXPECT_EQ(std::memcmp(&expected, &imported, sizeof imported), 0) << "the same fields";
}

// Add runs the profile editor on a new profile and the list shows it; Edit runs it on the
// stored one and the list shows the new name.
TEST_F(ManageProfiles, AddAndEditRunTheProfileEditor) {
  StoreOpen("First");
  Window w;
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w.Choose(0, ID_ADD));
  HWND editor = WaitWindow(u"Profile Entry");
  ASSERT_NE(editor, nullptr);
  kvwin::Type(u"Added");
  for (int i = 0; i < 15 && IsWindow(editor); ++i) kvwin::Key(VK_RETURN);
  ASSERT_TRUE(WaitGone(editor));
  kvwin::WaitIdle();
  EXPECT_EQ(ServiceNames(), (std::vector<std::u16string>{u"First", u"Added"}));
  EXPECT_EQ(w.Names(), ServiceNames());

  ASSERT_TRUE(w.Choose(0, ID_EDIT));
  editor = WaitWindow(u"Profile Entry");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(TextOf(editor, wyconfiged::IDC_NAME), u"First");
  SetFocus(nullptr);
  SendMessageW(GetDlgItem(editor, wyconfiged::IDC_NAME), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"Renamed"));
  for (int i = 0; i < 15 && IsWindow(editor); ++i) kvwin::Key(VK_RETURN);
  ASSERT_TRUE(WaitGone(editor));
  kvwin::WaitIdle();
  EXPECT_EQ(ServiceNames(), (std::vector<std::u16string>{u"Renamed", u"Added"}));
  EXPECT_EQ(w.Names(), ServiceNames());
}

// The refresh with the defaults: the current profile's icon every 4 s, the list every 8 s.
TEST_F(ManageProfiles, RefreshByTheDefaults) {
  const WYS_ProfileId a = StoreOpen("A");
  ASSERT_TRUE(ConnectAndWait(a));
  Window w;
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.Icons(), (std::vector<int>{4}));
  // The current profile disabled in the service: the current icon by its flags is 1.
  StoreOpen("B");
  Disable(a);
  ASSERT_EQ(CurrentId(), Name(a.pszProfileID));
  kvwin::AdvanceClock(3999);
  EXPECT_EQ(w.Icons(), (std::vector<int>{4})) << "no tick before 4 s";
  kvwin::AdvanceClock(1);
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"A"})) << "the list waits for the second tick";
  EXPECT_EQ(w.Icons(), (std::vector<int>{1})) << "the current profile follows every tick";
  kvwin::AdvanceClock(4000);
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(w.Icons(), (std::vector<int>{1, 0}));
  // A refill keeps the row the user chose: selected, and the row the commands act on.
  kvwin::SelectRow(w.list(), 1);
  kvwin::AdvanceClock(8000);
  EXPECT_TRUE(w.Rows()[1].state & LVIS_SELECTED);
  EXPECT_FALSE(Grayed(w.MenuOn(-1), ID_DELETE));
  ASSERT_TRUE(kvwin::ChooseMenuItem(ID_DELETE));
  Box box = WaitBox();
  EXPECT_EQ(box.text, u"Deleting B\nAre You Sure?");
  ASSERT_TRUE(Answer(IDNO));
}

// RefreshFactor 0 never refills the list, and the current profile still follows the service.
TEST_F(ManageProfiles, RefreshFactorZeroOnlyFollowsTheCurrentProfile) {
  ASSERT_TRUE(kvtest::SetDword(kEditorKey, u"RefreshFactor", 0));
  ASSERT_TRUE(kvtest::SetDword(kEditorKey, u"RefreshTime", 1000));
  const WYS_ProfileId a = StoreOpen("A");
  StoreOpen("B");
  ASSERT_TRUE(ConnectAndWait(a));
  Window w;
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.Icons(), (std::vector<int>{4, 0}));
  StoreOpen("C");
  Disable(a);
  kvwin::AdvanceClock(1000);
  EXPECT_EQ(w.Icons(), (std::vector<int>{1, 0}));
  kvwin::AdvanceClock(20000);
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"A", u"B"}));
}

// A tick while the delete question is open changes nothing, and is not made up afterwards.
TEST_F(ManageProfiles, ATickDuringTheDeleteQuestionIsLost) {
  StoreOpen("A");
  Window w;
  ASSERT_TRUE(w.ok());
  StoreOpen("B");
  ASSERT_TRUE(w.Choose(0, ID_DELETE));
  ASSERT_NE(WaitBox().hwnd, nullptr);
  kvwin::AdvanceClock(16000);
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"A"}));
  ASSERT_TRUE(Answer(IDNO));
  kvwin::WaitIdle();
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"A"}));
  kvwin::AdvanceClock(8000);
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"A", u"B"}));
}

// Keys and taps: IDOK without a control handle opens the menu at (1, 1), with one it closes;
// a double tap with nothing selected and an item's activation open it; the short-cut on
// WM_SYSCHAR ("ALT-M", a stored "ALT-Q") or WM_CHAR (a plain letter); WM_CANCELMODE on the
// list closes the window.
TEST_F(ManageProfiles, KeysAndTaps) {
  StoreOpen("A");
  StoreOpen("B");
  struct Case {
    const char* what;
    std::u16string shortCut;  // stored; empty: none
    std::function<void(Window&)> act;
    bool menu;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"IDOK without a control", u"", [](Window& w) { PostMessageW(w.dlg(), WM_COMMAND, IDOK, 0); }, true, false},
      {"IDOK from a control", u"",
       [](Window& w) { PostMessageW(w.dlg(), WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(w.list())); }, false, true},
      {"IDCANCEL", u"", [](Window& w) { PostMessageW(w.dlg(), WM_COMMAND, IDCANCEL, 0); }, false, true},
      {"a double tap below the rows, nothing selected", u"",
       [](Window& w) {
         const LPARAM below = MAKELPARAM(20, 250);
         for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
           PostMessageW(w.list(), m, m == WM_LBUTTONUP ? 0 : 1, below);
       },
       true, false},
      {"an item activated", u"", [](Window& w) { kvwin::SelectRow(w.list(), 1, true); }, true, false},
      {"ALT-M", u"", [](Window& w) {
         SetFocus(w.list());
         kvwin::AltKey(u'm');
       }, true, false},
      {"a stored ALT-Q", u"alt-q", [](Window&) { kvwin::AltKey(u'Q'); }, true, false},
      {"ALT-M does nothing with ALT-Q stored", u"alt-q", [](Window&) { kvwin::AltKey(u'm'); }, false, false},
      {"a plain letter on WM_CHAR", u"X", [](Window&) { kvwin::Type(u"X"); }, true, false},
      {"WM_CANCELMODE on the list", u"", [](Window& w) { PostMessageW(w.list(), WM_CANCELMODE, 0, 0); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.shortCut.empty())
      kvtest::DeleteValue(kEditorKey, u"MenuShortCut");
    else
      ASSERT_TRUE(kvtest::SetText(kEditorKey, u"MenuShortCut", c.shortCut));
    Window w;
    ASSERT_TRUE(w.ok());
    c.act(w);
    kvwin::WaitIdle();
    EXPECT_EQ(kvwin::MenuWindow() != nullptr, c.menu);
    if (kvwin::MenuWindow()) kvwin::CancelMenu();
    if (c.closes) {
      EXPECT_TRUE(WaitGone(w.dlg()));
      EXPECT_EQ(w.run().Join(), 0);
    } else {
      EXPECT_TRUE(IsWindow(w.dlg()));
    }
  }
}

// With the menu open, a tap on the window's caption bar (its title, or its close button)
// closes the menu and does nothing else; afterwards the close button closes the window.
TEST_F(ManageProfiles, ATapOnTheCaptionClosesTheOpenMenuFirst) {
  StoreOpen("A");
  Window w;
  ASSERT_TRUE(w.ok());
  RECT close{};
  ASSERT_TRUE(kvwin::CaptionButtonRect(w.dlg(), kvwin::CaptionButton::Close, &close));
  struct Case {
    const char* what;
    POINT at;  // in the caption bar
  };
  const Case cases[] = {
      {"the title", POINT{10, close.bottom / 2}},
      {"the close button", POINT{(close.left + close.right) / 2, (close.top + close.bottom) / 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFocus(w.list());
    kvwin::AltKey(u'm');
    ASSERT_NE(kvwin::MenuWindow(), nullptr);
    kvwin::TapCaption(w.dlg(), c.at);
    EXPECT_EQ(kvwin::MenuWindow(), nullptr) << "the menu stays open";
    if (kvwin::MenuWindow()) kvwin::CancelMenu();
    ASSERT_TRUE(kvwin::WaitIdle());
    EXPECT_TRUE(IsWindowVisible(w.dlg()));
    EXPECT_EQ(kvwin::FindTopLevel(u"Profile Entry"), nullptr);
  }
  ASSERT_TRUE(kvwin::TapCaptionButton(w.dlg(), kvwin::CaptionButton::Close));
  EXPECT_TRUE(WaitGone(w.dlg()));
  EXPECT_EQ(w.run().Join(), 0);
}

// Alt+M, then "a" picks "&Add". The profile editor opens with the new profile's name selected,
// so typing replaces it; a tap right of the SSID's text puts the caret after it, so typing
// goes there. The service stores the profile as the user made it.
TEST_F(ManageProfiles, AddByItsLetterAndTypingWhereATapPutsTheCaret) {
  Window w;
  ASSERT_TRUE(w.ok());
  SetFocus(w.list());
  kvwin::AltKey(u'm');
  ASSERT_NE(kvwin::MenuWindow(), nullptr);
  kvwin::Type(u"a");
  HWND editor = WaitWindow(u"Profile Entry");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
  HWND name = GetDlgItem(editor, wyconfiged::IDC_NAME), ssid = GetDlgItem(editor, wyconfiged::IDC_SSID);
  ASSERT_EQ(kvwin::Focus(), name);
  kvwin::Type(u"Branch");
  EXPECT_EQ(kvwin::Read(name).text, u"Branch");
  const std::u16string preset = kvwin::Read(ssid).text;
  ASSERT_FALSE(preset.empty());
  RECT r{};
  GetWindowRect(ssid, &r);
  POINT right{r.right - 4, (r.top + r.bottom) / 2};
  ScreenToClient(editor, &right);
  kvwin::TapAt(editor, right);
  ASSERT_EQ(kvwin::Focus(), ssid);
  kvwin::Type(u"KV");
  EXPECT_EQ(kvwin::Read(ssid).text, preset + u"KV");
  for (int i = 0; i < 15 && IsWindow(editor); ++i) kvwin::Key(VK_RETURN);
  ASSERT_TRUE(WaitGone(editor));
  const auto rows = List();
  ASSERT_EQ(rows.size(), 1u);
  const WYS_Profile stored = Stored(rows[0]);
  EXPECT_EQ(Name(stored.pszName), u"Branch");
  EXPECT_EQ(Name(stored.pszSSID), preset + u"KV");
}

// The policy event set while Manage Profiles (opened by "-I MANAGE") shows the delete question,
// and while it shows the profile editor: at the next 2-second round the window and everything
// above it are gone, the editor ends with 0 and nothing was deleted or stored.
TEST_F(ManageProfiles, ThePolicyEventClosesEverythingAbove) {
  StoreOpen("Stays");
  struct Case {
    const char* what;
    UINT command;
    std::function<HWND()> above;
  };
  const std::vector<Case> cases = {
      {"the delete question", ID_DELETE, [] { return WaitBox().hwnd; }},
      {"the profile editor", ID_ADD, [] { return WaitWindow(u"Profile Entry"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE policy = CreateEventW(nullptr, TRUE, FALSE, u"QRLT_ENABLE");
    ASSERT_NE(policy, nullptr);
    {
      Window w;
      ASSERT_TRUE(w.ok());
      ASSERT_TRUE(w.Choose(0, c.command));
      HWND above = c.above();
      ASSERT_NE(above, nullptr);
      if (c.command == ID_ADD) kvwin::Type(u"Never stored");
      SetEvent(policy);
      kvwin::AdvanceClock(2000);
      EXPECT_TRUE(WaitGone(w.dlg()));
      EXPECT_FALSE(IsWindow(above));
      EXPECT_EQ(w.run().Join(), 0);
      EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
    }
    ResetEvent(policy);
    CloseHandle(policy);
    EXPECT_EQ(ServiceNames(), (std::vector<std::u16string>{u"Stays"}));
  }
}

// ---- The editor end to end, as a user works it --------------------------------------------

using Page = CProfileWizard::Page;

// The profile editor's page showing now.
int CurrentPage() {
  CProfileWizard& wizard = *Editor().wizard;
  for (int p = 0; p < CProfileWizard::kPageCount; ++p)
    if (wizard.current() == &wizard.page(Page(p))) return p;
  return -1;
}

void ChooseText(HWND combo, const std::u16string& text) {
  const auto items = kvwin::Read(combo).items;
  const auto at = std::find(items.begin(), items.end(), text);
  ASSERT_NE(at, items.end()) << "no item " << std::string(text.begin(), text.end());
  kvwin::Choose(combo, int(at - items.begin()));
}

void TypeInto(HWND edit, const std::u16string& text) {
  kvwin::Click(edit);
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u""));
  kvwin::Type(text);
}

// Walks the open profile editor: on each page `act` sets what the user sets there, then
// Finish when it shows, else Next. True when the editor ended without a box on the way.
bool Walk(HWND editor, const std::function<void(int page)>& act) {
  for (int step = 0; step < 30 && IsWindow(editor) && IsWindowVisible(editor); ++step) {
    act(CurrentPage());
    if (kvwin::MessageBoxWindow()) return false;
    kvwin::Click(GetDlgItem(editor, Visible(editor, wyconfiged::IDC_FINISH) ? wyconfiged::IDC_FINISH
                                                                            : wyconfiged::IDC_NEXT));
    if (kvwin::MessageBoxWindow()) return false;
  }
  return WaitGone(editor);
}

// From the main dialog: Manage Profiles, Add, a WPA2-Personal AES profile for KV-WPA2 with its
// passkey, Finish, Connect: the service authenticates and the row shows the current-profile
// icon after the next tick; closing gives the focus back to "Manage Profiles".
TEST_F(ManageProfiles, EndToEndAWpa2PersonalProfileFromTheMainDialog) {
  EditorRun run;
  HWND main = WaitWindow(u"Config Editor");
  ASSERT_NE(main, nullptr);
  kvwin::Click(GetDlgItem(main, wyconfiged::IDC_MANAGE_PROFILES));
  HWND dlg = WaitWindow(u"Manage Profiles");
  ASSERT_NE(dlg, nullptr);
  HWND list = GetDlgItem(dlg, kList);
  kvwin::SelectRow(list, 0);
  kvwin::ContextMenu(list);
  ASSERT_TRUE(kvwin::ChooseMenuItem(ID_ADD));
  HWND editor = WaitWindow(u"Profile Entry");
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(Walk(editor, [&](int page) {
    switch (page) {
      case Page::kIdentification:
        TypeInto(GetDlgItem(editor, wyconfiged::IDC_NAME), u"Home WPA2");
        TypeInto(GetDlgItem(editor, wyconfiged::IDC_SSID), u"KV-WPA2");
        break;
      case Page::kAuthentication:
        ChooseText(GetDlgItem(editor, 1147), u"WPA2 - Personal");
        break;
      case Page::kEncryption:
        ChooseText(GetDlgItem(editor, 1036), u"AES");
        break;
      case Page::kPasskey:
        TypeInto(GetDlgItem(editor, 1023), u"correct horse battery");
        break;
      default:
        break;
    }
  }));
  kvwin::WaitIdle();
  const auto rows = List();
  ASSERT_EQ(rows.size(), 1u);
  const WYS_Profile stored = Stored(rows[0]);
  EXPECT_EQ(Name(stored.pszSSID), u"KV-WPA2");
  EXPECT_EQ(stored.dwEncryption, WYS_ENCRYPTION_AES);
  const std::vector<kvwin::ListRow> shown = kvwin::Read(list).rows;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(Window::TrimRight(shown[0].cells[0]), u"Home WPA2");

  kvwin::SelectRow(list, 0);
  kvwin::ContextMenu(list);
  ASSERT_TRUE(kvwin::ChooseMenuItem(ID_CONNECT));
  ASSERT_TRUE(radio().WaitFor([] { return radio().Authenticated(); }, 60000)) << "the service did not authenticate";
  // The service's connect ends with the lease; the window's next tick of the current
  // profile shows it. The clock moves only as the wait lets it, so the service's own
  // connect timer never runs out on a loaded machine.
  ASSERT_TRUE(radio().WaitFor(
      [] {
        const std::string ip = radio().IpAddress();
        return !ip.empty() && ip != "0.0.0.0";
      },
      60000))
      << "the service did not connect";
  int image = -1;
  for (int tick = 0; tick < 3 && image != 5; ++tick) {
    kvwin::AdvanceClock(4000);
    kvwin::WaitIdle();
    image = kvwin::Read(list).rows[0].image;
  }
  EXPECT_EQ(image, 5);

  PostMessageW(dlg, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitGone(dlg));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::Focus() == GetDlgItem(main, wyconfiged::IDC_MANAGE_PROFILES); }, kShowBoundMs));
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.Join(), 0);
}

// On the key page of a new profile: no key shows as stored (the edits are empty, not masked),
// Next asks for the keys, and the user types the four, each chosen by its number on the
// encryption page (Back, the number, Next).
void TypeTheFourKeys(HWND editor, const std::vector<std::u16string>& keys) {
  for (int id = 1057; id <= 1062; ++id) EXPECT_EQ(TextOf(editor, id), u"") << id;
  kvwin::Click(GetDlgItem(editor, wyconfiged::IDC_NEXT));
  Box box = WaitBox();
  ASSERT_NE(box.hwnd, nullptr);
  EXPECT_EQ(box.text, u"Invalid WEP key(s).\nIndex:  1 2 3 4");
  ASSERT_TRUE(Answer(IDOK));
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) {
      kvwin::Click(GetDlgItem(editor, wyconfiged::IDC_BACK));
      ASSERT_EQ(CurrentPage(), Page::kEncryption);
      ChooseText(GetDlgItem(editor, 1080), std::u16string(1, char16_t(u'1' + i)));
      kvwin::Click(GetDlgItem(editor, wyconfiged::IDC_NEXT));
      ASSERT_EQ(CurrentPage(), Page::kKeyEntry);
    }
    kvwin::Click(GetDlgItem(editor, 1057));
    kvwin::Type(keys[i]);
  }
}

// A profile made with Add holds only the keys its user gave: none without WEP, the four made
// from a passkey, or the four typed; never the keys of the service's new record.
TEST_F(ManageProfiles, ANewProfileHoldsOnlyTheKeysTheUserGave) {
  const std::vector<std::u16string> typed40 = {u"0123456789", u"abcdefABCD", u"1111122222", u"FEDCBA9876"};
  const std::vector<std::u16string> typed104 = {u"0123456789abcdef0123456789", u"1111111111222222222233333A",
                                                u"ABCDEFabcdef00112233445566", u"99999888887777766666555554"};
  struct Case {
    const char* what;
    std::u16string security, encryption;
    std::function<void(HWND editor, int page)> act;  // beyond the name, security and encryption
    std::vector<std::u16string> keys;                // stored
    DWORD keyIndex;
  };
  const std::vector<std::u16string> none(4, u"");
  const std::vector<Case> cases = {
      {"open", u"Legacy (Pre-WPA)", u"Open", nullptr, none, 0},
      {"WPA2 - Personal with a pass phrase", u"WPA2 - Personal", u"AES",
       [](HWND editor, int page) {
         if (page == Page::kPasskey) TypeInto(GetDlgItem(editor, 1023), u"correct horse battery");
       },
       none, 0},
      {"128-bit WEP from a passkey", u"Legacy (Pre-WPA)", u"128-Bit WEP",
       [](HWND editor, int page) {
         if (page == Page::kEncryption) kvwin::Click(GetDlgItem(editor, 1056));
         if (page == Page::kPasskey) TypeInto(GetDlgItem(editor, 1023), u"abcd");
       },
       {u"804DB11F3425157F48185C80A1", u"B64848923BD40AE9BF155AC307", u"CF766EF035806A941DA57B0041",
        u"A51735FE16357FB8890AAD2314"},
       0},
      {"40-bit WEP typed", u"Legacy (Pre-WPA)", u"40-Bit WEP",
       [&](HWND editor, int page) {
         if (page == Page::kKeyEntry) TypeTheFourKeys(editor, typed40);
       },
       typed40, 3},
      {"128-bit WEP typed", u"Legacy (Pre-WPA)", u"128-Bit WEP",
       [&](HWND editor, int page) {
         if (page == Page::kKeyEntry) TypeTheFourKeys(editor, typed104);
       },
       typed104, 3},
  };
  Window w;
  ASSERT_TRUE(w.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name(c.what, c.what + std::strlen(c.what));
    ASSERT_TRUE(w.Choose(0, ID_ADD));
    HWND editor = WaitWindow(u"Profile Entry");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(Walk(editor, [&](int page) {
      if (page == Page::kIdentification) TypeInto(GetDlgItem(editor, wyconfiged::IDC_NAME), name);
      if (page == Page::kAuthentication) ChooseText(GetDlgItem(editor, 1147), c.security);
      if (page == Page::kEncryption) ChooseText(GetDlgItem(editor, 1036), c.encryption);
      if (c.act) c.act(editor, page);
    }));
    kvwin::WaitIdle();
    WYS_ProfileId id{};
    for (const auto& r : List())
      if (Name(r.pszName) == name) id = r;
    ASSERT_NE(id.pszProfileID[0], 0) << "not stored";
    const WYS_Profile stored = Stored(id);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Name(stored.pszWEPKey[i]), c.keys[size_t(i)]) << "key " << i + 1;
    EXPECT_EQ(stored.dwWEPKeyIndex, c.keyIndex);
    EXPECT_EQ(api().DeleteProfile(&id), 0u);
  }
}

// The device's default keys that an administrator set stay in a new profile: only the
// built-in keys of the service's new record are left out.
TEST_F(ManageProfiles, ANewProfileKeepsTheAdministratorsDefaultKeys) {
  const std::vector<std::u16string> admin = {u"0123456789", u"00112233445566778899AABBCC", u"abcdefABCD",
                                             u"FFFFFFFFFFFFFFFFFFFFFFFFFF"};
  ASSERT_TRUE(plat::SetDeviceSetting(
      "DefaultWEPKeys", "0123456789,00112233445566778899AABBCC,abcdefABCD,FFFFFFFFFFFFFFFFFFFFFFFFFF"));
  struct Restore {
    ~Restore() { plat::SetDeviceSetting("DefaultWEPKeys", ""); }
  } restore;
  Window w;
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w.Choose(0, ID_ADD));
  HWND editor = WaitWindow(u"Profile Entry");
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(Walk(editor, [&](int page) {
    if (page == Page::kIdentification) TypeInto(GetDlgItem(editor, wyconfiged::IDC_NAME), u"Administered");
    if (page == Page::kAuthentication) ChooseText(GetDlgItem(editor, 1147), u"Legacy (Pre-WPA)");
    if (page == Page::kEncryption) ChooseText(GetDlgItem(editor, 1036), u"Open");
  }));
  kvwin::WaitIdle();
  WYS_ProfileId id{};
  for (const auto& r : List())
    if (Name(r.pszName) == u"Administered") id = r;
  ASSERT_NE(id.pszProfileID[0], 0) << "not stored";
  const WYS_Profile stored = Stored(id);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Name(stored.pszWEPKey[i]), admin[size_t(i)]) << "key " << i + 1;
  EXPECT_EQ(api().DeleteProfile(&id), 0u);
}

// A 128-bit WEP profile with "Use Passkey" "abcd" joins an access point added to the air
// whose first key is the first key of "abcd".
TEST_F(ManageProfiles, EndToEndAWepPasskeyProfileJoins) {
  const char* bssid = "02:00:00:00:0A:09";
  plat::air::AccessPoint ap = ownradio::Ap(bssid, "KV-WEP128", plat::air::Security::Wep, 3, -50, "192.168.60.20");
  ap.wepKeys[0] = {0x80, 0x4D, 0xB1, 0x1F, 0x34, 0x25, 0x15, 0x7F, 0x48, 0x18, 0x5C, 0x80, 0xA1};
  std::string error;
  ASSERT_TRUE(plat::air::AddAccessPoint(ap, &error)) << error;
  {
    Window w;
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w.Choose(0, ID_ADD));
    HWND editor = WaitWindow(u"Profile Entry");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(Walk(editor, [&](int page) {
      switch (page) {
        case Page::kIdentification:
          TypeInto(GetDlgItem(editor, wyconfiged::IDC_NAME), u"WEP passkey");
          TypeInto(GetDlgItem(editor, wyconfiged::IDC_SSID), u"KV-WEP128");
          break;
        case Page::kAuthentication:
          ChooseText(GetDlgItem(editor, 1147), u"Legacy (Pre-WPA)");
          break;
        case Page::kEncryption:
          ChooseText(GetDlgItem(editor, 1036), u"128-Bit WEP");
          if (kvwin::Read(GetDlgItem(editor, 1056)).check != BST_CHECKED) kvwin::Click(GetDlgItem(editor, 1056));
          break;
        case Page::kPasskey:
          TypeInto(GetDlgItem(editor, 1023), u"abcd");
          break;
        default:
          break;
      }
    }));
    kvwin::WaitIdle();
    ASSERT_EQ(w.Names(), (std::vector<std::u16string>{u"WEP passkey"}));
    ASSERT_TRUE(w.Choose(0, ID_CONNECT));
    EXPECT_TRUE(radio().WaitFor([] { return radio().IpAddress() == "192.168.60.20"; }, 60000))
        << "the profile did not join the access point";
  }
  plat::air::Mac mac{};
  plat::air::ParseMac(bssid, &mac);
  EXPECT_TRUE(plat::air::RemoveAccessPoint(mac, &error)) << error;
}

}  // namespace
