// WYLaunch, the task-bar launcher: a hidden window with a signal icon in the task bar, an
// owner-drawn menu of the suite's programs with Radio Power and Exit, a hot key, and the
// threads that watch the signal, power notifications, the service's log and the platform's
// networking pop-up. The program and its tests link this library.
#pragma once

#include "plat/kernel.h"
#include "plat/modules.h"
#include "plat/types.h"
#include "plat/windows.h"
#include "wysapi/wysapi.h"

namespace wylaunch {

inline constexpr WCHAR kLauncherClass[] = u"{73A53B04-0E46-4278-A75A-B013DDAFB8A2}-WYAF";
inline constexpr WCHAR kLauncherMutex[] = u"{73A53B04-0E46-4278-A75A-B013DDAFB8A2}-WYAF";
inline constexpr WCHAR kSettingsKey[] = u"Software\\Ordane Technologies, Inc.\\WYAF";
inline constexpr WCHAR kLinksKey[] = u"Software\\Ordane Technologies, Inc.\\WYAF\\LINKS";
inline constexpr WCHAR kPowerDevice[] = u"WLP1:";

inline constexpr UINT WM_TRAY_NOTIFY = 1124;
inline constexpr UINT WM_LAUNCHER_SHOW = 1125;
// The policy watcher's request: the window's own thread destroys the window.
inline constexpr UINT WM_LAUNCHER_POLICY = WM_APP + 0x48;

inline constexpr UINT IDM_NOTHING = 1;
inline constexpr UINT IDM_EXIT = 2;
inline constexpr UINT IDM_CANCEL_MENU = 40002;
inline constexpr UINT IDM_RADIO_POWER = 40003;
inline constexpr UINT kFirstLinkId = 200;
inline constexpr int kHotKeyId = 1;

// Resources.
inline constexpr UINT IDS_EXIT = 1, IDS_CANCEL_MENU = 2, IDS_ENABLE_RADIO = 3, IDS_DISABLE_RADIO = 4;
inline constexpr UINT IDI_LAUNCHER = 102, IDI_SIGNAL_FIRST = 104, IDI_NO_SIGNAL_READ = 112;
inline constexpr UINT IDB_BACKGROUND = 114, IDI_EXIT = 115, IDI_RADIO_OFF = 117, IDI_RADIO_ON = 118;

// Pictures of the tray icon: 0 not associated, 1..5 the quality, 6 the quality unreadable.
inline constexpr int kPictureCount = 7;
inline constexpr int kPictureUnreadable = 6;

inline constexpr DWORD kTickMs = 2000;
inline constexpr DWORD kStopWaitMs = 5000;
inline constexpr DWORD kResumeHoldOffTicks = 4;

// Radio power as GetRadioPower answers it.
inline constexpr int RADIO_ON = 0, RADIO_OTHER = 1, RADIO_OFF = 2;

// Texts of a link: 1034 characters each.
inline constexpr size_t kLinkTextChars = 1034;

struct LINK_ENTRY {
  DWORD size;  // 36 on the device; the record's own size here
  UINT commandId;
  DWORD group;
  DWORD index;
  DWORD iconNumber;
  WCHAR* programPath;
  WCHAR* commandLine;
  WCHAR* title;
  LINK_ENTRY* next;
};

// The links of the menu, sorted by group, then index (links with equal keys in reading
// order); command ids from 200, never reused within a run.
class CLinkList {
 public:
  CLinkList();
  virtual ~CLinkList();
  CLinkList(const CLinkList&) = delete;
  CLinkList& operator=(const CLinkList&) = delete;

  void Clear();
  // Rereads the links from the registry (WYAF\LINKS): texts descrambled, bad ones empty.
  void ReadLinks();
  // Inserts a copy; FALSE when out of memory.
  BOOL Add(DWORD group, DWORD index, LPCWSTR programPath, LPCWSTR commandLine, LPCWSTR title, DWORD iconNumber);
  const LINK_ENTRY* First() const { return head_.next; }
  static const LINK_ENTRY* Next(const LINK_ENTRY* link) { return link ? link->next : nullptr; }
  const LINK_ENTRY* Find(UINT commandId) const;
  UINT NextCommandId() const { return nextId_; }

 private:
  LINK_ENTRY head_{};
  UINT nextId_ = kFirstLinkId;
};

// The launcher's icon in the task bar.
class CTrayIcon {
 public:
  CTrayIcon(HWND window, HINSTANCE instance);
  virtual ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  BOOL Add(int picture);
  BOOL Set(int picture);
  BOOL Remove();
  int Shown() const { return shown_; }
  UINT Identifier() const { return id_; }

 private:
  BOOL notify(DWORD message, int picture);
  HWND window_;
  HINSTANCE instance_;
  HICON pictures_[8] = {};
  int count_ = kPictureCount;
  volatile int shown_ = -1;
  UINT id_;
};

class CLauncher;

// Pops the launcher window up for log lines flagged for it (flag bit 1).
class CLogWatcher {
 public:
  CLogWatcher(HWND window, HINSTANCE instance);
  virtual ~CLogWatcher();
  CLogWatcher(const CLogWatcher&) = delete;
  CLogWatcher& operator=(const CLogWatcher&) = delete;
  bool Started() const { return thread_ != nullptr; }
  // True once the thread reads the service's ring and waits for its writes.
  bool Watching() const { return watching_ != 0; }
  // Called by the window when it takes WM_LAUNCHER_SHOW: the watcher may ask again.
  void ShowTaken() { InterlockedExchange(&showPosted_, 0); }

 private:
  static DWORD WINAPI Thread(LPVOID self);
  HWND window_;
  HINSTANCE instance_;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
  volatile LONG watching_ = 0;
  // A WM_LAUNCHER_SHOW posted and not yet taken: no other is posted meanwhile, so a flood of
  // marked lines never fills the window's queue.
  volatile LONG showPosted_ = 0;
};

struct LauncherSettings {
  BOOL showRadioPower = TRUE;
  DWORD holdOffTicks = 4;
  BOOL suppressExitDialog = FALSE;
  BOOL hasHotKey = FALSE;
  UINT hotKeyVk = 0;
  UINT hotKeyModifiers = 0;
};
// Reads the "WYAF" settings; values of another type count as missing.
LauncherSettings ReadLauncherSettings();

class CLauncher {
 public:
  explicit CLauncher(HINSTANCE instance);
  virtual ~CLauncher();
  CLauncher(const CLauncher&) = delete;
  CLauncher& operator=(const CLauncher&) = delete;

  HWND window = nullptr;
  HMENU menu = nullptr;
  BOOL menuShowing = FALSE;  // the window's thread is in the menu's loop
  HINSTANCE instance;
  HANDLE signalThread = nullptr;
  CLinkList* links = nullptr;
  CTrayIcon* tray = nullptr;
  CLogWatcher* logWatcher = nullptr;
  HMODULE services = nullptr;
  HANDLE stopEvent = nullptr;
  PFN_WYS_GetNetworkStatus GetNetworkStatus = nullptr;
  PFN_WYS_GetSignalQuality GetSignalQuality = nullptr;
  PFN_WYS_GetAdapterInfo GetAdapterInfo = nullptr;
  PFN_WYS_InitAPI InitAPI = nullptr;
  HBITMAP backgroundBitmap = nullptr;
  HBRUSH backgroundBrush = nullptr;
  BOOL showRadioPower = TRUE;
  DWORD holdOffTicks = 4;
  volatile DWORD holdOffCounter = 0;
  HANDLE powerQueue = nullptr;
  HANDLE powerNotifications = nullptr;
};

// The program's start: the disabled check, the single instance, the window and its loop.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

LRESULT CALLBACK LauncherWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
HMENU BuildLauncherMenu(CLauncher* launcher);
void ShowLauncherMenu(CLauncher* launcher);
void RegisterLauncherHotKey(CLauncher* launcher);
// Loads the services library, creates the window; FALSE when the window was not made.
BOOL LoadLauncherServices(CLauncher* launcher);
int GetRadioPower();
DWORD RadioPowerOn();
DWORD RadioPowerOff();
DWORD WINAPI SignalThread(LPVOID launcher);
// One 2-second tick of the signal thread (also the benchmark's unit).
void SignalTick(CLauncher* launcher);
void ProcessPowerNotification(CLauncher* launcher);
BOOL IsSavePasswordPrompt(HWND window);

// The running launcher (NULL outside WinMain) and the networking pop-up's title.
CLauncher* Launcher();
const WCHAR* NetworkingPopupTitle();

}  // namespace wylaunch
