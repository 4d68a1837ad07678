// WYLaunch without the core service: its settings, the link list, the tray icon's checks, and
// the program in this process: the services box, the icon, the menu from a tap and from the
// hot key, links started, Radio Power's hold-off, Exit, and the log watcher.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>

#include "launch_fixture.h"
#include "plat/gdi.h"
#include "plat/kernel.h"
#include "plat/kernel_diag.h"
#include "plat/resources.h"
#include "plat/sync.h"
#include "wyslog/log_ring.h"

namespace launchtest {
namespace {

using namespace wylaunch;

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    ClearSettings();
    SetDword(kSettingsKey, u"SuppressExitDlg", 0);
  }
  void TearDown() override {
    program_.Stop();
    if (view_) UnmapViewOfFile(view_);
    for (HANDLE h : {mutex_, event_, mapping_})
      if (h) CloseHandle(h);
    kvwin::EndThreadWindows();
  }

  // The service's log objects, made here with an empty ring.
  WYS_LogRing* MakeRing() {
    mutex_ = CreateMutexW(nullptr, FALSE, WYS_LOG_MUTEX_NAME);
    event_ = CreateEventW(nullptr, TRUE, FALSE, WYS_LOG_READEVENT_NAME);
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, WYS_LOG_DEFAULT_SIZE,
                                  WYS_LOG_MEMORY_NAME);
    view_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    auto* ring = static_cast<WYS_LogRing*>(view_);
    ring->dwHeaderSize = WYS_LOG_HEADER_SIZE;
    ring->dwOldest = ring->dwNewest = WYS_LOG_EMPTY_INDEX;
    return ring;
  }
  // A line written as the service's writer does: under the mutex, then the pulse.
  // pulse false: the pulse is left out, as when it was given while the watcher was reading.
  void Write(WYS_LogRing* ring, DWORD flags, const std::u16string& text, bool pulse = true) {
    WaitForSingleObject(mutex_, INFINITE);
    if (ring->dwNewest == WYS_LOG_EMPTY_INDEX)
      ring->dwOldest = ring->dwNewest = 0;
    else
      ring->dwNewest = (ring->dwNewest + 1) % WYS_LOG_ENTRY_COUNT;
    ring->Entries[ring->dwNewest].dwFlags = flags;
    std::memset(ring->Entries[ring->dwNewest].szText, 0, sizeof(ring->Entries[0].szText));
    std::memcpy(ring->Entries[ring->dwNewest].szText, text.data(), text.size() * sizeof(WCHAR));
    ReleaseMutex(mutex_);
    if (!pulse) return;
    // A pulse wakes only a reader already waiting: the watcher may still be reading the last
    // line, so the pulse comes once it waits again (else the line would wait for its next look).
    EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return plat::kernel::WaitersOf(event_) > 0; }, 10000))
        << "the watcher waits for the ring's writes";
    PulseEvent(event_);
  }
  std::vector<std::string> HelpLog() {
    std::ifstream f(device_.root() / "run" / "help" / "requests.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
  }

  kvtest::TempDevice device_;
  LaunchProgram program_;
  HANDLE mutex_ = nullptr, event_ = nullptr, mapping_ = nullptr;
  void* view_ = nullptr;
};

// ---- Settings and links ----------------------------------------------------------------------

TEST_F(LaunchTest, SettingsHoldOffClampedAndOtherTypesMissing) {
  struct Case {
    const char* name;
    int holdOff;  // -1: none; -2: a string
    DWORD ticks;
  };
  const Case cases[] = {{"missing", -1, 4}, {"5", 5, 4}, {"61", 61, 30}, {"9", 9, 4},
                        {"8", 8, 4},        {"60", 60, 30}, {"0", 0, 4}, {"string", -2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearSettings();
    if (c.holdOff >= 0) SetDword(kSettingsKey, u"PowerMenuHoldOff", static_cast<DWORD>(c.holdOff));
    if (c.holdOff == -2) SetString(kSettingsKey, u"PowerMenuHoldOff", u"30");
    EXPECT_EQ(ReadLauncherSettings().holdOffTicks, c.ticks);
  }
  // Values of another type count as missing: the defaults.
  ClearSettings();
  SetString(kSettingsKey, u"HidePowerIcon", u"1");
  SetString(kSettingsKey, u"SuppressExitDlg", u"1");
  SetDword(kSettingsKey, u"HotKeyVK", 'L');
  SetString(kSettingsKey, u"HotKeyMod", u"2");
  LauncherSettings s = ReadLauncherSettings();
  EXPECT_TRUE(s.showRadioPower);
  EXPECT_FALSE(s.suppressExitDialog);
  EXPECT_FALSE(s.hasHotKey) << "both hot-key values must be DWORDs";
  SetDword(kSettingsKey, u"HotKeyMod", 0x12);
  SetDword(kSettingsKey, u"HidePowerIcon", 1);
  s = ReadLauncherSettings();
  EXPECT_TRUE(s.hasHotKey);
  EXPECT_EQ(s.hotKeyModifiers, 0x2u) << "only the low four bits";
  EXPECT_EQ(s.hotKeyVk, UINT('L'));
  EXPECT_FALSE(s.showRadioPower);
}

TEST_F(LaunchTest, LinksSortByGroupThenIndexWithIdsInReadingOrder) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLinksKey);
  WriteLink({u"A", 2, u"x", 1, u"two-one first", u"peghelp.exe", u"a"});
  WriteLink({u"B", 1, u"p", 5, u"one-five", u"peghelp.exe", u"b"});
  WriteLink({u"B", 1, u"q", 2, u"one-two", u"peghelp.exe", u"c"});
  WriteLink({u"C", 2, u"y", 1, u"two-one second", u"peghelp.exe", u"d"});
  CLinkList list;
  list.ReadLinks();
  std::vector<std::pair<UINT, std::u16string>> got;
  for (const LINK_ENTRY* l = list.First(); l; l = CLinkList::Next(l)) got.emplace_back(l->commandId, l->title);
  EXPECT_EQ(got, (std::vector<std::pair<UINT, std::u16string>>{
                     {202, u"one-two"}, {201, u"one-five"}, {200, u"two-one first"}, {203, u"two-one second"}}));
  ASSERT_NE(list.Find(201), nullptr);
  EXPECT_EQ(std::u16string(list.Find(201)->commandLine), u"b");
  // A reread gives new ids: they are not reused within a run.
  list.ReadLinks();
  EXPECT_EQ(list.First()->commandId, 206u);
  EXPECT_EQ(list.NextCommandId(), 208u);

  // A link without "Index" sorts as 0; a "Group" of another type gives its first 32 bits.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLinksKey);
  WriteLink({u"G", 1, u"late", 3, u"three", u"peghelp.exe", u""});
  WriteLink({u"G", 1, u"noindex", -1, u"no index", u"peghelp.exe", u""});
  {
    HKEY key = CreateKey(std::u16string(kLinksKey) + u"\\H");
    const BYTE binary[8] = {0, 0, 0, 0, 9, 9, 9, 9};
    RegSetValueExW(key, u"Group", 0, REG_BINARY, binary, sizeof binary);
    RegCloseKey(key);
    WriteLink({u"H", 0, u"zero", 7, u"group zero", u"peghelp.exe", u""});
    SetDword(std::u16string(kLinksKey) + u"\\H", u"Dummy", 0);
    key = CreateKey(std::u16string(kLinksKey) + u"\\H");
    RegSetValueExW(key, u"Group", 0, REG_BINARY, binary, sizeof binary);
    RegCloseKey(key);
  }
  list.ReadLinks();
  got.clear();
  for (const LINK_ENTRY* l = list.First(); l; l = CLinkList::Next(l)) got.emplace_back(l->index, l->title);
  EXPECT_EQ(got, (std::vector<std::pair<UINT, std::u16string>>{{7, u"group zero"}, {0, u"no index"}, {3, u"three"}}));
}

TEST_F(LaunchTest, UnreadableLinkTextsAreEmpty) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLinksKey);
  WriteLink({u"G", 1, u"bad", 1, u"Bad", u"peghelp.exe", u"x"});
  const std::u16string key = std::u16string(kLinksKey) + u"\\G\\bad";
  std::u16string title = Scrambled(u"Bad");
  title.back() = title.back() == u'0' ? u'1' : u'0';  // a wrong check value
  SetString(key, u"Title", title);
  SetDword(key, u"ExecPath", 5);                            // another type
  SetString(key, u"CmdLine", std::u16string(1500, u'A'));  // longer than the buffer
  CLinkList list;
  list.ReadLinks();
  ASSERT_NE(list.First(), nullptr);
  EXPECT_EQ(std::u16string(list.First()->title), u"");
  EXPECT_EQ(std::u16string(list.First()->programPath), u"");
  EXPECT_EQ(std::u16string(list.First()->commandLine), u"");
  EXPECT_EQ(list.Find(list.First()->commandId), list.First());
  EXPECT_EQ(list.Find(999), nullptr);
}

// ---- The program ----------------------------------------------------------------------------

// No core service: the box, then the icon with picture 0 and a menu of the links, Radio Power,
// the separator and Exit; a link starts its program with its command line.
TEST_F(LaunchTest, NoServiceBoxIconMenuAndLinks) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLinksKey);
  WriteLink({u"Tools", 1, u"help", 2, u"Help", u"peghelp.exe", u"KovaneHelp\\launch.htm"});
  WriteLink({u"Tools", 1, u"status", 1, u"Wireless Status", u"WYStatus.exe", u"", 115});
  WriteLink({u"Tools", 1, u"bad", 3, u"Nowhere", u"NoSuchProgram.exe", u"x"});
  ASSERT_NE(program_.Start(), nullptr);
  EXPECT_EQ(program_.BoxText(), u"ERROR: Unable to load/initialize WYSAPI!");
  EXPECT_EQ(program_.BoxCaption(), u"WYLaunch");
  EXPECT_FALSE(IsWindowVisible(LaunchProgram::Window()));
  const kvwin::TrayIcon icon = LaunchProgram::Icon();
  ASSERT_NE(icon.owner, nullptr);
  EXPECT_EQ(icon.callbackMessage, WM_TRAY_NOTIFY);
  EXPECT_EQ(LaunchProgram::Picture(), 0);
  kvwin::AdvanceClock(4000);
  EXPECT_EQ(LaunchProgram::Picture(), 0) << "without services the picture stays";

  EXPECT_EQ(LaunchProgram::OpenMenu(), (std::vector<UINT>{201, 200, 202, IDM_RADIO_POWER, 0, IDM_EXIT}));
  Snap(kvwin::MenuWindow(), "launch_menu");
  // The first link hot (the arrow down): drawn in the highlight colour.
  HWND menu = kvwin::MenuWindow();
  RECT mr{};
  GetWindowRect(menu, &mr);
  EXPECT_NE(kvwin::Render(menu).Pixel(mr.right - mr.left - 4, 3), GetSysColor(COLOR_HIGHLIGHT));
  PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  kvwin::WaitIdle();
  EXPECT_EQ(kvwin::Render(menu).Pixel(mr.right - mr.left - 4, 3), GetSysColor(COLOR_HIGHLIGHT));
  Snap(menu, "launch_menu_hot");
  ASSERT_TRUE(kvwin::ChooseMenuItem(200));
  kvwin::WaitIdle();
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    auto log = HelpLog();
    return std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("KovaneHelp\\launch.htm\t", 0) == 0; });
  }, 10000));
  // A program that does not exist: nothing is started, the launcher goes on.
  LaunchProgram::OpenMenu();
  ASSERT_TRUE(kvwin::ChooseMenuItem(202));
  kvwin::WaitIdle();
  EXPECT_NE(LaunchProgram::Window(), nullptr);
  EXPECT_EQ(program_.Stop(), 0);
  EXPECT_TRUE(program_.Done());
  EXPECT_EQ(LaunchProgram::Icon().owner, nullptr);
}

// Radio Power without a readable power device: nothing is switched but the hold-off starts,
// the item is greyed and refused until the ticks have run out.
TEST_F(LaunchTest, RadioPowerHoldOffAndHiddenItem) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLinksKey);
  SetDword(kSettingsKey, u"PowerMenuHoldOff", 9);
  ASSERT_NE(program_.Start(), nullptr);
  CLauncher* l = Launcher();
  EXPECT_EQ(l->holdOffTicks, 4u);
  EXPECT_EQ(GetRadioPower(), RADIO_OTHER);
  EXPECT_EQ(LaunchProgram::OpenMenu(), (std::vector<UINT>{IDM_RADIO_POWER, 0, IDM_EXIT}));
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_RADIO_POWER));
  kvwin::WaitIdle();
  EXPECT_EQ(l->holdOffCounter, 4u);
  EXPECT_TRUE(GetMenuState(l->menu, IDM_RADIO_POWER, MF_BYCOMMAND) & MF_GRAYED);
  LaunchProgram::OpenMenu();
  Snap(kvwin::MenuWindow(), "launch_menu_holdoff");
  EXPECT_FALSE(kvwin::ChooseMenuItem(IDM_RADIO_POWER)) << "greyed during the hold-off";
  kvwin::CancelMenu();
  // The refusal itself, as a command that comes in meanwhile.
  SendMessageW(l->window, WM_COMMAND, IDM_RADIO_POWER, 0);
  kvwin::AdvanceClock(2000);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return l->holdOffCounter == 3u; }, 1000));
  EXPECT_TRUE(kvtest::WaitUntil([&] { return l->holdOffCounter == 0u; }, 7000));
  LaunchProgram::OpenMenu();
  EXPECT_FALSE(GetMenuState(l->menu, IDM_RADIO_POWER, MF_BYCOMMAND) & MF_GRAYED);
  Snap(kvwin::MenuWindow(), "launch_menu_enabled");
  kvwin::CancelMenu();
  EXPECT_EQ(program_.Stop(), 0);

  SetDword(kSettingsKey, u"HidePowerIcon", 1);
  ASSERT_NE(program_.Start(), nullptr);
  EXPECT_EQ(LaunchProgram::OpenMenu(), (std::vector<UINT>{0, IDM_EXIT}));
  kvwin::CancelMenu();
}

TEST_F(LaunchTest, HotKeyPopsTheMenu) {
  SetDword(kSettingsKey, u"HotKeyVK", 'L');
  SetDword(kSettingsKey, u"HotKeyMod", 0x12);  // MOD_CONTROL and a bit above the four
  ASSERT_NE(program_.Start(), nullptr);
  EXPECT_TRUE(kvwin::KeyWith(MOD_CONTROL, 'L'));
  EXPECT_TRUE(kvtest::WaitUntil([] { return kvwin::MenuWindow() != nullptr; }, 5000));
  kvwin::CancelMenu();
  EXPECT_FALSE(kvwin::KeyWith(MOD_ALT, 'L'));
  EXPECT_EQ(program_.Stop(), 0);
  EXPECT_TRUE(kvtest::WaitUntil([] { return !kvwin::KeyWith(MOD_CONTROL, 'L'); }, 1000)) << "the hot key goes with the window";
}

// A request for the menu while it shows (a second launcher started, a tap on the icon, the hot
// key) leaves the one menu as it is: no second menu over it, and one cancel closes it.
TEST_F(LaunchTest, TheMenuAskedForWhileItShowsIsNotOpenedAgain) {
  SetDword(kSettingsKey, u"HotKeyVK", 'L');
  SetDword(kSettingsKey, u"HotKeyMod", MOD_CONTROL);
  ASSERT_NE(program_.Start(), nullptr);
  auto menus = [] {
    int n = 0;
    for (const auto& w : kvwin::DeviceWindows())
      if (w.pid == GetCurrentProcessId() && w.cls == u"Menu") ++n;
    return n;
  };
  HWND window = LaunchProgram::Window();
  ASSERT_TRUE(PostMessageW(window, WM_TRAY_NOTIFY, 0, WM_LBUTTONDOWN));
  ASSERT_TRUE(kvtest::WaitUntil([] { return kvwin::MenuWindow() != nullptr; }, 5000));
  ASSERT_TRUE(PostMessageW(window, WM_TRAY_NOTIFY, 0, WM_LBUTTONDOWN));
  ASSERT_TRUE(PostMessageW(window, WM_HOTKEY, 1, 0));
  ASSERT_TRUE(PostMessageW(window, WM_TRAY_NOTIFY, 0, WM_LBUTTONDOWN));
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(menus(), 1);
  kvwin::CancelMenu();
  ASSERT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(menus(), 0);
  EXPECT_EQ(kvwin::MenuWindow(), nullptr);
  // Closed, the menu opens again at the next request.
  LaunchProgram::OpenMenu();
  EXPECT_EQ(menus(), 1);
  kvwin::CancelMenu();
}

TEST_F(LaunchTest, ExitAsksUnlessSuppressed) {
  ASSERT_NE(program_.Start(), nullptr);
  LaunchProgram::OpenMenu();
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_EXIT));
  ASSERT_TRUE(kvtest::WaitUntil([] { return kvwin::MessageBoxWindow() != nullptr; }, 5000));
  EXPECT_EQ(kvwin::MessageBoxText(kvwin::MessageBoxWindow()), u"Click 'Yes' to close the Wireless Launcher");
  EXPECT_EQ(kvwin::Read(kvwin::MessageBoxWindow()).text, u"Are you sure?");
  kvwin::AnswerMessageBox(IDNO);
  kvwin::WaitIdle();
  EXPECT_FALSE(program_.Done());
  EXPECT_NE(LaunchProgram::Icon().owner, nullptr);
  LaunchProgram::OpenMenu();
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_EXIT));
  ASSERT_TRUE(kvtest::WaitUntil([] { return kvwin::MessageBoxWindow() != nullptr; }, 5000));
  kvwin::AnswerMessageBox(IDYES);
  EXPECT_EQ(program_.Join(), 0);
  EXPECT_TRUE(kvwin::TrayIcons().empty());

  SetDword(kSettingsKey, u"SuppressExitDlg", 1);
  ASSERT_NE(program_.Start(), nullptr);
  LaunchProgram::OpenMenu();
  ASSERT_TRUE(kvwin::ChooseMenuItem(IDM_EXIT));
  EXPECT_EQ(program_.Join(), 0);
  EXPECT_TRUE(kvwin::TrayIcons().empty());
}

// The log watcher: a line with flag bit 1 shows the window in the foreground, bit 0 alone
// does not; an empty ring at the start examines the first line written later; a line whose
// pulse was missed is still found.
TEST_F(LaunchTest, LogLinesFlaggedForTheLauncherShowItsWindow) {
  WYS_LogRing* ring = MakeRing();
  ASSERT_NE(program_.Start(), nullptr);
  HWND w = LaunchProgram::Window();
  ASSERT_TRUE(kvtest::WaitUntil([] { return Launcher()->logWatcher && Launcher()->logWatcher->Watching(); }, 5000));
  Write(ring, WYS_LOG_FLAG_POPUP, u"first line, for the launcher");
  ASSERT_TRUE(kvtest::WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 5000));
  kvwin::WaitIdle();
  EXPECT_EQ(GetForegroundWindow(), w);
  Snap(w, "launch_window");
  kvwin::Click(w);  // a tap hides it
  EXPECT_FALSE(IsWindowVisible(w));
  Write(ring, WYS_LOG_FLAG_SHOW, u"for the status program only");
  kvwin::AdvanceClock(2000);
  kvwin::WaitIdle();
  EXPECT_FALSE(IsWindowVisible(w));
  Write(ring, WYS_LOG_FLAG_SHOW | WYS_LOG_FLAG_POPUP, u"both");
  EXPECT_TRUE(kvtest::WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 5000));
  // A line whose pulse the watcher missed still shows the window.
  kvwin::Click(w);
  ASSERT_FALSE(IsWindowVisible(w));
  Write(ring, WYS_LOG_FLAG_POPUP, u"its pulse was missed", false);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 5000));
  EXPECT_EQ(program_.Stop(), 0);
}

// The launcher window's procedure as the next test wraps it: it counts the requests to show
// and holds the window's thread on kHold until the test lets it go.
constexpr UINT kHold = WM_APP + 7;
std::atomic<int> g_shows{0};
HANDLE g_letGo = nullptr;
WNDPROC g_launcherProc = nullptr;
LRESULT CALLBACK HeldLauncherProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_LAUNCHER_SHOW) ++g_shows;
  if (msg == kHold) {
    WaitForSingleObject(g_letGo, INFINITE);
    return 0;
  }
  return CallWindowProcW(g_launcherProc, h, msg, wParam, lParam);
}

// Lines marked for the launcher keep coming while its window's thread is busy (a Radio Power
// request waiting for the device host, say): the watcher asks the window once and not again
// until the window has taken that request, so the window's queue does not grow with the lines.
TEST_F(LaunchTest, MarkedLinesWhileTheWindowIsBusyAskItToShowOnce) {
  WYS_LogRing* ring = MakeRing();
  ASSERT_NE(program_.Start(), nullptr);
  HWND w = LaunchProgram::Window();
  ASSERT_TRUE(kvtest::WaitUntil([] { return Launcher()->logWatcher && Launcher()->logWatcher->Watching(); }, 5000));
  g_shows = 0;
  g_letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(g_letGo, nullptr);
  // Whatever fails below, the window's thread is let go.
  struct LetGo {
    ~LetGo() {
      SetEvent(g_letGo);
      CloseHandle(g_letGo);
    }
  } letGo;
  g_launcherProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(HeldLauncherProc)));
  PostMessageW(w, kHold, 0, 0);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return plat::kernel::WaitersOf(g_letGo) == 1; }));
  // Each line read on its own (the writer waits for the watcher before its pulse).
  for (int i = 0; i < 200; ++i) Write(ring, WYS_LOG_FLAG_POPUP, u"for the launcher " + std::u16string(1, char16_t(u'A' + i % 26)));
  SetEvent(g_letGo);
  EXPECT_TRUE(kvtest::WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 5000));
  EXPECT_TRUE(kvwin::WaitIdle());
  EXPECT_EQ(g_shows.load(), 1);
  // And the next marked line asks again.
  kvwin::Click(w);
  ASSERT_FALSE(IsWindowVisible(w));
  Write(ring, WYS_LOG_FLAG_POPUP, u"later");
  EXPECT_TRUE(kvtest::WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 5000));
  EXPECT_EQ(g_shows.load(), 2);
  SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_launcherProc));
  EXPECT_EQ(program_.Stop(), 0);
}

// The tray icon's checks: pictures 0..6 only; a failing call leaves none recorded.
TEST_F(LaunchTest, TrayIconChecks) {
  ASSERT_NE(program_.Start(), nullptr);
  CTrayIcon icon(LaunchProgram::Window(), GetModuleHandleW(nullptr));
  EXPECT_EQ(icon.Shown(), -1);
  EXPECT_FALSE(icon.Add(7));
  EXPECT_FALSE(icon.Add(-1));
  EXPECT_FALSE(icon.Remove()) << "nothing shown";
  EXPECT_TRUE(icon.Add(6));
  EXPECT_EQ(icon.Shown(), 6);
  EXPECT_TRUE(icon.Set(6));
  EXPECT_FALSE(icon.Set(7));
  EXPECT_TRUE(icon.Set(3));
  EXPECT_EQ(icon.Shown(), 3);
  EXPECT_EQ(kvwin::TrayIcons().size(), 2u);
  EXPECT_FALSE(icon.Add(2)) << "the same window and id twice";
  EXPECT_EQ(icon.Shown(), -1);
  EXPECT_EQ(program_.Stop(), 0);
}

}  // namespace
}  // namespace launchtest
