// WYLaunch's start, the launcher object, its window, menu, Radio Power and Exit.
#include <cstring>
#include <map>
#include <string>

#include "kvapps/shell_record.h"
#include "kvapps/version_key.h"
#include "plat/device.h"
#include "plat/dialogs.h"
#include "plat/gdi.h"
#include "plat/metrics.h"
#include "plat/msgqueue.h"
#include "plat/power.h"
#include "plat/registry.h"
#include "plat/resources.h"
#include "plat/shellapi.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "wysapi/access_codes.h"
#include "wylaunch/wylaunch.h"

namespace wylaunch {
namespace {

// Runs a window, hidden until the log watcher asks for it, whose tray icon or hot key opens an
// owner-drawn menu of program links, Radio Power and Exit. WinMain makes the CLauncher object
// before the window, because OnCreate finds it through g_launcher and starts the tray icon and the
// signal thread from there. Menu choices come back to LauncherWndProc as commands. Radio Power is
// held back while holdOffCounter is not 0, a count shared with the signal thread. Exit and the
// policy event both destroy the window, and OnDestroy stops the signal thread before it frees what
// that thread uses.
CLauncher* g_launcher = nullptr;
// The signal thread looks for dialogs by this title through NetworkingPopupTitle(), so WinMain
// settles it before that thread exists.
const WCHAR* g_popupTitle = u"Windows CE Networking";
DWORD g_keptExitCode = 0;
// A copy of "holdOffCounter is not 0", taken when the menu is opened. The item's grey text and its
// enabled state both follow the copy, so they agree even if the signal thread counts down while
// the menu is drawn.
volatile BOOL g_holdOffFlag = FALSE;

typedef DWORD (*PFN_HCQ_GetConfigurationData)(DWORD, DWORD*);

void Debug(const char16_t* text) { OutputDebugStringW(text); }

// A DWORD value of the key; FALSE when missing or of another type.
BOOL ReadDword(HKEY key, LPCWSTR name, DWORD* value) {
  // Read into a local first: on failure the caller's variable keeps what it held, which is how
  // defaults survive a missing value.
  DWORD type = 0, data = 0, size = sizeof data;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return FALSE;
  *value = data;
  return TRUE;
}

std::u16string LoadText(HINSTANCE instance, UINT id) {
  // The buffer starts zeroed, so a missing string resource gives an empty text; a longer one is
  // cut to 127 characters.
  WCHAR buf[128] = {};
  LoadStringW(instance, id, buf, 128);
  return buf;
}

// The start is refused when the services library says the suite is disabled.
BOOL SuiteDisabled() {
  HMODULE lib = LoadLibraryW(u"wysapi.dll");
  // A missing library or a missing export counts as not disabled, while a call that fails counts
  // as disabled with reason 1.
  if (!lib) return FALSE;
  DWORD flag = 0;
  auto isDisabled = reinterpret_cast<PFN_WYS_IsKovaneDisabled>(GetProcAddress(lib, "WYS_IsKovaneDisabled"));
  if (isDisabled && isDisabled(0, &flag) != 0) flag = 1;
  FreeLibrary(lib);
  if (flag) {
    WCHAR text[64];
    // Only the last decimal digit of the reason is shown, so 12 prints as 2. The line is then 24 +
    // 1 + 3 = 28 characters, 29 with its terminator, which fits the 64 of the buffer; a longer
    // wording has to stay within that.
    std::u16string line = u"Exiting WYLaunch Reason " + std::u16string(1, u'0' + static_cast<char16_t>(flag % 10)) + u" \r\n";
    std::memcpy(text, line.c_str(), (line.size() + 1) * sizeof(WCHAR));
    Debug(text);
  }
  return flag != 0;
}

// The device configuration library's item 11: 0 keeps the launcher from starting.
BOOL ConfigurationForbidsStart() {
  HMODULE lib = LoadLibraryW(u"hcqapi32.dll");
  if (!lib) return FALSE;
  BOOL forbid = FALSE;
  auto get = reinterpret_cast<PFN_HCQ_GetConfigurationData>(GetProcAddress(lib, "HCQ_GetConfigurationData"));
  // Starts at 1 so that only a successful call (result 0) that really delivers 0 forbids the
  // start. Without the library or the function, or on a failing call, the launcher starts.
  DWORD value = 1;
  if (get && get(11, &value) == 0 && value == 0) forbid = TRUE;
  if (!forbid) FreeLibrary(lib);
  return forbid;
}

// The policy watcher: once "QRLT_ENABLE" is signalled it asks the window's thread to destroy
// the window (posted), which then ends the loop and the process with 0.
struct PolicyWatch {
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
};
PolicyWatch g_policy;

// Sleeps on the stop event in both waits, so StopPolicyWatch can end it at any point. It posts at
// most one message and then ends.
DWORD WINAPI PolicyWatchThread(LPVOID) {
  for (;;) {
    // The wait comes before the first attempt, and it is also the two-second pause between
    // attempts when the event can't be created.
    if (WaitForSingleObject(g_policy.stop, 2000) == WAIT_OBJECT_0) return 0;
    // Opens the named event or creates it when nobody has yet, so it doesn't matter which side
    // comes first. It is a manual-reset event and is not reset here.
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"QRLT_ENABLE");
    if (!ev) continue;
    // The stop event stands first because the lowest signalled index is reported: when both are
    // set, stopping wins and nothing is posted.
    HANDLE both[2] = {g_policy.stop, ev};
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    CloseHandle(ev);
    if (r != WAIT_OBJECT_0 + 1) return 0;
    if (g_launcher && g_launcher->window) PostMessageW(g_launcher->window, WM_LAUNCHER_POLICY, 0, 0);
    return 0;
  }
}

// Must run before g_launcher is cleared or deleted, since the thread reads it. The endless wait
// can't lock up against the window, because the thread only posts to it. The handles are reset
// afterwards, so another call does nothing.
void StopPolicyWatch() {
  if (g_policy.stop) SetEvent(g_policy.stop);
  if (g_policy.thread) {
    WaitForSingleObject(g_policy.thread, INFINITE);
    CloseHandle(g_policy.thread);
  }
  if (g_policy.stop) CloseHandle(g_policy.stop);
  g_policy = PolicyWatch{};
}

// Scales the menu's spacing with the small icon size, by whole-number division: 16 pixels give a
// unit of 1, 32 give 2, and 20 still give 1.
void SmallIconUnits(int* u, int* v) {
  *u = GetSystemMetrics(SM_CXSMICON) / 16;
  *v = GetSystemMetrics(SM_CYSMICON) / 16;
}

// Sizes an item as icon plus text plus four units of spacing. With 16-pixel icons (unit 1) and a
// text of 60 by 14, the item is 16 + 4 + 60 = 80 wide and 16 + 4 = 20 high.
void MeasureItem(CLauncher* l, MEASUREITEMSTRUCT* mi) {
  const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  int u = 0, v = 0;
  SmallIconUnits(&u, &v);
  std::u16string text;
  const LINK_ENTRY* link = l->links ? l->links->Find(mi->itemID) : nullptr;
  if (link)
    text = link->title;
  else if (mi->itemID == IDM_EXIT)
    text = LoadText(l->instance, IDS_EXIT);
  else if (mi->itemID == IDM_RADIO_POWER)
    text = LoadText(l->instance, IDS_ENABLE_RADIO);
  else {
    // Reached by the separator, whose id is neither a link nor a known command.
    mi->itemWidth = 10;
    mi->itemHeight = 10;
    return;
  }
  HDC dc = GetDC(l->window);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ReleaseDC(l->window, dc);
  mi->itemWidth = static_cast<UINT>(cx + 4 * u + size.cx);
  mi->itemHeight = static_cast<UINT>((size.cy > cy ? size.cy : cy) + 4 * v);
}

// A link's small icon, extracted from its program file once for the run (the menu is
// redrawn at every pop-up); NULL when the file has none. Window thread only.
std::map<UINT, HICON> g_linkIcons;

// A failed extraction is stored as NULL too, so the program file isn't opened again at each
// redraw. The cache may use the command id as its key because CLinkList::Clear doesn't restart the
// numbering.
HICON LinkIcon(const LINK_ENTRY* link) {
  auto it = g_linkIcons.find(link->commandId);
  if (it != g_linkIcons.end()) return it->second;
  HICON icon = nullptr;
  // A negative index asks ExtractIconExW for a resource id instead of a position: icon number 101
  // is passed as -101. Number 0 stays 0 and takes the file's first icon.
  if (link->programPath[0] &&
      ExtractIconExW(link->programPath, -static_cast<int>(link->iconNumber), nullptr, &icon, 1) != 1)
    icon = nullptr;
  g_linkIcons[link->commandId] = icon;
  return icon;
}

void FreeLinkIcons() {
  for (auto& [id, icon] : g_linkIcons)
    if (icon) DestroyIcon(icon);
  g_linkIcons.clear();
}

// Paints one menu item from its id alone; the item data isn't used. The objects and modes changed
// in the menu's device context are saved first and put back at the end.
void DrawItem(CLauncher* l, const DRAWITEMSTRUCT* di) {
  HDC dc = di->hDC;
  const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  int u = 0, v = 0;
  SmallIconUnits(&u, &v);
  // Whatever id is not known counts as a separator. Its state is then taken as 0, so it isn't
  // highlighted under the pointer.
  const bool separator = di->itemID != IDM_EXIT && di->itemID != IDM_RADIO_POWER && di->itemID != IDM_CANCEL_MENU &&
                         !(l->links && l->links->Find(di->itemID));
  const UINT state = separator ? 0 : di->itemState;
  HBRUSH brush;
  COLORREF colour;
  if (state == ODS_SELECTED) {
    brush = GetSysColorBrush(COLOR_HIGHLIGHT);
    colour = GetSysColor(COLOR_HIGHLIGHTTEXT);
  } else {
    brush = GetSysColorBrush(COLOR_MENU);
    colour = (state == ODS_DISABLED || (di->itemID == IDM_RADIO_POWER && g_holdOffFlag)) ? GetSysColor(COLOR_GRAYTEXT)
                                                                                        : GetSysColor(COLOR_MENUTEXT);
  }
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  const COLORREF oldColour = SetTextColor(dc, colour);
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  FillRect(dc, &di->rcItem, brush);

  const int iconX = di->rcItem.left + u;
  // Centres the icon in the item's height: 20 pixels with a 16-pixel icon leave 2 above it.
  const int iconY = di->rcItem.top + (di->rcItem.bottom - di->rcItem.top - cy) / 2;
  RECT textArea{iconX + cx + 4 * u, di->rcItem.top, di->rcItem.right, di->rcItem.bottom};
  auto drawText = [&](const std::u16string& text) {
    DrawTextW(dc, text.c_str(), -1, &textArea, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  };
  if (const LINK_ENTRY* link = l->links ? l->links->Find(di->itemID) : nullptr) {
    if (HICON icon = LinkIcon(link)) DrawIconEx(dc, iconX, iconY, icon, cx, cy, 0, nullptr, DI_NORMAL);
    drawText(link->title);
  } else if (di->itemID == IDM_EXIT) {
    HICON icon = reinterpret_cast<HICON>(LoadImageW(l->instance, MAKEINTRESOURCEW(IDI_EXIT), IMAGE_ICON, cx, cy, 0));
    if (icon) {
      DrawIconEx(dc, iconX, iconY, icon, cx, cy, 0, nullptr, DI_NORMAL);
      DestroyIcon(icon);
    }
    drawText(LoadText(l->instance, IDS_EXIT));
  } else if (di->itemID == IDM_RADIO_POWER) {
    // The power state is asked for at each draw. Picture and text tell different things: the
    // picture shows the present state, the text what the command will do. RADIO_OTHER is drawn
    // like off.
    const bool on = GetRadioPower() == RADIO_ON;
    HICON icon = reinterpret_cast<HICON>(
        LoadImageW(l->instance, MAKEINTRESOURCEW(on ? IDI_RADIO_ON : IDI_RADIO_OFF), IMAGE_ICON, cx, cy, 0));
    if (icon) {
      DrawIconEx(dc, iconX, iconY, icon, cx, cy, 0, nullptr, DI_NORMAL);
      DestroyIcon(icon);
    }
    drawText(LoadText(l->instance, on ? IDS_DISABLE_RADIO : IDS_ENABLE_RADIO));
    // The place where the item greyed by RadioPowerCommand is enabled again, at the first draw of
    // a menu opened after the hold-off ran out.
    EnableMenuItem(l->menu, IDM_RADIO_POWER, MF_BYCOMMAND | (g_holdOffFlag ? MF_GRAYED : MF_ENABLED));
  } else if (di->itemID == IDM_CANCEL_MENU) {
    drawText(LoadText(l->instance, IDS_CANCEL_MENU));
  } else {
    const int mid = (di->rcItem.top + di->rcItem.bottom) / 2;
    SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, di->rcItem.left + 5 * u, mid, nullptr);
    LineTo(dc, di->rcItem.right - 5 * u, mid);
  }
  // The pen put back is the one selected before NULL_PEN, so this also undoes the separator's
  // BLACK_PEN.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  SetTextColor(dc, oldColour);
  SetBkMode(dc, oldMode);
}

void StartLink(const LINK_ENTRY* link) {
  if (!link->programPath[0]) return;
  // CreateProcessW may write into its command line, so it gets a copy and the list entry stays as
  // it was. An empty line is passed as NULL, which makes the program path serve as the command
  // line.
  std::u16string line = link->commandLine;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(link->programPath, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, nullptr, &pi)) {
    // The launcher doesn't follow the started program; closing the handles leaves it running.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
}

// Switches the radio to the opposite state and starts the hold-off, which SignalTick counts down.
void RadioPowerCommand(CLauncher* l) {
  // Checked again although the item is greyed, because a hold-off can begin while the menu is
  // open, for instance when the device resumes.
  if (l->holdOffCounter != 0) {
    Debug(u"WYLaunch: Radio Power refused during the hold-off\r\n");
    EnableMenuItem(l->menu, IDM_RADIO_POWER, MF_BYCOMMAND | MF_GRAYED);
    return;
  }
  const int power = GetRadioPower();
  if (power == RADIO_OFF)
    RadioPowerOn();
  else if (power == RADIO_ON)
    RadioPowerOff();
  // In state RADIO_OTHER nothing is switched, yet the item is still greyed and the hold-off still
  // runs.
  EnableMenuItem(l->menu, IDM_RADIO_POWER, MF_BYCOMMAND | MF_GRAYED);
  l->holdOffCounter = l->holdOffTicks;
}

// Runs inside CreateWindowExW. Returning -1 makes that call fail, LoadLauncherServices then
// returns FALSE and WinMain gives up the start.
LRESULT OnCreate(HWND hwnd) {
  CLauncher* l = g_launcher;
  if (!l) return -1;
  l->window = hwnd;
  // A second launcher wakes this one with the icon's callback message.
  ChangeWindowMessageFilterEx(hwnd, WM_TRAY_NOTIFY, MSGFLT_ALLOW, nullptr);
  l->menu = BuildLauncherMenu(l);
  RegisterLauncherHotKey(l);
  if (!l->tray) l->tray = new (std::nothrow) CTrayIcon(hwnd, l->instance);
  if (!l->tray) return -1;
  // The signal thread exists only when the icon could be added. Its stop event, queue and
  // notifications are set up before it, because it reads them from the launcher object as soon as
  // it runs.
  if (l->tray->Add(0)) {
    l->stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    MSGQUEUEOPTIONS options{};
    options.dwSize = sizeof options;
    options.dwMaxMessages = 3;
    options.cbMaxMessage = 216;
    options.bReadAccess = TRUE;
    // Without a queue the thread still runs and waits for its stop event and the tick alone.
    l->powerQueue = CreateMsgQueue(nullptr, &options);
    if (l->powerQueue) {
      l->powerNotifications = RequestPowerNotifications(l->powerQueue, POWER_NOTIFY_ALL);
      if (!l->powerNotifications) Debug(u"WYLaunch: power notifications not available\r\n");
    }
    l->signalThread = CreateThread(nullptr, 0, SignalThread, l, 0, nullptr);
  }
  l->logWatcher = new (std::nothrow) CLogWatcher(hwnd, l->instance);
  return 0;
}

// Takes apart what OnCreate and LoadLauncherServices set up. The signal thread goes first, because
// it uses the queue, the tray icon and the WYSAPI functions released below it.
void OnDestroy(CLauncher* l) {
  UnregisterHotKey(l->window, kHotKeyId);
  if (l->stopEvent) SetEvent(l->stopEvent);
  if (l->signalThread) {
    if (WaitForSingleObject(l->signalThread, kStopWaitMs) != WAIT_OBJECT_0) TerminateThread(l->signalThread, 0);
    CloseHandle(l->signalThread);
    l->signalThread = nullptr;
  }
  if (l->stopEvent) CloseHandle(l->stopEvent);
  l->stopEvent = nullptr;
  if (l->powerNotifications) StopPowerNotifications(l->powerNotifications);
  l->powerNotifications = nullptr;
  if (l->powerQueue) CloseMsgQueue(l->powerQueue);
  l->powerQueue = nullptr;
  delete l->logWatcher;
  l->logWatcher = nullptr;
  delete l->tray;
  l->tray = nullptr;
  if (l->services) FreeLibrary(l->services);
  l->services = nullptr;
  l->GetNetworkStatus = nullptr;
  l->GetSignalQuality = nullptr;
  l->GetAdapterInfo = nullptr;
  l->InitAPI = nullptr;
  // Cleared late, as the hot key above is still unregistered through it. A NULL window also tells
  // ~CLauncher that there is nothing left to destroy.
  l->window = nullptr;
  // Ends the message loop in WinMain, with 0 as the exit code.
  PostQuitMessage(0);
}

// Fills a rounded rectangle of the window's size with the background bitmap, or with white when
// there is none. The corner ellipse is a quarter of each side: 200 by 120 gives 50 by 30.
void OnPaint(CLauncher* l, HWND hwnd) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r{};
  GetWindowRect(hwnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HGDIOBJ old = SelectObject(dc, l->backgroundBrush ? static_cast<HGDIOBJ>(l->backgroundBrush) : GetStockObject(WHITE_BRUSH));
  SetBrushOrgEx(dc, 2, 4, nullptr);
  RoundRect(dc, 0, 0, w, h, w / 4, h / 4);
  SelectObject(dc, old);
  EndPaint(hwnd, &ps);
}

}  // namespace

CLauncher* Launcher() { return g_launcher; }
const WCHAR* NetworkingPopupTitle() { return g_popupTitle; }

// Reads the registry anew at each call. A missing key or value leaves the default in place.
LauncherSettings ReadLauncherSettings() {
  LauncherSettings s;
  HKEY key = nullptr;
  DWORD holdOff = 8;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD value = 0;
    if (ReadDword(key, u"HidePowerIcon", &value)) s.showRadioPower = value == 0;
    if (ReadDword(key, u"PowerMenuHoldOff", &value)) holdOff = value;
    if (ReadDword(key, u"SuppressExitDlg", &value)) s.suppressExitDialog = value != 0;
    DWORD vk = 0, mod = 0;
    // Both values are needed for a hot key; one alone is ignored. The mask keeps the Alt, Control,
    // Shift and Windows bits, so 0x4002 becomes 2, Control.
    if (ReadDword(key, u"HotKeyVK", &vk) && ReadDword(key, u"HotKeyMod", &mod)) {
      s.hasHotKey = TRUE;
      s.hotKeyVk = vk;
      s.hotKeyModifiers = mod & 0xF;
    }
    RegCloseKey(key);
  }
  // Limited to 8 through 60 and halved into signal thread ticks: 5 becomes 8 and gives 4 ticks, 9
  // gives 4 as well, and 100 becomes 60 and gives 30.
  if (holdOff < 8) holdOff = 8;
  if (holdOff > 60) holdOff = 60;
  s.holdOffTicks = holdOff / 2;
  return s;
}

// The Radio Power choice and the hold-off are fixed here for the whole run, while the exit
// question's setting is read again at each Exit.
CLauncher::CLauncher(HINSTANCE inst) : instance(inst) {
  const LauncherSettings s = ReadLauncherSettings();
  showRadioPower = s.showRadioPower;
  holdOffTicks = s.holdOffTicks;
  links = new (std::nothrow) CLinkList();
  backgroundBitmap = LoadBitmapW(inst, MAKEINTRESOURCEW(IDB_BACKGROUND));
  if (backgroundBitmap) backgroundBrush = CreatePatternBrush(backgroundBitmap);
}

// Notifications are stopped and cleared before the window goes, so OnDestroy, reached through
// DestroyWindow, doesn't stop them a second time.
CLauncher::~CLauncher() {
  if (powerNotifications) StopPowerNotifications(powerNotifications);
  powerNotifications = nullptr;
  if (window && IsWindow(window)) DestroyWindow(window);
  delete links;
  links = nullptr;
  if (menu) DestroyMenu(menu);
  FreeLinkIcons();
  if (backgroundBrush) DeleteObject(backgroundBrush);
  if (backgroundBitmap) DeleteObject(backgroundBitmap);
}

// Only full power (D0) and off (D4) count as known states. The states between them and a failed
// query both come back as RADIO_OTHER.
int GetRadioPower() {
  CEDEVICE_POWER_STATE state = PwrDeviceUnspecified;
  if (GetDevicePower(const_cast<WCHAR*>(kPowerDevice), POWER_NAME | POWER_FORCE, &state) != ERROR_SUCCESS)
    return RADIO_OTHER;
  if (state == D0) return RADIO_ON;
  if (state == D4) return RADIO_OFF;
  return RADIO_OTHER;
}

DWORD RadioPowerOn() { return DevicePowerNotify(const_cast<WCHAR*>(kPowerDevice), D0, POWER_NAME); }
DWORD RadioPowerOff() { return DevicePowerNotify(const_cast<WCHAR*>(kPowerDevice), D4, POWER_NAME); }

// Reads the links afresh and adds them in list order, ahead of Radio Power, the separator and
// Exit. The item data points into l->links, so the list must not be cleared while the menu relies
// on it.
HMENU BuildLauncherMenu(CLauncher* l) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  if (l->links) {
    l->links->Clear();
    l->links->ReadLinks();
    for (const LINK_ENTRY* link = l->links->First(); link; link = CLinkList::Next(link))
      AppendMenuW(menu, MF_OWNERDRAW, link->commandId, reinterpret_cast<LPCWSTR>(link));
  }
  if (l->showRadioPower) AppendMenuW(menu, MF_OWNERDRAW, IDM_RADIO_POWER, nullptr);
  AppendMenuW(menu, MF_OWNERDRAW | MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_OWNERDRAW, IDM_EXIT, nullptr);
  return menu;
}

void ShowLauncherMenu(CLauncher* l) {
  // The menu runs a loop of its own on this thread, which goes on taking the window's
  // messages: a request that comes while it shows (a second launcher started, the hot key)
  // leaves it as it is rather than opening another menu over it.
  if (l->menuShowing) return;
  // The menu's lower right corner goes to the right end of the task bar and just above it, for a
  // bar at the bottom. On a screen 320 high with a bar 24 high and 240 wide that is (240, 296).
  // Without a bar the fixed point is used.
  int x = 240, y = 300;
  if (HWND bar = FindWindowW(u"HHTaskBar", nullptr)) {
    RECT r{};
    GetWindowRect(bar, &r);
    x = r.right;
    y = GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top);
  }
  l->menuShowing = TRUE;
  TrackPopupMenu(l->menu, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, x, y, 0, l->window, nullptr);
  l->menuShowing = FALSE;
}

void RegisterLauncherHotKey(CLauncher* l) {
  const LauncherSettings s = ReadLauncherSettings();
  if (s.hasHotKey) RegisterHotKey(l->window, kHotKeyId, s.hotKeyModifiers, s.hotKeyVk);
}

// Returns FALSE only when the window can't be made. A failure of the library is reported in a
// message box and the launcher goes on without signal readings.
BOOL LoadLauncherServices(CLauncher* l) {
  l->services = LoadLibraryW(u"WYSAPI.DLL");
  if (l->services) {
    l->InitAPI = reinterpret_cast<PFN_WYS_InitAPI>(GetProcAddress(l->services, "WYS_InitAPI"));
    l->GetNetworkStatus = reinterpret_cast<PFN_WYS_GetNetworkStatus>(GetProcAddress(l->services, "WYS_GetNetworkStatus"));
    l->GetSignalQuality = reinterpret_cast<PFN_WYS_GetSignalQuality>(GetProcAddress(l->services, "WYS_GetSignalQuality"));
    l->GetAdapterInfo = reinterpret_cast<PFN_WYS_GetAdapterInfo>(GetProcAddress(l->services, "WYS_GetAdapterInfo"));
  }
  // Only WYS_InitAPI is required here. The other functions may be NULL, and SignalTick tests them
  // before use.
  if (!l->services || !l->InitAPI || l->InitAPI(wysapi::ClientAccessCode().c_str()) != 0) {
    HWND box = nullptr;
    MessageBoxW(box, u"ERROR: Unable to load/initialize WYSAPI!", u"WYLaunch", MB_OK | MB_SETFOREGROUND);
    if (l->services) FreeLibrary(l->services);
    l->services = nullptr;
    l->InitAPI = nullptr;
    l->GetNetworkStatus = nullptr;
    l->GetSignalQuality = nullptr;
    l->GetAdapterInfo = nullptr;
  }
  // The library has to be loaded by now: this call runs OnCreate, which starts the signal thread
  // that uses its functions.
  HWND hwnd = CreateWindowExW(0, kLauncherClass, u"WYAF", WS_VISIBLE, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, l->instance, nullptr);
  if (!hwnd) return FALSE;
  ShowWindow(hwnd, SW_HIDE);
  UpdateWindow(hwnd);
  return TRUE;
}

LRESULT CALLBACK LauncherWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CLauncher* l = g_launcher;
  switch (msg) {
    case WM_CREATE:
      return OnCreate(hwnd);
    case WM_DESTROY:
      if (l) OnDestroy(l);
      return 0;
    case WM_PAINT:
      if (l) {
        OnPaint(l, hwnd);
        return 0;
      }
      break;
    case WM_CTLCOLORDLG:
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    case WM_CTLCOLORSTATIC:
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(l ? l->backgroundBrush : nullptr);
    case WM_LBUTTONDOWN:
      ShowWindow(hwnd, SW_HIDE);
      return 0;
    case WM_LAUNCHER_SHOW:
      if (l && l->logWatcher) l->logWatcher->ShowTaken();
      ShowWindow(hwnd, SW_SHOW);
      SetForegroundWindow(hwnd);
      return 0;
    case WM_LAUNCHER_POLICY:
      DestroyWindow(hwnd);
      return 0;
    case WM_TRAY_NOTIFY:
      // lParam carries the mouse message. A second launcher posts this same pair, so starting the
      // program again opens the first one's menu.
      if (lParam == WM_LBUTTONDOWN && l) {
        g_holdOffFlag = l->holdOffCounter != 0;
        ShowLauncherMenu(l);
      }
      return 0;
    case WM_HOTKEY:
      if (wParam == static_cast<WPARAM>(kHotKeyId) && l) {
        g_holdOffFlag = l->holdOffCounter != 0;
        ShowLauncherMenu(l);
      }
      return 0;
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (l && mi && mi->CtlType == ODT_MENU) {
        MeasureItem(l, mi);
        return TRUE;
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (l && di && di->CtlType == ODT_MENU) {
        DrawItem(l, di);
        return TRUE;
      }
      break;
    }
    case WM_COMMAND: {
      const UINT id = LOWORD(wParam);
      if (!l || id == IDM_NOTHING) return 0;
      if (id == IDM_EXIT) {
        // Read at this moment, so a change of SuppressExitDlg works without a restart.
        const LauncherSettings s = ReadLauncherSettings();
        if (s.suppressExitDialog ||
            MessageBoxW(nullptr, u"Click 'Yes' to close the Wireless Launcher", u"Are you sure?",
                        MB_YESNO | MB_TOPMOST) == IDYES)
          DestroyWindow(hwnd);
        return 0;
      }
      if (id == IDM_RADIO_POWER) {
        RadioPowerCommand(l);
        return 0;
      }
      if (const LINK_ENTRY* link = l->links ? l->links->Find(id) : nullptr) StartLink(link);
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  if (SuiteDisabled()) return 0;
  if (ConfigurationForbidsStart()) return 0;
  SHELL_RECORD shell{};
  kvapps::ProbePlatform(&shell);
  g_popupTitle = shell.platformType == SHELL_PLATFORM_POCKETPC ? u"Pocket PC Networking" : u"Windows CE Networking";
  GetExitCodeProcess(GetCurrentProcess(), &g_keptExitCode);

  // The mutex is never owned; its existence marks a running launcher, which is why the handle is
  // kept until the end. GetLastError must follow at once, before another call changes it. If no
  // mutex can be made at all, the start goes on.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kLauncherMutex);
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    // The window system does not send across processes: the first launcher hears a post.
    if (HWND first = FindWindowW(kLauncherClass, nullptr)) PostMessageW(first, WM_TRAY_NOTIFY, 0, WM_LBUTTONDOWN);
    CloseHandle(mutex);
    return 0;
  }
  kvapps::WriteVersionKey(u"WYLaunch");

  WNDCLASSW wc{};
  wc.lpfnWndProc = LauncherWndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_LAUNCHER));
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
  wc.lpszClassName = kLauncherClass;
  if (!RegisterClassW(&wc)) {
    if (mutex) CloseHandle(mutex);
    return 0;
  }
  g_launcher = new (std::nothrow) CLauncher(instance);
  // Manual-reset, so the request to stop stays set whichever of the thread's two waits it meets.
  g_policy.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_policy.stop) g_policy.thread = CreateThread(nullptr, 0, PolicyWatchThread, nullptr, 0, nullptr);
  if (!g_launcher || !LoadLauncherServices(g_launcher)) {
    StopPolicyWatch();
    delete g_launcher;
    g_launcher = nullptr;
    UnregisterClassW(kLauncherClass, instance);
    if (mutex) CloseHandle(mutex);
    return 0;
  }
  MSG m{};
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // The thread reads g_launcher, so it has to be gone before the pointer is cleared and the object
  // deleted.
  StopPolicyWatch();
  CLauncher* l = g_launcher;
  g_launcher = nullptr;
  delete l;
  UnregisterClassW(kLauncherClass, instance);
  if (mutex) CloseHandle(mutex);
  return static_cast<int>(m.wParam);
}

}  // namespace wylaunch
