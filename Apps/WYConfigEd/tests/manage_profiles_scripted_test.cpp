// Manage Profiles on answers the core service cannot be made to give on demand, from the
// scripted "WYS1:": a list fill that fails on every tick, a current-profile query that fails,
// a list that shrinks between the size query and the fetch, a row not usable here, and a
// missing adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "plat/gdi.h"
#include "scripted_editor.h"
#include "scripted_host.h"
#include "wys/api_request.h"
#include "wys/options.h"

using namespace edtest;

namespace {

constexpr int kList = 1016;
constexpr UINT ID_CONNECT = 40003, ID_DELETE = 40004;
constexpr DWORD kFailure = 0xC0000001;
constexpr DWORD kAdapterNotAvailable = 5207;

WYS_ProfileId Row(const std::u16string& name, const std::u16string& guid, DWORD flags) {
  WYS_ProfileId r{};
  name.copy(r.pszName, WYS_PROFILE_NAME_LEN - 1);
  guid.copy(r.pszProfileID, WYS_GUID_TEXT_LEN - 1);
  r.dwFlags = flags;
  return r;
}

const WYS_ProfileId kA = Row(u"Alpha", u"{11111111-1111-1111-1111-111111111111}", 1);
const WYS_ProfileId kB = Row(u"Bravo", u"{22222222-2222-2222-2222-222222222222}", 1);
const WYS_ProfileId kC = Row(u"Charlie", u"{33333333-3333-3333-3333-333333333333}", 1);

template <typename T>
std::vector<BYTE> BytesOf(const std::vector<T>& records) {
  std::vector<BYTE> b(records.size() * sizeof(T));
  if (!b.empty()) std::memcpy(b.data(), records.data(), b.size());
  return b;
}

class ManageProfilesScripted : public ScriptedEditorTest {
 protected:
  void SetUp() override {
    ScriptedEditorTest::SetUp();
    if (HasFatalFailure()) return;
    // The start reads the options; none has a password.
    WYS_Options options{};
    options.dwVersion = WYS_OPTIONS_VERSION;
    ASSERT_TRUE(host().ApiReply(WYS_API_GET_OPTIONS, BytesOf(std::vector<WYS_Options>{options})));
  }

  // The profile list: `rows`, with the size query told `askedRows` rows (a list that shrinks
  // between the two calls when it is larger).
  static void ScriptList(const std::vector<WYS_ProfileId>& rows, size_t askedRows) {
    const std::vector<BYTE> data = BytesOf(rows);
    std::vector<BYTE> answer(WYS_API_REQUEST_OVERHEAD + data.size(), 0);
    wysapitest::PutWord(answer, 4, WYS_API_GET_PROFILE_LIST);
    wysapitest::PutWord(answer, 12, DWORD(answer.size()));
    wysapitest::PutWord(answer, 16, DWORD(data.size()));
    if (!data.empty()) std::memcpy(answer.data() + WYS_API_DATA_OFFSET, data.data(), data.size());
    ASSERT_TRUE(host().Reply(IOCTL_WYS_API_CALL, WYS_API_GET_PROFILE_LIST, 0,
                             DWORD(WYS_API_REQUEST_OVERHEAD + askedRows * sizeof(WYS_ProfileId)), TAD_MODE_SIZED,
                             answer));
  }
  static void ScriptCurrent(const WYS_ProfileId& row, DWORD mode, DWORD encryption) {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    std::memcpy(p.pszProfileID, row.pszProfileID, sizeof p.pszProfileID);
    std::memcpy(p.pszName, row.pszName, sizeof p.pszName);
    p.dwFlags = row.dwFlags;
    p.dwOpMode = mode;
    p.dwEncryption = encryption;
    ASSERT_TRUE(host().ApiReply(WYS_API_GET_CURRENT_PROFILE, BytesOf(std::vector<WYS_Profile>{p})));
  }
};

struct Window {
  EditorRun run{u"-I MANAGE"};
  HWND dlg = WaitWindow(u"Manage Profiles");
  HWND list = dlg ? GetDlgItem(dlg, kList) : nullptr;
  ~Window() {
    if (kvwin::MenuWindow()) kvwin::CancelMenu();
    if (IsWindow(dlg)) PostMessageW(dlg, WM_CLOSE, 0, 0);
  }
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const auto& r : kvwin::Read(list).rows) {
      std::u16string n = r.cells.empty() ? u"" : r.cells[0];
      while (!n.empty() && n.back() == u' ') n.pop_back();
      names.push_back(n);
    }
    return names;
  }
  std::vector<int> Icons() const {
    std::vector<int> icons;
    for (const auto& r : kvwin::Read(list).rows) icons.push_back(r.image);
    return icons;
  }
  std::vector<kvwin::MenuItemState> MenuOn(int row) {
    if (row >= 0) kvwin::SelectRow(list, row);
    kvwin::ContextMenu(list);
    return kvwin::MenuItemStates();
  }
};

bool Grayed(const std::vector<kvwin::MenuItemState>& items, UINT id) {
  for (const auto& i : items)
    if (i.id == id) return i.grayed;
  ADD_FAILURE() << "no menu item " << id;
  return false;
}

// Advances the clock tick by tick (4 s) and answers how many ticks passed until a box showed
// (0 when none within `ticks`).
int TicksUntilBox(int ticks) {
  for (int i = 1; i <= ticks; ++i) {
    kvwin::AdvanceClock(4000);
    if (kvwin::MessageBoxWindow()) return i;
  }
  return 0;
}

// 0xC0000001 on every fill: the list is empty, every per-profile command greyed, and one box
// per five failed fills (the opening fill counts), that is every 10 ticks; a later fill that
// succeeds shows the rows and gives the commands back.
TEST_F(ManageProfilesScripted, AListThatFailsOnEveryFill) {
  ASSERT_TRUE(host().ApiFailure(WYS_API_GET_PROFILE_LIST, kFailure));
  ASSERT_TRUE(host().ApiFailure(WYS_API_GET_CURRENT_PROFILE, kAdapterNotAvailable));
  Window w;
  ASSERT_NE(w.list, nullptr);
  EXPECT_TRUE(w.Names().empty());
  const auto items = w.MenuOn(-1);
  for (UINT id : {ID_CONNECT, ID_DELETE}) EXPECT_TRUE(Grayed(items, id));
  kvwin::CancelMenu();
  EXPECT_EQ(TicksUntilBox(12), 8) << "fills at the open and every second tick: the fifth at tick 8";
  Box box = WaitBox();
  EXPECT_EQ(box.caption, u"WYSAPI Error");
  EXPECT_EQ(box.text, u"GetProfileList\nFailed");
  EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONERROR));
  ASSERT_TRUE(Answer(IDOK));
  kvwin::WaitIdle();
  EXPECT_EQ(TicksUntilBox(12), 10);
  ASSERT_TRUE(Answer(IDOK));
  kvwin::WaitIdle();

  ScriptList({kA, kB}, 2);
  kvwin::AdvanceClock(8000);
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"Alpha", u"Bravo"}));
  EXPECT_FALSE(Grayed(w.MenuOn(0), ID_DELETE));
  kvwin::CancelMenu();
}

// The current-profile query: 5207 never shows a box; another failure shows one at its fifth
// time in a row (the opening query counts), and nothing else changes.
TEST_F(ManageProfilesScripted, CurrentProfileFailures) {
  ScriptList({kA, kB}, 2);
  ASSERT_TRUE(host().ApiFailure(WYS_API_GET_CURRENT_PROFILE, kAdapterNotAvailable));
  {
    Window w;
    ASSERT_NE(w.list, nullptr);
    EXPECT_EQ(TicksUntilBox(25), 0);
    EXPECT_EQ(w.Icons(), (std::vector<int>{0, 0}));
  }
  ASSERT_TRUE(host().ApiFailure(WYS_API_GET_CURRENT_PROFILE, kFailure));
  Window w;
  ASSERT_NE(w.list, nullptr);
  EXPECT_EQ(TicksUntilBox(6), 4);
  Box box = WaitBox();
  EXPECT_EQ(box.caption, u"WYSAPI Error");
  EXPECT_EQ(box.text, u"GetCurrentProfile\nFailed");
  ASSERT_TRUE(Answer(IDOK));
  kvwin::WaitIdle();
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"Alpha", u"Bravo"}));
  // The service answers again: the current profile shows by its mode and encryption.
  ScriptCurrent(kB, WYS_OPMODE_ADHOC, WYS_ENCRYPTION_WEP104);
  kvwin::AdvanceClock(4000);
  EXPECT_EQ(w.Icons(), (std::vector<int>{0, 3}));
}

// A list that shrinks between the size query and the fetch shows only the rows answered: no
// row of empty text, and the menu never offers a command on a row past them.
TEST_F(ManageProfilesScripted, AShrinkingListShowsNoBlankRow) {
  ScriptList({kA, kB}, 3);
  ScriptCurrent(kA, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_NONE);
  Window w;
  ASSERT_NE(w.list, nullptr);
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"Alpha", u"Bravo"}));
  EXPECT_EQ(w.Icons(), (std::vector<int>{4, 0}));
  ScriptList({kC}, 3);
  kvwin::AdvanceClock(8000);
  EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"Charlie"}));
  const auto items = w.MenuOn(0);
  EXPECT_TRUE(Grayed(items, 40011));
  EXPECT_TRUE(Grayed(items, 40012)) << "Charlie is the last row";
  kvwin::CancelMenu();
}

// Connect: a row not usable here warns first ("Regulatory") and still connects; without an
// adapter the service's 5207 gives "Can't Connect To Profile" / "Adapter Unavailable".
TEST_F(ManageProfilesScripted, ConnectWarningsAndAMissingAdapter) {
  const WYS_ProfileId notHere = Row(u"Abroad", u"{44444444-4444-4444-4444-444444444444}", 0x9);
  ScriptList({kA, notHere}, 2);
  ScriptCurrent(kA, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_AES);
  ASSERT_TRUE(host().ApiFailure(WYS_API_CHANGE_PROFILE, kAdapterNotAvailable));
  Window w;
  ASSERT_NE(w.list, nullptr);
  EXPECT_EQ(w.Icons(), (std::vector<int>{5, 6}));
  w.MenuOn(1);
  ASSERT_TRUE(kvwin::ChooseMenuItem(ID_CONNECT));
  Box box = WaitBox();
  EXPECT_EQ(box.caption, u"Regulatory");
  EXPECT_EQ(box.text, u"The profile you are trying to connect to may not connect due to regulatory issues.");
  EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONWARNING));
  ASSERT_TRUE(Answer(IDOK));
  box = WaitBox();
  EXPECT_EQ(box.caption, u"WYSAPI Error");
  EXPECT_EQ(box.text, u"Can't Connect To Profile\nAdapter Unavailable");
  ASSERT_TRUE(Answer(IDOK));
  kvwin::WaitIdle();
  const auto changes = wysapitest::ApiRequests(WYS_API_CHANGE_PROFILE);
  ASSERT_EQ(changes.size(), 1u);
  WYS_ProfileId sent{};
  const auto data = changes[0].Data();
  ASSERT_GE(data.size(), sizeof sent);
  std::memcpy(&sent, data.data(), sizeof sent);
  EXPECT_EQ(std::u16string(sent.pszProfileID), std::u16string(notHere.pszProfileID));

  ASSERT_TRUE(host().ApiFailure(WYS_API_CHANGE_PROFILE, kFailure));
  w.MenuOn(0);
  ASSERT_TRUE(kvwin::ChooseMenuItem(ID_CONNECT));
  box = WaitBox();
  EXPECT_EQ(box.text, u"ChangeProfile\nFailed");
  ASSERT_TRUE(Answer(IDOK));
}

// Every refill leaves the states a fresh fill leaves, also when the service answers the rows
// the list already holds: the remembered mark's row selected and focused, no other row
// selected or focused, the mark on it; the commands act on that row.
TEST_F(ManageProfilesScripted, ARefillKeepsOnlyTheMarkedRowSelected) {
  ScriptList({kA, kB, kC}, 3);
  ScriptCurrent(kA, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_NONE);
  constexpr UINT kBoth = LVIS_SELECTED | LVIS_FOCUSED;
  struct Case {
    const char* what;
    std::function<void(const Window&)> act;
    std::vector<UINT> states;  // of the three rows after the refill
    int mark;
  };
  const std::vector<Case> cases = {
      // The opening leaves the focus and the mark on row 1, not the selection.
      {"untouched", [](const Window&) {}, {0, kBoth, 0}, 1},
      {"row 2 tapped", [](const Window& w) { kvwin::SelectRow(w.list, 2); }, {0, 0, kBoth}, 2},
      // A tap below the rows takes the selection away and leaves the focus and the mark.
      {"row 0 tapped, then below the rows",
       [](const Window& w) {
         kvwin::SelectRow(w.list, 0);
         RECT r{};
         GetClientRect(w.list, &r);
         kvwin::TapAt(w.dlg, POINT{r.right / 2, r.bottom - 8});
         EXPECT_EQ(kvwin::Read(w.list).rows[0].state & kBoth, static_cast<UINT>(LVIS_FOCUSED));
       },
       {kBoth, 0, 0},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Window w;
    ASSERT_NE(w.list, nullptr);
    c.act(w);
    kvwin::AdvanceClock(8000);
    std::vector<UINT> states;
    for (const auto& r : kvwin::Read(w.list).rows) states.push_back(r.state & kBoth);
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(SendMessageW(w.list, LVM_GETSELECTIONMARK, 0, 0), c.mark);
    EXPECT_EQ(w.Names(), (std::vector<std::u16string>{u"Alpha", u"Bravo", u"Charlie"}));
    EXPECT_EQ(w.Icons(), (std::vector<int>{4, 0, 0}));
    w.MenuOn(-1);
    ASSERT_TRUE(kvwin::ChooseMenuItem(ID_DELETE));
    Box box = WaitBox();
    const std::u16string names[] = {u"Alpha", u"Bravo", u"Charlie"};
    EXPECT_EQ(box.text, u"Deleting " + names[c.mark] + u"\nAre You Sure?");
    ASSERT_TRUE(Answer(IDNO));
    kvwin::WaitIdle();
  }
}

// What the rows show after each tick, refills that find the same rows included: a failed
// current-profile query changes no icon, a refill shows the rows' own icons until a query
// answers again, and a changed flag or name shows at the next refill.
TEST_F(ManageProfilesScripted, EachTickShowsWhatTheServiceAnswers) {
  ScriptList({kA, kB}, 2);
  ScriptCurrent(kB, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_AES);
  Window w;
  ASSERT_NE(w.list, nullptr);
  ASSERT_EQ(w.Icons(), (std::vector<int>{0, 5}));
  WYS_ProfileId disabledB = kB;
  disabledB.dwFlags = 0;
  WYS_ProfileId renamedB = kB;
  std::memset(renamedB.pszName, 0, sizeof renamedB.pszName);
  std::u16string(u"Bravissimo").copy(renamedB.pszName, WYS_PROFILE_NAME_LEN - 1);
  struct Step {
    const char* what;
    std::function<void()> script;
    int ticks;  // 4 s each: odd ticks mark the current profile, even ones refill first
    std::vector<std::u16string> names;
    std::vector<int> icons;
  };
  const std::vector<Step> steps = {
      {"the current-profile query fails (mark only)",
       [] { ASSERT_TRUE(host().ApiFailure(WYS_API_GET_CURRENT_PROFILE, kAdapterNotAvailable)); }, 1,
       {u"Alpha", u"Bravo"}, {0, 5}},
      {"a refill of the same rows while it fails", [] {}, 1, {u"Alpha", u"Bravo"}, {0, 0}},
      {"the query answers again", [] { ScriptCurrent(kA, WYS_OPMODE_ADHOC, WYS_ENCRYPTION_WEP40); }, 1,
       {u"Alpha", u"Bravo"}, {3, 0}},
      {"a refill of the same rows", [] {}, 1, {u"Alpha", u"Bravo"}, {3, 0}},
      {"a row disabled", [&] { ScriptList({kA, disabledB}, 2); }, 2, {u"Alpha", u"Bravo"}, {3, 1}},
      {"a row renamed", [&] { ScriptList({kA, renamedB}, 2); }, 2, {u"Alpha", u"Bravissimo"}, {3, 0}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.script();
    for (int i = 0; i < step.ticks; ++i) kvwin::AdvanceClock(4000);
    EXPECT_EQ(w.Names(), step.names);
    EXPECT_EQ(w.Icons(), step.icons);
  }
  EXPECT_EQ(kvwin::MessageBoxWindow(), nullptr);
}

// The rows' pictures are drawn in every opening, also after an earlier window was closed
// (they are loaded once for the process and outlive each window).
TEST_F(ManageProfilesScripted, EveryOpeningDrawsTheRowsPictures) {
  ScriptList({kA, kB}, 2);
  ScriptCurrent(kA, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_NONE);
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    Window w;
    ASSERT_NE(w.list, nullptr);
    ASSERT_EQ(w.Icons(), (std::vector<int>{4, 0}));
    kvwin::WaitIdle();
    const kvwin::Image image = kvwin::Render(w.dlg);
    POINT origin{0, 0};
    MapWindowPoints(w.list, w.dlg, &origin, 1);
    for (int row = 0; row < 2; ++row) {
      RECT icon{LVIR_ICON, 0, 0, 0};
      ASSERT_TRUE(SendMessageW(w.list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&icon)));
      const COLORREF background = GetSysColor(COLOR_WINDOW);
      int drawn = 0;
      for (int y = icon.top; y < icon.bottom; ++y)
        for (int x = icon.left; x < icon.right; ++x)
          if (image.Pixel(origin.x + x, origin.y + y) != background) ++drawn;
      EXPECT_GT(drawn, 16) << "row " << row << ": the icon's cell is blank";
    }
  }
}

// Snapshots through kvsnap at 1x and 3x (KV_SNAPSHOT_DIR keeps them): the empty list, rows of
// every icon (the current one by each mode and encryption), the menu open, the boxes and the
// export's save dialog.
TEST_F(ManageProfilesScripted, Snapshots) {
  auto snap = [](const std::u16string& title, const std::string& name) {
    EXPECT_TRUE(KvSnap(title, name)) << name;
  };
  ASSERT_TRUE(host().ApiReply(WYS_API_GET_PROFILE_LIST, {}));
  {
    Window w;
    ASSERT_NE(w.list, nullptr);
    snap(u"Manage Profiles", "manage-empty");
  }
  const std::vector<WYS_ProfileId> rows = {
      Row(u"Office", u"{55555555-5555-5555-5555-555555555555}", 1),
      Row(u"Hotel (disabled)", u"{66666666-6666-6666-6666-666666666666}", 0),
      Row(u"Abroad (regulatory)", u"{77777777-7777-7777-7777-777777777777}", 0x9),
      Row(u"Cancelled by the user", u"{88888888-8888-8888-8888-888888888888}", 0x3),
      kA, kB, kC,
  };
  ScriptList(rows, rows.size());
  ScriptCurrent(kA, WYS_OPMODE_ADHOC, WYS_ENCRYPTION_NONE);
  Window w;
  ASSERT_NE(w.list, nullptr);
  struct Current {
    const char* name;
    const WYS_ProfileId* row;
    DWORD mode, encryption;
    std::vector<int> icons;
  };
  const std::vector<Current> currents = {
      {"adhoc-open", &kA, WYS_OPMODE_ADHOC, WYS_ENCRYPTION_NONE, {0, 1, 6, 7, 2, 0, 0}},
      {"adhoc-wep", &kA, WYS_OPMODE_ADHOC, WYS_ENCRYPTION_WEP40, {0, 1, 6, 7, 3, 0, 0}},
      {"infrastructure-open", &kB, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_NONE, {0, 1, 6, 7, 0, 4, 0}},
      {"infrastructure-aes", &kC, WYS_OPMODE_INFRASTRUCTURE, WYS_ENCRYPTION_AES, {0, 1, 6, 7, 0, 0, 5}},
  };
  for (const auto& c : currents) {
    SCOPED_TRACE(c.name);
    ScriptCurrent(*c.row, c.mode, c.encryption);
    kvwin::AdvanceClock(4000);
    EXPECT_EQ(w.Icons(), c.icons);
    snap(u"Manage Profiles", std::string("manage-icons-") + c.name);
  }
  w.MenuOn(2);
  ASSERT_NE(kvwin::MenuWindow(), nullptr);
  for (int scale : {1, 3}) {
    const std::string at = "@" + std::to_string(scale) + "x.png";
    EXPECT_TRUE(kvwin::Snapshot(w.dlg, scale, (SnapshotDir() / ("manage-menu-window" + at)).string()));
    EXPECT_TRUE(kvwin::Snapshot(kvwin::MenuWindow(), scale, (SnapshotDir() / ("manage-menu" + at)).string()));
  }
  ASSERT_TRUE(kvwin::ChooseMenuItem(ID_CONNECT));
  ASSERT_NE(WaitBox().hwnd, nullptr);
  snap(u"Regulatory", "manage-box-regulatory");
  ASSERT_TRUE(Answer(IDOK));
  ASSERT_NE(WaitBox().hwnd, nullptr);  // ChangeProfile is not scripted: it fails
  snap(u"WYSAPI Error", "manage-box-error");
  ASSERT_TRUE(Answer(IDOK));
  w.MenuOn(0);
  ASSERT_TRUE(kvwin::ChooseMenuItem(ID_DELETE));
  ASSERT_NE(WaitBox().hwnd, nullptr);
  snap(u"Confirm Delete", "manage-box-delete");
  ASSERT_TRUE(Answer(IDNO));
  w.MenuOn(0);
  ASSERT_TRUE(kvwin::ChooseMenuItem(40013));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::SaveDialogWindow() != nullptr; }, kShowBoundMs));
  kvwin::WaitIdle();
  snap(u"Save As", "manage-export-save");
  ASSERT_TRUE(kvwin::CancelSaveDialog());
}

}  // namespace
